// The shared state behind an HttpSession, internal to the HTTP client: configuration, delegate,
// delivery queue and the tasks that are running. Tasks hold it, so it outlives the session
// object; invalidate() marks the moment the session went away.
//
// Callbacks: every call of a completion handler or delegate runs inside a CallbackScope, and
// invalidate() returns only once no callback of the session runs on another thread. So no
// callback runs after the session's destructor has returned.
//
// Thread-safety: all operations may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/DeliveryQueue.h"
#include "platform/HttpSessionConfiguration.h"
#include "platform/HttpTaskDelegate.h"

namespace quorin::platform {

class HttpTask;

class HttpSessionCore {
 public:
  HttpSessionCore(HttpSessionConfiguration configuration, std::weak_ptr<HttpTaskDelegate> delegate,
                  bool hasDelegate);

  const HttpSessionConfiguration configuration;
  // Held weakly: a delegate usually owns its session.
  const std::weak_ptr<HttpTaskDelegate> delegate;
  const bool hasDelegate;
  const std::shared_ptr<DeliveryQueue> queue;

  // Open while one callback of the session runs; false (and nothing may be called) once the
  // session has gone. Only one is open at a time: a session's callbacks run one at a time on
  // its delivery queue.
  class CallbackScope {
   public:
    explicit CallbackScope(HttpSessionCore& core);
    ~CallbackScope();
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;
    explicit operator bool() const { return open_; }

   private:
    HttpSessionCore& core_;
    bool open_;
  };

  // False once the session has gone: no callback of it starts from then on.
  bool isValid() const;
  // Keeps a started task alive until removeTask; false when the session has gone.
  bool addTask(std::uint64_t identifier, std::shared_ptr<HttpTask> task);
  void removeTask(std::uint64_t identifier);
  using Tasks = std::map<std::uint64_t, std::shared_ptr<HttpTask>>;
  // Refuses new tasks and callbacks, and answers the running tasks, for the caller to end
  // without calling anyone (HttpTask::drop on the delivery queue). Returns once a
  // callback running on another thread has returned; on the main thread it runs the main
  // loop's queued tasks meanwhile, so a callback that waits for the main thread can finish.
  // Called from inside the session's own callback, it does not wait for that one.
  Tasks invalidate();

 private:
  void waitForCallback(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::condition_variable callbackEnded_;
  bool valid_ = true;
  // The thread of the callback that runs now, if one does.
  std::thread::id callbackThread_;
  bool callbackRunning_ = false;
  // invalidate() waits on the main thread, driving the main loop: a callback's end wakes it.
  bool mainThreadWaits_ = false;
  Tasks running_;
};

}  // namespace quorin::platform
