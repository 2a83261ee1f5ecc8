// The plug-in with the real session manager, the host player stand-in and the embedded
// ad-insertion service, on the simulated clock: handleUrl to the last beacon for each shipped
// scenario, the lines printed for each initialisation outcome, a channel switch, pause and
// resume, a stall, and teardown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/LineLog.h"
#include "plugin/KivoQuorinAd.h"
#include "sdk/network/QuInitProxy.h"
#include "sdk/session/QNPlayerNotifications.h"
#include "sdk/session/QNSessionManager.h"
#include "tests/sdk/session/ServiceFixture.h"
#include "tests/support/ManualClockTest.h"
#include "tools/service/AdInsertionService.h"
#include "tools/service/ScenarioBeacons.h"

namespace quorin {
namespace {

using kivo::KivoPlayer;
using kivo::PlaybackState;
using platform::NotificationCenter;
using service::AdInsertionService;
using service::Fault;
using service::Scenario;
using service::ServiceRoute;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::vector<std::string>& kAdvertEvents = service::advertBeaconEvents();

std::map<std::string, std::vector<std::string>> expectedBeacons(const std::string& scenarioName) {
  return service::expectedBeacons(std::filesystem::path(QUORIN_SERVICE_SCENARIOS_DIR) /
                                  scenarioName);
}

std::map<std::string, std::vector<std::pair<std::string, double>>> receivedBeacons(
    const AdInsertionService& service) {
  return service::receivedBeacons(service.beacons());
}

// Every beacon the scenario asks for arrived once, and they were sent in the order of
// kAdvertEvents. Beacons sent at the same moment travel side by side and may arrive in either
// order, so order is judged by sending time.
void expectEveryBeaconOnceInOrder(const AdInsertionService& service,
                                  const std::string& scenarioName) {
  const auto expected = expectedBeacons(scenarioName);
  const auto received = receivedBeacons(service);
  std::vector<std::string> ads;
  for (const auto& [ad, events] : received) ads.push_back(ad);
  std::vector<std::string> expectedAds;
  for (const auto& [ad, events] : expected) expectedAds.push_back(ad);
  EXPECT_EQ(ads, expectedAds);
  for (const auto& [ad, events] : expected) {
    const auto it = received.find(ad);
    if (it == received.end()) continue;
    std::vector<std::string> got;
    for (const auto& [event, time] : it->second) got.push_back(event);
    auto want = events;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << ad;
    double last = -1.0;
    for (const auto& event : kAdvertEvents) {
      for (const auto& [name, time] : it->second) {
        if (name != event) continue;
        EXPECT_GE(time, last) << ad << " " << event;
        last = std::max(last, time);
      }
    }
  }
}

class FixedStream : public QNStream {
 public:
  explicit FixedStream(bool failover, std::optional<platform::Url> source = std::nullopt)
      : failover_(failover), source_(std::move(source)) {}
  std::optional<std::string> streamIdentifier() const override { return std::nullopt; }
  double streamDuration() const override { return 0; }
  std::optional<platform::Url> streamSource() const override { return source_; }
  bool isFailover() const override { return failover_; }
  bool hasPrerollAdBreak() const override { return false; }
  bool hasPostrollAdBreak() const override { return false; }

 private:
  bool failover_;
  std::optional<platform::Url> source_;
};

class KivoQuorinAdSessionTest : public quorin::testing::ManualClockTest {
 protected:
  static QNSessionProperties properties() { return quorin::testing::ServiceFixture::properties(); }

