// A video player for session manager tests: it plays nothing, answers the position the test
// sets, and posts the player notifications the test scripts, with itself as sender, as the
// player side of an application does.
#pragma once

#include <string>

#include "platform/NotificationCenter.h"
#include "sdk/session/QNPlayerNotifications.h"
#include "sdk/session/QNVideoPlayer.h"

namespace quorin::testing {

class ScriptedVideoPlayer : public QNVideoPlayer {
 public:
  double currentTime() const override { return position; }
  double duration() const override { return length; }
  float rate() const override { return playRate; }
  void setRate(float rate) override { playRate = rate; }

  // Posts on the calling thread, with the player (as a QNVideoPlayer) as sender.
  void post(const std::string& name, platform::UserInfo info = {}) const {
    platform::NotificationCenter::defaultCenter().post(
        name, static_cast<const QNVideoPlayer*>(this), std::move(info));
  }
  void started(double playhead) const {
    post(QuPlaybackStartedNotification, {{kQuPlayheadKey, playhead}});
  }
  void paused(double playhead) const {
    post(QuPlaybackPausedNotification, {{kQuPlayheadKey, playhead}});
  }
  void resumed(double playhead) const {
    post(internal::kQuPlaybackResumedNotification, {{kQuPlayheadKey, playhead}});
  }
  void ended(double playhead, bool completed) const {
    post(QuPlaybackEndedNotification, {{kQuPlayheadKey, playhead}, {kQuCompletedKey, completed}});
  }

  double position = 0.0;
  double length = 0.0;
  float playRate = 1.0f;
};

}  // namespace quorin::testing
