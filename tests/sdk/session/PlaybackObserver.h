// An observer that plays its stream the way an application with one player does: it keeps the
// manager it receives, attaches its scripted player and subscribes to the analytic events,
// and answers the playhead from the main loop's clock while playing (frozen while paused).
#pragma once

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/MainLoop.h"
#include "sdk/analytics/QNAnalyticObserver.h"
#include "tests/sdk/session/RecordingSessionObserver.h"
#include "tests/sdk/session/ScriptedVideoPlayer.h"

namespace quorin::testing {

class PlaybackObserver : public RecordingSessionObserver, public QNAnalyticObserver {
 public:
  static std::shared_ptr<PlaybackObserver> make() {
    auto observer = std::make_shared<PlaybackObserver>();
    observer->self_ = observer;
    return observer;
  }

  void sessionDidInitialise(const std::shared_ptr<QNSessionManager>& manager,
                            const std::shared_ptr<QNStream>& stream) override {
    RecordingSessionObserver::sessionDidInitialise(manager, stream);
    manager->setVideoPlayer(player);
    manager->subscribeToAnalyticEvents(self_.lock());
  }
  double playheadPosition() override { return position(); }

  // The scripted playback: the player posts the notifications at the current position.
  void play(double from) {
    at_ = from;
    since_ = now();
    playing_ = true;
    player->position = from;
    player->started(from);
  }
  void pause() {
    at_ = position();
    playing_ = false;
    player->paused(at_);
  }
  void resume() {
    since_ = now();
    playing_ = true;
    player->resumed(at_);
  }
  // To the millisecond, as a player reports it (and free of the clock's rounding).
  double position() const {
    const double exact = playing_ ? at_ + (now() - since_) : at_;
    return std::round(exact * 1000.0) / 1000.0;
  }

  // Analytic events, one short line each.
  void contentDidStart(double p) override {
    events.push_back("contentDidStart " + std::to_string(int(p)));
  }
  void contentDidPause(double p) override {
    events.push_back("contentDidPause " + std::to_string(int(p)));
  }
  void contentDidResume(double p) override {
    events.push_back("contentDidResume " + std::to_string(int(p)));
  }
  void contentDidEnd(double p) override {
    events.push_back("contentDidEnd " + std::to_string(int(p)));
  }
  void advertBreakDidStart(const std::shared_ptr<QNAdBreak>&) override {
    events.push_back("advertBreakDidStart");
  }
  void advertBreakDidEnd(const std::shared_ptr<QNAdBreak>&) override {
    events.push_back("advertBreakDidEnd");
  }
  std::optional<std::vector<std::string>> advertDidStart(
      const std::shared_ptr<QNAdvert>& a) override {
    events.push_back("advertDidStart " + a->advertIdentifier().value_or("?"));
    return std::nullopt;
  }
  void advertDidEnd(const std::shared_ptr<QNAdvert>& a) override {
    events.push_back("advertDidEnd " + a->advertIdentifier().value_or("?"));
  }
  void linearClickThroughDidOccur(const std::shared_ptr<QNLinearCreative>&) override {
    events.push_back("linearClickThroughDidOccur");
  }
  void iconViewDidOccur(const std::shared_ptr<QNIndustryIcon>&) override {
    events.push_back("iconViewDidOccur");
  }
  void vastPayloadReceived(const std::any&) override { events.push_back("vastPayloadReceived"); }
  void timelineUpdateReceived(const std::any&) override {
    events.push_back("timelineUpdateReceived");
  }

  std::shared_ptr<ScriptedVideoPlayer> player = std::make_shared<ScriptedVideoPlayer>();
  std::vector<std::string> events;

 private:
  static double now() { return platform::MainLoop::shared().now(); }
  std::weak_ptr<PlaybackObserver> self_;
  double at_ = 0.0;
  double since_ = 0.0;
  bool playing_ = false;
};

}  // namespace quorin::testing
