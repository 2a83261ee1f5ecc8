// The host player stand-in playing the embedded ad-insertion service's streams on the manual
// clock: what it loads, when its position moves, which timed metadata it surfaces where, how
// it stalls and resumes, and what it reports to its observers and through its item.
#include "hostplayer/KivoPlayer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/KeyValueObserving.h"
#include "platform/NotificationCenter.h"
#include "platform/UrlProtocol.h"
#include "tests/support/ManualClockTest.h"
#include "tools/service/AdInsertionService.h"

namespace kivo {
namespace {

using quorin::platform::KeyValueChange;
using quorin::platform::KeyValueObserver;
using quorin::platform::NotificationCenter;
using quorin::service::AdInsertionService;
using quorin::service::Fault;
using quorin::service::Scenario;
using quorin::service::ServiceRoute;
using ::testing::ElementsAre;

const char* stateName(PlaybackState s) {
  switch (s) {
    case PlaybackState::Stopped:
      return "Stopped";
    case PlaybackState::Playing:
      return "Playing";
    case PlaybackState::Paused:
      return "Paused";
    case PlaybackState::Loading:
      return "Loading";
    case PlaybackState::Ended:
      return "Ended";
  }
  // Reached only for a value outside the listed enumerators. Because the switch has no default, a
  // compiler can warn here when a new enumerator is added without a name.
  return "?";
}

const char* bufferingName(BufferingState s) {
  switch (s) {
    case BufferingState::Idle:
      return "Idle";
    case BufferingState::Buffering:
      return "Buffering";
    case BufferingState::Ready:
      return "Ready";
  }
  return "?";
}

// "YMID=L201 YTYP=S ...": each frame's text without its encoding byte.
std::string describe(const TimedMetadataList& metadata) {
  // Keys and values are joined in list order with single spaces, so an empty list gives an empty
  // string.
  std::string out;
  for (const auto& item : metadata) {
    if (!out.empty()) out += ' ';
    out += item->key() + "=";
    const auto& data = item->dataValue();
    // A frame with no data, or with empty data, leaves just "KEY=". The emptiness check must come
    // first, since begin() + 1 on an empty vector would step past its end.
    if (data && !data->empty()) out.append(data->begin() + 1, data->end());
  }
  return out;
}

// Lines for every host callback, the ones that carry state with that state.
class RecordingObserver : public PlayerEventObserver {
 public:
  // One line per callback in the order of arrival, so a test can compare a whole sequence, or
  // clear it first to see only what a later step causes.
  std::vector<std::string> lines;

  void willHandleUrl(KivoPlayer&) override { lines.push_back("willHandleUrl"); }
  void onAVPlayerCreation(KivoPlayer& p) override {
    // Asks the player at the moment of the callback, so the line shows whether the platform player
    // can already be reached from inside it.
    lines.push_back(std::string("onAVPlayerCreation ") +
                    (p.platformPlayer() ? "with player" : "without"));
  }
  void onKivoError(KivoPlayer&, std::int64_t code) override {
    lines.push_back("onKivoError " + std::to_string(code));
  }
  void onKivoPlaybackStateChanged(KivoPlayer& p) override {
    lines.push_back(std::string("state ") + stateName(p.playbackState()));
  }
  void onKivoBufferingStateChanged(KivoPlayer& p) override {
    lines.push_back(std::string("buffering ") + bufferingName(p.bufferingState()));
  }
  void onKivoPlaybackEnded(KivoPlayer&) override { lines.push_back("onKivoPlaybackEnded"); }
  void onStreamInformationChanged(KivoPlayer&, const StreamInfo& info) override {
    lines.push_back(std::string("streamInfo ") + (info.live ? "live" : "not live"));
  }
  void onTimedMetadata(KivoPlayer& p, const TimedMetadataList& m) override {
    // Kept apart from `lines`, so that tags don't disturb comparisons of state sequences.
    // std::to_string gives the position six decimals, which is why expected entries read like
    // "22.000000 YMID=L201 ...".
    metadata.push_back(std::to_string(p.currentPosition()) + " " + describe(m));
  }
  void onSeekBegan() override { lines.push_back("onSeekBegan"); }
  void onSeekEnd() override { lines.push_back("onSeekEnd"); }
  void willStop(KivoPlayer&) override { lines.push_back("willStop"); }
  void onKivoReplay(KivoPlayer&) override { lines.push_back("onKivoReplay"); }

