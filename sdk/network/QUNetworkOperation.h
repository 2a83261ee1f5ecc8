// The common part of the session loads and the ad-server polls: each operation makes its own
// HTTP session set up the same way, issues GETs whose completion keeps the operation alive,
// reads the service's session headers, and hands its outcome to the main thread.
//
// Threads: main() runs on a thread of the provider's queue and only issues the first request;
// completions run on the HTTP client's delivery threads, one at a time per operation. A
// completion runs the delegate's success or failure on the main thread and waits for it
// (onMainThread); it holds no lock while it waits: the session's lock is taken only inside
// underSessionLock, which returns before any hand-off.
//
// Lifetime: the queue holds an operation until main() returns; from then on each pending
// request holds it, and with it the HTTP session and whatever the operation holds.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/Error.h"
#include "platform/HttpResponse.h"
#include "platform/HttpSession.h"
#include "platform/HttpSessionConfiguration.h"
#include "platform/OperationQueue.h"
#include "platform/Url.h"

namespace quorin {

class QUSession;

class QUNetworkOperation : public platform::Operation,
                           public std::enable_shared_from_this<QUNetworkOperation> {
 public:
  // Sent with every load and poll, whatever the session properties name.
  static constexpr const char* kUserAgent = "QUVideoPlayer/2.0";
  static constexpr const char* kAcceptEncoding = "gzip";
  static constexpr const char* kNodeHeader = "X-QUORIN-CSM-NODE";
  static constexpr const char* kSessionIdHeader = "X-QUORIN-CSM-SESSION-ID";
  static constexpr const char* kRetryAfterHeader = "Retry-After";

  // Resource time-out `timeoutSeconds` (the platform default when not positive), reload
  // ignoring cached data, and the two headers above.
  static platform::HttpSessionConfiguration requestConfiguration(std::int64_t timeoutSeconds);

  // A node the service named: host[:port] and nothing else, so that splicing it into URL text
  // cannot change the URL's host, path or query.
  static bool isNodeText(std::string_view text);
  // A session identifier the service named: URL-safe characters only (letters, digits,
  // "-", ".", "_", "~").
  static bool isSessionIdText(std::string_view text);

 protected:
  // What a request's completion received.
  struct Answer {
    std::optional<std::string> body;
    std::optional<platform::HttpResponse> response;
    std::optional<platform::Error> error;

    bool hasSuccessStatus() const;  // 200 to 299
    // The status code in decimal ("0" without a response).
    std::string statusText() const;
    std::optional<std::string> header(std::string_view name) const;
  };
  using Completion = std::function<void(const Answer&)>;

  // Makes the operation's HTTP session; called once, from main().
  void openHttpSession(std::int64_t timeoutSeconds);
  // Issues a GET of `url` on the operation's HTTP session; an absent URL fails as the HTTP
  // layer fails a bad URL. `completion` runs on a delivery thread while the operation is held,
  // so it may use the operation's members.
  void get(const std::optional<platform::Url>& url, Completion completion);

  // Runs `work` on the main thread and returns once it has run. Must not be called with a
  // lock held.
  static void onMainThread(const std::function<void()>& work);
  // Runs `work` holding the session's lock: every write a reader makes to a session's timeline
  // goes through here.
  static void underSessionLock(QUSession& session, const std::function<void()>& work);

  // Drops a hold taken on a delivery thread on the main thread instead, so that the last
  // release of a delegate or a session (and its destructor) never runs on a delivery thread.
  static void releaseOnMainThread(std::shared_ptr<const void> object);

  // Stores the node and session-identifier headers of `answer` into `session` (absent when a
  // header is missing or not of its form) and answers whether both were stored, non-empty.
  static bool storeServiceSession(const Answer& answer, QUSession& session);

 private:
  std::shared_ptr<platform::HttpSession> http_;
};

}  // namespace quorin
