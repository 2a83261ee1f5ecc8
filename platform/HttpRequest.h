// One HTTP GET request as the HTTP client sends it: the URL, header fields, an optional time-out
// of its own, the cache policy, and properties that travel with the request inside the process
// (interceptors mark the requests they make themselves, see UrlProtocol).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/HttpHeaders.h"

namespace quorin::platform {

// The client keeps no local cache, so both policies load from the origin; the policy is kept so
// that callers can state and read back what they asked for.
enum class HttpCachePolicy { UseProtocolCachePolicy, ReloadIgnoringLocalCacheData };

struct HttpRequest {
  HttpRequest() = default;
  explicit HttpRequest(std::string url, std::optional<double> timeoutInterval = std::nullopt)
      : url(std::move(url)), timeoutInterval(timeoutInterval) {}

  // Absolute http or https URL text (any other scheme only reaches an interceptor).
  std::string url;
  // Sent as given; they win over the session's extra headers of the same name. An empty value
  // is sent as an empty field. A name or value holding a line break fails the task.
  HttpHeaders headers;
  // Seconds the whole task may take, redirects included; the shorter of this and the
  // session's resource time-out applies.
  std::optional<double> timeoutInterval;
  HttpCachePolicy cachePolicy = HttpCachePolicy::UseProtocolCachePolicy;
  // In-process marks, never sent; kept across redirects. See UrlProtocol::setProperty.
  std::map<std::string, std::string> properties;
};

}  // namespace quorin::platform
