// The kinds of request that the ad-insertion service answers; faults are set per route and
// every recorded request names its route.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace quorin::service {

enum class ServiceRoute {
  SessionInit,    // /csm/session
  Master,         // a master playlist: live source or node URL, on-demand or start-over stream
  MasterPing,     // a master playlist URL with the query "ping"
  LiveAnalytics,  // /csm/analytics;jsessionid=ID
  Vmap,           // the on-demand or start-over source URL
  VmapAnalytics,  // /csm/vmapanalytics;jsessionid=ID
  MediaPlaylist,
  Segment,
  Redirect,  // /redirect, /redirect/relative, /redirect/chain
  Beacon,    // /beacon/...
  Unknown,
};

// Names used on the command line: "session", "master", "ping", "analytics", "vmap",
// "vmap-analytics", "media", "segment", "redirect", "beacon", "unknown".
std::string_view routeName(ServiceRoute route);
std::optional<ServiceRoute> routeFromName(std::string_view name);
// Every route, in the order above.
std::vector<ServiceRoute> allRoutes();

}  // namespace quorin::service
