// What the HTTP engine tells the requester of one transfer: the final response head, pieces of
// the decoded body, a redirect it did not follow, and the end. HttpTask implements it for each
// load it hands to the engine, so the engine knows nothing of tasks.
//
// Thread-safety: the engine calls these on its I/O thread, one at a time per transfer, and after
// transferDidComplete or transferDidRedirect never again; they must return quickly (hand the
// event on, never run a caller's code). After HttpEngine::abortTransfer no call is made.
#pragma once

#include <optional>
#include <string>

#include "platform/Error.h"
#include "platform/HttpResponse.h"

namespace quorin::platform {

class HttpTransferClient {
 public:
  virtual ~HttpTransferClient() = default;
  // Streaming transfers only: the final head, then the body in pieces.
  virtual void transferDidReceiveResponse(HttpResponse response) = 0;
  virtual void transferDidReceiveData(std::string data) = 0;
  // A redirect with a usable target, read to its end; the transfer is over.
  virtual void transferDidRedirect(HttpResponse response, std::string target, std::string body) = 0;
  // The end: the body (absent for streaming transfers and with an error), the last response
  // head received, and the transport error if any.
  virtual void transferDidComplete(std::optional<std::string> body,
                                   std::optional<HttpResponse> response,
                                   std::optional<Error> error) = 0;
};

}  // namespace quorin::platform