  std::vector<std::string> metadata;
};

// Key-value changes of one item, each as "key value @position".
class ItemRecorder : public KeyValueObserver {
 public:
  // Takes a shared pointer but stores it weakly, so a recorder never keeps the player alive.
  explicit ItemRecorder(std::shared_ptr<KivoPlayer> player) : player_(player) {}

  void observeValueForKeyPath(const std::string& keyPath, const void*, const KeyValueChange& change,
                              void*) override {
    std::string value;
    // The pointer form of any_cast gives null when the type differs, so at most one of these four
    // lines sets the value. A change of another type is still recorded, with its value left empty.
    if (const auto* b = std::any_cast<bool>(&change.newValue)) value = *b ? "true" : "false";
    if (const auto* n = std::any_cast<std::int64_t>(&change.newValue)) value = std::to_string(*n);
    if (const auto* f = std::any_cast<float>(&change.newValue)) value = std::to_string(*f);
    if (const auto* m = std::any_cast<TimedMetadataList>(&change.newValue)) value = describe(*m);
    const auto player = player_.lock();
    // The position is read while the change is being delivered, so it tells where the playhead
    // stood at that moment; -1 means the player is already gone.
    changes.push_back(keyPath + " " + value + " @" +
                      std::to_string(player ? player->currentPosition() : -1));
  }

  // Asks for the new value with each change, which is what observeValueForKeyPath reads. It needs
  // a recorder built by make(), because shared() is null until self_ has been set.
  void observe(AVPlayerItem& item, std::initializer_list<const char*> keys) {
    for (const char* key : keys)
      item.addObserver(shared(), key, quorin::platform::KeyValueObservingOptionNew, nullptr);
  }
  std::shared_ptr<ItemRecorder> shared() { return self_.lock(); }
  // The way to build a recorder: self_ can only be filled once a shared pointer owns the object.
  // It is weak so that the recorder doesn't own itself and leak.
  static std::shared_ptr<ItemRecorder> make(std::shared_ptr<KivoPlayer> player) {
    auto r = std::make_shared<ItemRecorder>(player);
    r->self_ = r;
    return r;
  }

  std::vector<std::string> changes;

 private:
  std::weak_ptr<KivoPlayer> player_;
  std::weak_ptr<ItemRecorder> self_;
};

// Answers "kivo-test:" URLs with a master playlist whose one variant is `variantUrl`.
class MasterPlaylistProtocol : public quorin::platform::UrlProtocol {
 public:
  using UrlProtocol::UrlProtocol;
  static bool canInitWithRequest(const quorin::platform::HttpRequest& request) {
    // rfind with start position 0 can match only at the beginning, so this is a prefix test that
    // doesn't search the rest of the URL.
    return request.url.rfind("kivo-test:", 0) == 0;
  }
  void startLoading() override {
    ++loads;
    // Answers at once from inside startLoading: the whole playlist as one piece of data, then the
    // finish. That leaves stopLoading with nothing to cancel.
    client()->didLoadData("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n" + variantUrl + "\n");
    client()->didFinishLoading();
  }
  void stopLoading() override {}

  // Static because registration takes the class and not an object, so a test has no instance to
  // configure or query. Both values outlive a test, so a test sets them before it registers the
  // class.
  static inline std::string variantUrl;
  static inline std::atomic<int> loads{0};
};

// Serves a whole short stream under "kivo-rt:": a media playlist of two 0.1 s segments that
// carry nothing (an empty segment plays; it only holds no tags).
class ShortStreamProtocol : public quorin::platform::UrlProtocol {
 public:
  using UrlProtocol::UrlProtocol;
  static bool canInitWithRequest(const quorin::platform::HttpRequest& request) {
    return request.url.rfind("kivo-rt:", 0) == 0;
  }
  void startLoading() override {
    // Playlist and segments come through the same class; the ".m3u8" in the URL tells them apart.
    // A segment request skips the data and just finishes.
    if (request().url.find(".m3u8") != std::string::npos) {
      client()->didLoadData(
          "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.1,\na.ts\n#EXTINF:0.1,\nb.ts\n#EXT-X-ENDLIST\n");
    }
    client()->didFinishLoading();
  }
  void stopLoading() override {}
};

// Shared setup for the tests: the service and the player run on one manually driven clock, so
// positions and times can be compared exactly. Tests call start() first, then playUrl(), and only
// then the helpers that look at the current item.
class KivoPlayerTest : public quorin::testing::ManualClockTest {
 protected:
  // Returns void because the ASSERT_ macros leave the function with a plain return. The order
  // matters: the service must be running before its URLs are asked for, and the observer is
  // registered before playUrl() so that it sees the first callbacks.
  void start(const std::string& scenarioName, SimulatedPlayback::Settings settings = {}) {
    std::string error;
    auto scenario =
        Scenario::load(std::string(QUORIN_SERVICE_SCENARIOS_DIR) + "/" + scenarioName, error);
    ASSERT_TRUE(scenario) << error;
    AdInsertionService::Options options;
    // The service reads the same main loop clock as the player, so a live playlist grows in
    // simulated time, in step with playback.
    options.clock = [] { return quorin::platform::MainLoop::shared().now(); };
    service = std::make_unique<AdInsertionService>(std::move(*scenario), options);
    ASSERT_TRUE(service->start(error)) << error;
    player = KivoPlayer::create(settings);
    observer = std::make_shared<RecordingObserver>();
    player->registerObserver(observer);
  }
  void TearDown() override {
    // Observers go first, while the counters whose addresses serve as keys are still held by their
    // registrations. The player is released before the base class tears down the clock, and the
    // service it loads from stops last. The null check covers a test that never called start().
    for (const void* key : notificationKeys)
      NotificationCenter::defaultCenter().removeObserver(key);
    player.reset();
    ManualClockTest::TearDown();
    if (service) service->stop();
  }

