// What an HTTP session is made from: time-outs, cache policy, header fields sent with every
// request and the bound on a response body.
#pragma once

#include <cstddef>

#include "platform/HttpHeaders.h"
#include "platform/HttpRequest.h"

namespace quorin::platform {

// What a session that discards response bodies still keeps of each, for diagnostics.
inline constexpr std::size_t kKeptDiscardedBodyBytes = 4 * 1024;

struct HttpSessionConfiguration {
  // The platform's defaults: 60 s without any byte moving, seven days for a whole task.
  static HttpSessionConfiguration defaultConfiguration() { return {}; }

  // Seconds a transfer may stay idle (no connection made, no byte received) before it fails
  // as timed out.
  double timeoutIntervalForRequest = 60.0;
  // Seconds a whole task may take, redirects included.
  double timeoutIntervalForResource = 7 * 24 * 3600.0;
  HttpCachePolicy requestCachePolicy = HttpCachePolicy::UseProtocolCachePolicy;
  // Sent with every request of the session unless the request sets the same field itself.
  HttpHeaders httpAdditionalHeaders;
  // A response body (after content decoding) longer than this fails the task with
  // HttpErrorCode::DataLengthExceedsMaximum, so outside input cannot grow memory without bound.
  std::size_t maximumResponseBodyBytes = 64u * 1024u * 1024u;
  // For requests whose answer nobody reads (tracking beacons): each body is decoded, so that a
  // corrupt one still fails, and dropped as it arrives. A completion receives at most its first
  // kKeptDiscardedBodyBytes, a delegate receives no data, and maximumResponseBodyBytes does not
  // apply: a body costs a few KiB whatever its length (the time-outs bound how long it takes).
  bool discardsResponseBody = false;
};

}  // namespace quorin::platform
