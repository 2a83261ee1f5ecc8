// The plug-in against the host player stand-ins: how it attaches to the platform player item,
// which player notifications it posts for each host state, item notification and key-value
// change, how its stalled flag makes stalls and continuations alternate, the timed metadata
// bridge, its video player and analytic observer bodies, and its teardown.
#include "plugin/KivoQuorinAd.h"
#include "plugin/KivoQuorinPolicy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/LineLog.h"
#include "sdk/model/QUAdvert.h"
#include "sdk/model/QUCreative.h"
#include "sdk/session/QNPlayerNotifications.h"
#include "sdk/session/QNTimedMetadata.h"
#include "tests/support/ManualClockTest.h"
#include "tools/service/AdInsertionService.h"

namespace quorin {
namespace {

using kivo::AVMetadataItem;
using kivo::AVPlayerItem;
using kivo::KivoPlayer;
using kivo::PlaybackState;
using kivo::TimedMetadataList;
using platform::KeyValueChange;
using platform::NotificationCenter;
using service::AdInsertionService;
using service::Fault;
using service::Scenario;
using service::ServiceRoute;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The one list behind both listen() and TearDown(). A name added here is recorded and later
// removed; a notification whose name is not listed never reaches `posted`, so no test would notice
// it.
const char* const kPlayerNotifications[] = {
    QuPlaybackStartedNotification,   QuPlaybackEndedNotification,
    QuPlaybackPausedNotification,    QuPlaybackErrorNotification,
    QuPlaybackStalledNotification,   QuPlaybackReadyNotification,
    QuTimedMetadataNotification,     QuPlaybackVolumeChangedNotification,
    QuPlaybackContinuedNotification, internal::kQuPlaybackResumedNotification,
};

// One line per player notification: its name without "Qu...Notification", then its user
// information ("Started playhead=12", "Ended playhead=600 completed", "Error A[[ 0 Unknown").
std::string describe(const platform::Notification& n) {
  // Keeps what lies between the two leading characters and the trailing "Notification" (12
  // characters). A 29-character "QuPlaybackStartedNotification" leaves 15, "PlaybackStarted", and
  // the loop below cuts that to "Started". "TimedMetadata" has no such prefix and stays whole.
  // Names passed in must have this shape.
  std::string name = n.name();
  name = name.substr(2, name.size() - 2 - std::string("Notification").size());
  for (const char* prefix : {"Playback"}) {
    if (name.rfind(prefix, 0) == 0) name = name.substr(std::string(prefix).size());
  }
  // "%g" writes whole numbers without decimals, so 12.0 reads "12", and keeps at most six
  // significant digits, which fits the buffer with room to spare.
  char number[32];
  // Each lookup yields a pointer that is tested before use, so a notification without that key
  // simply adds nothing to its line. That lets one function describe all the kinds.
  if (const auto* p = n.value<double>(kQuPlayheadKey)) {
    std::snprintf(number, sizeof number, "%g", *p);
    name += std::string(" playhead=") + number;
  }
  if (const auto* c = n.value<bool>(kQuCompletedKey)) name += *c ? " completed" : " not-completed";
  if (const auto* m = n.value<bool>(kQuMutedKey)) name += *m ? " muted" : " unmuted";
  if (const auto* e = n.value<platform::Error>(kQuErrorKey)) {
    name += " " + e->domain + " " + std::to_string(e->code) + " " + e->localizedDescription();
  }
  // The stored value is itself a shared pointer, hence the double dereference below; the record it
  // points to must not be null.
  if (const auto* r = n.value<std::shared_ptr<QNTimedMetadata>>(kQuMetadataKey)) {
    const auto& record = **r;
    std::snprintf(number, sizeof number, "%g", record.offset());
    // "-" marks a type or media id that was not set, which keeps it apart from one that is set but
    // empty.
    name += " type=" + record.type().value_or("-") + " id=" + record.mediaId().value_or("-") +
            " seq=" + std::to_string(record.segmentNumber()) + "/" +
            std::to_string(record.segmentCount()) + " offset=" + number;
  }
  return name;
}

// Builds one metadata item per pair, in list order, since the position of a frame matters to some
// cases. A nullopt value gives an item with no data at all, while an empty string would give data
// of length zero.
TimedMetadataList frames(
    std::initializer_list<std::pair<const char*, std::optional<std::string>>> list) {
  TimedMetadataList out;
  for (const auto& [key, data] : list) {
    std::optional<std::vector<std::uint8_t>> bytes;
    // Copied byte by byte with no text conversion, so invalid UTF-8 reaches the plug-in unchanged.
    if (data) bytes = std::vector<std::uint8_t>(data->begin(), data->end());
    out.push_back(std::make_shared<AVMetadataItem>(key, bytes));
  }
  return out;
}

class KivoQuorinAdTest : public quorin::testing::ManualClockTest {
 protected:
  void SetUp() override {
    ManualClockTest::SetUp();
    // The sink captures this fixture, so TearDown() has to replace it before the fixture is
    // destroyed.
    platform::LineLog::standardOutput().setSinkForTesting(
        [this](const std::string& line) { printed.push_back(line); });
  }
  void TearDown() override {
    // The handlers also capture this fixture. They go first, so that nothing posted while the
    // plug-in and the host are torn down is recorded.
    for (const char* name : kPlayerNotifications)
      NotificationCenter::defaultCenter().removeObserver(this, name, nullptr);
    // The plug-in goes before the host, so its destructor runs while the host player it registered
    // with still exists, unless the test has dropped the host itself.
    plugin.reset();
    host.reset();
    ManualClockTest::TearDown();
    platform::LineLog::standardOutput().setSinkForTesting({});
    // Tests that never call startService() leave this null.
    if (service) service->stop();
  }

