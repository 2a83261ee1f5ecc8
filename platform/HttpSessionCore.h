// The shared state behind an HttpSession, internal to the HTTP client: configuration, delegate,
// delivery queue and the tasks that are running. Tasks hold it, so it outlives the session
// object; invalidate() marks the moment the session went away.
//
// Thread-safety: all operations may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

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

  // False once the session has gone: no callback of it starts from then on.
  bool isValid() const;
  // Keeps a started task alive until removeTask; false when the session has gone.
  bool addTask(const std::shared_ptr<HttpTask>& task);
  void removeTask(std::uint64_t identifier);
  // Ends every running task without calling anyone and refuses new ones.
  void invalidate();

 private:
  mutable std::mutex mutex_;
  bool valid_ = true;
  std::map<std::uint64_t, std::shared_ptr<HttpTask>> running_;
};

}  // namespace quorin::platform
