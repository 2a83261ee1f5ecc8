// What an interceptor tells the requester of the load it took over: the response head, pieces
// of the body, the end of the load or its failure. The HTTP client implements it for each
// intercepted request and hands it to the interceptor (UrlProtocol::client()).
//
// Thread-safety: callable from any thread; calls reach the requesting task on its session's
// delivery queue, in the order made. Calls after the load has ended, failed or been stopped
// are ignored.
#pragma once

#include <string_view>

#include "platform/Error.h"
#include "platform/HttpResponse.h"

namespace quorin::platform {

class UrlProtocolClient {
 public:
  virtual ~UrlProtocolClient() = default;
  // Optional: data or the end of the load without a response first get a synthesised one
  // (status 200, the request's URL, no header fields).
  virtual void didReceiveResponse(const HttpResponse& response) = 0;
  virtual void didLoadData(std::string_view data) = 0;
  virtual void didFinishLoading() = 0;
  virtual void didFailWithError(const Error& error) = 0;
};

}  // namespace quorin::platform