  // gtest's ASSERT macros need a function returning void, so the helpers here hand their results
  // over through members instead of returning them.
  void startService(const std::string& scenarioName) {
    std::string error;
    auto scenario =
        Scenario::load(std::string(QUORIN_SERVICE_SCENARIOS_DIR) + "/" + scenarioName, error);
    ASSERT_TRUE(scenario) << error;
    AdInsertionService::Options options;
    // The service reads the same loop clock as the player. Simulated seconds therefore pass for
    // both, and a live stream moves on in step with playback.
    options.clock = [] { return platform::MainLoop::shared().now(); };
    service = std::make_unique<AdInsertionService>(std::move(*scenario), options);
    ASSERT_TRUE(service->start(error)) << error;
  }
  // A host player and a plug-in registered with it; the plug-in's notifications are recorded.
  void makePlugin(kivo::SimulatedPlayback::Settings settings = {}) {
    // The order matters: the plug-in has to exist before its sender is known, so anything posted
    // while it registers is not recorded.
    host = KivoPlayer::create(settings);
    plugin = KivoQuorinAd::initWithKivoPlayer(host);
    listen(plugin->notificationSender());
  }
  // Filtering on the sender keeps notifications of other objects out of `posted`. Handlers append
  // in the order of posting, which is what the ElementsAre checks rely on.
  void listen(const void* sender) {
    for (const char* name : kPlayerNotifications) {
      NotificationCenter::defaultCenter().addObserver(
          this, name, sender,
          [this](const platform::Notification& n) { posted.push_back(describe(n)); });
    }
  }
  // The host plays the service's stream until `done`.
  void play(const std::string& url, const std::function<bool()>& done, double seconds = 700) {
    // Starts the host, then runs simulated time until the condition holds; running out of time is
    // a test failure. The default of 700 s leaves room for the 600 s on-demand stream to play to
    // its end.
    host->playUrl(url);
    ASSERT_TRUE(loop().runSimulatedUntil(done, seconds));
  }
  // Calls the observer entry point directly, with a dummy key path and no object, so the context
  // pointer alone tells the plug-in what changed. Leaving out the value stands for a change that
  // carries none.
  void change(void* context, std::any value = {}) {
    KeyValueChange c;
    c.newValue = std::move(value);
    plugin->observeValueForKeyPath("key", nullptr, c, context);
  }