  // Counts the item notification `name` posted by the current item from now on.
  std::shared_ptr<int> countNotifications(const char* name) {
    // The counter's address doubles as the observer key. The callback captures the shared pointer,
    // so the integer lives as long as the registration and its address can't be reused for another
    // key meanwhile.
    auto count = std::make_shared<int>(0);
    notificationKeys.push_back(count.get());
    // Bound to the item that is current now: notifications from an item made by a later playUrl()
    // are not counted. The platform player must already exist.
    NotificationCenter::defaultCenter().addObserver(count.get(), name,
                                                    player->platformPlayer()->currentItem().get(),
                                                    [count](const auto&) { ++*count; });
    return count;
  }
  std::shared_ptr<ItemRecorder> recordItem(std::initializer_list<const char*> keys) {
    auto recorder = ItemRecorder::make(player);
    recorder->observe(*player->platformPlayer()->currentItem(), keys);
    return recorder;
  }
  // The limit is in simulated seconds, and the clock moves during the wait. Tests call
  // loop().runUntil directly when they wait for real network answers while the manual clock stands
  // still.
  bool runUntil(const std::function<bool()>& done, double simulatedSeconds) {
    return loop().runSimulatedUntil(done, simulatedSeconds);
  }
  std::vector<std::string> requestedSegments() const {
    std::vector<std::string> out;
    // Repeated requests stay in the list, so a retried segment shows up once per attempt. The name
    // is whatever follows the last slash of the path.
    for (const auto& r : service->requests(ServiceRoute::Segment))
      out.push_back(r.path.substr(r.path.rfind('/') + 1));
    return out;
  }

