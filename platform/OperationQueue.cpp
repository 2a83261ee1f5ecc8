/*
 * Runs queued blocks on worker threads that are started on demand, up to a fixed limit, and joined
 * by the destructor. Adding a block reports outside work to the main loop, and that report is
 * ended once: after the block has run, or when it is dropped or refused. One mutex guards the
 * queue, the counters and the stop flag, and one condition variable carries both new work and
 * completion.
 */
#include "platform/OperationQueue.h"

#include <algorithm>

#include "platform/MainLoop.h"

namespace quorin::platform {

std::size_t OperationQueue::defaultMaxConcurrentOperationCount() {
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

OperationQueue::OperationQueue(std::size_t maxConcurrent)
    : maxConcurrent_(std::max<std::size_t>(1, maxConcurrent)) {}

OperationQueue::~OperationQueue() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queued_);
  }
  // Ends the outside work begun for each dropped block, since no worker will take it.
  for (std::size_t i = 0; i < dropped.size(); ++i) MainLoop::shared().endOutsideWork();
  changed_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
  if (!operation) return;
  addOperation(std::function<void()>([operation = std::move(operation)] { operation->main(); }));
}

void OperationQueue::addOperation(std::function<void()> block) {
  MainLoop::shared().beginOutsideWork();
  std::lock_guard lock(mutex_);
  if (stopping_) {
    MainLoop::shared().endOutsideWork();
    return;
  }
  queued_.push_back(std::move(block));
  if (idleWorkers_ == 0 && workers_.size() < maxConcurrent_) {
    workers_.emplace_back([this] { work(); });
  } else {
    changed_.notify_one();
  }
}

std::size_t OperationQueue::operationCount() const {
  std::lock_guard lock(mutex_);
  return queued_.size() + running_;
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queued_.empty() && running_ == 0; });
}

void OperationQueue::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idleWorkers_;
    changed_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
    --idleWorkers_;
    if (queued_.empty()) return;  // stopping
    auto block = std::move(queued_.front());
    queued_.pop_front();
    ++running_;
    lock.unlock();
    try {
      block();
    } catch (...) {
      // An operation's failure stays inside it; the queue goes on.
    }
    // Destroys the captures before the work is reported ended and while the lock is free, so their
    // destructors may call into the queue.
    block = nullptr;
    MainLoop::shared().endOutsideWork();
    lock.lock();
    --running_;
    changed_.notify_all();
  }
}

}  // namespace quorin::platform