  std::unique_ptr<AdInsertionService> service;
  std::shared_ptr<KivoPlayer> host;
  std::shared_ptr<KivoQuorinAd> plugin;
  // Player notifications as describe() words them, in posting order. Tests clear it once the
  // lead-in is over, so that "Ready" and "Started" need not be repeated in each expectation.
  std::vector<std::string> posted;
  std::vector<std::string> printed;
};

// ---- attaching ----------------------------------------------------------------------------------

TEST_F(KivoQuorinAdTest, AttachesToTheItemTheHostPlayerCreatesAndReportsItsReadiness) {
  startService("vod-pre-mid-post");
  makePlugin();
  // Registering with an idle host attaches nothing yet; the item arrives only with playback.
  EXPECT_FALSE(plugin->currentItem());
  play(service->masterPlaylistUrl(),
       [&] { return host->playbackState() == PlaybackState::Playing; });
  EXPECT_EQ(plugin->currentItem(), host->platformPlayer()->currentItem());
  // Unknown at registration (nothing), then ready; the host then starts at 0.
  EXPECT_THAT(posted, ElementsAre("Ready", "Started playhead=0"));
}

TEST_F(KivoQuorinAdTest, StatusReportDuringRegistrationPostsReadyAtOnce) {
  startService("vod-pre-mid-post");
  host = KivoPlayer::create();
  // The stream is already playing before the plug-in exists, so the plug-in has missed the host's
  // creation callback and its change to playing.
  play(service->masterPlaylistUrl(),
       [&] { return host->playbackState() == PlaybackState::Playing; });
  plugin = KivoQuorinAd::initWithKivoPlayer(host);
  listen(plugin->notificationSender());
  // Made by hand to stand for the missed callback. The item is ready by now, so its first status
  // report leads straight to "Ready", and no "Started" follows because the host's state does not
  // change again.
  plugin->onAVPlayerCreation(*host);
  EXPECT_THAT(posted, ElementsAre("Ready"));
}

TEST_F(KivoQuorinAdTest, HostPlayerWithoutPlatformPlayerChangesNothing) {
  makePlugin();
  plugin->onAVPlayerCreation(*host);
  EXPECT_FALSE(plugin->currentItem());
  // Nothing registered: playing later reaches the plug-in only through the host's callbacks.
  EXPECT_THAT(posted, IsEmpty());
}

TEST_F(KivoQuorinAdTest, ANewItemReplacesTheOldOneAndTheOldOneNoLongerReports) {
  startService("vod-pre-mid-post");
  makePlugin();
  play(service->masterPlaylistUrl(),
       [&] { return host->playbackState() == PlaybackState::Playing; });
  // Holding the old item keeps it alive after the replacement. Its later reports would be recorded
  // if the plug-in were still observing it.
  const auto old = host->platformPlayer()->currentItem();
  play(service->masterPlaylistUrl(),
       [&] { return host->playbackState() == PlaybackState::Playing; });
  ASSERT_NE(plugin->currentItem(), old);
  posted.clear();
  old->postPlaybackStalled();
  old->setOutputVolume(0.0f);
  EXPECT_THAT(posted, IsEmpty());
}

// ---- host playback states --------------------------------------------------------------------------

TEST_F(KivoQuorinAdTest, OnDemandStreamThatPlaysToItsEndPostsOneEnd) {
  startService("vod-pre-mid-post");
  makePlugin();
  play(service->masterPlaylistUrl(), [&] { return host->playbackState() == PlaybackState::Ended; });
  // The item's did-play-to-end and the host's ended state report the same end.
  EXPECT_THAT(posted, ElementsAre("Ready", "Started playhead=0", "Ended playhead=600 completed"));
  // Stopping puts the playhead at 0, so a second end would read "Ended playhead=0 completed". The
  // size check below catches an extra notification of any other wording.
  host->stop();  // the stopped state is that same end again
  EXPECT_EQ(std::count(posted.begin(), posted.end(), "Ended playhead=0 completed"), 0);
  EXPECT_EQ(posted.size(), 3u);
}

TEST_F(KivoQuorinAdTest, PlayingAfterAPauseResumesInsteadOfStartingAgain) {
  startService("vod-pre-mid-post");
  makePlugin();
  play(service->masterPlaylistUrl(), [&] { return host->currentPosition() >= 12.0; });
  host->pause();
  host->play();
  // The second round shows that resuming is not a one-time state: a later pause also leads to
  // "Resumed", not to "Started".
  host->pause();
  host->play();
  EXPECT_THAT(posted,
              ElementsAre("Ready", "Started playhead=0", "Paused playhead=12",
                          "Resumed playhead=12", "Paused playhead=12", "Resumed playhead=12"));
}

TEST_F(KivoQuorinAdTest, LoadingStatePostsNothingAndStoppedPostsAnEnd) {
  startService("vod-pre-mid-post");
  makePlugin();
  host->playUrl(service->masterPlaylistUrl());
  ASSERT_EQ(host->playbackState(), PlaybackState::Loading);
  // Reports the loading state by hand, so the test does not depend on whether the host has already
  // reported it.
  plugin->onKivoPlaybackStateChanged(*host);
  EXPECT_THAT(posted, IsEmpty());
  // Stopping before playback ever started still closes the session with an end, at playhead 0.
  host->stop();
  EXPECT_THAT(posted, ElementsAre("Ended playhead=0 completed"));
}

// ---- stalls ----------------------------------------------------------------------------------------

TEST_F(KivoQuorinAdTest, FailingSegmentGivesOneStallThenOneContinuation) {
  startService("vod-pre-mid-post");
  kivo::SimulatedPlayback::Settings settings;
  // A short buffer makes a missing segment felt almost at once. The segment starting at 18 s is
  // requested at 17 s, and the next one, due at 24 s, at about 23 s.
  settings.forwardBufferSeconds = 1.0;
  makePlugin(settings);
  // At 17 s segment 3 is asked for; once it is in, the fault is set for the next one.
  play(service->masterPlaylistUrl(), [&] { return host->currentPosition() >= 17.0; });
  // Waits for the request in flight to finish. Otherwise the fault could hit the segment due at 18
  // s, and the stall would not come at 24.
  ASSERT_TRUE(loop().runUntil([&] { return loop().outsideWorkInFlight() == 0; }, 20.0));
  posted.clear();
  // Three requests fail and a later one succeeds, so playback stalls and then recovers instead of
  // ending in an error.
  service->setFault(ServiceRoute::Segment, Fault::withStatus(500).forRequests(3));
  ASSERT_TRUE(loop().runSimulatedUntil([&] { return host->currentPosition() >= 40.0; }, 100));
  EXPECT_THAT(posted, ElementsAre("Stalled playhead=24", "Continued playhead=24"));
  EXPECT_FALSE(plugin->stalled());
}

TEST_F(KivoQuorinAdTest, StalledFlagMakesKeyValueStallsAndContinuationsAlternate) {
  startService("vod-pre-mid-post");
  makePlugin();
  play(service->masterPlaylistUrl(), [&] { return host->currentPosition() >= 6.0; });
  posted.clear();
  const auto item = host->platformPlayer()->currentItem();
  // Likely to keep up while not stalled: nothing.
  change(plugin->boltObservationContext(), true);
  // Two buffer-empty changes while advancing: one stall.
  change(plugin->bufferEmptyObservationContext(), true);
  // This change carries false, yet the flag stays set: a buffer-empty change does not end a stall,
  // whatever its value.
  change(plugin->bufferEmptyObservationContext(), false);
  EXPECT_TRUE(plugin->stalled());
  // The item is likely to keep up: the stall is over.
  change(plugin->boltObservationContext(), true);
  EXPECT_FALSE(plugin->stalled());
  // The item's own stalled notification posts each time and sets the flag.
  item->postPlaybackStalled();
  // The flag is a yes or no, not a count. Two stalls in a row are therefore answered by a single
  // "Continued" when the next likely-to-keep-up change clears it.
  item->postPlaybackStalled();
  change(plugin->boltObservationContext(), true);
  EXPECT_THAT(posted,
              ElementsAre("Stalled playhead=6", "Continued playhead=6", "Stalled playhead=6",
                          "Stalled playhead=6", "Continued playhead=6"));
}

TEST_F(KivoQuorinAdTest, BufferEmptyWhilePausedPostsNothing) {
  startService("vod-pre-mid-post");
  makePlugin();
  play(service->masterPlaylistUrl(), [&] { return host->currentPosition() >= 6.0; });
  // While paused the playhead is not advancing, so an empty buffer interrupts nothing and must not
  // count as a stall.
  host->pause();
  posted.clear();
  change(plugin->bufferEmptyObservationContext(), true);
  EXPECT_THAT(posted, IsEmpty());
  EXPECT_FALSE(plugin->stalled());
}

TEST_F(KivoQuorinAdTest, BufferEmptyAfterTheHostPlayerHasGoneStallsAtZero) {
  makePlugin();
  // Drops the test's reference, after which the plug-in no longer finds a host. The playhead then
  // falls back to 0, and the missing host is not taken for a paused one.
  host.reset();
  change(plugin->bufferEmptyObservationContext(), true);
  EXPECT_THAT(posted, ElementsAre("Stalled playhead=0"));
}

TEST_F(KivoQuorinAdTest, NotLikelyToKeepUpWithAFullBufferPrintsAndPostsNothing) {
  startService("vod-pre-mid-post");
  makePlugin();
  play(service->masterPlaylistUrl(), [&] { return host->currentPosition() >= 6.0; });
  posted.clear();
  // The arguments are buffer empty, likely to keep up and buffer full, in that order.
  host->platformPlayer()->currentItem()->setBufferState(false, false, true);
  EXPECT_THAT(printed, ElementsAre("playback is NOT likely to keep up, but buffer is full"));
  EXPECT_THAT(posted, IsEmpty());
}

TEST_F(KivoQuorinAdTest, NotLikelyToKeepUpWithAnEmptyBufferStallsOnce) {
  startService("vod-pre-mid-post");
  makePlugin();
  play(service->masterPlaylistUrl(), [&] { return host->currentPosition() >= 6.0; });
  // The buffer-empty change sets the stalled flag and posts. The not-likely change that follows
  // finds the flag set, so the two reports of one stall give one notification.
  posted.clear();
  const auto item = host->platformPlayer()->currentItem();
  item->setBufferState(true, false,
                       false);  // buffer-empty first: the stall; then not likely: nothing more
  EXPECT_THAT(posted, ElementsAre("Stalled playhead=6"));
}

// ---- errors, volume, other changes -------------------------------------------------------------------

TEST_F(KivoQuorinAdTest, FailedStatusWithoutPlatformErrorReportsThePluginsOwnError) {
  makePlugin();
  // Status 2 is the failed state. The host has no platform player yet and so no error to pass on,
  // which is why the plug-in supplies its own.
  change(plugin->itemStatusObservationContext(), std::int64_t(2));
  // Status 0 is the unknown state and posts nothing. The next two changes end up there as well:
  // text is not parsed as a number, and a missing value counts as 0.
  change(plugin->itemStatusObservationContext(), std::int64_t(0));
  change(plugin->itemStatusObservationContext(), std::string("1"));  // not a number: status 0
  change(plugin->itemStatusObservationContext());
  EXPECT_THAT(posted, ElementsAre("Error A[[ 0 Unknown"));
}

TEST_F(KivoQuorinAdTest, ItemThatFailsToOpenReportsThePlatformPlayersError) {
  startService("vod-pre-mid-post");
  makePlugin();
  // Must be set before the host asks for the playlist. The item then fails before it is ever
  // ready, so no "Ready" comes before the error.
  service->setFault(ServiceRoute::Master, Fault::withStatus(404));
  host->playUrl(service->masterPlaylistUrl());
  ASSERT_TRUE(
      loop().runSimulatedUntil([&] { return host->platformPlayer()->error().has_value(); }, 10));
  EXPECT_THAT(posted, ElementsAre("Error KivoSimulatedPlayerErrorDomain -3 status 404"));
}

TEST_F(KivoQuorinAdTest, SegmentFailureDuringPlaybackReportsOneError) {
  startService("vod-pre-mid-post");
  makePlugin();
  play(service->masterPlaylistUrl(), [&] { return host->currentPosition() >= 6.0; });
  posted.clear();
  // No request limit is given here, unlike the three failures in the stall test, so retries cannot
  // succeed and the player ends with an error.
  service->setFault(ServiceRoute::Segment, Fault::withStatus(503));
  ASSERT_TRUE(
      loop().runSimulatedUntil([&] { return host->platformPlayer()->error().has_value(); }, 100));
  EXPECT_THAT(posted, ElementsAre("Error KivoSimulatedPlayerErrorDomain -3 status 503"));
}

TEST_F(KivoQuorinAdTest, VolumeChangesReportWhetherTheyMute) {
  startService("vod-pre-mid-post");
  makePlugin();
  host->playUrl(service->masterPlaylistUrl());
  // The item exists as soon as a URL is given, so the volume is observed without running the loop.
  // That is also why no "Ready" shows up in the expectation.
  host->setVolume(0.0f);
  host->setVolume(0.5f);
  change(plugin->volumeObservationContext());  // no value: nothing made up
  change(plugin->volumeObservationContext(), std::string("0"));
  EXPECT_THAT(posted, ElementsAre("VolumeChanged muted", "VolumeChanged unmuted"));
}

TEST_F(KivoQuorinAdTest, ChangeWithAnotherContextPostsNothing) {
  makePlugin();
  // The address of a local cannot equal any of the plug-in's context pointers. The value 2 would
  // post an error under the item status context, so silence shows that the context is what
  // decides.
  std::int64_t other = 0;
  change(&other, std::int64_t(2));
  EXPECT_THAT(posted, IsEmpty());
}

TEST_F(KivoQuorinAdTest, NotifyPostsItsPairsWithTheLaterOfEqualKeysWinning) {
  makePlugin();
  // This handler captures a local by reference and listens for a name that TearDown() does not
  // cover, so the test removes it itself before the local goes out of scope.
  std::vector<platform::UserInfo> infos;
  NotificationCenter::defaultCenter().addObserver(
      this, "Probe", plugin->notificationSender(),
      [&](const platform::Notification& n) { infos.push_back(n.userInfo()); });
  plugin->notify({}, {}, "Probe");
  // Values come first, then their keys, paired by position. 1.0 is stored under "k" and then
  // replaced by 2.0, leaving one entry.
  plugin->notify({1.0, 2.0}, {"k", "k"}, "Probe");
  NotificationCenter::defaultCenter().removeObserver(this, "Probe", nullptr);
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_TRUE(infos[0].empty());
  ASSERT_EQ(infos[1].size(), 1u);
  EXPECT_EQ(std::any_cast<double>(infos[1].at("k")), 2.0);
}

// ---- timed metadata --------------------------------------------------------------------------------

TEST_F(KivoQuorinAdTest, TimedMetadataBridgeTurnsFramesIntoARecord) {
  // The leading byte that the bridge drops: "\x03S" gives type "S". Kept as a separate string
  // because a hex escape swallows following hex digits; written in one literal, "\x03" and "1:5"
  // would run together as "\x031".
  const std::string e = "\x03";
  // A record needs a type and a sequence whose two numbers are both at least 1: "1:5" is segment 1
  // of 5, while "0:5" and "1:0" give none. Media id and duration are optional and show as "-" and
  // 0. A YPRG frame suppresses the whole list wherever it stands, even without data.
  const struct {
    const char* name;
    TimedMetadataList metadata;
    // An empty list means that the frames must lead to no notification.
    std::vector<std::string> posted;
    // How often the line about ignored program metadata must be printed, which tells a list
    // dropped for its YPRG frame from one that was merely incomplete.
    int programLines;
  } cases[] = {
      {"complete",
       frames({{"YTYP", e + "S"}, {"YSEQ", e + "1:5"}, {"YMID", e + "L201"}}),
       {"TimedMetadata type=S id=L201 seq=1/5 offset=0"},
       0},
      {"with duration",
       frames({{"YMID", e + "L201"}, {"YTYP", e + "M"}, {"YSEQ", e + "2:5"}, {"YDUR", e + "12.5"}}),
       {"TimedMetadata type=M id=L201 seq=2/5 offset=12.5"},
       0},
      {"program first",
       frames({{"YPRG", e + "x"}, {"YTYP", e + "S"}, {"YSEQ", e + "1:5"}, {"YMID", e + "a"}}),
       {},
       1},
      {"program last",
       frames({{"YTYP", e + "S"}, {"YSEQ", e + "1:5"}, {"YMID", e + "a"}, {"YPRG", std::nullopt}}),
       {},
       1},
      {"no sequence", frames({{"YTYP", e + "S"}, {"YMID", e + "a"}}), {}, 0},
      {"sequence 0", frames({{"YTYP", e + "S"}, {"YSEQ", e + "0:5"}, {"YMID", e + "a"}}), {}, 0},
      {"count 0", frames({{"YTYP", e + "S"}, {"YSEQ", e + "1:0"}, {"YMID", e + "a"}}), {}, 0},
      {"type only the encoding byte",
       frames({{"YTYP", e}, {"YSEQ", e + "1:5"}, {"YMID", e + "a"}}),
       {},
       0},
      {"two media ids",
       frames(
           {{"YMID", e + "first"}, {"YTYP", e + "E"}, {"YSEQ", e + "5:5"}, {"YMID", e + "second"}}),
       {"TimedMetadata type=E id=second seq=5/5 offset=0"},
       0},
      {"other keys",
       frames({{"TXXX", e + "x"}, {"YTYP", e + "S"}, {"PRIV", std::nullopt}, {"YSEQ", e + "1:2"}}),
       {"TimedMetadata type=S id=- seq=1/2 offset=0"},
       0},
      {"empty list", frames({}), {}, 0},
      // Frames without a readable value contribute nothing.
      {"no data",
       frames({{"YTYP", e + "S"}, {"YSEQ", e + "1:2"}, {"YMID", std::nullopt}}),
       {"TimedMetadata type=S id=- seq=1/2 offset=0"},
       0},
      {"not UTF-8",
       frames({{"YTYP", e + "S"}, {"YSEQ", e + "1:2"}, {"YMID", e + "\xFF\xFE"}}),
       {"TimedMetadata type=S id=- seq=1/2 offset=0"},
       0},
      {"duration not a number",
       frames({{"YTYP", e + "S"}, {"YSEQ", e + "1:2"}, {"YDUR", e + "12s"}}),
       {"TimedMetadata type=S id=- seq=1/2 offset=0"},
       0},
      // The first character goes whatever it is: here a two-byte one.
      {"other first character",
       frames({{"YTYP", "\xC3\xA9S"},
               {"YSEQ",
                "\xC3\xA9"
                "1:2"},
               {"YMID", "e\xCC\x81id"}}),
       {"TimedMetadata type=S id=id seq=1/2 offset=0"},
       0},
  };
  startService("vod-pre-mid-post");
  makePlugin();
  host->playUrl(service->masterPlaylistUrl());
  const auto item = host->platformPlayer()->currentItem();
  // The cases share one item and one plug-in, so a type or sequence left over from an earlier list
  // would complete a later, incomplete one and fail that case.
  for (const auto& c : cases) {
    posted.clear();
    printed.clear();
    // The plug-in reacts within this call, so the results can be checked without running the loop.
    item->setTimedMetadata(c.metadata);
    EXPECT_EQ(posted, c.posted) << c.name;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), "Program Metadata - ignoring"),
              c.programLines)
        << c.name;
  }
}

