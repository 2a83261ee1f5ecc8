// The session manager's roads that need no service, its reports and who owns whom.
#include "sdk/session/QNSessionManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/MainLoop.h"
#include "sdk/analytics/QUAnalyticNotifications.h"
#include "sdk/session/QNPlayerNotifications.h"
#include "sdk/tracking/QULiveSession.h"
#include "tests/sdk/session/RecordingSessionObserver.h"
#include "tests/support/Awaited.h"
#include "tests/support/ManualClockTest.h"

namespace quorin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RecordingSessionObserver;

platform::Url url(const char* text) { return *platform::Url::parse(text); }

// An observer that also plays the video player and subscribes to the analytic events, as the
// plug-in does: the most cycles an application can build around its manager.
class PlayerObserver : public RecordingSessionObserver,
                       public QNVideoPlayer,
                       public QNAnalyticObserver {
 public:
  void sessionDidInitialise(const std::shared_ptr<QNSessionManager>& manager,
                            const std::shared_ptr<QNStream>& stream) override {
    RecordingSessionObserver::sessionDidInitialise(manager, stream);
    manager->setVideoPlayer(std::shared_ptr<QNVideoPlayer>(self.lock(), this));
    manager->subscribeToAnalyticEvents(std::shared_ptr<QNAnalyticObserver>(self.lock(), this));
  }
  void contentDidStart(double playhead) override {
    lines.push_back("contentDidStart " + std::to_string(playhead));
  }
  double currentTime() const override { return 0.0; }
  double duration() const override { return 0.0; }
  float rate() const override { return 1.0f; }
  void setRate(float) override {}

  std::weak_ptr<PlayerObserver> self;
};

class QNSessionManagerTest : public testing::ManualClockTest {
 protected:
  void TearDown() override {
    QNSessionManager::setLoadHandOverHookForTesting({});
    testing::ManualClockTest::TearDown();
  }
  // Runs the main loop until the observer has heard `count` reports.
  static bool waitForReports(const RecordingSessionObserver& observer, std::size_t count) {
    return loop().runUntil([&] { return observer.lines.size() >= count; }, testing::kWaitSeconds);
  }
  // Runs what is queued on the main loop.
  static void runQueued() { loop().advance(0.0); }
};

TEST_F(QNSessionManagerTest, ALiveUrlThatIsNoServiceUrlPlaysAsItIsWithoutAnalytics) {
  auto observer = std::make_shared<RecordingSessionObserver>();
  QNSessionProperties properties;
  const auto result = QNSessionManager::createForLive(url("https://cdn.example/live/ch1.m3u8"),
                                                      properties, observer);
  EXPECT_FALSE(result);
  EXPECT_THAT(observer->lines, IsEmpty()) << "no report inside the creation call";
  runQueued();
  EXPECT_THAT(observer->lines,
              ElementsAre("initialised 2 failover=0 https://cdn.example/live/ch1.m3u8"));
  ASSERT_TRUE(observer->manager);
  EXPECT_EQ(observer->manager->sessionMode(), QNSessionModeLive);
  EXPECT_EQ(loop().outsideWorkInFlight(), 0u) << "nothing is loaded";
  runQueued();
  EXPECT_EQ(observer->lines.size(), 1u) << "exactly one outcome";
}

// On-demand and start-over streams need the service: a URL that is not one fails at once.
TEST_F(QNSessionManagerTest, ANonLinearUrlThatIsNoServiceUrlFailsWith7016) {
  using Create =
      void (*)(const platform::Url&, const QNSessionProperties&, const QNSessionManager::Observer&);
  const std::pair<const char*, Create> roads[] = {
      {"on-demand", &QNSessionManager::createForVoD},
      {"start-over", &QNSessionManager::createForNonLinearStartOver},
  };
  for (const auto& [name, create] : roads) {
    auto observer = std::make_shared<RecordingSessionObserver>();
    create(url("https://cdn.example/vod/movie.m3u8"), QNSessionProperties{}, observer);
    EXPECT_THAT(observer->lines, IsEmpty()) << name;
    runQueued();
    EXPECT_THAT(observer->lines,
                ElementsAre("failed 7016 ERR_CODE_7016:https://cdn.example/vod/movie.m3u8"))
        << name;
  }
}

TEST_F(QNSessionManagerTest, InitialisersAnswerTheManagerOrNullAsTheRoadSays) {
  auto observer = std::make_shared<RecordingSessionObserver>();
  QNSessionProperties properties;
  const auto live =
      QNSessionManager::initWithLiveURL(url("https://cdn.example/a.m3u8"), properties, observer);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->initialisationState(), QNSessionManager::kInitialisedWithoutAnalytics);
  EXPECT_FALSE(
      QNSessionManager::initWithVoDURL(url("https://cdn.example/a.m3u8"), properties, observer));
  EXPECT_FALSE(
      QNSessionManager::initWithVLiveURL(url("https://cdn.example/a.m3u8"), properties, observer));
}

