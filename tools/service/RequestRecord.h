// One request that reached the ad-insertion service, as tests and the demo read it back.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/service/ServiceRoute.h"

namespace quorin::service {

struct RequestRecord {
  ServiceRoute route = ServiceRoute::Unknown;
  std::string method;
  // Percent-decoded path, path parameters (";jsessionid=...") included.
  std::string path;
  // The query exactly as sent, without the "?"; empty when there is none.
  std::string query;
  std::string userAgent;
  std::vector<std::pair<std::string, std::string>> headers;
  // Arrival on the service's clock, in seconds.
  double time = 0.0;
  // The status answered; 0 when the connection was dropped.
  int status = 0;
  // The session the request named (";jsessionid=") or created; empty when none.
  std::string sessionId;

  // The value of a header, names compared without regard to letter case; empty when absent.
  std::string header(const std::string& name) const;
  // The value of a query parameter as sent (not decoded); empty when absent.
  std::string queryValue(const std::string& name) const;
};

}  // namespace quorin::service
