// What quorin-service prints once it listens: the scenario, the URLs to hand to the SDK or to
// a player, and the faults set, as text lines for people or as one JSON line for programs
// that read the command's JSON-lines output. Pure functions of a started service.
#pragma once

#include <string>
#include <vector>

#include "tools/service/AdInsertionService.h"
#include "tools/service/Fault.h"

namespace quorin::service {

// Text: several lines, each ending in "\n", the last announcing the request lines to follow.
// JSON: one object on one line (keys "scenario", "kind", "baseUrl", "sourceUrl",
// "masterPlaylistUrl", "redirectUrl", "sessionInitUrl", "faults"), ending in "\n".
std::string serviceBanner(const AdInsertionService& service,
                          const std::vector<Fault::ForRoute>& faults, bool asJson,
                          bool everyRequest);

}  // namespace quorin::service
