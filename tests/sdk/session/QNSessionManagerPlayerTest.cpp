// The session manager following its video player, on roads that need no service: attaching
// players, the notifications it hears and from whom, work posted from a player thread, and
// policy questions.
#include "sdk/session/QNSessionManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "platform/MainLoop.h"
#include "sdk/analytics/QUAnalyticNotifications.h"
#include "sdk/model/QUCreative.h"
#include "sdk/session/QNPlayerNotifications.h"
#include "sdk/session/QNTimedMetadata.h"
#include "sdk/session/QUError.h"
#include "sdk/tracking/QULiveSession.h"
#include "tests/sdk/session/RecordingSessionObserver.h"
#include "tests/sdk/session/ScriptedVideoPlayer.h"
#include "tests/support/ManualClockTest.h"

namespace quorin {
namespace {

using testing::RecordingSessionObserver;
using testing::ScriptedVideoPlayer;

// Builds the tag for segment 1 of 3 of advert `id`, with both time arguments at 0. The check
// inside doesn't stop the test, so if no tag could be made a null pointer would go on to the
// caller.
std::shared_ptr<QNTimedMetadata> firstTag(const char* id) {
  auto tag = QNTimedMetadata::initWithMediaId(id, "1:3", "S", 0.0, 0.0);
  EXPECT_TRUE(tag);
  return tag;
}

// Each test starts with a live manager that already has its observer but no video player, at clock
// time 0. The tests then drive it by posting player notifications or calling it directly, and read
// the outcome from `live_`, `observer_` or the manager's context.
class QNSessionManagerPlayerTest : public testing::ManualClockTest {
 protected:
  // A live stream that is not a service URL: initialised without analytics, nothing loaded.
  void SetUp() override {
    testing::ManualClockTest::SetUp();
    // The call's result isn't read here: the manager arrives through the observer, which is why
    // the next steps take it from `observer_->manager`.
    QNSessionManager::createForLive(*platform::Url::parse("https://cdn.example/live/ch1.m3u8"),
                                    QNSessionProperties{}, observer_);
    // Runs the work that is already due without moving the clock, so the observer has its manager
    // before the check below and clock values in the tests still count from 0.
    loop().advance(0.0);
    ASSERT_TRUE(observer_->manager);
    manager_ = observer_->manager;
    // This is the manager's own session, not a copy, so what a notification changes can be read
    // here directly. The cast gives null for any other kind of session, and the assertion then
    // ends the set-up.
    live_ = std::dynamic_pointer_cast<QULiveSession>(manager_->session());
    ASSERT_TRUE(live_);
  }

