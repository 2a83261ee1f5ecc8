// Arbitrary bytes as the VAST text of an ad break, read by the VAST reader for an on-demand
// session and for a session of another kind (the input picks which). Error beacons are
// collected instead of sent. The checks trap when a promise of the reader is broken.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/Url.h"
#include "sdk/model/QUAdBreak.h"
#include "sdk/parsing/QUVASTParser.h"
#include "sdk/tracking/QULiveSession.h"
#include "sdk/tracking/QUNonLinearSession.h"
#include "sdk/tracking/QUSession.h"

namespace {

using namespace quorin;

// Every report the reader keeps has a well-formed URL. Progress and impression reports have
// their macros filled afterwards; a fill that left no well-formed URL leaves them without one.
void checkReport(const std::shared_ptr<QUReport>& report, bool macrosFilled = false) {
  if (!report) __builtin_trap();
  if (!report->source()) {
    if (!macrosFilled) __builtin_trap();
    return;
  }
  if (!platform::Url::parse(*report->source())) __builtin_trap();
}

void checkCreative(const QUCreative& creative) {
  for (const auto& marker : creative.timeBasedTrackingEvents()) {
    if (!marker) __builtin_trap();
    for (const auto& report : marker->trackingEvents()) {
      checkReport(report, true);
      // The quartiles and "progress" with an offset: what fires on the advert's own time.
      if (!report->firesOnAdvertTime()) __builtin_trap();
    }
  }
  for (const auto& report : creative.trackingEvents()) {
    checkReport(report);
    if (report->firesOnAdvertTime()) __builtin_trap();
  }
  std::set<std::int64_t> icons;
  for (const auto& icon : creative.industryIcons()) {
    if (!icons.insert(icon->identifier()).second) __builtin_trap();  // icon identifiers are unique
    for (const auto& report : icon->clickTrackingUrls()) checkReport(report);
    for (const auto& report : icon->viewTrackingUrls()) checkReport(report);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string document(reinterpret_cast<const char*>(data), size);
  const bool onDemand = size > 0 && (data[0] & 1) != 0;
  std::shared_ptr<QUSession> session =
      onDemand ? std::shared_ptr<QUSession>(std::make_shared<QUNonLinearSession>())
               : std::shared_ptr<QUSession>(QULiveSession::create());

  QUVASTParser parser(session);
  std::size_t beacons = 0;
  parser.setErrorBeaconSender(
      [&](const std::shared_ptr<QUReport>& report, const QUBeaconContext& context) {
        const auto playhead = context.contentPlayheadText();
        ++beacons;
        if (!report || !report->source()) __builtin_trap();
        if (onDemand == playhead.has_value()) __builtin_trap();
      });
  parser.setIgnoreList(std::vector<std::string>{"/noreport/", "("});

  QUAdBreak adBreak;
  adBreak.setStart(600);
  adBreak.setRawVAST(document);
  const bool ok = parser.parseDataInBreak(adBreak);
  if (ok == parser.parserError().has_value()) __builtin_trap();
  if (!ok) {
    if (!adBreak.advertArray().empty())
      __builtin_trap();  // a failed read leaves the break as it was
    return 0;
  }
  if (adBreak.advertArray().size() != parser.adverts().size()) __builtin_trap();
  for (const auto& advert : adBreak.advertArray()) {
    if (!advert) __builtin_trap();
    // One impression marker, paired index by index with the impression ids.
    if (advert->trackingMarkers().size() != 1) __builtin_trap();
    const auto& marker = *advert->trackingMarkers()[0];
    if (marker.trackingEvents().size() != advert->impressionIds().size()) __builtin_trap();
    if (!advert->trackingEvents().empty()) __builtin_trap();
    for (const auto& report : marker.trackingEvents()) checkReport(report, true);
    if (advert->linearCreative()) checkCreative(*advert->linearCreative());
    for (const auto& creative : advert->nonlinearCreatives()) {
      if (!creative || !creative->source() || creative->source()->empty()) __builtin_trap();
      checkCreative(*creative);
    }
    (void)advert->impressions();
  }
  // The same parser reads a second break; nothing of the first document stays open.
  QUAdBreak second;
  second.setRawVAST(std::string(
      "<VAST><Ad id=\"x\"><InLine><Impression>http://i/</Impression></InLine></Ad></VAST>"));
  if (!parser.parseDataInBreak(second) || second.advertArray().size() != 1) __builtin_trap();
  (void)beacons;
  return 0;
}