  void SetUp() override {
    ManualClockTest::SetUp();
    platform::LineLog::standardOutput().setSinkForTesting(
        [this](const std::string& line) { printed.push_back(line); });
  }
  void TearDown() override {
    NotificationCenter::defaultCenter().removeObserver(this);
    plugin.reset();
    host.reset();
    ManualClockTest::TearDown();
    platform::LineLog::standardOutput().setSinkForTesting({});
    for (auto& s : services) s->stop();
  }
  AdInsertionService& startService(const std::string& scenarioName) {
    std::string error;
    auto scenario =
        Scenario::load(std::string(QUORIN_SERVICE_SCENARIOS_DIR) + "/" + scenarioName, error);
    EXPECT_TRUE(scenario) << error;
    AdInsertionService::Options options;
    options.clock = [] { return platform::MainLoop::shared().now(); };
    services.push_back(std::make_unique<AdInsertionService>(std::move(*scenario), options));
    EXPECT_TRUE(services.back()->start(error)) << error;
    return *services.back();
  }
  void makePlugin() {
    host = KivoPlayer::create();
    plugin = KivoQuorinAd::initWithKivoPlayer(host);
    for (const char* name : {QuPlaybackStalledNotification, QuPlaybackContinuedNotification}) {
      NotificationCenter::defaultCenter().addObserver(
          this, name, plugin->notificationSender(),
          [this](const platform::Notification& n) { posted.push_back(n.name()); });
    }
  }
  bool run(const std::function<bool()>& done, double seconds) {
    return loop().runSimulatedUntil(done, seconds);
  }
  // Lets beacons and polls in flight arrive.
  void settle() {
    loop().runUntil([] { return loop().outsideWorkInFlight() == 0; }, 20.0);
  }
  std::size_t count(const std::string& line) const {
    return std::count(printed.begin(), printed.end(), line);
  }