  std::shared_ptr<RecordingSessionObserver> observer_ =
      std::make_shared<RecordingSessionObserver>();
  std::shared_ptr<QNSessionManager> manager_;
  std::shared_ptr<QULiveSession> live_;
};

TEST_F(QNSessionManagerPlayerTest, AttachingTheSamePlayerTwiceFailsWith7009AndChangesNothing) {
  auto player = std::make_shared<ScriptedVideoPlayer>();
  // The same variable goes to both calls: it must still be empty after the successful one, so the
  // error found later can only come from the second.
  std::optional<platform::Error> error;
  EXPECT_TRUE(manager_->setVideoPlayer(player, &error));
  EXPECT_FALSE(error);
  // Compares the whole context rather than one bit, so any other flag being set would fail the
  // test too.
  EXPECT_EQ(manager_->context(), QNSessionManager::kObservingPlayer);
  EXPECT_FALSE(manager_->setVideoPlayer(player, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, QNErrorPlayerAlreadyAttached);
  EXPECT_EQ(error->domain, QUError::kErrorDomain);
  EXPECT_EQ(manager_->context(), QNSessionManager::kObservingPlayer);
}

// After a second player is attached, the first one's notifications are no longer handled.
TEST_F(QNSessionManagerPlayerTest, ASecondPlayerReplacesTheFirstAsTheOneObserved) {
  // Both players stay alive to the end of the test, so the first one really does post below, and
  // its silence comes from the replacement and not from its destruction.
  auto first = std::make_shared<ScriptedVideoPlayer>();
  auto second = std::make_shared<ScriptedVideoPlayer>();
  ASSERT_TRUE(manager_->setVideoPlayer(first));
  ASSERT_TRUE(manager_->setVideoPlayer(second));
  // The session knows no advert "ad-1", so a tag that was handled would stay pending. That makes
  // `pendingTimedMeta()` a probe for whether the notification was heard.
  first->post(QuTimedMetadataNotification, {{kQuMetadataKey, firstTag("ad-1")}});
  EXPECT_FALSE(live_->pendingTimedMeta()) << "the first player is not heard any more";
  second->post(QuTimedMetadataNotification, {{kQuMetadataKey, firstTag("ad-2")}});
  ASSERT_TRUE(live_->pendingTimedMeta());
  EXPECT_EQ(live_->pendingTimedMeta()->mediaId(), "ad-2");
}

TEST_F(QNSessionManagerPlayerTest, OnlyTheAttachedPlayerIsHeard) {
  auto player = std::make_shared<ScriptedVideoPlayer>();
  ScriptedVideoPlayer stranger;
  ASSERT_TRUE(manager_->setVideoPlayer(player));
  stranger.started(0.0);
  EXPECT_FALSE(live_->liveStart());
  loop().advance(5.0);
  player->started(0.0);
  // The live start is the clock's time at the notification, not the playhead passed with it: the
  // player reports 0.0 and the session holds 5.0.
  EXPECT_EQ(live_->liveStart(), 5.0) << "the first playback start sets the live start";
  // The clock now reads 10, so a start that overwrote the first would show up as 10.0 instead of
  // 5.0.
  loop().advance(5.0);
  player->started(0.0);
  EXPECT_EQ(live_->liveStart(), 5.0) << "later starts keep it";
  EXPECT_EQ(loop().outsideWorkInFlight(), 0u) << "a stream without analytics is never polled";
}

// A pause and a resume posted from a player thread run on the main thread, in order: the
// manager's state is never written from two threads.
TEST_F(QNSessionManagerPlayerTest, NotificationsFromAPlayerThreadRunOnTheMainLoopInOrder) {
  auto player = std::make_shared<ScriptedVideoPlayer>();
  ASSERT_TRUE(manager_->setVideoPlayer(player));
  // The sequence ends on a pause, so if the resume ran last the session would end up not paused
  // and the final check would fail.
  std::thread playerThread([&] {
    player->paused(1.0);
    player->resumed(1.0);
    player->paused(2.0);
  });
  // Joining first means that all three notifications have been posted before the check. This
  // thread is the one that drives the loop, so none of them can run until `advance` is called.
  playerThread.join();
  EXPECT_FALSE(live_->isPaused()) << "nothing has run yet: the work waits for the main loop";
  loop().advance(0.0);
  EXPECT_TRUE(live_->isPaused());
}

TEST_F(QNSessionManagerPlayerTest, APlaybackErrorShutsTheManagerDownWithoutTellingTheObserver) {
  auto player = std::make_shared<ScriptedVideoPlayer>();
  ASSERT_TRUE(manager_->setVideoPlayer(player));
  player->post(QuPlaybackErrorNotification,
               {{kQuErrorKey, platform::Error{"test", 1, std::nullopt}}});
  // Read straight after the post, with no turn of the loop between: a notification posted on the
  // main thread is handled before `post` returns.
  EXPECT_EQ(manager_->context(), 0);
  player->post(QuTimedMetadataNotification, {{kQuMetadataKey, firstTag("ad-1")}});
  EXPECT_FALSE(live_->pendingTimedMeta());
  // Gives any report still queued for the observer its chance to arrive. The count below would
  // otherwise pass merely because it was taken too early; the one line it allows is from
  // initialisation.
  loop().advance(0.0);
  EXPECT_EQ(observer_->lines.size(), 1u);
}

// The manager hears which non-linear creatives the observers display: the others are
// marked inactive, so their beacons do not fire; when no observer displays any, none stays
// active.
TEST_F(QNSessionManagerPlayerTest, CreativesNoObserverDisplaysBecomeInactive) {
  // Answers each advert start with a fixed list of creative ids, the ones it claims to display;
  // `nullopt` stands for an observer that names none.
  class Displaying : public QNAnalyticObserver {
   public:
    explicit Displaying(std::optional<std::vector<std::string>> ids) : ids_(std::move(ids)) {}
    std::optional<std::vector<std::string>> advertDidStart(
        const std::shared_ptr<QNAdvert>&) override {
      return ids_;
    }

   private:
    std::optional<std::vector<std::string>> ids_;
  };
  auto advert = std::make_shared<QUAdvert>();
  for (const char* id : {"nl-1", "nl-2"}) {
    auto creative = std::make_shared<QUCreative>();
    creative->setCreativeId(id);
    advert->nonlinearCreatives().push_back(creative);
  }
  // Reads the flags afresh on each call, in the order nl-1, nl-2, where true means inactive.
  const auto inactive = [&] {
    return std::vector<bool>{advert->nonlinearCreatives()[0]->inactive(),
                             advert->nonlinearCreatives()[1]->inactive()};
  };
  auto shows = std::make_shared<Displaying>(std::vector<std::string>{"nl-1"});
  manager_->subscribeToAnalyticEvents(shows);
  // Posted straight to the default center with no sender, so the advert starts without a player, a
  // tag or a poll.
  platform::NotificationCenter::defaultCenter().post(kQuAdvertStartNotification, nullptr,
                                                     {{kQuAdvertItem, advert}});
  EXPECT_EQ(inactive(), (std::vector<bool>{false, true}));

  // Without this the first observer would still name nl-1, which would stay active, and the second
  // check would see {false, true}.
  manager_->unsubscribeFromAnalyticEvents(shows);
  auto silent = std::make_shared<Displaying>(std::nullopt);
  manager_->subscribeToAnalyticEvents(silent);
  platform::NotificationCenter::defaultCenter().post(kQuAdvertStartNotification, nullptr,
                                                     {{kQuAdvertItem, advert}});
  EXPECT_EQ(inactive(), (std::vector<bool>{true, true})) << "no observer displays either";
}

// Without a handler everything is allowed; with one, each question goes to it with the
// observer's playhead and the session's timeline, which a live session does not have.
class RecordingPolicy : public QPPolicyHandling {
 public:
  bool canStart(double p, const Timeline& t) override { return note("canStart", p, t); }
  bool canStop(double p, const Timeline& t) override { return note("canStop", p, t); }
  bool canPause(double p, const Timeline& t) override { return note("canPause", p, t); }
  bool canSeek(double p, const Timeline& t) override { return note("canSeek", p, t); }
  double willSeekTo(double p, const Timeline& t) override {
    note("willSeekTo", p, t);
    // Returns something other than the position asked about, so that a caller ignoring the answer
    // is noticed: 42 becomes 37.
    return p - 5;
  }
  bool canMute(double p, const Timeline& t) override { return note("canMute", p, t); }
  bool canChangeFullScreenMode(bool f, double p, const Timeline& t) override {
    return note(f ? "canChangeFullScreenMode on" : "canChangeFullScreenMode off", p, t);
  }
  bool canExpandCreative(double p, const Timeline& t) override {
    return note("canExpandCreative", p, t);
  }
  bool canClickThrough(const std::optional<platform::Url>& u, double p,
                       const Timeline& t) override {
    return note(u ? "canClickThrough " + u->absoluteString() : "canClickThrough <absent>", p, t);
  }
  bool shouldPreloadNonLinearGraphicalElements() override { return true; }
  bool shouldPreloadIFrameResourceElements() override { return false; }

  std::vector<std::string> lines;

 private:
  // Logs the question and answers false, the opposite of what the manager says without a handler,
  // so each answer shows who gave it. The playhead is cut to whole seconds, and the timeline's
  // size is read only when there is one.
  bool note(const std::string& question, double playhead, const Timeline& timeline) {
    lines.push_back(question + " " + std::to_string(static_cast<int>(playhead)) +
                    (timeline ? " breaks=" + std::to_string(timeline->size()) : " no timeline"));
    return false;
  }
};

TEST_F(QNSessionManagerPlayerTest, PolicyQuestionsGoToTheHandlerWithPlayheadAndTimeline) {
  const auto click = platform::Url::parse("https://advertiser.example/landing");
  // Booleans become 1 or 0 so that they fit in one vector with the seek position. A braced list is
  // evaluated from left to right, so the questions are asked, and logged, in the order written.
  const auto askAll = [&] {
    return std::vector<double>{double(manager_->canStart()),
                               double(manager_->canStop()),
                               double(manager_->canPause()),
                               double(manager_->canSeek()),
                               manager_->willSeekTo(42.0),
                               double(manager_->canMute()),
                               double(manager_->canChangeFullScreenMode(true)),
                               double(manager_->canExpandCreative()),
                               double(manager_->canClickThrough(click)),
                               double(manager_->canClickThrough(std::nullopt))};
  };
  EXPECT_EQ(askAll(), (std::vector<double>{1, 1, 1, 1, 42.0, 1, 1, 1, 1, 1}));

  auto policy = std::make_shared<RecordingPolicy>();
  manager_->setPlayerPolicyDelegate(policy);
  // Set on the observer, not the manager: the 17 in the lines below shows that the manager asks
  // its observer for the playhead.
  observer_->playhead = 17.0;
  EXPECT_EQ(askAll(), (std::vector<double>{0, 0, 0, 0, 37.0, 0, 0, 0, 0, 0}));
  // `willSeekTo` is the exception: it carries the requested position, 42, instead of the playhead.
  // The list is exact, so a question asked twice or left out fails as well.
  EXPECT_THAT(policy->lines,
              ::testing::ElementsAre(
                  "canStart 17 no timeline", "canStop 17 no timeline", "canPause 17 no timeline",
                  "canSeek 17 no timeline", "willSeekTo 42 no timeline", "canMute 17 no timeline",
                  "canChangeFullScreenMode on 17 no timeline", "canExpandCreative 17 no timeline",
                  "canClickThrough https://advertiser.example/landing 17 no timeline",
                  "canClickThrough <absent> 17 no timeline"));
}

}  // namespace
}  // namespace quorin
