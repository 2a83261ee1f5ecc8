#include "platform/DeliveryQueue.h"

#include <chrono>
#include <condition_variable>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/NoDestructor.h"

namespace quorin::platform {
namespace {

thread_local bool tIsDeliveryThread = false;
// The queue whose task the thread runs now.
thread_local const DeliveryQueue* tCurrentQueue = nullptr;
// The batch open on this thread, if any.
thread_local DeliveryQueue::Batch* tBatch = nullptr;

// Threads that run the queues' turns. Never destroyed: deliveries may still be running while
// the process exits.
class DeliveryPool {
 public:
  static DeliveryPool& shared() {
    static NoDestructor<DeliveryPool> pool;
    return *pool;
  }

  // Whether a queue waits for a thread of the pool.
  bool hasWaitingJobs() {
    std::lock_guard lock(mutex_);
    return !jobs_.empty();
  }

  void submit(std::function<void()> job) {
    bool spawn = false;
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      if (jobs_.size() > idle_ && threads_ < kMaxThreads) {
        ++threads_;
        spawn = true;
      }
    }
    if (spawn) {
      try {
        std::thread([this] { work(); }).detach();
        return;
      } catch (const std::system_error&) {
        // No thread to be had now: the job waits for one of the threads already running.
        std::lock_guard lock(mutex_);
        --threads_;
      }
    }
    wake_.notify_one();
  }

 private:
  // Enough for many sessions blocked on the main thread at once; beyond it, work waits.
  static constexpr std::size_t kMaxThreads = 64;
  static constexpr auto kIdleLifetime = std::chrono::seconds(10);

  void work() {
    tIsDeliveryThread = true;
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      const bool woke = wake_.wait_for(lock, kIdleLifetime, [this] { return !jobs_.empty(); });
      --idle_;
      if (!woke) {
        --threads_;
        return;
      }
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;
  std::size_t threads_ = 0;
};

// A queue gives its thread back after this many tasks so that busy queues take turns; with no
// other queue waiting it keeps the thread (handing it on would only wake another thread).
constexpr int kTasksPerTurn = 32;

}  // namespace

std::shared_ptr<DeliveryQueue> DeliveryQueue::create() {
  return std::make_shared<DeliveryQueue>(PrivateTag{});
}

bool DeliveryQueue::isDeliveryThread() { return tIsDeliveryThread; }

bool DeliveryQueue::isCurrent() const { return tCurrentQueue == this; }

DeliveryQueue::Batch::Batch() {
  if (tBatch != nullptr) throw std::logic_error("a delivery batch is already open on this thread");
  tBatch = this;
}

DeliveryQueue::Batch::~Batch() {
  flush();
  tBatch = nullptr;
}

std::optional<std::chrono::steady_clock::time_point> DeliveryQueue::Batch::heldSince() const {
  if (held_.empty()) return std::nullopt;
  return heldSince_;
}

void DeliveryQueue::Batch::flush() {
  // Scheduling runs no task on this thread, so nothing joins held_ meanwhile.
  for (const auto& queue : held_) queue->schedule();
  held_.clear();
}

void DeliveryQueue::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (scheduled_) return;
    scheduled_ = true;
  }
  if (tBatch != nullptr) {
    if (tBatch->held_.empty()) tBatch->heldSince_ = std::chrono::steady_clock::now();
    tBatch->held_.push_back(shared_from_this());
    return;
  }
  schedule();
}

void DeliveryQueue::schedule() {
  DeliveryPool::shared().submit([self = shared_from_this()] { self->drain(); });
}

void DeliveryQueue::drain() {
  for (int ran = 0;; ++ran) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) {
        scheduled_ = false;
        return;
      }
      if (ran == kTasksPerTurn) {
        ran = 0;
        if (DeliveryPool::shared().hasWaitingJobs()) {
          schedule();
          return;
        }
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    const DeliveryQueue* outer = tCurrentQueue;
    tCurrentQueue = this;
    task();
    tCurrentQueue = outer;
  }
}

}  // namespace quorin::platform
