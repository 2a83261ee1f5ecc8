// What a player asks the session manager before it lets the viewer act during adverts. The
// manager passes each question on to the installed QPPolicyHandling; without one, every
// action is allowed.
//
// Threads: asked on the caller's thread.
#pragma once

#include <optional>

#include "platform/Url.h"

namespace quorin {

class QNPlayerPolicy {
 public:
  virtual ~QNPlayerPolicy() = default;
  virtual bool canStart() const = 0;
  virtual bool canStop() const = 0;
  virtual bool canPause() const = 0;
  virtual bool canSeek() const = 0;
  // The position to seek to instead of `position` (seconds).
  virtual double willSeekTo(double position) const = 0;
  virtual bool canMute() const = 0;
  virtual bool canChangeFullScreenMode(bool fullScreen) const = 0;
  virtual bool canExpandCreative() const = 0;
  virtual bool canClickThrough(const std::optional<platform::Url>& url) const = 0;
};

}  // namespace quorin
