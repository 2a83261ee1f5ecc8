// The initialisation proxy with the host player stand-in and the embedded service, on the
// simulated clock: the host plays the session adapter's proxied URL, its platform player
// fetches the master playlist through the platform HTTP client, the interceptor answers it
// with the adapted copy, and the player goes on to the service's variant directly.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hostplayer/KivoPlayer.h"
#include "sdk/network/QUSessionAdapter.h"
#include "tests/support/ManualClockTest.h"
#include "tools/service/AdInsertionService.h"

namespace quorin {
namespace {

using kivo::KivoPlayer;
using platform::Url;
using service::AdInsertionService;
using service::Fault;
using service::Scenario;
using service::ServiceRoute;

class ProxyRoadTest : public testing::ManualClockTest {
 protected:
  void SetUp() override {
    ManualClockTest::SetUp();
    std::string error;
    auto scenario =
        Scenario::load(std::string(QUORIN_SERVICE_SCENARIOS_DIR) + "/live-two-breaks", error);
    ASSERT_TRUE(scenario) << error;
    AdInsertionService::Options options;
    options.clock = [] { return platform::MainLoop::shared().now(); };
    service = std::make_unique<AdInsertionService>(std::move(*scenario), options);
    ASSERT_TRUE(service->start(error)) << error;
    host = KivoPlayer::create();
  }
  void TearDown() override {
    host.reset();
    adapter.reset();
    ManualClockTest::TearDown();
    service->stop();
  }

  void makeAdapter() {
    adapter = QUSessionAdapter::initWithMasterPlaylistURL(
        *Url::parse(service->sourceUrl()), QNSessionProperties{}, {},
        [this](const Url& analytics, const Url& source, const QNSessionProperties&,
               const std::weak_ptr<QNSessionManagerObserver>&) {
          started.push_back(analytics.absoluteString() + " for " + source.absoluteString());
        });
  }

  std::unique_ptr<AdInsertionService> service;
  std::shared_ptr<KivoPlayer> host;
  std::shared_ptr<QUSessionAdapter> adapter;
  std::vector<std::string> started;
};

TEST_F(ProxyRoadTest, HostPlaysTheServiceStreamThroughTheProxiedUrl) {
  makeAdapter();
  const Url proxied = *adapter->playerURL();
  host->playUrl(proxied.absoluteString());
  ASSERT_TRUE(loop().runSimulatedUntil([&] { return host->currentPosition() >= 20.0; }, 300));

  // One real master playlist request; the variant came absolute from the adapted copy.
  EXPECT_EQ(service->requests(ServiceRoute::Master).size(), 1u);
  EXPECT_EQ(host->streamInfo()->url, proxied.absoluteString());
  EXPECT_EQ(host->streamInfo()->variantUrl, service->mediaPlaylistUrl());
  EXPECT_FALSE(service->requests(ServiceRoute::Segment).empty());
  // The session the playlist opened is the one whose analytics URL was captured, once.
  ASSERT_EQ(service->sessions().size(), 1u);
  EXPECT_EQ(started, std::vector<std::string>{service->analyticsUrl(service->sessions()[0]) +
                                              " for " + service->sourceUrl()});
  EXPECT_FALSE(adapter->playerURL());
  EXPECT_FALSE(QuInitProxy::shouldInterceptRequestForURL(proxied));
}

TEST_F(ProxyRoadTest, FailedPlaylistRequestFailsThePlayerAndKeepsTheProxy) {
  service->setFault(ServiceRoute::Master, Fault::withDroppedConnection());
  makeAdapter();
  host->playUrl(adapter->playerURL()->absoluteString());
  ASSERT_TRUE(
      loop().runSimulatedUntil([&] { return host->platformPlayer()->error().has_value(); }, 300));
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(adapter->playerURL());
}

}  // namespace
}  // namespace quorin