TEST_F(KivoQuorinAdTest, LiveStreamTagsReachTheSessionAsRecords) {
  startService("live-two-breaks");
  makePlugin();
  play(service->sourceUrl(), [&] { return host->currentPosition() >= 31.0; });
  std::vector<std::string> records;
  for (const auto& p : posted) {
    // rfind with position 0 tests for a prefix. It leaves out "Ready", "Started" and whatever else
    // playback posts alongside the tags.
    if (p.rfind("TimedMetadata", 0) == 0) records.push_back(p);
  }
  EXPECT_THAT(records, ElementsAre("TimedMetadata type=S id=L201 seq=1/5 offset=10",
                                   "TimedMetadata type=M id=L201 seq=2/5 offset=10",
                                   "TimedMetadata type=M id=L201 seq=3/5 offset=10",
                                   "TimedMetadata type=M id=L201 seq=4/5 offset=10",
                                   "TimedMetadata type=E id=L201 seq=5/5 offset=10",
                                   "TimedMetadata type=S id=L202 seq=1/5 offset=10"));
}

// ---- video player and analytic observer ---------------------------------------------------------------

TEST_F(KivoQuorinAdTest, WithoutHostPlayerTheVideoPlayerAnswersZero) {
  // This way of creating the plug-in involves no host player, so the getters have nothing to ask
  // and must answer zero.
  plugin = KivoQuorinAd::initWithStreamSource(*platform::Url::parse("http://example.com/a.m3u8"));
  plugin->setRate(1.0f);
  EXPECT_EQ(plugin->currentTime(), 0.0);
  EXPECT_EQ(plugin->duration(), 0.0);
  EXPECT_EQ(plugin->rate(), 0.0f);
  EXPECT_EQ(plugin->playheadPosition(), 0.0);
  EXPECT_FALSE(plugin->kivoPlayer());
}

