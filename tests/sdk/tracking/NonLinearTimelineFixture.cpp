/*
 * Assembles ad timelines for tests from the real model classes. A break turns each plan into an
 * advert, and each advert gets its reports from one helper, so all beacon URLs share a format and
 * a test can tell them apart by path. The breaks keep shared pointers to their adverts, which
 * advertNamed() hands back for direct inspection.
 */
#include "tests/sdk/tracking/NonLinearTimelineFixture.h"

#include "sdk/model/QUCreative.h"
#include "sdk/model/QUReport.h"

namespace quorin::testing {
namespace {

// Nothing is escaped: the advert id and event name go into the URL as they are, so they must be
// valid path text.
std::shared_ptr<QUReport> report(const std::string& beaconBase, const std::string& advertId,
                                 const std::string& event, QNETrackingEvent type) {
  auto r = std::make_shared<QUReport>();
  r->setType(type);
  r->setSource(beaconBase + "/" + advertId + "/" + event + "?ph=[CONTENTPLAYHEAD]");
  return r;
}

}  // namespace

std::shared_ptr<QUAdvert> makeNonLinearAdvert(const std::string& beaconBase,
                                              const NonLinearAdvertPlan& plan) {
  auto advert = std::make_shared<QUAdvert>();
  advert->setIdentifier(plan.id);
  // The times must be set before the progress loop below, where each report works out its cue
  // point from this advert.
  advert->setStart(plan.start);
  advert->setEnd(plan.end);

  auto impressions = std::make_shared<QUTimelineMarker>(plan.start);
  // Counts from 1, so report "impression2" belongs with id "imp2". A plan with zero impressions
  // still gets the marker, but an empty one.
  for (int i = 1; i <= plan.impressions; ++i) {
    impressions->addTrackingEvent(
        report(beaconBase, plan.id, "impression" + std::to_string(i), QNEImpressionEvent));
    advert->impressionIds().push_back("imp" + std::to_string(i));
  }
  advert->setTrackingMarkers({impressions});

  auto creative = std::make_shared<QUCreative>();
  const std::pair<const char*, QNETrackingEvent> progress[] = {
      {"start", QNEStartEvent},       {"firstQuartile", QNEFirstQuartileEvent},
      {"midpoint", QNEMidpointEvent}, {"thirdQuartile", QNEThirdQuartileEvent},
      {"complete", QNECompleteEvent},
  };
  for (const auto& [event, type] : progress) {
    auto r = report(beaconBase, plan.id, event, type);
    // The report computes its own cue point, so the fixture holds no quartile arithmetic that
    // could drift from the model's.
    creative->addTimeBasedTrackingEvent(r, r->cuePointFromAdvert(*advert));
  }
  advert->setLinearCreative(creative);
  return advert;
}

std::shared_ptr<QUAdBreak> makeNonLinearBreak(const std::string& beaconBase, const std::string& id,
                                              double start, double end,
                                              const std::vector<NonLinearAdvertPlan>& adverts) {
  auto adBreak = std::make_shared<QUAdBreak>();
  adBreak->setIdentifier(id);
  adBreak->setStart(start);
  adBreak->setEnd(end);
  // Plans are taken in the order given; nothing sorts them or checks that they lie within the
  // break.
  for (const auto& plan : adverts)
    adBreak->advertArray().push_back(makeNonLinearAdvert(beaconBase, plan));
  return adBreak;
}

std::shared_ptr<QUAdvert> advertNamed(const QUAdBreak& adBreak, const std::string& id) {
  for (const auto& advert : adBreak.advertArray()) {
    // Null entries are skipped, and with duplicate ids the first advert wins.
    if (advert && advert->identifier() == id) return advert;
  }
  return nullptr;
}

}  // namespace quorin::testing
