/*
 * Pins how a QUTimelineMarker compares by start, keeps its active flag and stores its reports in
 * order, and what a new QUTimelineElement holds before its end and title are set.
 */
#include "sdk/model/QUTimelineMarker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sdk/model/QUTimelineElement.h"

namespace quorin {
namespace {

std::shared_ptr<QUReport> report(QNETrackingEvent type) {
  auto r = std::make_shared<QUReport>();
  r->setType(type);
  return r;
}

TEST(QUTimelineMarker, NewMarkerIsActiveAtZeroWithoutReports) {
  QUTimelineMarker marker;
  EXPECT_TRUE(marker.isActive());
  EXPECT_EQ(marker.start(), 0.0);
  EXPECT_EQ(marker.countOfTrackingEvents(), 0u);
  EXPECT_FALSE(marker.identifier());
  EXPECT_FALSE(marker.desc());
  EXPECT_FALSE(marker.uiProperties());

  QUTimelineMarker timed(12.5);
  EXPECT_TRUE(timed.isActive());
  EXPECT_EQ(timed.start(), 12.5);
  EXPECT_EQ(timed.countOfTrackingEvents(), 0u);
}

TEST(QUTimelineMarker, Compare) {
  // Ordered comparisons with NaN are false, so a NaN start compares as 0 with anything, itself
  // included. Both 5 and 7 would then equal NaN while 5 is still less than 7, so compare gives no
  // consistent sort order once a start is NaN.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double a, b;
    int expected;
  } cases[] = {{5, 7, -1},  {7, 5, 1},     {5, 5, 0},  {nan, 5, 0},
               {5, nan, 0}, {nan, nan, 0}, {-1, 0, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(QUTimelineMarker(c.a).compare(QUTimelineMarker(c.b)), c.expected)
        << c.a << " vs " << c.b;
  }
}

TEST(QUTimelineMarker, TrackingEventsAppendAndIndex) {
  QUTimelineMarker marker;
  auto first = report(QNEStartEvent);
  auto second = report(QNEStartEvent);  // no check: the same type twice is kept
  marker.addTrackingEvent(first);
  marker.addTrackingEvent(second);
  ASSERT_EQ(marker.countOfTrackingEvents(), 2u);
  // Pointers are compared here, so the marker must hand back the very reports that were added, in
  // the order of adding.
  EXPECT_EQ(marker.trackingEventAtIndex(0), first);
  EXPECT_EQ(marker.trackingEventAtIndex(1), second);
  // An index equal to the count answers null instead of failing.
  EXPECT_FALSE(marker.trackingEventAtIndex(2));
}

TEST(QUTimelineMarker, SetTrackingEventsStoresACopy) {
  QUTimelineMarker marker;
  std::vector<std::shared_ptr<QUReport>> list = {report(QNEStartEvent), report(QNECompleteEvent)};
  marker.setTrackingEvents(list);
  // Only the caller's list grows here; the marker keeps the two reports it was given.
  list.push_back(report(QNEMidpointEvent));
  EXPECT_EQ(marker.countOfTrackingEvents(), 2u);

  // Storing the list the marker already holds keeps it intact.
  marker.setTrackingEvents(marker.trackingEvents());
  ASSERT_EQ(marker.countOfTrackingEvents(), 2u);
  EXPECT_EQ(marker.trackingEventAtIndex(1)->type(), QNECompleteEvent);
}

TEST(QUTimelineMarker, ActiveFlag) {
  QUTimelineMarker marker;
  marker.setIsActive(false);
  EXPECT_FALSE(marker.isActive());
  marker.setIsActive(true);
  EXPECT_TRUE(marker.isActive());
}

TEST(QUTimelineElement, NewElementEndsAtZeroWithoutTitle) {
  QUTimelineElement element(3.0);
  EXPECT_EQ(element.start(), 3.0);
  // The end is 0 even though the start is 3, so a length taken before setEnd would be negative.
  EXPECT_EQ(element.end(), 0.0);
  EXPECT_FALSE(element.title());
  element.setEnd(9.0);
  element.setTitle(std::string("t"));
  EXPECT_EQ(element.end(), 9.0);
  EXPECT_EQ(element.title(), "t");
}

}  // namespace
}  // namespace quorin
