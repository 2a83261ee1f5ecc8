// Arbitrary bytes as the VMAP timeline of an on-demand stream: read into a session with every
// break's VAST, then played through by a walk of heartbeats that visits each break's and each
// advert's edges and quartiles. The beacons that the walk fires are taken by an interceptor
// that answers them at once, so nothing leaves the process. The checks trap when the session
// reports a break that does not hold the playhead.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/HttpResponse.h"
#include "platform/MainLoop.h"
#include "platform/UrlProtocol.h"
#include "sdk/model/QUAdBreak.h"
#include "sdk/parsing/QUVASTParser.h"
#include "sdk/parsing/QUVMAPParser.h"
#include "sdk/tracking/QUNonLinearSession.h"

namespace {

using namespace quorin;

// Swallows every request of the process: answers 204 with no body.
class SwallowingProtocol : public platform::UrlProtocol {
 public:
  using UrlProtocol::UrlProtocol;
  static bool canInitWithRequest(const platform::HttpRequest&) { return true; }
  void startLoading() override {
    client()->didReceiveResponse(platform::HttpResponse{204, request().url, {}});
    client()->didFinishLoading();
  }
  void stopLoading() override {}
};

constexpr std::size_t kMaxHeartbeats = 400;

void addSpan(std::vector<double>& points, double start, double end) {
  if (!std::isfinite(start) || !std::isfinite(end)) return;
  for (double at : {start - 0.1, start, start + (end - start) / 4, start + (end - start) / 2,
                    start + 3 * (end - start) / 4, end - 0.01, end, end + 0.1}) {
    points.push_back(at);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = platform::UrlProtocol::registerClass<SwallowingProtocol>();
  (void)registered;
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  auto session = std::make_shared<QUNonLinearSession>();
  QUVMAPParser vmap(session);
  if (!vmap.parseVMAPData(document)) return 0;
  QUVASTParser vast(session);
  std::vector<double> points{0.0};
  for (const auto& adBreak : session->adBreakArray()) {
    if (adBreak->rawVAST()) vast.parseDataInBreak(*adBreak);
    addSpan(points, adBreak->start(), adBreak->end());
    for (const auto& advert : adBreak->advertArray())
      addSpan(points, advert->start(), advert->end());
  }
  addSpan(points, 0.0, session->streamDuration());
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  if (points.size() > kMaxHeartbeats) points.resize(kMaxHeartbeats);

  for (double playhead : points) {
    session->handleHeartbeat(playhead);
    if (auto current = session->currentAdBreakAt(playhead)) {
      if (!(current->start() <= playhead && playhead < current->end())) __builtin_trap();
    }
  }
  // Analytic notifications posted while walking run here, as the main loop would run them.
  platform::MainLoop::shared().runUntil([] { return true; }, 0);
  return 0;
}
