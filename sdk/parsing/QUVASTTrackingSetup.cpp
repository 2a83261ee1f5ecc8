#include "sdk/parsing/QUVASTTrackingSetup.h"

#include <utility>

#include "sdk/model/QUReport.h"
#include "sdk/model/QUTimelineMarker.h"
#include "sdk/parsing/QUParsingUtils.h"

namespace quorin {
namespace {

// A report's source URL text; empty when it has none.
std::string_view sourceText(const QUReport& report) {
  return report.source() ? std::string_view(*report.source()) : std::string_view();
}

// A report's source as the set-up keeps it: a source the reader found well formed stays as it
// stands (not copied: an empty one is dropped), any other one is checked.
void checkSource(QUReport& report, const QUAdvert& advert, QUVASTTrackingSetup::Sources sources) {
  if (sources == QUVASTTrackingSetup::Sources::WellFormed) {
    if (report.source() && report.source()->empty()) report.setSource(std::nullopt);
    return;
  }
  report.setSource(QUVASTTrackingSetup::replaceUrlMacros(sourceText(report), advert));
}

}  // namespace

void QUVASTTrackingSetup::removeInvalidNonLinear(QUAdvert& advert) {
  std::erase_if(advert.nonlinearCreatives(), [](const std::shared_ptr<QUCreative>& creative) {
    return !creative || !creative->source() || creative->source()->empty();
  });
}

void QUVASTTrackingSetup::setWayPointReportsforAdvert(QUAdvert& advert, Sources sources) {
  if (const auto& linear = advert.linearCreative();
      linear && !linear->timeBasedTrackingEvents().empty()) {
    setWayPointReportTimesForCreative(*linear, advert, sources);
  }
  for (const auto& creative : advert.nonlinearCreatives()) {
    if (creative && !creative->timeBasedTrackingEvents().empty())
      setWayPointReportTimesForCreative(*creative, advert, sources);
  }
  const auto impressions = std::exchange(advert.trackingEvents(), {});
  auto marker = std::make_shared<QUTimelineMarker>(advert.start());
  for (const auto& report : impressions) {
    checkSource(*report, advert, sources);
    marker->addTrackingEvent(report);
  }
  advert.trackingMarkers().push_back(std::move(marker));
}

void QUVASTTrackingSetup::setWayPointReportTimesForCreative(QUCreative& creative, QUAdvert& advert,
                                                            Sources sources) {
  auto& markers = creative.timeBasedTrackingEvents();
  if (markers.empty()) return;
  const auto holder = markers.front();
  markers.pop_back();
  if (!holder) return;
  for (const auto& report : holder->trackingEvents()) {
    if (!report) continue;
    checkSource(*report, advert, sources);
    const double time = report->cuePointFromAdvert(advert);
    auto marker = creative.activeCuePointAt(time);
    if (!marker) {
      marker = std::make_shared<QUTimelineMarker>(time);
      markers.push_back(marker);
    }
    marker->addTrackingEvent(report);
  }
}

std::optional<std::string> QUVASTTrackingSetup::replaceUrlMacros(std::string_view url,
                                                                 const QUAdvert&) {
  return QUParsingUtils::urlOfText(std::string(url));
}

std::optional<std::string> QUVASTTrackingSetup::highestBitrateMediaFileInAdvert(
    const QUAdvert& advert) {
  const auto& files = advert.mediaFiles();
  if (files.empty()) return std::nullopt;
  return files.rbegin()->second;
}

}  // namespace quorin