TEST_F(KivoQuorinAdTest, VideoPlayerFollowsTheHostPlayer) {
  startService("vod-pre-mid-post");
  makePlugin();
  plugin->setRate(1.0f);  // no platform player yet: nothing
  EXPECT_EQ(plugin->rate(), 0.0f);
  play(service->masterPlaylistUrl(), [&] { return host->currentPosition() >= 12.0; });
  EXPECT_EQ(plugin->currentTime(), 12.0);
  EXPECT_EQ(plugin->playheadPosition(), 12.0);
  EXPECT_EQ(plugin->duration(), 600.0);
  EXPECT_EQ(plugin->rate(), 1.0f);
  // A rate of 0 has to reach the platform player: after ten more simulated seconds the position is
  // still 12.
  plugin->setRate(0.0f);
  loop().advance(10.0);
  EXPECT_EQ(plugin->currentTime(), 12.0);
}

TEST_F(KivoQuorinAdTest, AnalyticCallbacksPrintTheirNames) {
  makePlugin();
  auto advert = std::make_shared<QUAdvert>();
  plugin->contentDidStart(1);
  plugin->contentDidPause(2);
  plugin->contentDidResume(3);
  plugin->contentDidEnd(4);
  // trackingEventDidOccur has an overload for adverts and one for non-linear creatives. The
  // explicit pointer types here and below choose between them; both print the same name.
  plugin->trackingEventDidOccur(QNETrackingEvent{}, std::shared_ptr<QNAdvert>(advert));
  plugin->trackingEventDidOccur(
      QNETrackingEvent{}, std::shared_ptr<QNNonLinearCreative>(std::make_shared<QUCreative>()));
  // Null arguments are enough from here on where given, since the callbacks must print their names
  // without needing the object.
  plugin->advertBreakDidStart(nullptr);
  plugin->advertBreakDidEnd(nullptr);
  plugin->advertDidEnd(advert);
  plugin->linearClickThroughDidOccur(nullptr);
  plugin->nonlinearClickThroughDidOccur(nullptr);
  plugin->vastPayloadReceived(std::string("<VAST/>"));
  plugin->timelineUpdateReceived(std::string("<vmap/>"));
  EXPECT_THAT(printed,
              ElementsAre("contentDidStart", "contentDidPause", "contentDidResume", "contentDidEnd",
                          "trackingEventDidOccur", "trackingEventDidOccur", "advertBreakDidStart",
                          "advertBreakDidEnd", "advertDidEnd", "linearClickThroughDidOccur",
                          "nonlinearClickThroughDidOccur", "vastPayloadReceived",
                          "timelineUpdateReceived"));
}

