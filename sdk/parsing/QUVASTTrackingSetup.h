// The tracking set-up of a read VAST document: turns the adverts the reader built into a
// timeline the sessions fire against the playhead. Non-linear creatives without a resource are
// dropped; every progress report of a creative goes onto a marker at its fire time, the
// advert's impressions onto one marker at its start. The reports' URL macros stay as written:
// every macro is filled when the beacon fires (QUBeaconContext), so that the cache buster is
// drawn anew for each firing and a beacon sent again is the same request.
//
// Thread-safety: stateless; every operation changes only the advert or creative it is given,
// which must not be shared yet (it runs on the parsing thread, inside the parse).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sdk/model/QUAdvert.h"
#include "sdk/model/QUCreative.h"

namespace quorin {

class QUVASTTrackingSetup {
 public:
  QUVASTTrackingSetup() = delete;

  // Drops the non-linear creatives that have no resource URL, keeping the others in order.
  static void removeInvalidNonLinear(QUAdvert& advert);
  // The creatives' progress reports onto markers at their cue points, and the impression
  // reports onto one marker at the advert's start (the advert's only tracking marker).
  // `sources` says whether every report source is known to be well formed, as after the
  // reader; otherwise each is checked.
  enum class Sources { Unchecked, WellFormed };
  static void setWayPointReportsforAdvert(QUAdvert& advert, Sources sources = Sources::Unchecked);
  // The progress reports held by the creative's first marker onto one marker per distinct
  // fire time, in the order the times first occur.
  static void setWayPointReportTimesForCreative(QUCreative& creative, QUAdvert& advert,
                                                Sources sources = Sources::Unchecked);
  // The URL as written, macros included; absent when it is not a well-formed URL.
  static std::optional<std::string> replaceUrlMacros(std::string_view url, const QUAdvert& advert);
  // The media file URL text under the numerically highest bitrate; absent without media files.
  static std::optional<std::string> highestBitrateMediaFileInAdvert(const QUAdvert& advert);
};

}  // namespace quorin
