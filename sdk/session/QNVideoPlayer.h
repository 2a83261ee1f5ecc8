// What the session manager needs of the player it follows: where the playhead is. The
// player is also the sender of the player notifications the manager observes.
//
// Lifetime: the manager holds its video player weakly; the application (or the plug-in)
// owns it. A player class makes its objects from a stream URL with its own constructor or
// factory (the "init with stream source" of the player), so the interface has no slot
// for it. The optional operations do nothing by default.
#pragma once

#include <functional>
#include <memory>

#include "platform/DisplayLayer.h"

namespace quorin {

class QNVideoPlayer {
 public:
  virtual ~QNVideoPlayer() = default;

  // Seconds. Read by the manager on the main thread.
  virtual double currentTime() const = 0;
  virtual double duration() const = 0;
  virtual float rate() const = 0;
  virtual void setRate(float rate) = 0;

  virtual void setCanvas(const std::shared_ptr<platform::DisplayLayer>& /*view*/) {}
  virtual void play() {}
  virtual void stop() {}
  virtual void pause() {}
  virtual void seekToTime(double /*seconds*/, std::function<void(bool finished)> /*completion*/) {}
};

}  // namespace quorin
