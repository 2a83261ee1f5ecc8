// A queue of operations run on worker threads, several at once. Queued and running
// operations count as outside work of the main loop, so simulated time waits for them.
//
// Lifetime: destroying the queue drops the operations that have not started and waits for
// the running ones to return.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorin::platform {

class Operation {
 public:
  virtual ~Operation() = default;
  // Runs once, on a thread of the queue.
  virtual void main() = 0;
};

class OperationQueue {
 public:
  // The platform's default concurrency: the number of cores, at least two.
  static std::size_t defaultMaxConcurrentOperationCount();

  explicit OperationQueue(std::size_t maxConcurrent = defaultMaxConcurrentOperationCount());
  ~OperationQueue();
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  void addOperation(std::shared_ptr<Operation> operation);
  void addOperation(std::function<void()> block);
  // Queued plus running operations.
  std::size_t operationCount() const;
  void waitUntilAllOperationsAreFinished();

 private:
  void work();

  const std::size_t maxConcurrent_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queued_;
  std::size_t running_ = 0;
  std::size_t idleWorkers_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace quorin::platform
