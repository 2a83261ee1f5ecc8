// The task delegate of an HTTP session: redirect, response, data and completion callbacks of
// its tasks. Every callback has a default, so a delegate overrides only what it needs.
//
// Callbacks run on the session's delivery queue (a thread of the client's delivery pool, never
// the thread that started the task and never the client's I/O thread), one at a time per
// session. A task made with a completion handler hears only willPerformHTTPRedirection; its
// outcome goes to the handler.
#pragma once

#include <optional>
#include <string_view>

#include "platform/Error.h"
#include "platform/HttpRequest.h"
#include "platform/HttpResponse.h"

namespace quorin::platform {

class HttpTask;

class HttpTaskDelegate {
 public:
  enum class ResponseDisposition { Allow, Cancel };

  virtual ~HttpTaskDelegate() = default;

  // `response` answered with a redirect (301, 302, 303, 307, 308 with a Location); `proposed`
  // is the request the session would send next, its URL the target resolved against the
  // request URL. Answer the request to send (usually `proposed`), or nullopt to refuse: the
  // task then completes with `response` itself and its body.
  virtual std::optional<HttpRequest> willPerformHTTPRedirection(HttpTask& task,
                                                                const HttpResponse& response,
                                                                HttpRequest proposed) {
    return proposed;
  }
  // The final response's head; Cancel ends the task with HttpErrorCode::Cancelled.
  virtual ResponseDisposition didReceiveResponse(HttpTask& task, const HttpResponse& response) {
    return ResponseDisposition::Allow;
  }
  // The next piece of the (decoded) body.
  virtual void didReceiveData(HttpTask& task, std::string_view data) {}
  // Exactly once per started task, last; `error` absent on success (any HTTP status).
  virtual void didCompleteWithError(HttpTask& task, const std::optional<Error>& error) {}
};

}  // namespace quorin::platform