  std::vector<std::unique_ptr<AdInsertionService>> services;
  std::shared_ptr<KivoPlayer> host;
  std::shared_ptr<KivoQuorinAd> plugin;
  std::vector<std::string> printed;
  std::vector<std::string> posted;
};

TEST_F(KivoQuorinAdSessionTest, TextThatIsNotAUrlAndNoTargetTypeRequestNothing) {
  auto& service = startService("vod-pre-mid-post");
  makePlugin();
  const struct {
    std::string url;
    QuorinStreamType type;
  } cases[] = {
      {"not a url", QuorinStreamType::VOD},
      {"http://127.0.0.1/ a b", QuorinStreamType::Live},
      {"http://[bad/", QuorinStreamType::NonLinear},
      {service.sourceUrl(), QuorinStreamType::NoTargetType},
  };
  for (const auto& c : cases) plugin->handleUrl(c.url, c.type, properties());
  run([] { return false; }, 30);
  settle();
  EXPECT_THAT(service.requests(), IsEmpty());
  EXPECT_THAT(printed, IsEmpty());
  EXPECT_FALSE(host->platformPlayer());
}

TEST_F(KivoQuorinAdSessionTest, PrintsTheInitialisationStateWithTheFailoverMark) {
  makePlugin();
  // A live URL that is not a service URL initialises at once without analytics (state 2).
  plugin->handleUrl("http://localhost:9/plain/stream.m3u8", QuorinStreamType::Live, properties());
  ASSERT_TRUE(run([&] { return !printed.empty(); }, 10));
  EXPECT_THAT(printed, ElementsAre("Initialised (no analytics)"));
  ASSERT_TRUE(host->platformPlayer());
  EXPECT_EQ(host->platformPlayer()->currentItem()->url(), "http://localhost:9/plain/stream.m3u8");
}

struct CapturingObserver : QNSessionManagerObserver {
  std::shared_ptr<QNSessionManager> manager;
  void sessionDidInitialise(const std::shared_ptr<QNSessionManager>& m,
                            const std::shared_ptr<QNStream>&) override {
    manager = m;
  }
  void operationDidFailWithError(const std::optional<platform::Error>&) override {}
  double playheadPosition() override { return 0; }
};

TEST_F(KivoQuorinAdSessionTest, StateLinesForEachOutcome) {
  auto& service = startService("live-two-breaks");
  const struct {
    std::string url;  // empty: a manager that never leaves state 0
    bool failover;
    std::string line;
  } outcomes[] = {
      {service.sourceUrl(), false, "Initialised (analytics)"},
      {service.sourceUrl(), true, "Initialised (analytics)(failover)"},
      {"http://localhost:9/plain.m3u8", false, "Initialised (no analytics)"},
      {"http://localhost:9/plain.m3u8", true, "Initialised (no analytics)(failover)"},
      {"", false, "Not initialised"},
      {"", true, "Not initialised"},
  };
  for (const auto& o : outcomes) {
    auto capture = std::make_shared<CapturingObserver>();
    if (o.url.empty()) {
      capture->manager = QNSessionManager::initWithRedirectUrl(
          *platform::Url::parse(service.redirectUrl()), properties(), capture, 1);
    } else {
      QNSessionManager::createForLive(*platform::Url::parse(o.url), properties(), capture);
    }
    ASSERT_TRUE(run([&] { return capture->manager != nullptr; }, 30)) << o.url;
    makePlugin();
    printed.clear();
    const auto source = platform::Url::parse("http://localhost:9/stream-" +
                                             std::to_string(&o - outcomes) + ".m3u8");
    plugin->sessionDidInitialise(capture->manager,
                                 std::make_shared<FixedStream>(o.failover, source));
    EXPECT_THAT(printed, ElementsAre(o.line)) << o.url;
    // Whatever the state, the host player is given the stream.
    ASSERT_TRUE(host->platformPlayer()) << o.line;
    EXPECT_EQ(host->platformPlayer()->currentItem()->url(), source->absoluteString());
    plugin.reset();
    host.reset();
    capture->manager.reset();
    settle();
  }
}

TEST_F(KivoQuorinAdSessionTest, PluginWithoutHostPlayerPrintsTheStateAndPlaysNothing) {
  auto capture = std::make_shared<CapturingObserver>();
  QNSessionManager::createForLive(*platform::Url::parse("http://localhost:9/plain.m3u8"),
                                  properties(), capture);
  ASSERT_TRUE(run([&] { return capture->manager != nullptr; }, 10));
  auto alone =
      KivoQuorinAd::initWithStreamSource(*platform::Url::parse("http://localhost:9/plain.m3u8"));
  alone->sessionDidInitialise(
      capture->manager,
      std::make_shared<FixedStream>(false, platform::Url::parse("http://localhost:9/p.m3u8")));
  EXPECT_THAT(printed, ElementsAre("Initialised (no analytics)"));
  EXPECT_EQ(alone->playheadPosition(), 0.0);
}

TEST_F(KivoQuorinAdSessionTest, ManagerThatRefusesThePlayerPrintsOnlyError) {
  makePlugin();
  auto capture = std::make_shared<CapturingObserver>();
  QNSessionManager::createForLive(*platform::Url::parse("http://localhost:9/other.m3u8"),
                                  properties(), capture);
  ASSERT_TRUE(run([&] { return capture->manager != nullptr; }, 10));
  // The manager follows the plug-in already and refuses it a second time.
  ASSERT_TRUE(capture->manager->setVideoPlayer(plugin));
  plugin->sessionDidInitialise(
      capture->manager,
      std::make_shared<FixedStream>(false, platform::Url::parse("http://localhost:9/p.m3u8")));
  EXPECT_THAT(printed, ElementsAre("Error"));
  EXPECT_FALSE(host->platformPlayer());  // no URL handed over
}

TEST_F(KivoQuorinAdSessionTest, OnDemandStreamSendsEveryAdvertsBeaconsOnceInOrder) {
  auto& service = startService("vod-pre-mid-post");
  makePlugin();
  plugin->handleUrl(service.sourceUrl(), QuorinStreamType::VOD, properties());
  ASSERT_TRUE(run([&] { return host->playbackState() == PlaybackState::Ended; }, 800));
  settle();
  EXPECT_EQ(printed.front(), "Initialised (analytics)");
  expectEveryBeaconOnceInOrder(service, "vod-pre-mid-post");
  EXPECT_EQ(count("contentDidStart"), 1u);
  EXPECT_EQ(count("contentDidEnd"), 1u);
  EXPECT_EQ(count("advertBreakDidStart"), 3u);
  EXPECT_EQ(count("advertBreakDidEnd"), 3u);
  EXPECT_EQ(count("advertDidStart"), count("advertDidEnd"));
  EXPECT_EQ(count("advertDidStart"), expectedBeacons("vod-pre-mid-post").size());
}

TEST_F(KivoQuorinAdSessionTest, LiveStreamTracksTheAdvertsOfItsId3Markers) {
  auto& service = startService("live-two-breaks");
  makePlugin();
  plugin->handleUrl(service.sourceUrl(), QuorinStreamType::Live, properties());
  // Both breaks (segments 10-19 and 40-49, 2 s each) and the end timers after them.
  ASSERT_TRUE(run([&] { return host->currentPosition() >= 112.0; }, 200));
  settle();
  EXPECT_EQ(printed.front(), "Initialised (analytics)");
  expectEveryBeaconOnceInOrder(service, "live-two-breaks");
  EXPECT_EQ(count("advertBreakDidStart"), 2u);
  EXPECT_EQ(count("advertBreakDidEnd"), 2u);
}

// With the initialisation proxy the host player first plays the adapter's proxied URL; the
// master playlist it fetches through the proxy makes the one session manager, which then
// tracks the live adverts like any other.
TEST_F(KivoQuorinAdSessionTest, LiveStreamThroughTheProxyTracksTheAdvertsOfItsId3Markers) {
  auto& service = startService("live-two-breaks");
  makePlugin();
  auto proxied = properties();
  proxied.setUseProxy(true);
  plugin->handleUrl(service.sourceUrl(), QuorinStreamType::Live, proxied);
  ASSERT_TRUE(host->platformPlayer());
  const auto playerURL = platform::Url::parse(host->platformPlayer()->currentItem()->url());
  ASSERT_TRUE(playerURL);
  EXPECT_EQ(playerURL->scheme().rfind("quplayer", 0), 0u) << playerURL->absoluteString();
  ASSERT_TRUE(run([&] { return host->currentPosition() >= 112.0; }, 300));
  settle();
  // One playlist request reached the service, and so one session; the proxy is gone.
  EXPECT_EQ(service.requests(ServiceRoute::SessionInit).size(), 0u);
  ASSERT_EQ(service.sessions().size(), 1u);
  EXPECT_FALSE(QuInitProxy::shouldInterceptRequestForURL(*playerURL));
  EXPECT_THAT(printed, Contains("Initialised (analytics)"));
  EXPECT_EQ(count("Initialised (analytics)"), 1u);
  expectEveryBeaconOnceInOrder(service, "live-two-breaks");
  EXPECT_EQ(count("advertBreakDidStart"), 2u);
}

TEST_F(KivoQuorinAdSessionTest, ProxiedPlaylistWithoutTheAnalyticsTagPlaysWithoutASession) {
  auto& service = startService("live-two-breaks");
  service.setFault(ServiceRoute::Master,
                   Fault::withBody("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=64000\nmedia.m3u8\n"));
  makePlugin();
  auto proxied = properties();
  proxied.setUseProxy(true);
  plugin->handleUrl(service.sourceUrl(), QuorinStreamType::Live, proxied);
  ASSERT_TRUE(run([&] { return host->currentPosition() >= 30.0; }, 100));
  settle();
  EXPECT_EQ(host->streamInfo()->variantUrl, service.mediaPlaylistUrl());
  EXPECT_THAT(printed, IsEmpty());
  EXPECT_THAT(service.requests(ServiceRoute::LiveAnalytics), IsEmpty());
}

TEST_F(KivoQuorinAdSessionTest, StartOverStreamTracksItsGrowingTimeline) {
  auto& service = startService("startover-growing");
  makePlugin();
  plugin->handleUrl(service.sourceUrl(), QuorinStreamType::NonLinear, properties());
  ASSERT_TRUE(run([&] { return host->currentPosition() >= 600.0; }, 800));
  settle();
  EXPECT_EQ(printed.front(), "Initialised (analytics)");
  expectEveryBeaconOnceInOrder(service, "startover-growing");
  EXPECT_GE(count("timelineUpdateReceived"), 3u);
}

TEST_F(KivoQuorinAdSessionTest, ChannelSwitchLeavesOnlyTheNewStreamTracked) {
  auto& first = startService("vod-pre-mid-post");
  auto& second = startService("vod-pre-mid-post");
  makePlugin();
  plugin->handleUrl(first.sourceUrl(), QuorinStreamType::VOD, properties());
  ASSERT_TRUE(run([&] { return host->currentPosition() >= 60.0; }, 100));
  settle();
  const auto before = first.beacons().size();
  plugin->handleUrl(second.sourceUrl(), QuorinStreamType::VOD, properties());
  ASSERT_TRUE(run([&] { return host->playbackState() == PlaybackState::Ended; }, 800));
  settle();
  EXPECT_EQ(first.beacons().size(), before);
  expectEveryBeaconOnceInOrder(second, "vod-pre-mid-post");
}

// Two requests back to back: the last one wins, even when the first one's outcome arrives
// after it (its service answers late). The superseded session is never played or tracked.
TEST_F(KivoQuorinAdSessionTest, TheLastHandleUrlWinsOverAnEarlierOutcomeThatArrivesLater) {
  const struct {
    const char* first;
    QuorinStreamType firstType;
    ServiceRoute firstLoad;  // delayed, so that the first outcome arrives last
    const char* second;
    QuorinStreamType secondType;
  } cases[] = {
      {"live-two-breaks", QuorinStreamType::Live, ServiceRoute::SessionInit, "vod-pre-mid-post",
       QuorinStreamType::VOD},
      {"startover-growing", QuorinStreamType::NonLinear, ServiceRoute::SessionInit,
       "live-two-breaks", QuorinStreamType::Live},
      {"vod-pre-mid-post", QuorinStreamType::VOD, ServiceRoute::Vmap, "startover-growing",
       QuorinStreamType::NonLinear},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    auto& first = startService(c.first);
    auto& second = startService(c.second);
    first.setFault(c.firstLoad, Fault::withDelay(0.5));
    makePlugin();
    printed.clear();
    plugin->handleUrl(first.sourceUrl(), c.firstType, properties());
    plugin->handleUrl(second.sourceUrl(), c.secondType, properties());
    ASSERT_TRUE(run([&] { return host->currentPosition() >= 60.0; }, 200));
    settle();
    ASSERT_FALSE(first.requests(c.firstLoad).empty()) << "the first request did go out";
    EXPECT_EQ(host->platformPlayer()->currentItem()->url().rfind(second.baseUrl(), 0), 0u)
        << host->platformPlayer()->currentItem()->url();
    EXPECT_EQ(count("Initialised (analytics)"), 1u);
    EXPECT_TRUE(first.beacons().empty());
    EXPECT_TRUE(first.requests(ServiceRoute::LiveAnalytics).empty());
    EXPECT_TRUE(first.requests(ServiceRoute::VmapAnalytics).empty());
    EXPECT_FALSE(second.beacons().empty());
    plugin.reset();
    host.reset();
    settle();
  }
}

// When the host player goes away while an advert plays, the plug-in shuts its session down:
// a playhead that now answers 0 is not tracked, no beacon goes out and polling stops.
TEST_F(KivoQuorinAdSessionTest, HostPlayerDestroyedSendsNoFurtherBeaconOrPoll) {
  const struct {
    const char* scenario;
    QuorinStreamType type;
    double destroyAt;
  } cases[] = {
      // Inside an advert, after its start.
      {"vod-pre-mid-post", QuorinStreamType::VOD, 20.0},         // V102, 15-30 s
      {"startover-growing", QuorinStreamType::NonLinear, 65.0},  // 60-75 s
      {"live-two-breaks", QuorinStreamType::Live, 24.0},         // L201, 20-30 s
      // Between breaks: the session asks the plug-in nothing until the next break would
      // start, and on a live stream whose player is gone no break starts.
      {"live-two-breaks", QuorinStreamType::Live, 50.0},  // breaks at 20-40 s and 80-100 s
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + " destroyed at " + std::to_string(c.destroyAt));
    auto& service = startService(c.scenario);
    makePlugin();
    plugin->handleUrl(service.sourceUrl(), c.type, properties());
    ASSERT_TRUE(run([&] { return host->currentPosition() >= c.destroyAt; }, 800));
    settle();
    const auto beacons = service.beacons().size();
    ASSERT_GT(beacons, 0u);
    std::weak_ptr<KivoPlayer> gone = host;
    host.reset();
    ASSERT_TRUE(gone.expired());
    run([] { return false; }, 20);
    settle();
    const auto polls = service.requests(ServiceRoute::LiveAnalytics).size() +
                       service.requests(ServiceRoute::VmapAnalytics).size();
    run([] { return false; }, 100);
    settle();
    EXPECT_EQ(service.beacons().size(), beacons);
    EXPECT_EQ(service.requests(ServiceRoute::LiveAnalytics).size() +
                  service.requests(ServiceRoute::VmapAnalytics).size(),
              polls)
        << "polling has stopped";
    plugin.reset();
    settle();
  }
}

TEST_F(KivoQuorinAdSessionTest, PausedOnDemandStreamResumesRatherThanStartingAgain) {
  auto& service = startService("vod-pre-mid-post");
  makePlugin();
  plugin->handleUrl(service.sourceUrl(), QuorinStreamType::VOD, properties());
  ASSERT_TRUE(run([&] { return host->currentPosition() >= 100.0; }, 200));
  host->pause();
  run([] { return false; }, 20);
  host->play();
  // The playhead heartbeat runs again: the mid-roll and post-roll after the pause are tracked,
  // and the content started once.
  ASSERT_TRUE(run([&] { return host->playbackState() == PlaybackState::Ended; }, 800));
  settle();
  expectEveryBeaconOnceInOrder(service, "vod-pre-mid-post");
  EXPECT_EQ(count("contentDidStart"), 1u);
  EXPECT_EQ(count("contentDidEnd"), 1u);
}

TEST_F(KivoQuorinAdSessionTest, PausedLiveStreamResumesItsSession) {
  auto& service = startService("live-two-breaks");
  makePlugin();
  plugin->handleUrl(service.sourceUrl(), QuorinStreamType::Live, properties());
  // Inside L201 (segments 10-14, 20-30 s): pause, wait, play on.
  ASSERT_TRUE(run([&] { return host->currentPosition() >= 24.0; }, 100));
  host->pause();
  run([] { return false; }, 10);
  host->play();
  ASSERT_TRUE(run([&] { return host->currentPosition() >= 112.0; }, 200));
  settle();
  expectEveryBeaconOnceInOrder(service, "live-two-breaks");
  EXPECT_EQ(count("advertBreakDidEnd"), 2u);
  EXPECT_EQ(count("advertDidEnd"), count("advertDidStart"));
}

TEST_F(KivoQuorinAdSessionTest, LateSegmentGivesAStalledThenAContinuedNotification) {
  auto& service = startService("vod-pre-mid-post");
  makePlugin();
  plugin->handleUrl(service.sourceUrl(), QuorinStreamType::VOD, properties());
  ASSERT_TRUE(run([&] { return host->currentPosition() >= 60.0; }, 200));
  settle();
  service.setFault(ServiceRoute::Segment, Fault::withDelay(1.0).forRequests(1));
  loop().advance(60.0);
  ASSERT_TRUE(loop().runUntil([&] { return posted.size() >= 2; }, 20.0));
  EXPECT_THAT(posted, ElementsAre(QuPlaybackStalledNotification, QuPlaybackContinuedNotification));
}

TEST_F(KivoQuorinAdSessionTest, DestroyedPluginShutsItsSessionDown) {
  auto& service = startService("live-two-breaks");
  makePlugin();
  plugin->handleUrl(service.sourceUrl(), QuorinStreamType::Live, properties());
  ASSERT_TRUE(run([&] { return host->currentPosition() >= 16.0; }, 100));
  std::weak_ptr<KivoQuorinAd> weak = plugin;
  plugin.reset();
  EXPECT_TRUE(weak.expired());
  settle();
  const auto polls = service.requests(ServiceRoute::LiveAnalytics).size();
  // The host player plays on, through the first break; nobody polls or tracks any more.
  ASSERT_TRUE(run([&] { return host->currentPosition() >= 60.0; }, 100));
  settle();
  EXPECT_EQ(service.requests(ServiceRoute::LiveAnalytics).size(), polls);
  EXPECT_TRUE(receivedBeacons(service).empty());
}

}  // namespace
}  // namespace quorin
