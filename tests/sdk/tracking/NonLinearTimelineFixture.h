// Small on-demand timelines for the non-linear session tests: breaks of adverts whose linear
// creatives carry start, quartile and complete markers placed as the VAST reader places them,
// with every report pointing at "<beaconBase>/<advert id>/<event>?ph=[CONTENTPLAYHEAD]".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sdk/model/QUAdBreak.h"
#include "sdk/model/QUAdvert.h"

namespace quorin::testing {

struct NonLinearAdvertPlan {
  std::string id;
  double start;
  double end;
  int impressions = 1;  // reports on the advert's impression marker
};

// An advert with impression reports "impression1".."impressionN" and a linear creative
// with "start", "firstQuartile", "midpoint", "thirdQuartile" and "complete" reports.
std::shared_ptr<QUAdvert> makeNonLinearAdvert(const std::string& beaconBase,
                                              const NonLinearAdvertPlan& plan);

// A break called `id` spanning [start, end) with the given adverts in play order.
std::shared_ptr<QUAdBreak> makeNonLinearBreak(const std::string& beaconBase, const std::string& id,
                                              double start, double end,
                                              const std::vector<NonLinearAdvertPlan>& adverts);

// The advert of `adBreak` called `id`; null when none.
std::shared_ptr<QUAdvert> advertNamed(const QUAdBreak& adBreak, const std::string& id);

}  // namespace quorin::testing
