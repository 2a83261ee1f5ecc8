#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ThreadChecker.h"

namespace quorin::platform {
namespace {

bool askFromNewThread(const ThreadChecker& checker) {
  bool answer = false;
  std::thread([&] { answer = checker.calledOnValidThread(); }).join();
  return answer;
}

TEST(ThreadCheckerTest, BindsToTheFirstThreadThatAsksNotToItsCreator) {
  ThreadChecker checker;
  // The binding thread stays alive while others ask, so no later thread can reuse its id.
  std::latch asked(1), othersDone(1);
  bool firstAnswer = false;
  std::thread first([&] {
    firstAnswer = checker.calledOnValidThread();
    asked.count_down();
    othersDone.wait();
  });
  asked.wait();
  EXPECT_TRUE(firstAnswer);
  EXPECT_FALSE(checker.calledOnValidThread());
  EXPECT_FALSE(askFromNewThread(checker));
  othersDone.count_down();
  first.join();
}

TEST(ThreadCheckerTest, DetachLetsTheNextThreadBind) {
  ThreadChecker checker;
  ASSERT_TRUE(checker.calledOnValidThread());
  checker.detach();
  EXPECT_TRUE(askFromNewThread(checker));
  EXPECT_FALSE(checker.calledOnValidThread());
}

TEST(ThreadCheckerTest, OneThreadWinsWhenManyAskAtOnce) {
  ThreadChecker checker;
  std::atomic<bool> go{false};
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      if (checker.calledOnValidThread()) ++accepted;
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted.load(), 1);
}

#if QUORIN_DCHECK_IS_ON
TEST(ThreadCheckerDeathTest, CheckAbortsWithTheCheckerNameOnAnotherThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ThreadChecker mainThread;
  QUORIN_CHECK_THREAD(mainThread);
  EXPECT_DEATH(std::thread([&] { QUORIN_CHECK_THREAD(mainThread); }).join(),
               "ThreadCheckerTest.cpp:[0-9]+: thread check failed: mainThread is bound to "
               "another thread");
  QUORIN_CHECK_THREAD(mainThread);
}
#endif

}  // namespace
}  // namespace quorin::platform
