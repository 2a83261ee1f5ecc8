/*
 * Formats the start message from the service's accessors and the fault list. The JSON branch
 * returns early with a single object; otherwise the text is built line by line. Faults appear by
 * route name only, in the order given, so a route given twice is listed twice.
 */
#include "tools/service/ServiceBanner.h"

#include <sstream>

#include <nlohmann/json.hpp>

namespace quorin::service {

std::string serviceBanner(const AdInsertionService& service,
                          const std::vector<Fault::ForRoute>& faults, bool asJson,
                          bool everyRequest) {
  const Scenario& s = service.scenario();
  if (asJson) {
    nlohmann::json routes = nlohmann::json::array();
    for (const auto& f : faults) routes.push_back(std::string(routeName(f.route)));
    // Each inner pair starts with a string, so nlohmann::json takes the list as an object, not an
    // array; dump() without an indent then keeps it on one line.
    const nlohmann::json banner{{"scenario", s.name},
                                {"kind", std::string(Scenario::kindName(s.kind))},
                                {"baseUrl", service.baseUrl()},
                                {"sourceUrl", service.sourceUrl()},
                                {"masterPlaylistUrl", service.masterPlaylistUrl()},
                                {"redirectUrl", service.redirectUrl()},
                                {"sessionInitUrl", service.sessionInitUrl()},
                                {"faults", routes}};
    return banner.dump() + "\n";
  }
  std::ostringstream text;
  text << "quorin-service: " << Scenario::kindName(s.kind) << " scenario \"" << s.name << "\" on "
       << service.baseUrl() << "\n"
       << "  source URL for the SDK:   " << service.sourceUrl() << "\n"
       << "  stream to play directly:  " << service.masterPlaylistUrl() << "\n"
       << "  redirecting URL:          " << service.redirectUrl() << "\n"
       << "  session request:          " << service.sessionInitUrl() << "\n";
  for (const auto& f : faults) text << "  fault on route:           " << routeName(f.route) << "\n";
  // The columns named here follow the order in which describe() in main.cpp writes them, so the
  // two must change together.
  text << (everyRequest ? "requests" : "beacons")
       << " (seconds since start, status, path, user agent):\n";
  return text.str();
}

}  // namespace quorin::service
