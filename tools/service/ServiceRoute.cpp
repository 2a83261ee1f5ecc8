/*
 * Maps routes to names and back by linear search in one constant table, which also supplies the
 * list of routes, so the three functions agree.
 */
#include "tools/service/ServiceRoute.h"

#include <array>
#include <utility>

namespace quorin::service {
namespace {

// A new route needs a row here and a larger array size; without a row, routeName() gives "unknown"
// and allRoutes() omits it.
constexpr std::array<std::pair<ServiceRoute, std::string_view>, 11> kNames{{
    {ServiceRoute::SessionInit, "session"},
    {ServiceRoute::Master, "master"},
    {ServiceRoute::MasterPing, "ping"},
    {ServiceRoute::LiveAnalytics, "analytics"},
    {ServiceRoute::Vmap, "vmap"},
    {ServiceRoute::VmapAnalytics, "vmap-analytics"},
    {ServiceRoute::MediaPlaylist, "media"},
    {ServiceRoute::Segment, "segment"},
    {ServiceRoute::Redirect, "redirect"},
    {ServiceRoute::Beacon, "beacon"},
    {ServiceRoute::Unknown, "unknown"},
}};

}  // namespace

std::string_view routeName(ServiceRoute route) {
  for (const auto& [r, name] : kNames) {
    if (r == route) return name;
  }
  return "unknown";
}

std::vector<ServiceRoute> allRoutes() {
  std::vector<ServiceRoute> routes;
  for (const auto& [route, name] : kNames) routes.push_back(route);
  return routes;
}

// The match is exact and case-sensitive: "Ping" gives nullopt, while "unknown" gives
// ServiceRoute::Unknown.
std::optional<ServiceRoute> routeFromName(std::string_view name) {
  for (const auto& [r, n] : kNames) {
    if (n == name) return r;
  }
  return std::nullopt;
}

}  // namespace quorin::service
