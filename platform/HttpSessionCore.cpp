/*
 * Gates a session's callbacks against its teardown. A CallbackScope tests validity and records the
 * running callback under one mutex; invalidate() clears validity under that same mutex, takes the
 * running tasks out and waits for a callback on another thread. Started tasks sit in a map by
 * identifier, which keeps them alive until they are removed or handed out by invalidate().
 */
#include "platform/HttpSessionCore.h"

#include "platform/MainLoop.h"

namespace quorin::platform {

HttpSessionCore::HttpSessionCore(HttpSessionConfiguration configuration,
                                 std::weak_ptr<HttpTaskDelegate> delegate, bool hasDelegate)
    : configuration(std::move(configuration)),
      delegate(std::move(delegate)),
      hasDelegate(hasDelegate),
      queue(DeliveryQueue::create()) {}

// Test and record happen under one lock, so invalidate() either finds this callback running and
// waits for it, or has already cleared valid_ and the scope stays closed.
HttpSessionCore::CallbackScope::CallbackScope(HttpSessionCore& core) : core_(core) {
  std::lock_guard lock(core.mutex_);
  open_ = core.valid_;
  if (!open_) return;
  core.callbackRunning_ = true;
  core.callbackThread_ = std::this_thread::get_id();
}

HttpSessionCore::CallbackScope::~CallbackScope() {
  if (!open_) return;
  bool wakeMainLoop;
  {
    std::lock_guard lock(core_.mutex_);
    core_.callbackRunning_ = false;
    wakeMainLoop = core_.mainThreadWaits_;
    core_.callbackEnded_.notify_all();
  }
  // The empty task makes runUntil look at its condition again; the condition variable alone would
  // not reach a main thread that sits in its loop.
  if (wakeMainLoop) MainLoop::shared().post([] {});
}

bool HttpSessionCore::isValid() const {
  std::lock_guard lock(mutex_);
  return valid_;
}

bool HttpSessionCore::addTask(std::uint64_t identifier, std::shared_ptr<HttpTask> task) {
  std::lock_guard lock(mutex_);
  if (!valid_) return false;
  running_.emplace(identifier, std::move(task));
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

void HttpSessionCore::waitForCallback(std::unique_lock<std::mutex>& lock) {
  const auto self = std::this_thread::get_id();
  auto done = [this, self] { return !callbackRunning_ || callbackThread_ == self; };
  if (done()) return;
  if (!MainLoop::isMainThread()) {
    callbackEnded_.wait(lock, done);
    return;
  }
  mainThreadWaits_ = true;
  lock.unlock();
  MainLoop::shared().runUntil(
      [this, &done] {
        std::lock_guard relock(mutex_);
        return done();
      },
      365.0 * 24 * 3600);
  lock.lock();
  mainThreadWaits_ = false;
}

HttpSessionCore::Tasks HttpSessionCore::invalidate() {
  Tasks tasks;
  std::unique_lock lock(mutex_);
  // Cleared before the wait, which releases the mutex: no new callback or task can slip in
  // meanwhile.
  valid_ = false;
  tasks.swap(running_);
  waitForCallback(lock);
  return tasks;
}

}  // namespace quorin::platform
