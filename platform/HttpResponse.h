// The head of an HTTP response as the client hands it over: status code, the URL that answered
// (after any redirects that were followed) and the header fields.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/HttpHeaders.h"

namespace quorin::platform {

struct HttpResponse {
  int statusCode = 0;
  std::string url;
  HttpHeaders headers;

  // Looked up without regard to letter case.
  std::optional<std::string> valueForHeaderField(std::string_view name) const {
    return headers.value(name);
  }
  bool operator==(const HttpResponse&) const = default;
};

}  // namespace quorin::platform
