// The application's answers to the player's policy questions, given the playhead and the ad
// timeline (a copy for on-demand and start-over streams, absent for live ones). Also asked
// which non-linear resources the manager should preload.
//
// Threads: the questions come on the thread that asked the session manager; the two
// preload questions on the main thread. The session manager owns its handler.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/Url.h"
#include "sdk/model/QUAdBreak.h"

namespace quorin {

class QPPolicyHandling {
 public:
  using Timeline = std::optional<std::vector<std::shared_ptr<QUAdBreak>>>;

  virtual ~QPPolicyHandling() = default;
  virtual bool canStart(double playhead, const Timeline& timeline) = 0;
  virtual bool canStop(double playhead, const Timeline& timeline) = 0;
  virtual bool canPause(double playhead, const Timeline& timeline) = 0;
  virtual bool canSeek(double playhead, const Timeline& timeline) = 0;
  virtual double willSeekTo(double position, const Timeline& timeline) = 0;
  virtual bool canMute(double playhead, const Timeline& timeline) = 0;
  virtual bool canChangeFullScreenMode(bool fullScreen, double playhead,
                                       const Timeline& timeline) = 0;
  virtual bool canExpandCreative(double playhead, const Timeline& timeline) = 0;
  virtual bool canClickThrough(const std::optional<platform::Url>& url, double playhead,
                               const Timeline& timeline) = 0;
  virtual bool shouldPreloadNonLinearGraphicalElements() = 0;
  virtual bool shouldPreloadIFrameResourceElements() = 0;
};

}  // namespace quorin