TEST_F(KivoQuorinAdTest, AdvertStartAnswersTheIdentifiersOfItsNonLinearCreatives) {
  makePlugin();
  auto advert = std::make_shared<QUAdvert>();
  // With no non-linear creatives the answer is no list at all, not an empty one.
  EXPECT_EQ(plugin->advertDidStart(advert), std::nullopt);
  auto creative = [](std::string id) {
    auto c = std::make_shared<QUCreative>();
    c->setCreativeId(std::move(id));
    return c;
  };
  // The accessor returns a reference to the advert's own list, so this assignment changes what the
  // next call sees. The identifiers come back in list order.
  advert->nonlinearCreatives() = {creative("n1"), creative("n2")};
  EXPECT_EQ(plugin->advertDidStart(advert), (std::vector<std::string>{"n1", "n2"}));
  EXPECT_THAT(printed, ElementsAre("advertDidStart", "advertDidStart"));
}

// ---- teardown --------------------------------------------------------------------------------------

TEST_F(KivoQuorinAdTest, DestroyedPluginHearsNothingWhileTheHostAndItemLiveOn) {
  startService("live-two-breaks");
  makePlugin();
  play(service->sourceUrl(), [&] { return host->currentPosition() >= 12.0; });
  const auto item = host->platformPlayer()->currentItem();
  // Shows that the test held the last strong reference: neither the host nor the item may keep the
  // plug-in alive through its registrations.
  std::weak_ptr<KivoQuorinAd> weak = plugin;
  plugin.reset();
  ASSERT_TRUE(weak.expired());
  // The recording handlers are still registered for the old sender, so anything the destroyed
  // plug-in still posted would appear here.
  posted.clear();
  // The host keeps reporting states, the item its changes and notifications, tags keep coming.
  host->pause();
  host->play();
  host->setVolume(0.0f);
  item->postPlaybackStalled();
  item->postDidPlayToEndTime();
  // A type and "1:1" make a complete record, one that a living plug-in would post. The literals
  // are split so that the hex escape does not take in the digit after it.
  item->setTimedMetadata(frames({{"YTYP", std::string("\x03S")},
                                 {"YSEQ", std::string("\x03"
                                                      "1:1")}}));
  ASSERT_TRUE(loop().runSimulatedUntil([&] { return host->currentPosition() >= 40.0; }, 100));
  // Also creates a new item, so the host's creation callback is tried once more after the plug-in
  // has gone.
  host->playUrl(service->sourceUrl());
  EXPECT_THAT(posted, IsEmpty());
}

