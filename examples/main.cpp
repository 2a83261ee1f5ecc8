// A player application in miniature: a host player, the Quorin plug-in, one on-demand stream
// played to its end, and an analytic observer of the application's own that prints the ad
// events. Copy it as the starting point of an integration.
//
//   quorin-example                  plays the embedded ad-insertion service's on-demand stream
//                                   on a simulated clock (a 10-minute stream in about a second)
//   quorin-example URL [PATTERN]    plays URL (a VMAP source URL of an ad-insertion service) in
//                                   real time; PATTERN marks the service's host if the SDK does
//                                   not know it (a regular expression, e.g. "^csm\.example\.net$")
#include <cstdio>
#include <memory>
#include <string>

#include "hostplayer/KivoPlayer.h"
#include "hostplayer/PlaybackState.h"
#include "platform/MainLoop.h"
#include "plugin/KivoQuorinAd.h"
#include "sdk/analytics/QNAnalyticObserver.h"
#include "sdk/model/QNAdBreak.h"
#include "sdk/model/QNAdvert.h"
#include "sdk/model/QNETrackingEvent.h"
#include "tools/service/AdInsertionService.h"

using quorin::platform::MainLoop;

namespace {

// The application's view of the ads: one line per event, stream time first.
class AdEventPrinter : public quorin::QNAnalyticObserver {
 public:
  explicit AdEventPrinter(std::shared_ptr<kivo::KivoPlayer> player) : player_(std::move(player)) {}

  void contentDidStart(double playhead) override { print("content start"); }
  void contentDidEnd(double playhead) override { print("content end"); }
  void advertBreakDidStart(const std::shared_ptr<quorin::QNAdBreak>& adBreak) override {
    print("ad break start (" + std::to_string(adBreak->adverts().size()) + " adverts)");
  }
  void advertBreakDidEnd(const std::shared_ptr<quorin::QNAdBreak>&) override {
    print("ad break end");
  }
  std::optional<std::vector<std::string>> advertDidStart(
      const std::shared_ptr<quorin::QNAdvert>& advert) override {
    print("advert start " + advert->advertIdentifier().value_or("?") + ", " +
          std::to_string(static_cast<int>(advert->advertDuration())) + " s");
    return std::nullopt;  // no non-linear creatives of ours on screen
  }
  void advertDidEnd(const std::shared_ptr<quorin::QNAdvert>& advert) override {
    print("advert end " + advert->advertIdentifier().value_or("?"));
  }
  void trackingEventDidOccur(quorin::QNETrackingEvent event,
                             const std::shared_ptr<quorin::QNAdvert>&) override {
    if (event >= 0 && event < quorin::kTrackingEventCount) {
      print("tracking event " + std::string(quorin::kTrackingEventStrings[event]));
    }
  }

 private:
  void print(const std::string& what) const {
    std::printf("%8.1f  %s\n", player_->currentPosition(), what.c_str());
    std::fflush(stdout);
  }
  std::shared_ptr<kivo::KivoPlayer> player_;
};

// The embedded service's on-demand scenario, on the main loop's clock.
std::unique_ptr<quorin::service::AdInsertionService> startEmbeddedService() {
  std::string error;
  auto scenario = quorin::service::Scenario::load(
      std::string(QUORIN_SERVICE_SCENARIOS_DIR) + "/vod-pre-mid-post", error);
  if (!scenario) {
    std::fprintf(stderr, "quorin-example: %s\n", error.c_str());
    return nullptr;
  }
  quorin::service::AdInsertionService::Options options;
  options.clock = [] { return MainLoop::shared().now(); };
  auto service =
      std::make_unique<quorin::service::AdInsertionService>(std::move(*scenario), options);
  if (!service->start(error)) {
    std::fprintf(stderr, "quorin-example: %s\n", error.c_str());
    return nullptr;
  }
  return service;
}

}  // namespace

int main(int argc, char** argv) {
  const bool embedded = argc < 2;
  MainLoop& loop = MainLoop::shared();
  loop.reset(embedded ? MainLoop::ClockKind::Manual : MainLoop::ClockKind::Real);

  std::unique_ptr<quorin::service::AdInsertionService> service;
  std::string url;
  quorin::QNSessionProperties properties;
  if (embedded) {
    service = startEmbeddedService();
    if (!service) return 1;
    url = service->sourceUrl();
    properties.setCsmPatterns(std::vector<std::string>{"^127\\.0\\.0\\.1$"});
  } else {
    url = argv[1];
    if (argc > 2) properties.setCsmPatterns(std::vector<std::string>{argv[2]});
  }

  // The host player, the plug-in registered with it, and the application's own observer.
  auto player = kivo::KivoPlayer::create();
  auto plugin = quorin::KivoQuorinAd::initWithKivoPlayer(player);
  auto printer = std::make_shared<AdEventPrinter>(player);
  plugin->addAnalyticObserver(printer);

  std::printf("playing %s\n", url.c_str());
  plugin->handleUrl(url, quorin::QuorinStreamType::VOD, properties);

  // Play until the host player reaches the end, post-roll included (in real time, for at most
  // three hours).
  const auto done = [&] { return player->playbackState() == kivo::PlaybackState::Ended; };
  const bool ended =
      embedded ? loop.runSimulatedUntil(done, 4 * 3600.0, 120.0) : loop.runUntil(done, 3 * 3600.0);
  // Let the last beacons reach their servers before the program ends.
  loop.runUntil([&] { return loop.outsideWorkInFlight() == 0; }, 10.0);
  if (service) {
    std::printf("the service received %zu beacons\n", service->beacons().size());
    service->stop();
  }
  std::printf(ended ? "played to the end\n" : "the stream did not end\n");
  return ended ? 0 : 1;
}
