// The checks a request passes before the HTTP client sends it, and the origin comparison its
// redirects use: pure functions of their texts, with the same idea of a URL that curl has.
//
// Thread-safety: callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/Error.h"

namespace quorin::platform {

// A URL that may be sent, read as curl's own parser reads it (plainConnectionKey for the usual
// shape, curl's parser for any other); the transfer hands curl the same text. Plain value; any
// thread.
class CheckedUrl {
 public:
  // Where the request's connection goes, "host:port" in lower case with the scheme's port
  // filled in: requests with the same key share connections and their per-host limit.
  const std::string& connectionKey() const { return connectionKey_; }

 private:
  friend std::variant<CheckedUrl, Error> checkUrl(const std::string& url);
  std::string connectionKey_;
};

// The URL as it may be sent, or the error that keeps it from being sent (malformed, a scheme
// other than http/https, or no usable libcurl: the first call loads it, see CurlLibrary.h).
[[nodiscard]] std::variant<CheckedUrl, Error> checkUrl(const std::string& url);
// The connection key of an http or https URL of the usual shape, read without curl: a host
// name that begins with a letter or a dotted IPv4 address, an optional port, then path, query
// and fragment as RFC 3986 writes them (Url::isWellFormed). curl reads such a URL the same way.
// Absent for any other text, which checkUrl hands to curl's parser.
[[nodiscard]] std::optional<std::string> plainConnectionKey(std::string_view url);
// Whether two absolute URLs share scheme, host and port.
[[nodiscard]] bool sameOrigin(const std::string& a, const std::string& b);
// The error that keeps a header field from being sent as one field, absent when it is fine.
[[nodiscard]] std::optional<Error> checkHeaderField(const std::string& name,
                                                    const std::string& value);

}  // namespace quorin::platform
