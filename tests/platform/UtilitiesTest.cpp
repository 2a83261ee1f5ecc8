#include <atomic>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/LineLog.h"
#include "platform/LocalizedStrings.h"
#include "platform/MainLoop.h"
#include "platform/OperationQueue.h"
#include "platform/Random.h"
#include "platform/Timer.h"
#include "tests/support/ManualClockTest.h"

namespace quorin::platform {
namespace {

TEST(RandomTest, BoundsAreRespectedAndEveryValueAppears) {
  std::set<std::uint32_t> seen;
  for (int i = 0; i < 2000; ++i) {
    auto v = randomBelow(5);
    ASSERT_LT(v, 5u);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_EQ(randomBelow(0), 0u);
  for (int i = 0; i < 200; ++i) {
    auto v = randomInRange(1001, 9998);
    ASSERT_GE(v, 1001);
    ASSERT_LE(v, 9998);
  }
  EXPECT_EQ(randomInRange(7, 3), 7);
}

TEST(RandomTest, UuidIsCanonicalUpperCaseVersion4) {
  const std::regex canonical("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto uuid = randomUuidString();
    EXPECT_TRUE(std::regex_match(uuid, canonical)) << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(LocalizedStringsTest, TranslationThenDefaultThenKey) {
  LocalizedStrings::removeAllTranslations();
  EXPECT_EQ(LocalizedStrings::localizedString("ERR_CODE_1000"), "ERR_CODE_1000");
  EXPECT_EQ(LocalizedStrings::localizedString("ERR_CODE_1000", "fallback"), "fallback");
  LocalizedStrings::setTranslation("ERR_CODE_1000", "Stream not found");
  EXPECT_EQ(LocalizedStrings::localizedString("ERR_CODE_1000", "fallback"), "Stream not found");
  LocalizedStrings::removeAllTranslations();
}

TEST(LineLogTest, SinkReceivesWholeLinesFromManyThreads) {
  std::vector<std::string> lines;
  LineLog::systemLog().setSinkForTesting([&](const std::string& line) { lines.push_back(line); });
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([i] {
      for (int k = 0; k < 50; ++k) LineLog::systemLog().writeLine("line %s " + std::to_string(i));
    });
  }
  for (auto& t : threads) t.join();
  LineLog::systemLog().setSinkForTesting(nullptr);
  ASSERT_EQ(lines.size(), 200u);
  for (const auto& line : lines) EXPECT_EQ(line.rfind("line %s ", 0), 0u) << line;
}

using OperationQueueTest = quorin::testing::ManualClockTest;

struct CountingOperation : Operation {
  std::atomic<int>* count;
  std::atomic<bool> onMain{false};
  explicit CountingOperation(std::atomic<int>* c) : count(c) {}
  void main() override {
    onMain = MainLoop::isMainThread();
    ++*count;
  }
};

TEST_F(OperationQueueTest, OperationsRunOnceOffTheMainThreadAndCountAsOutsideWork) {
  std::atomic<int> count{0};
  std::vector<std::shared_ptr<CountingOperation>> operations;
  {
    OperationQueue queue(3);
    for (int i = 0; i < 50; ++i) {
      operations.push_back(std::make_shared<CountingOperation>(&count));
      queue.addOperation(operations.back());
    }
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(queue.operationCount(), 0u);
  }
  EXPECT_EQ(count.load(), 50);
  for (const auto& op : operations) EXPECT_FALSE(op->onMain.load());
  EXPECT_EQ(loop().outsideWorkInFlight(), 0u);
}

TEST_F(OperationQueueTest, SimulatedTimeWaitsForAQueuedOperation) {
  OperationQueue queue;
  std::atomic<bool> release{false};
  bool delivered = false;
  int timerFired = 0;
  Timer::scheduledTimer(1.0, false, [&](Timer&) { ++timerFired; });
  queue.addOperation([&] {
    while (!release.load()) std::this_thread::yield();
    MainLoop::shared().post([&] { delivered = true; });
  });
  std::thread releaser([&] { release = true; });
  EXPECT_TRUE(loop().runSimulatedUntil([&] { return delivered; }, 100));
  releaser.join();
  EXPECT_EQ(timerFired, 0) << "the clock must not jump while the operation runs";
}

}  // namespace
}  // namespace quorin::platform