  std::unique_ptr<AdInsertionService> service;
  std::shared_ptr<KivoPlayer> player;
  std::shared_ptr<RecordingObserver> observer;
  // Keys handed out by countNotifications, kept so that TearDown can remove each registration.
  std::vector<const void*> notificationKeys;
};

TEST_F(KivoPlayerTest, OnDemandStreamPlaysToItsEndOnTheClock) {
  start("vod-pre-mid-post");
  player->playUrl(service->masterPlaylistUrl());
  ASSERT_TRUE(player->platformPlayer());
  // The platform player exists as soon as playUrl returns, so the counters are in place before the
  // clock first moves and miss nothing.
  const auto ended = countNotifications(AVPlayerItemDidPlayToEndTimeNotification);
  const auto stalled = countNotifications(AVPlayerItemPlaybackStalledNotification);
  const double started = loop().now();

  // The limit of 700 s leaves room over the 600 s stream; a playhead that stalled for long would
  // run into it and fail here.
  ASSERT_TRUE(runUntil([&] { return player->playbackState() == PlaybackState::Ended; }, 700));
  EXPECT_DOUBLE_EQ(player->currentPosition(), 600.0);
  EXPECT_DOUBLE_EQ(player->duration(), 600.0);
  // Played at rate 1 from the moment the first segment arrived, which took no clock time.
  EXPECT_NEAR(loop().now() - started, 600.0, 1e-6);
  EXPECT_EQ(player->platformPlayer()->currentItem()->status(), AVPlayerItemStatus::ReadyToPlay);
  EXPECT_EQ(player->platformPlayer()->rate(), 0.0f);
  EXPECT_EQ(*ended, 1);
  EXPECT_EQ(*stalled, 0);
  // ElementsAre compares the full list, so an extra callback, such as a second Loading or a seek,
  // fails the test just as a missing one does.
  EXPECT_THAT(observer->lines,
              ElementsAre("willHandleUrl", "onAVPlayerCreation with player", "state Loading",
                          "buffering Buffering", "streamInfo not live", "buffering Ready",
                          "state Playing", "buffering Idle", "state Ended", "onKivoPlaybackEnded"));
  // Every segment once, in order: master, media, then 100 segments of 6 s.
  const auto segments = requestedSegments();
  // Fatal on a wrong count, so the loop below reports single wrong names only when the number of
  // segments is right.
  ASSERT_EQ(segments.size(), 100u);
  for (std::size_t i = 0; i < segments.size(); ++i)
    EXPECT_EQ(segments[i], "seg-" + std::to_string(i) + ".ts");
  // The on-demand playlist is complete at the first read, so it isn't fetched again, unlike the
  // live ones in later tests.
  EXPECT_EQ(service->requests(ServiceRoute::MediaPlaylist).size(), 1u);
}

TEST_F(KivoPlayerTest, SegmentsAreFetchedOnlyAFewSecondsAheadOfThePlayhead) {
  SimulatedPlayback::Settings settings;
  settings.forwardBufferSeconds = 12;
  start("vod-pre-mid-post", settings);
  player->playUrl(service->masterPlaylistUrl());
  ASSERT_TRUE(runUntil([&] { return player->currentPosition() >= 100.0; }, 200));
  // Pausing holds the playhead still while requests already on their way reach the service;
  // otherwise the count would be compared with a position that had moved on.
  player->pause();
  ASSERT_TRUE(loop().runUntil([&] { return loop().outsideWorkInFlight() == 0; }, 20.0));
  // The segments that start at most 12 s after the playhead have been asked for, no others.
  const double at = player->currentPosition();
  // At 100 s, (100 + 12) / 6 is 18.67, so segments 0 to 18 have been requested, 19 in all; the
  // last starts at 108 s. The + 1 counts segment 0.
  EXPECT_EQ(requestedSegments().size(), std::size_t(std::floor((at + 12.0) / 6.0)) + 1) << at;
}

TEST_F(KivoPlayerTest, LiveStreamSurfacesEachId3TagAtItsTimeStamp) {
  start("live-two-breaks");
  player->playUrl(service->sourceUrl());
  ASSERT_TRUE(runUntil([&] { return player->currentPosition() >= 100.0; }, 200));
  // Joined three target durations before the live edge: segment 2 of 0..4, at 4 s.
  // Break 1: L201 on segments 10-14, L202 on 15-19; break 2: L203 on 40-45, L204 on 46-49.
  std::vector<std::string> expected;
  // Builds the expected lines for one advert, one per 2 s segment. For L201 (first 10, count 5), k
  // = 1 gives "20.000000 YMID=L201 YTYP=S YSEQ=1:5 YDUR=10" and k = 5 gives position 28 with
  // YTYP=E.
  auto advert = [&](const char* id, int first, int count, int seconds) {
    for (int k = 1; k <= count; ++k) {
      const char* position = k == 1 ? "S" : k == count ? "E" : "M";
      expected.push_back(std::to_string(double(2 * (first + k - 1))) + " YMID=" + id +
                         " YTYP=" + position + " YSEQ=" + std::to_string(k) + ":" +
                         std::to_string(count) + " YDUR=" + std::to_string(seconds));
    }
  };
  advert("L201", 10, 5, 10);
  advert("L202", 15, 5, 10);
  advert("L203", 40, 6, 12);
  advert("L204", 46, 4, 8);
  // Comparing whole vectors also rules out duplicated, reordered or extra tags. The last one
  // expected sits on segment 49 at 98 s, before the 100 s at which the run stops.
  EXPECT_EQ(observer->metadata, expected);
  // The live playlist is read again every target duration (2 s).
  const auto reloads = service->requests(ServiceRoute::MediaPlaylist).size();
  // One initial read plus one every 2 s. Playback began at 4 s, so position 100 is reached after
  // about 96 s of clock time, giving about 49 reads; the tolerance of 1 allows for a reload due
  // right at the end.
  EXPECT_NEAR(double(reloads), 1.0 + (loop().now() / 2.0), 1.0);
  // This live stream reports no length, so its duration stays 0; the start-over stream below
  // reports a growing one instead.
  EXPECT_EQ(player->duration(), 0.0);
  EXPECT_EQ(player->playbackState(), PlaybackState::Playing);
}

TEST_F(KivoPlayerTest, ItemTimedMetadataCarriesOneItemPerFrameWithTheEncodingByte) {
  start("live-two-breaks");
  player->playUrl(service->sourceUrl());
  auto item = player->platformPlayer()->currentItem();
  // The item has no metadata until the playhead meets the first tag, so the wait ends on L201's
  // first segment and the position checked below is 10 * 2 = 20 s.
  ASSERT_TRUE(runUntil([&] { return item->timedMetadata().has_value(); }, 100));
  const auto& metadata = *item->timedMetadata();
  ASSERT_EQ(metadata.size(), 4u);
  EXPECT_EQ(metadata[0]->key(), "YMID");
  // The raw value keeps the encoding byte in front of the text and has no terminator after it. The
  // describe() helper drops that first byte, so only this test sees it.
  const std::vector<std::uint8_t> body = {3, 'L', '2', '0', '1'};
  EXPECT_EQ(metadata[0]->dataValue(), body);
  EXPECT_DOUBLE_EQ(player->currentPosition(), 20.0);
}

TEST_F(KivoPlayerTest, StartOverStreamKeepsPlayingAsItsEventPlaylistGrows) {
  start("startover-growing");
  player->playUrl(service->masterPlaylistUrl());
  ASSERT_TRUE(runUntil([&] { return player->currentPosition() >= 200.0; }, 300));
  EXPECT_NE(player->playbackState(), PlaybackState::Ended);
  // The playlist starts at the beginning and keeps growing, so the duration covers at least what
  // has been played, while the stream still counts as live.
  EXPECT_GE(player->duration(), 200.0);
  EXPECT_GT(service->requests(ServiceRoute::MediaPlaylist).size(), 30u);
  EXPECT_TRUE(player->streamInfo() && player->streamInfo()->live);
}

TEST_F(KivoPlayerTest, FailingSegmentStallsPlaybackUntilARetryGetsIt) {
  SimulatedPlayback::Settings settings;
  // With a buffer of 1 s, each segment is requested one second before it starts, which leaves no
  // reserve to hide a failure. Together with the 1 s retry interval this makes every time below
  // predictable.
  settings.forwardBufferSeconds = 1.0;
  settings.segmentRetryInterval = 1.0;
  start("vod-pre-mid-post", settings);
  player->playUrl(service->masterPlaylistUrl());
  // At 17 s segment 3 is asked for; once it is in, the fault is set for the next one.
  ASSERT_TRUE(runUntil([&] { return player->currentPosition() >= 17.0; }, 100));
  // Without this wait, the request for segment 3 could still be on its way and use up one of the
  // three failures meant for segment 4.
  ASSERT_TRUE(loop().runUntil([&] { return loop().outsideWorkInFlight() == 0; }, 20.0));
  const auto stalled = countNotifications(AVPlayerItemPlaybackStalledNotification);
  const auto item =
      recordItem({AVPlayerItem::kPlaybackBufferEmptyKey, AVPlayerItem::kPlaybackLikelyToKeepUpKey});
  observer->lines.clear();
  // Segment 4 (24-30 s) is asked for at 23 s and fails three times, a second apart.
  service->setFault(ServiceRoute::Segment, Fault::withStatus(500).forRequests(3));
  ASSERT_TRUE(runUntil([&] { return player->currentPosition() >= 40.0; }, 100));
  EXPECT_EQ(*stalled, 1);
  // All four changes carry 24 s because the playhead stands still from the stall until the segment
  // arrives. The buffer-empty change comes before the keep-up change in both directions.
  EXPECT_THAT(item->changes, ElementsAre("playbackBufferEmpty true @24.000000",
                                         "playbackLikelyToKeepUp false @24.000000",
                                         "playbackBufferEmpty false @24.000000",
                                         "playbackLikelyToKeepUp true @24.000000"));
  // Only the buffering state changes: the playback state stays Playing through a stall, so no
  // "state" line appears.
  EXPECT_THAT(observer->lines, ElementsAre("buffering Buffering", "buffering Ready"));
  // 2 s lost waiting: the retries at 24 and 25 s fail, the one at 26 s succeeds.
  EXPECT_NEAR(loop().now() - player->currentPosition(), 2.0, 1e-6);
}

TEST_F(KivoPlayerTest, LateSegmentStallsPlaybackUntilItArrives) {
  start("vod-pre-mid-post");
  player->playUrl(service->masterPlaylistUrl());
  ASSERT_TRUE(runUntil([&] { return player->currentPosition() >= 60.0; }, 100));
  // Lets outstanding loads finish first, so that the single delayed answer falls on the next new
  // request and not on one already sent.
  ASSERT_TRUE(loop().runUntil([&] { return loop().outsideWorkInFlight() == 0; }, 20.0));
  const auto stalled = countNotifications(AVPlayerItemPlaybackStalledNotification);
  // The next segment answers a second late in real time; meanwhile the clock is moved on by
  // hand, so the playhead drains the buffer and stops where the late segment begins.
  service->setFault(ServiceRoute::Segment, Fault::withDelay(1.0).forRequests(1));
  // Moves simulated time far faster than the real one-second delay, so the buffered segments run
  // out while the late answer is still pending.
  loop().advance(60.0);
  ASSERT_EQ(*stalled, 1);
  EXPECT_EQ(player->bufferingState(), BufferingState::Buffering);
  const double stalledAt = player->currentPosition();
  // Segments are 6 s long, so a playhead that ran out of data stands on a multiple of 6. Without a
  // stall it would have reached 60 + 60 = 120 s or a little more.
  EXPECT_EQ(std::fmod(stalledAt, 6.0), 0.0);
  EXPECT_LT(stalledAt, 120.0);
  loop().advance(5.0);
  EXPECT_EQ(player->currentPosition(), stalledAt);
  // Waits in real time for the delayed answer. The manual clock doesn't move here, which the exact
  // comparison after the next advance depends on.
  ASSERT_TRUE(
      loop().runUntil([&] { return player->bufferingState() == BufferingState::Ready; }, 20.0));
  loop().advance(3.0);
  // Playback goes on from where it stalled: the clock time that passed while waiting is not made
  // up.
  EXPECT_DOUBLE_EQ(player->currentPosition(), stalledAt + 3.0);
}

TEST_F(KivoPlayerTest, PauseStopsThePlayheadAndPlayResumesIt) {
  start("vod-pre-mid-post");
  player->playUrl(service->masterPlaylistUrl());
  ASSERT_TRUE(runUntil([&] { return player->currentPosition() >= 10.0; }, 100));
  player->pause();
  const double at = player->currentPosition();
  EXPECT_EQ(player->playbackState(), PlaybackState::Paused);
  EXPECT_EQ(player->platformPlayer()->rate(), 0.0f);
  loop().advance(30.0);
  EXPECT_DOUBLE_EQ(player->currentPosition(), at);
  player->play();
  EXPECT_EQ(player->playbackState(), PlaybackState::Playing);
  loop().advance(4.0);
  // Only the 4 s after play() count; the 30 s that passed during the pause don't move the
  // playhead.
  EXPECT_DOUBLE_EQ(player->currentPosition(), at + 4.0);
}

TEST_F(KivoPlayerTest, SeekMovesThePlayheadAndReloadsFromThere) {
  start("vod-pre-mid-post");
  player->playUrl(service->masterPlaylistUrl());
  ASSERT_TRUE(runUntil([&] { return player->currentPosition() >= 10.0; }, 100));
  observer->lines.clear();
  // Remembers how many segments had been requested before the seek, so that those can be cut off
  // the list afterwards.
  const auto before = requestedSegments().size();
  player->seek(303.0);
  EXPECT_DOUBLE_EQ(player->currentPosition(), 303.0);
  // Both seek callbacks have arrived by the time seek() returns, and the new position holds before
  // any data for it has loaded. Buffering follows because 303 s is far outside what was loaded
  // around 10 s.
  EXPECT_THAT(observer->lines, ElementsAre("onSeekBegan", "onSeekEnd", "buffering Buffering"));
  ASSERT_TRUE(runUntil([&] { return player->currentPosition() >= 310.0; }, 100));
  // 303 s lies in segment 50 (300-306 s): loading starts again there.
  auto after = requestedSegments();
  after.erase(after.begin(), after.begin() + std::ptrdiff_t(before));
  // Loads in flight at the seek (the player keeps a few segments ahead) may still reach the
  // service, and arrive in any order with the new ones; the loads the seek makes start at 50.
  const auto index = [](const std::string& name) { return std::stoi(name.substr(4)); };
  const auto first =
      std::find_if(after.begin(), after.end(), [&](const auto& n) { return index(n) >= 50; });
  ASSERT_NE(first, after.end());
  EXPECT_EQ(*first, "seg-50.ts");
  EXPECT_LE(std::count_if(after.begin(), after.end(), [&](const auto& n) { return index(n) < 50; }),
            2);
  EXPECT_EQ(observer->lines.back(), "buffering Ready");
  // A target beyond the 600 s stream is accepted, and playback then ends at 600 s, not at the
  // requested 10000 s.
  player->seek(10000.0);
  ASSERT_TRUE(runUntil([&] { return player->playbackState() == PlaybackState::Ended; }, 100));
  EXPECT_DOUBLE_EQ(player->currentPosition(), 600.0);
}

TEST_F(KivoPlayerTest, SeekSkipsTheTagsBeforeItsTarget) {
  start("live-two-breaks");
  player->playUrl(service->sourceUrl());
  ASSERT_TRUE(runUntil([&] { return player->currentPosition() >= 16.0; }, 100));
  player->pause();
  // Makes sure the tag at 20 s has not been passed yet; otherwise it would already be recorded and
  // the final comparison would say nothing about the seek.
  ASSERT_LT(player->currentPosition(), 20.0);
  // While paused the live playlist keeps growing past L201's first segment.
  runUntil([] { return false; }, 6.0);
  player->seek(21.0);  // inside L201's first segment (20-22 s), after its tag
  EXPECT_DOUBLE_EQ(player->currentPosition(), 21.0);
  player->play();
  ASSERT_TRUE(runUntil([&] { return player->currentPosition() >= 23.0; }, 100));
  // L201's first tag at 20 s lies before the target and is not delivered late. The next one, at 22
  // s, is, and the run stops at 23 s, before the third at 24 s.
  EXPECT_THAT(observer->metadata, ElementsAre("22.000000 YMID=L201 YTYP=M YSEQ=2:5 YDUR=10"));
}

TEST_F(KivoPlayerTest, VolumeIsReportedThroughTheItem) {
  start("vod-pre-mid-post");
  player->playUrl(service->masterPlaylistUrl());
  const auto item = recordItem({AVPlayerItem::kOutputVolumeKey});
  player->setVolume(0.5f);
  // Setting the same volume again produces no change, so three calls leave two entries. The
  // position stays at 0 because the clock is never run.
  player->setVolume(0.5f);
  player->setVolume(0.0f);
  EXPECT_THAT(item->changes,
              ElementsAre("outputVolume 0.500000 @0.000000", "outputVolume 0.000000 @0.000000"));
}

TEST_F(KivoPlayerTest, UnreachableMasterPlaylistFailsTheItem) {
  start("vod-pre-mid-post");
  // Without forRequests the fault stays in force, so repeated attempts at the master playlist
  // would fail as well.
  service->setFault(ServiceRoute::Master, Fault::withStatus(404));
  player->playUrl(service->masterPlaylistUrl());
  const auto item = player->platformPlayer()->currentItem();
  ASSERT_TRUE(runUntil([&] { return item->status() == AVPlayerItemStatus::Failed; }, 100));
  ASSERT_TRUE(player->platformPlayer()->error());
  EXPECT_EQ(player->platformPlayer()->error()->domain, kSimulatedPlayerErrorDomain);
  EXPECT_EQ(item->error(), player->platformPlayer()->error());
  EXPECT_EQ(observer->lines.back(),
            "onKivoError " + std::to_string(std::int64_t(SimulatedPlayback::ErrorCode::BadStatus)));
  // A failure has no playback state of its own: the state stays where it was, and the host learns
  // of the error through onKivoError.
  EXPECT_EQ(player->playbackState(), PlaybackState::Loading);
}

TEST_F(KivoPlayerTest, SegmentThatKeepsFailingFailsPlaybackOnce) {
  start("vod-pre-mid-post");
  player->playUrl(service->masterPlaylistUrl());
  ASSERT_TRUE(runUntil([&] { return player->currentPosition() >= 6.0; }, 100));
  const auto failed = countNotifications(AVPlayerItemFailedToPlayToEndTimeNotification);
  // Set without a request count, so retries fail too until the player gives up. Waiting for 6 s
  // first means that playback is already under way when this happens.
  service->setFault(ServiceRoute::Segment, Fault::withDroppedConnection());
  ASSERT_TRUE(runUntil([&] { return player->platformPlayer()->error().has_value(); }, 100));
  EXPECT_EQ(*failed, 1);
  // The item had already become ready, and a failure during playback leaves that status alone,
  // whereas an unreachable master playlist turns it to Failed.
  EXPECT_EQ(player->platformPlayer()->currentItem()->status(), AVPlayerItemStatus::ReadyToPlay);
  const double at = player->currentPosition();
  loop().advance(30.0);
  EXPECT_EQ(player->currentPosition(), at);
}

TEST_F(KivoPlayerTest, PlaylistRequestsGoThroughUrlInterception) {
  start("vod-pre-mid-post");
  MasterPlaylistProtocol::variantUrl = service->mediaPlaylistUrl();
  MasterPlaylistProtocol::loads = 0;
  quorin::platform::UrlProtocol::registerClass<MasterPlaylistProtocol>();
  player->playUrl("kivo-test://stream/master.m3u8");
  // The result is stored and asserted only after unregistering. An ASSERT_ here would return early
  // on failure and leave the protocol registered for the tests that follow.
  const bool played = runUntil([&] { return player->currentPosition() >= 12.0; }, 100);
  quorin::platform::UrlProtocol::unregisterClass<MasterPlaylistProtocol>();
  ASSERT_TRUE(played);
  EXPECT_EQ(MasterPlaylistProtocol::loads, 1);
  // The master playlist came from the protocol class and never reached the service, while the
  // variant it names was loaded from the service as usual.
  EXPECT_EQ(service->requests(ServiceRoute::Master).size(), 0u);
  EXPECT_EQ(player->streamInfo()->variantUrl, service->mediaPlaylistUrl());
}

TEST_F(KivoPlayerTest, PlaysOnTheRealClockToo) {
  // Replaces the manual clock that the fixture sets up. This test doesn't call start(), so it has
  // neither service nor observer and creates its own player.
  loop().reset(quorin::platform::MainLoop::ClockKind::Real);
  quorin::platform::UrlProtocol::registerClass<ShortStreamProtocol>();
  player = KivoPlayer::create();
  player->playUrl("kivo-rt://stream/media.m3u8");
  const bool ended =
      loop().runUntil([&] { return player->playbackState() == PlaybackState::Ended; }, 20.0);
  quorin::platform::UrlProtocol::unregisterClass<ShortStreamProtocol>();
  ASSERT_TRUE(ended);
  // Two segments of 0.1 s make 0.2 s. The real clock may have run further than that because of
  // loading and scheduling, so only a lower bound is checked for it.
  EXPECT_DOUBLE_EQ(player->currentPosition(), 0.2);
  EXPECT_GE(loop().now(), 0.2);
}

TEST_F(KivoPlayerTest, ObserversAreHeldWeaklyAndCanBeUnregistered) {
  start("vod-pre-mid-post");
  auto gone = std::make_shared<RecordingObserver>();
  player->registerObserver(gone);
  player->registerObserver(observer);  // a second registration adds nothing
  // Releases the last strong reference while the observer is still registered, so the callbacks
  // during playback must skip an entry whose object is gone.
  gone.reset();
  auto removed = std::make_shared<RecordingObserver>();
  player->registerObserver(removed);
  player->unregisterObserver(removed.get());
  player->playUrl(service->masterPlaylistUrl());
  ASSERT_TRUE(runUntil([&] { return player->playbackState() == PlaybackState::Playing; }, 100));
  EXPECT_TRUE(removed->lines.empty());
  // start() had already registered this observer, so a registration counted twice would show up
  // here as two lines.
  EXPECT_EQ(std::count(observer->lines.begin(), observer->lines.end(), "state Playing"), 1);
}

TEST_F(KivoPlayerTest, ANewUrlReplacesThePlatformPlayerAndStopsTheOldLoads) {
  start("vod-pre-mid-post");
  player->playUrl(service->masterPlaylistUrl());
  // Held weakly on purpose: a shared pointer in the test would itself keep the old item alive and
  // defeat the expired() check below.
  std::weak_ptr<AVPlayerItem> first = player->platformPlayer()->currentItem();
  ASSERT_TRUE(runUntil([&] { return player->currentPosition() >= 10.0; }, 100));
  player->playUrl(service->masterPlaylistUrl());
  // The old item is gone as soon as the second playUrl returns, so no pending load or timer may
  // hold a strong reference to it.
  EXPECT_TRUE(first.expired());
  EXPECT_DOUBLE_EQ(player->currentPosition(), 0.0);
  ASSERT_TRUE(runUntil([&] { return player->currentPosition() >= 5.0; }, 100));
  // stop() drops the platform player altogether, unlike pause(), so code that runs afterwards must
  // check platformPlayer() before using it.
  player->stop();
  EXPECT_FALSE(player->platformPlayer());
  EXPECT_EQ(player->playbackState(), PlaybackState::Stopped);
  EXPECT_EQ(player->bufferingState(), BufferingState::Idle);
}

}  // namespace
}  // namespace kivo
