// A serial queue for the HTTP client's deliveries: its tasks run one at a time, in the order
// posted, on threads of a pool shared by every queue. Each HTTP session has one, so a session's
// callbacks never overlap while different sessions deliver in parallel.
//
// Thread-safety: post() may be called from any thread. The pool grows with the work (a task
// that blocks, e.g. on MainLoop::runAndWait, does not hold up other queues) up to a fixed cap;
// threads that stay idle for a while end.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace quorin::platform {

class DeliveryQueue : public std::enable_shared_from_this<DeliveryQueue> {
 public:
  static std::shared_ptr<DeliveryQueue> create();

  void post(std::function<void()> task);
  // True on a thread of the delivery pool.
  static bool isDeliveryThread();
  // True while the caller runs one of this queue's tasks.
  bool isCurrent() const;

  struct PrivateTag {};
  explicit DeliveryQueue(PrivateTag) {}

 private:
  void drain();

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
};

}  // namespace quorin::platform
