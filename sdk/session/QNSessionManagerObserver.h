// What the session manager tells the application that asked for a session: the one outcome
// of initialisation, later errors of ad-server polling, and the question where the
// playhead is.
//
// Threads: the two reports always arrive from a task on the main loop, never inside the call
// that caused them. playheadPosition() is asked on the thread that needs it (the main thread
// for timers, the caller's thread for policy questions).
// Lifetime: the manager holds its observer weakly; the observer owns the manager it receives.
#pragma once

#include <memory>
#include <optional>

#include "platform/Error.h"
#include "sdk/session/QNStream.h"

namespace quorin {

class QNSessionManager;

class QNSessionManagerObserver {
 public:
  virtual ~QNSessionManagerObserver() = default;
  // `manager` is the only reference the application receives: keep it to keep the session.
  virtual void sessionDidInitialise(const std::shared_ptr<QNSessionManager>& manager,
                                    const std::shared_ptr<QNStream>& stream) = 0;
  // The error is absent only for an ad-server poll answered with a status outside 200-299,
  // which the service sends without an error of its own.
  virtual void operationDidFailWithError(const std::optional<platform::Error>& error) = 0;
  // Seconds.
  virtual double playheadPosition() = 0;
};

}  // namespace quorin