// The proxy road takes the node and the service session from the analytics URL that the
// proxy captured, and reports at once with analytics.
TEST_F(QNSessionManagerTest, TheProxyRoadInitialisesFromTheCapturedAnalyticsUrl) {
  auto observer = std::make_shared<RecordingSessionObserver>();
  QNSessionProperties properties;
  properties.setAnalyticsUserAgent("agent/1");
  QNSessionManager::createForLiveWithAdapter(
      url("https://node9.example/csm/analytics;jsessionid=S-42"),
      url("https://csm-e.example/live/ch7.m3u8?x=1"), properties, observer);
  EXPECT_THAT(observer->lines, IsEmpty());
  runQueued();
  ASSERT_EQ(observer->lines.size(), 1u);
  const auto live = std::dynamic_pointer_cast<QULiveSession>(observer->manager->session());
  ASSERT_TRUE(live);
  EXPECT_EQ(observer->manager->initialisationState(), QNSessionManager::kInitialisedWithAnalytics);
  EXPECT_EQ(live->hostnode(), "node9.example");
  EXPECT_EQ(live->sessionId(), "S-42");
  EXPECT_EQ(live->identifier(), "ch7");
  EXPECT_EQ(live->userAgent(), "agent/1");
  EXPECT_EQ(live->pollingUrl()->absoluteString(),
            "https://node9.example/csm/analytics;jsessionid=S-42");
}

// An exception while handing the session to the provider is reported as error 5000 with its
// reason, and the initialiser answers null.
TEST_F(QNSessionManagerTest, AnExceptionWhileStartingTheLoadIsReportedAs5000) {
  QNSessionManager::setLoadHandOverHookForTesting(
      [] { throw std::runtime_error("queue is gone"); });
  auto observer = std::make_shared<RecordingSessionObserver>();
  EXPECT_FALSE(QNSessionManager::initWithVoDURL(url("https://csm-e.example/vod/v1.vmap"),
                                                QNSessionProperties{}, observer));
  runQueued();
  EXPECT_THAT(observer->lines, ElementsAre("failed 5000 queue is gone"));
}

TEST_F(QNSessionManagerTest, RequestTimeoutIsThePropertiesTimeoutInWholeSeconds) {
  auto observer = std::make_shared<RecordingSessionObserver>();
  QNSessionProperties properties;
  properties.setTimeout(7.9);
  properties.setVastUrlIgnorePatterns(std::vector<std::string>{"ignored\\.example"});
  const auto manager =
      QNSessionManager::initWithLiveURL(url("https://cdn.example/a.m3u8"), properties, observer);
  EXPECT_EQ(manager->requestTimeout(), 7);
  EXPECT_EQ(manager->vastUrlIgnoreList(), std::vector<std::string>{"ignored\\.example"});
}

// Who owns whom: the observer owns its manager; a manager holds its observer weakly.
TEST_F(QNSessionManagerTest, AManagerWhoseObserverDropsItIsDestroyedAndHearsNothingMore) {
  auto observer = std::make_shared<PlayerObserver>();
  observer->self = observer;
  QNSessionManager::createForLive(url("https://cdn.example/live/ch1.m3u8"), QNSessionProperties{},
                                  observer);
  runQueued();
  ASSERT_TRUE(observer->manager);
  std::weak_ptr<QNSessionManager> manager = observer->manager;
  std::weak_ptr<QUSession> session = observer->manager->session();
  observer->manager.reset();
  observer->stream.reset();
  EXPECT_TRUE(manager.expired());
  EXPECT_TRUE(session.expired());
  // Its clean-up removed its registrations: the player's notifications reach nobody.
  platform::NotificationCenter::defaultCenter().post(
      QuPlaybackErrorNotification, static_cast<const QNVideoPlayer*>(observer.get()));
  platform::NotificationCenter::defaultCenter().post(kQuContentStartNotification, nullptr,
                                                     {{kQuPlayheadPosition, 1.0}});
  runQueued();
  EXPECT_EQ(observer->lines.size(), 1u);
}

TEST_F(QNSessionManagerTest, AnObserverGoneBeforeTheReportIsNotCalledAndTheManagerIsReleased) {
  auto observer = std::make_shared<RecordingSessionObserver>();
  std::weak_ptr<QNSessionManager> manager = QNSessionManager::initWithLiveURL(
      url("https://cdn.example/a.m3u8"), QNSessionProperties{}, observer);
  EXPECT_FALSE(manager.expired()) << "the queued report holds it";
  std::weak_ptr<RecordingSessionObserver> gone = observer;
  observer.reset();
  EXPECT_TRUE(gone.expired()) << "the manager does not keep its observer alive";
  runQueued();
  EXPECT_TRUE(manager.expired());
}

// An observer that owns its manager, is its video player and subscribes to its analytic events
// makes no cycle: dropping the observer destroys all of it (the leak check of the sanitizer
// build sees anything left).
TEST_F(QNSessionManagerTest, DroppingAnObserverThatOwnsItsManagerDestroysEverything) {
  auto observer = std::make_shared<PlayerObserver>();
  observer->self = observer;
  QNSessionManager::createForLive(url("https://cdn.example/live/ch1.m3u8"), QNSessionProperties{},
                                  observer);
  runQueued();
  ASSERT_TRUE(observer->manager);
  // Playback has begun: the analytic events reach the observer through its subscription.
  platform::NotificationCenter::defaultCenter().post(kQuContentStartNotification, nullptr,
                                                     {{kQuPlayheadPosition, 3.0}});
  EXPECT_EQ(observer->lines.back(), "contentDidStart 3.000000");
  std::weak_ptr<QNSessionManager> manager = observer->manager;
  std::weak_ptr<QUSession> session = observer->manager->session();
  std::weak_ptr<PlayerObserver> gone = observer;
  observer.reset();
  EXPECT_TRUE(gone.expired());
  EXPECT_TRUE(manager.expired());
  EXPECT_TRUE(session.expired());
  EXPECT_EQ(loop().scheduledTimerCount(), 0u);
}

}  // namespace
}  // namespace quorin
