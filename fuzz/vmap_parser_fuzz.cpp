// Arbitrary bytes as a VMAP response body, read by the VMAP reader into an on-demand session,
// then every break's VAST read by the VAST reader as the on-demand load does (error beacons
// collected, not sent). The checks trap when a promise of the readers is broken.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/model/QUAdBreak.h"
#include "sdk/parsing/QUVASTParser.h"
#include "sdk/parsing/QUVMAPParser.h"
#include "sdk/tracking/QUNonLinearSession.h"

using namespace quorin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  auto session = std::make_shared<QUNonLinearSession>();
  QUVMAPParser parser(session);
  const bool ok = parser.parseVMAPData(document);
  if (ok == parser.parserError().has_value()) __builtin_trap();

  const auto breaks = session->adBreakArray();
  if (ok && parser.adbreak()) {
    // A complete read closed every break it created, so the last one is in the session, or
    // waits among its pending breaks when its offset could not be placed on the stream.
    bool appended = false;
    for (const auto& adBreak : breaks) appended = appended || adBreak == parser.adbreak();
    for (const auto& adBreak : session->pendingAdBreaks())
      appended = appended || adBreak == parser.adbreak();
    if (!appended) __builtin_trap();
  }
  QUVASTParser vast(session);
  vast.setErrorBeaconSender(
      [](const std::shared_ptr<QUReport>& report, const QUBeaconContext& context) {
        const auto playhead = context.contentPlayheadText();
        if (!report || playhead) __builtin_trap();
      });
  for (const auto& adBreak : breaks) {
    if (!adBreak) __builtin_trap();
    const auto& raw = adBreak->rawVAST();
    if (!raw) continue;
    if (!ok) __builtin_trap();  // VAST is cut only after a complete read
    if (document.find(*raw) == std::string_view::npos)
      __builtin_trap();  // cut from the document itself
    // Any outcome will do here; what the read leaves in the break is checked below.
    static_cast<void>(vast.parseDataInBreak(*adBreak));
    for (const auto& advert : adBreak->advertArray()) {
      if (advert->trackingMarkers().size() != 1) __builtin_trap();
    }
  }
  return 0;
}
