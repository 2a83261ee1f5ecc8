#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/DeliveryQueue.h"

namespace quorin::platform {
namespace {

using namespace std::chrono_literals;

// What a queue's tasks record, and a way to wait for the last of them.
class Recorder {
 public:
  std::function<void()> task(int value, bool last = false) {
    return [this, value, last] {
      {
        std::lock_guard lock(mutex_);
        values_.push_back(value);
      }
      if (last) done_.set_value();
    };
  }
  bool waitForLast(std::chrono::milliseconds within) {
    return lastRan_.wait_for(within) == std::future_status::ready;
  }
  std::vector<int> values() {
    std::lock_guard lock(mutex_);
    return values_;
  }

 private:
  std::mutex mutex_;
  std::vector<int> values_;
  std::promise<void> done_;
  std::future<void> lastRan_ = done_.get_future();
};

TEST(DeliveryQueueTest, ABatchHoldsBackTheQueuesItsPostsStartUntilItIsFlushed) {
  auto first = DeliveryQueue::create();
  auto second = DeliveryQueue::create();
  Recorder firstTasks;
  Recorder secondTasks;
  DeliveryQueue::Batch batch;
  EXPECT_FALSE(batch.heldSince());
  const auto before = std::chrono::steady_clock::now();
  first->post(firstTasks.task(1));
  second->post(secondTasks.task(10, true));
  first->post(firstTasks.task(2));
  first->post(firstTasks.task(3, true));
  ASSERT_TRUE(batch.heldSince());
  EXPECT_GE(*batch.heldSince(), before);
  EXPECT_LE(*batch.heldSince(), std::chrono::steady_clock::now());
  // A queue handed to the pool starts within microseconds.
  EXPECT_FALSE(firstTasks.waitForLast(100ms));
  EXPECT_TRUE(firstTasks.values().empty());
  EXPECT_TRUE(secondTasks.values().empty());

  batch.flush();
  EXPECT_FALSE(batch.heldSince());
  ASSERT_TRUE(firstTasks.waitForLast(5s));
  ASSERT_TRUE(secondTasks.waitForLast(5s));
  EXPECT_EQ(firstTasks.values(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(secondTasks.values(), (std::vector<int>{10}));
}

TEST(DeliveryQueueTest, ABatchHandsOverWhatItHoldsWhenItEnds) {
  auto queue = DeliveryQueue::create();
  Recorder tasks;
  {
    DeliveryQueue::Batch batch;
    queue->post(tasks.task(1, true));
  }
  EXPECT_TRUE(tasks.waitForLast(5s));
}

TEST(DeliveryQueueTest, ABatchHoldsBackOnlyItsOwnThreadsPosts) {
  auto queue = DeliveryQueue::create();
  Recorder tasks;
  DeliveryQueue::Batch batch;
  std::thread([&] { queue->post(tasks.task(1, true)); }).join();
  EXPECT_TRUE(tasks.waitForLast(5s));
  EXPECT_FALSE(batch.heldSince());
}

TEST(DeliveryQueueTest, OneBatchAtATimePerThread) {
  DeliveryQueue::Batch batch;
  EXPECT_THROW(DeliveryQueue::Batch(), std::logic_error);
  // The refused one leaves the open batch in place.
  auto queue = DeliveryQueue::create();
  Recorder tasks;
  queue->post(tasks.task(1, true));
  EXPECT_FALSE(tasks.waitForLast(50ms));
  batch.flush();
  EXPECT_TRUE(tasks.waitForLast(5s));
}

}  // namespace
}  // namespace quorin::platform
