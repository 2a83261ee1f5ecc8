#include "platform/HttpSessionCore.h"

#include "platform/HttpTask.h"

namespace quorin::platform {

HttpSessionCore::HttpSessionCore(HttpSessionConfiguration configuration,
                                 std::weak_ptr<HttpTaskDelegate> delegate, bool hasDelegate)
    : configuration(std::move(configuration)),
      delegate(std::move(delegate)),
      hasDelegate(hasDelegate),
      queue(DeliveryQueue::create()) {}

bool HttpSessionCore::isValid() const {
  std::lock_guard lock(mutex_);
  return valid_;
}

bool HttpSessionCore::addTask(const std::shared_ptr<HttpTask>& task) {
  std::lock_guard lock(mutex_);
  if (!valid_) return false;
  running_.emplace(task->taskIdentifier(), task);
  return true;
}

void HttpSessionCore::removeTask(std::uint64_t identifier) {
  std::shared_ptr<HttpTask> released;
  std::lock_guard lock(mutex_);
  auto it = running_.find(identifier);
  if (it == running_.end()) return;
  released = std::move(it->second);
  running_.erase(it);
  // `released` is destroyed after the lock: the task's last reference may go with it.
}

void HttpSessionCore::invalidate() {
  std::map<std::uint64_t, std::shared_ptr<HttpTask>> tasks;
  {
    std::lock_guard lock(mutex_);
    valid_ = false;
    tasks.swap(running_);
  }
  // Each task ends on the delivery queue, as everything else of it does.
  for (auto& [identifier, task] : tasks) {
    queue->post([task = task] { task->drop(); });  // clang 14 cannot capture a structured binding
  }
}

}  // namespace quorin::platform
