// The checks a request passes before the HTTP client sends it, and the origin comparison its
// redirects use: pure functions of their texts, with the same idea of a URL that curl has.
//
// Thread-safety: callable from any thread.
#pragma once

#include <optional>
#include <string>

#include "platform/Error.h"

namespace quorin::platform {

// The error that keeps `url` from being sent (malformed, or a scheme other than http/https),
// absent when it can be sent.
std::optional<Error> checkUrl(const std::string& url);
// Whether two absolute URLs share scheme, host and port.
bool sameOrigin(const std::string& a, const std::string& b);
// The error that keeps a header field from being sent as one field, absent when it is fine.
std::optional<Error> checkHeaderField(const std::string& name, const std::string& value);

}  // namespace quorin::platform