TEST_F(KivoQuorinAdTest, DestroyingAPluginWhoseItemHasGoneRemovesNothingAndCrashesNot) {
  startService("vod-pre-mid-post");
  makePlugin();
  play(service->masterPlaylistUrl(), [&] { return host->currentPosition() >= 6.0; });
  // Stopping makes the host give up its item, and the plug-in does not keep it alive. Its
  // destructor then has no item to remove observers from.
  host->stop();
  EXPECT_FALSE(plugin->currentItem());
  plugin.reset();
  posted.clear();
  // Uses the same host again, so a registration left behind by the destroyed plug-in would be
  // called now.
  host->playUrl(service->masterPlaylistUrl());
  ASSERT_TRUE(loop().runSimulatedUntil(
      [&] { return host->playbackState() == PlaybackState::Playing; }, 100));
  EXPECT_THAT(posted, IsEmpty());
}

TEST(KivoQuorinPolicyTest, AllowsEverythingButMutingAndLeavesSeeksAlone) {
  KivoQuorinPolicy policy;
  const QPPolicyHandling::Timeline none;
  // One break without content is enough to tell a present timeline from the absent one above.
  const QPPolicyHandling::Timeline some =
      std::vector<std::shared_ptr<QUAdBreak>>{std::make_shared<QUAdBreak>()};
  for (const auto& timeline : {none, some}) {
    // The start, a point inside the stream and a negative position. The negative one shows that
    // nothing is clamped: willSeekTo(-1.0) returns -1.0.
    for (double position : {0.0, 12.5, -1.0}) {
      EXPECT_TRUE(policy.canStart(position, timeline));
      EXPECT_TRUE(policy.canStop(position, timeline));
      EXPECT_TRUE(policy.canPause(position, timeline));
      EXPECT_TRUE(policy.canSeek(position, timeline));
      EXPECT_EQ(policy.willSeekTo(position, timeline), position);
      // The single refusal among these checks; it holds with and without a timeline and at each
      // position.
      EXPECT_FALSE(policy.canMute(position, timeline));
      EXPECT_TRUE(policy.canChangeFullScreenMode(true, position, timeline));
      EXPECT_TRUE(policy.canExpandCreative(position, timeline));
      // A click-through without a URL is allowed just like one with a URL.
      EXPECT_TRUE(policy.canClickThrough(std::nullopt, position, timeline));
      EXPECT_TRUE(policy.canClickThrough(platform::Url::parse("http://a/b"), position, timeline));
    }
  }
  EXPECT_TRUE(policy.shouldPreloadNonLinearGraphicalElements());
  EXPECT_TRUE(policy.shouldPreloadIFrameResourceElements());
}

}  // namespace
}  // namespace quorin
