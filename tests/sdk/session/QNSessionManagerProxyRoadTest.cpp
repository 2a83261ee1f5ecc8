// The session manager's proxy road: a live stream whose properties ask for the proxy is
// handed back as a session adapter, and the manager is made once the player's playlist
// request through the proxy has brought the analytics URL. Against the embedded service.
#include "sdk/session/QNSessionManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/HttpSession.h"
#include "sdk/network/QUSessionAdapter.h"
#include "sdk/tracking/QULiveSession.h"
#include "tests/platform/HttpTestSupport.h"
#include "tests/sdk/session/RecordingSessionObserver.h"
#include "tests/sdk/session/ServiceFixture.h"
#include "tests/support/ManualClockTest.h"

namespace quorin {
namespace {

using platform::Url;
using service::ServiceRoute;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RecordingSessionObserver;
using testing::ServiceFixture;

class QNSessionManagerProxyRoadTest : public testing::ManualClockTest {
 protected:
  static QNSessionProperties proxied() {
    auto p = ServiceFixture::properties();
    p.setUseProxy(true);
    p.setAnalyticsUserAgent("agent/2");
    return p;
  }
  bool waitForReports(std::size_t count) {
    return loop().runUntil([&] { return observer->lines.size() >= count; }, testing::kWaitSeconds);
  }

  ServiceFixture service{"live-two-breaks"};
  std::shared_ptr<RecordingSessionObserver> observer = std::make_shared<RecordingSessionObserver>();
  platform::HttpSession player;
};

TEST_F(QNSessionManagerProxyRoadTest, LiveWithProxyAnswersAnAdapterAndReportsNothingItself) {
  const auto adapter = QNSessionManager::createForLive(service.source(), proxied(), observer);
  ASSERT_TRUE(adapter);
  ASSERT_TRUE(std::dynamic_pointer_cast<QUSessionAdapter>(adapter));
  const auto playerURL = adapter->playerURL();
  ASSERT_TRUE(playerURL);
  EXPECT_EQ(QuInitProxy::originalURLForProxiedURL(*playerURL)->absoluteString(),
            service->sourceUrl());
  loop().advance(0);
  EXPECT_THAT(observer->lines, IsEmpty());
  EXPECT_TRUE(service->requests().empty()) << "the SDK makes no request of its own";
}

TEST_F(QNSessionManagerProxyRoadTest, RedirectWinsOverTheProxy) {
  auto properties = proxied();
  properties.setIsRedirectURL(true);
  EXPECT_FALSE(QNSessionManager::createForLive(ServiceFixture::url(service->redirectUrl()),
                                               properties, observer));
}

// The player's request through the proxy makes the one manager of the session that the
// service opened for that playlist, with the node taken from the analytics URL, port and all.
TEST_F(QNSessionManagerProxyRoadTest, PlaylistThroughTheProxyMakesTheManagerOfThatSession) {
  const auto adapter = QNSessionManager::createForLive(service.source(), proxied(), observer);
  const auto fetched = platform::testing::fetch(player, adapter->playerURL()->absoluteString());
  ASSERT_FALSE(fetched.error) << fetched;
  EXPECT_NE(fetched.body->find(service->mediaPlaylistUrl()), std::string::npos) << *fetched.body;
  ASSERT_TRUE(waitForReports(1));
  ASSERT_EQ(service->sessions().size(), 1u);
  const std::string id = service->sessions()[0];
  EXPECT_THAT(observer->lines, ElementsAre("initialised 1 failover=0 " + service->nodeUrl(id)));
  const auto live = std::dynamic_pointer_cast<QULiveSession>(observer->manager->session());
  ASSERT_TRUE(live);
  EXPECT_EQ(live->hostnode(), service->hostPort());
  EXPECT_EQ(live->sessionId(), id);
  EXPECT_EQ(live->userAgent(), "agent/2");
  EXPECT_EQ(live->pollingUrl()->absoluteString(), service->analyticsUrl(id));
  EXPECT_FALSE(adapter->playerURL());
  loop().advance(0);
  EXPECT_EQ(observer->lines.size(), 1u);
  EXPECT_TRUE(service->requests(ServiceRoute::SessionInit).empty());
}

TEST_F(QNSessionManagerProxyRoadTest, AnalyticsUrlWithAPortKeepsItInTheNode) {
  QNSessionManager::createForLiveWithAdapter(
      ServiceFixture::url("http://node.example:8080/csm/analytics;jsessionid=S7"),
      ServiceFixture::url("http://node.example:8080/live/ch1.m3u8"), QNSessionProperties{},
      observer);
  ASSERT_TRUE(waitForReports(1));
  const auto live = std::dynamic_pointer_cast<QULiveSession>(observer->manager->session());
  ASSERT_TRUE(live);
  EXPECT_EQ(live->hostnode(), "node.example:8080");
  EXPECT_EQ(live->pollingUrl()->absoluteString(),
            "http://node.example:8080/csm/analytics;jsessionid=S7");
}

// A redirect captured for a live stream with the proxy asked for cannot hand an adapter to
// anyone: the live stream takes the plain live road and is loaded from the service.
TEST_F(QNSessionManagerProxyRoadTest, CapturedLiveRedirectWithProxyTakesThePlainLiveRoad) {
  auto properties = proxied();
  properties.setIsRedirectURL(true);
  EXPECT_FALSE(QNSessionManager::createForLive(ServiceFixture::url(service->redirectUrl()),
                                               properties, observer));
  ASSERT_TRUE(waitForReports(1));
  ASSERT_EQ(service->sessions().size(), 1u);
  EXPECT_THAT(observer->lines,
              ElementsAre("initialised 1 failover=0 " + service->nodeUrl(service->sessions()[0])));
  EXPECT_EQ(service->requests(ServiceRoute::SessionInit).size(), 1u);
  EXPECT_EQ(observer->manager->sessionLoadProperties().useProxy(), true);
}

}  // namespace
}  // namespace quorin
