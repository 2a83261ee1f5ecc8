// One GET of an HTTP session, from resume() to its completion: follows redirects, hands the
// request to an interceptor that takes it (UrlProtocol) or to the client's I/O thread, and
// delivers the outcome on the session's delivery queue.
//
// Thread-safety: every public operation may be called from any thread. A running task is kept
// alive by its session until it completes; dropping the handle does not stop it. While a task
// runs it counts as outside work of the main loop (MainLoop::beginOutsideWork at resume(),
// endOutsideWork once its completion has returned).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/HttpRequest.h"
#include "platform/HttpResponse.h"

namespace quorin::platform {

class HttpSessionCore;
class HttpTaskDelegate;
class UrlProtocol;
class UrlProtocolClient;

class HttpTask : public std::enable_shared_from_this<HttpTask> {
 public:
  // Body: the decoded bytes, present (maybe empty) whenever there is no error, absent with an
  // error. Response: the last response head received, absent when none arrived. Error: a
  // transport error (HttpError.h), absent on success whatever the status code.
  using CompletionHandler =
      std::function<void(std::optional<std::string> body, std::optional<HttpResponse> response,
                         std::optional<Error> error)>;

  enum class State { Suspended, Running, Canceling, Completed };

  // Starts the task; later calls do nothing. Its completion never runs inside this call.
  void resume();
  // resume() for every task, with their requests handed to the network together: one task on
  // each session's delivery queue and one hand-over to the I/O thread for all of them, instead
  // of one each. For a burst (beacons of one moment); the order of the tasks is kept.
  static void resumeAll(const std::vector<std::shared_ptr<HttpTask>>& tasks);
  // Ends a running task with HttpErrorCode::Cancelled (its completion still runs, on the
  // delivery queue); starts and cancels a suspended one; does nothing once it has completed.
  void cancel();

  std::uint64_t taskIdentifier() const { return identifier_; }
  const HttpRequest& originalRequest() const { return originalRequest_; }
  // The request being loaded: differs from the original after a followed redirect.
  HttpRequest currentRequest() const;
  std::optional<HttpResponse> response() const;
  std::optional<Error> error() const;
  State state() const;

  struct PrivateTag {};
  HttpTask(PrivateTag, std::shared_ptr<HttpSessionCore> session, HttpRequest request,
           CompletionHandler completion);
  ~HttpTask();

 private:
  friend class HttpSession;
  friend class InterceptedLoadClient;
  friend class TransferLoadClient;

  // Posted from the engine's I/O thread; `load` names the load so that late events of an
  // earlier load of this task are dropped.
  void transferDidReceiveResponse(std::uint64_t load, HttpResponse response);
  void transferDidReceiveData(std::uint64_t load, std::string data);
  void transferDidRedirect(std::uint64_t load, HttpResponse response, std::string target,
                           std::string body);
  void transferDidComplete(std::uint64_t load, std::optional<std::string> body,
                           std::optional<HttpResponse> response, std::optional<Error> error);
  // Posted from an interceptor's client, from any thread.
  void interceptorDidReceiveResponse(std::uint64_t load, HttpResponse response);
  void interceptorDidLoadData(std::uint64_t load, std::string data);
  // `delivered` (when set) runs after the requester has received the finished load.
  void interceptorDidFinish(std::uint64_t load, std::function<void()> delivered);
  void interceptorDidFail(std::uint64_t load, Error error);

  // Everything below runs on the session's delivery queue only (checked in debug builds).
  // Runs step(*this) on the session's delivery queue, as one task (one allocation).
  template <typename Step>
  void post(Step step);
  void checkOnDeliveryQueue(const char* where) const;
  // Transfers gathered to be handed to the I/O thread together (resumeAll).
  struct TransferBatch;
  // Marks the task running and counts its outside work; false when it was not suspended or
  // its session has gone (it has ended then).
  bool markRunning();
  // With a batch, a transfer the load needs joins it instead of starting at once.
  void start(TransferBatch* batch = nullptr);
  void beginLoad(const HttpRequest& request, TransferBatch* batch = nullptr);
  bool isCurrent(std::uint64_t load) const { return !finished_ && load == load_; }
  void handleResponse(const HttpResponse& response);
  void handleData(std::string_view data);
  void handleRedirect(const HttpResponse& response, const std::string& target, std::string body);
  void handleInterceptedResponse(HttpResponse response);
  // `delivered` (when set) runs after a successful outcome reached the completion handler or
  // the delegate.
  void finish(std::optional<std::string> body, std::optional<Error> error,
              const std::function<void()>& delivered = nullptr);
  // The session went away: ends the task without calling anyone.
  void drop();
  // Completes as cancelled without calling the completion, and ends the outside work.
  void endWithoutCalling();
  void stopInterceptor();
  void setResponse(HttpResponse response);
  std::shared_ptr<HttpTaskDelegate> liveDelegate() const;

  const std::uint64_t identifier_;
  const std::shared_ptr<HttpSessionCore> session_;
  const HttpRequest originalRequest_;
  // Delegate callbacks in place of a completion handler.
  const bool streaming_;

  mutable std::mutex mutex_;
  State state_ = State::Suspended;
  // The request of the last redirect followed; absent before one (the current request is the
  // original then). Written on the delivery queue only (with the lock held), so read there
  // without it.
  std::optional<HttpRequest> redirectedRequest_;
  // The request being loaded: the redirected one, else the original.
  const HttpRequest& loadingRequest() const {
    return redirectedRequest_ ? *redirectedRequest_ : originalRequest_;
  }
  std::optional<HttpResponse> response_;
  std::optional<Error> error_;
  CompletionHandler completion_;

  // Delivery-queue state.
  bool finished_ = false;
  std::uint64_t load_ = 0;
  int redirectCount_ = 0;
  // The engine's identifier of the running transfer; 0 when none runs.
  std::uint64_t transfer_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  bool hasDeadline_ = false;
  std::shared_ptr<UrlProtocol> interceptor_;
  bool interceptedResponse_ = false;
  std::size_t interceptedBytes_ = 0;
  std::string interceptedBody_;
};

}  // namespace quorin::platform
