/*
 * Drives QUSession::fireActiveLiveReports with a growing distance into a live advert and checks
 * which time markers fire. A due marker posts one notification for each of its reports, sends
 * their beacons and turns inactive, which stops a second firing. Notifications are recorded in
 * posting order in heard_, while beacons are read back from a loopback server and compared sorted.
 * Two tests pass the markers directly; the last lets the session take them from the advert's
 * creatives.
 */
#include <gtest/gtest.h>

#include "platform/NotificationCenter.h"
#include "sdk/analytics/QUAnalyticNotifications.h"
#include "sdk/network/QUReportsManager.h"
#include "sdk/tracking/QUSession.h"
#include "tests/support/ManualClockTest.h"
#include "tools/loopback/LoopbackServer.h"

namespace quorin {
namespace {

using tools::LoopbackResponse;

class FireActiveLiveReportsTest : public quorin::testing::ManualClockTest {
 protected:
  void SetUp() override {
    ManualClockTest::SetUp();
    // One path serves all the reports, and the query added by marker() tells them apart.
    server_.route("/t", LoopbackResponse::text("", 204));
    auto& center = platform::NotificationCenter::defaultCenter();
    for (const char* name :
         {kQuAdvertTrackingEventNotification, kQuNonLinearTrackingEventNotification}) {
      // The null sender accepts posts from any object, and `this` is the key by which TearDown
      // removes both registrations. The callback dereferences the event value unchecked, so both
      // notifications must carry kQuTrackingEvent.
      center.addObserver(this, name, nullptr, [this](const platform::Notification& n) {
        heard_.push_back({n.name(), *n.value<std::int64_t>(kQuTrackingEvent)});
      });
    }
    session_.setUserAgent("UA");
    // A current advert is a precondition for firing from creatives; the end of the last test shows
    // what happens without one.
    session_.setCurrentAdvert(advert_);
  }
  void TearDown() override {
    // The callbacks capture the fixture, so they must be gone before it is destroyed.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    ManualClockTest::TearDown();
  }

  // Makes a marker due at `start` seconds with one report per pair; the pair's text becomes the r=
  // value of the beacon's target.
  std::shared_ptr<QUTimelineMarker> marker(
      double start, std::vector<std::pair<QNETrackingEvent, std::string>> reports) {
    auto m = std::make_shared<QUTimelineMarker>(start);
    for (const auto& [type, name] : reports) {
      auto r = std::make_shared<QUReport>();
      r->setType(type);
      r->setSource(server_.url("/t?r=" + name));
      m->addTrackingEvent(r);
    }
    return m;
  }
  std::vector<std::string> beaconsAfter(std::size_t count) {
    // The count is the total since the fixture was made, not an increment, and the wait gives up
    // after 10 seconds.
    EXPECT_TRUE(server_.waitForRequests(count, 10));
    std::vector<std::string> targets;
    for (const auto& request : server_.requestsTo("/t")) {
      targets.push_back(request.target);
      EXPECT_EQ(request.header("User-Agent"), "UA");
    }
    // Beacons may arrive in a different order from the one in which they were fired, so tests list
    // their expected targets alphabetically.
    std::sort(targets.begin(), targets.end());
    return targets;
  }

  tools::LoopbackServer server_;
  QUSession session_;
  std::shared_ptr<QUAdvert> advert_ = std::make_shared<QUAdvert>();
  std::vector<std::pair<std::string, std::int64_t>> heard_;
};

TEST_F(FireActiveLiveReportsTest, DueMarkersFireOnceInOrder) {
  // At distance 5 the markers at 0 and 5 are due and the one at 10 is not.
  const QUCreative::Markers markers{marker(0, {{QNEStartEvent, "start"}}),
                                    marker(5, {{QNEFirstQuartileEvent, "q1"}}),
                                    marker(10, {{QNEMidpointEvent, "mid"}})};
  session_.fireActiveLiveReports(markers, 5.0, advert_);
  EXPECT_EQ(heard_, (std::vector<std::pair<std::string, std::int64_t>>{
                        {kQuAdvertTrackingEventNotification, QNEStartEvent},
                        {kQuAdvertTrackingEventNotification, QNEFirstQuartileEvent}}))
      << "a marker exactly at the distance fires";
  EXPECT_FALSE(markers[0]->isActive());
  EXPECT_FALSE(markers[1]->isActive());
  EXPECT_TRUE(markers[2]->isActive());

  // Repeating the same distance finds both due markers already inactive, so the count of heard
  // events stays at 2.
  session_.fireActiveLiveReports(markers, 5.0, advert_);
  EXPECT_EQ(heard_.size(), 2u) << "fired markers never fire again";
  EXPECT_EQ(beaconsAfter(2), (std::vector<std::string>{"/t?r=q1", "/t?r=start"}));
}

TEST_F(FireActiveLiveReportsTest, TwoReportsOnOneMarkerPublishTwiceAndSendBoth) {
  const QUCreative::Markers markers{
      marker(0, {{QNEImpressionEvent, "a"}, {QNECreativeViewEvent, "b"}})};
  // Both reports fire from a single marker at distance 0, in the order they were added: a marker
  // is spent as a whole, not after its first report.
  session_.fireActiveLiveReports(markers, 0.0, advert_);
  EXPECT_EQ(heard_, (std::vector<std::pair<std::string, std::int64_t>>{
                        {kQuAdvertTrackingEventNotification, QNEImpressionEvent},
                        {kQuAdvertTrackingEventNotification, QNECreativeViewEvent}}));
  EXPECT_EQ(beaconsAfter(2), (std::vector<std::string>{"/t?r=a", "/t?r=b"}));
}

TEST_F(FireActiveLiveReportsTest, CurrentAdvertCreativesAndInactiveNonLinears) {
  auto linear = std::make_shared<QUCreative>();
  linear->setTimeBasedTrackingEvents({marker(0, {{QNEStartEvent, "linear"}})});
  auto shown = std::make_shared<QUCreative>();
  shown->setTimeBasedTrackingEvents({marker(0, {{QNECreativeViewEvent, "shown"}})});
  auto hidden = std::make_shared<QUCreative>();
  hidden->setTimeBasedTrackingEvents({marker(0, {{QNECreativeViewEvent, "hidden"}})});
  // Its marker is due at 0 just like the shown creative's, so the inactive flag alone must hold it
  // back.
  hidden->setInactive(true);
  advert_->setLinearCreative(linear);
  advert_->nonlinearCreatives() = {shown, hidden};

  // The linear creative's events go out under the advert notification and the non-linear one's
  // under its own, with the linear creative handled first.
  session_.fireActiveLiveReports(1.0, advert_);
  EXPECT_EQ(heard_, (std::vector<std::pair<std::string, std::int64_t>>{
                        {kQuAdvertTrackingEventNotification, QNEStartEvent},
                        {kQuNonLinearTrackingEventNotification, QNECreativeViewEvent}}));
  EXPECT_TRUE(hidden->timeBasedTrackingEvents()[0]->isActive())
      << "an inactive creative's markers stay";
  EXPECT_EQ(beaconsAfter(2), (std::vector<std::string>{"/t?r=linear", "/t?r=shown"}));

  QUSession idle;
  const auto markers = linear->timeBasedTrackingEvents();
  // The marker fired above, so it is made active again; otherwise the check below would pass or
  // fail for the wrong reason. Handing over the advert as an argument does not make it current in
  // the idle session.
  markers[0]->setIsActive(true);
  idle.fireActiveLiveReports(10.0, advert_);
  EXPECT_TRUE(markers[0]->isActive()) << "nothing fires without a current advert";
}

}  // namespace
}  // namespace quorin
