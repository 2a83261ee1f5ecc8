#include "platform/HttpTask.h"

#include <atomic>
#include <cmath>

#include "platform/HttpEngine.h"
#include "platform/HttpError.h"
#include "platform/HttpRequestCheck.h"
#include "platform/HttpSessionCore.h"
#include "platform/HttpTaskDelegate.h"
#include "platform/MainLoop.h"
#include "platform/ThreadChecker.h"
#include "platform/TimeConversion.h"
#include "platform/UrlProtocol.h"

namespace quorin::platform {
namespace {

std::atomic<std::uint64_t> gNextTaskIdentifier{1};

// As the platform's HTTP stack allows.
constexpr int kMaxRedirects = 16;
constexpr double kMaxTimeoutSeconds = 365.0 * 24 * 3600;
constexpr double kDefaultResourceTimeout = 7 * 24 * 3600.0;
constexpr double kDefaultIdleTimeout = 60.0;

bool isPositive(double value) { return std::isfinite(value) && value > 0; }

Error cancelledError(std::string why) {
  return makeHttpError(HttpErrorCode::Cancelled, std::move(why));
}

// The request as it goes out: the session's extra fields first, each replaced by the request's
// own field of the same name.
HttpRequest withSessionHeaders(const HttpRequest& request, const HttpHeaders& sessionHeaders) {
  HttpRequest effective = request;
  HttpHeaders merged;
  for (const auto& [name, value] : sessionHeaders.fields()) {
    if (!request.headers.contains(name)) merged.add(name, value);
  }
  for (const auto& [name, value] : request.headers.fields()) merged.add(name, value);
  effective.headers = std::move(merged);
  return effective;
}

}  // namespace

// The requester's side of one intercepted load. Holds its task weakly: the task holds the
// interceptor, which holds this client.
class InterceptedLoadClient : public UrlProtocolClient {
 public:
  InterceptedLoadClient(std::weak_ptr<HttpTask> task, std::uint64_t load)
      : task_(std::move(task)), load_(load) {}

  void didReceiveResponse(const HttpResponse& response) override {
    if (auto task = task_.lock()) task->interceptorDidReceiveResponse(load_, response);
  }
  void didLoadData(std::string_view data) override {
    if (auto task = task_.lock()) task->interceptorDidLoadData(load_, std::string(data));
  }
  void didLoadOwnedData(std::string data) override {
    if (auto task = task_.lock()) task->interceptorDidLoadData(load_, std::move(data));
  }
  void didFinishLoading() override { didFinishLoading(nullptr); }
  void didFinishLoading(std::function<void()> delivered) override {
    if (auto task = task_.lock()) task->interceptorDidFinish(load_, std::move(delivered));
  }
  void didFailWithError(const Error& error) override {
    if (auto task = task_.lock()) task->interceptorDidFail(load_, error);
  }

 private:
  const std::weak_ptr<HttpTask> task_;
  const std::uint64_t load_;
};

// The requester's side of one load handed to the engine. Holds its task: a transfer keeps the
// task alive until its last event has been handed on.
class TransferLoadClient : public HttpTransferClient {
 public:
  TransferLoadClient(std::shared_ptr<HttpTask> task, std::uint64_t load)
      : task_(std::move(task)), load_(load) {}

  void transferDidReceiveResponse(HttpResponse response) override {
    task_->transferDidReceiveResponse(load_, std::move(response));
  }
  void transferDidReceiveData(std::string data) override {
    task_->transferDidReceiveData(load_, std::move(data));
  }
  void transferDidRedirect(HttpResponse response, std::string target, std::string body) override {
    task_->transferDidRedirect(load_, std::move(response), std::move(target), std::move(body));
  }
  void transferDidComplete(std::optional<std::string> body, std::optional<HttpResponse> response,
                           std::optional<Error> error) override {
    task_->transferDidComplete(load_, std::move(body), std::move(response), std::move(error));
  }

 private:
  const std::shared_ptr<HttpTask> task_;
  const std::uint64_t load_;
};

template <typename Step>
void HttpTask::post(Step step) {
  session_->queue->post(
      [self = shared_from_this(), step = std::move(step)]() mutable { step(*self); });
}

HttpTask::HttpTask(PrivateTag, std::shared_ptr<HttpSessionCore> session, HttpRequest request,
                   CompletionHandler completion)
    : identifier_(gNextTaskIdentifier.fetch_add(1)),
      session_(std::move(session)),
      originalRequest_(std::move(request)),
      streaming_(!completion && session_->hasDelegate),
      completion_(std::move(completion)) {}

HttpTask::~HttpTask() = default;

HttpRequest HttpTask::currentRequest() const {
  std::lock_guard lock(mutex_);
  return loadingRequest();
}

std::optional<HttpResponse> HttpTask::response() const {
  std::lock_guard lock(mutex_);
  return response_;
}

std::optional<Error> HttpTask::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

HttpTask::State HttpTask::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

struct HttpTask::TransferBatch {
  std::vector<HttpEngine::TransferStart> starts;
  // The task and load each start belongs to.
  std::vector<std::pair<std::shared_ptr<HttpTask>, std::uint64_t>> owners;
};

bool HttpTask::markRunning() {
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::Suspended) return false;
    state_ = State::Running;
  }
  MainLoop::shared().beginOutsideWork();
  if (!session_->addTask(identifier_, shared_from_this())) {
    endWithoutCalling();
    return false;
  }
  return true;
}

void HttpTask::resume() {
  if (markRunning()) post([](HttpTask& task) { task.start(); });
}

void HttpTask::resumeAll(const std::vector<std::shared_ptr<HttpTask>>& tasks) {
  // Runs of tasks of one session become one delivery-queue task each.
  std::vector<std::shared_ptr<HttpTask>> run;
  const auto startRun = [&run] {
    if (run.empty()) return;
    const auto queue = run.front()->session_->queue;
    queue->post([run = std::move(run)] {
      TransferBatch batch;
      batch.starts.reserve(run.size());
      batch.owners.reserve(run.size());
      for (const auto& task : run) task->start(&batch);
      const auto ids = HttpEngine::shared().startTransfers(std::move(batch.starts));
      for (std::size_t i = 0; i < ids.size(); ++i) {
        auto& [task, load] = batch.owners[i];
        // A load that ended meanwhile (its task finished) has no later chance to abort it.
        if (task->isCurrent(load)) {
          task->transfer_ = ids[i];
        } else {
          HttpEngine::shared().abortTransfer(ids[i]);
        }
      }
    });
    run.clear();
  };
  for (const auto& task : tasks) {
    if (!task) continue;
    if (!run.empty() && run.front()->session_ != task->session_) startRun();
    if (task->markRunning()) run.push_back(task);
  }
  startRun();
}

void HttpTask::cancel() {
  bool suspended;
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::Suspended && state_ != State::Running) return;
    suspended = state_ == State::Suspended;
    state_ = State::Canceling;
  }
  // A suspended task is never started: had it been, its answer could come before the cancel.
  if (suspended) {
    MainLoop::shared().beginOutsideWork();
    if (!session_->addTask(identifier_, shared_from_this())) {
      endWithoutCalling();
      return;
    }
  }
  post([](HttpTask& task) {
    if (!task.finished_) task.finish(std::nullopt, cancelledError("the task was cancelled"));
  });
}

void HttpTask::checkOnDeliveryQueue(const char* where) const {
#if QUORIN_DCHECK_IS_ON
  if (!session_->queue->isCurrent()) threadCheckFailed(where, __FILE__, __LINE__);
#else
  (void)where;
#endif
}

// --- events from the I/O thread and from interceptors -------------------------------------

void HttpTask::transferDidReceiveResponse(std::uint64_t load, HttpResponse response) {
  post([load, response = std::move(response)](HttpTask& task) {
    if (task.isCurrent(load)) task.handleResponse(response);
  });
}

void HttpTask::transferDidReceiveData(std::uint64_t load, std::string data) {
  post([load, data = std::move(data)](HttpTask& task) {
    if (task.isCurrent(load)) task.handleData(data);
  });
}

void HttpTask::transferDidRedirect(std::uint64_t load, HttpResponse response, std::string target,
                                   std::string body) {
  post([load, response = std::move(response), target = std::move(target),
        body = std::move(body)](HttpTask& task) mutable {
    if (!task.isCurrent(load)) return;
    task.transfer_ = 0;
    task.handleRedirect(response, target, std::move(body));
  });
}

void HttpTask::transferDidComplete(std::uint64_t load, std::optional<std::string> body,
                                   std::optional<HttpResponse> response,
                                   std::optional<Error> error) {
  post([load, body = std::move(body), response = std::move(response),
        error = std::move(error)](HttpTask& task) mutable {
    if (!task.isCurrent(load)) return;
    task.transfer_ = 0;
    if (response) task.setResponse(std::move(*response));
    task.finish(std::move(body), std::move(error));
  });
}

void HttpTask::interceptorDidReceiveResponse(std::uint64_t load, HttpResponse response) {
  post([load, response = std::move(response)](HttpTask& task) {
    if (task.isCurrent(load)) task.handleInterceptedResponse(response);
  });
}

void HttpTask::interceptorDidLoadData(std::uint64_t load, std::string data) {
  post([load, data = std::move(data)](HttpTask& task) mutable {
    if (!task.isCurrent(load)) return;
    if (!task.interceptedResponse_) {
      task.handleInterceptedResponse(HttpResponse{200, task.currentRequest().url, {}});
      if (task.finished_) return;
    }
    task.interceptedBytes_ += data.size();
    const auto& configuration = task.session_->configuration;
    if (configuration.discardsResponseBody) {
      const std::size_t kept = task.interceptedBody_.size();
      if (kept < kKeptDiscardedBodyBytes) {
        task.interceptedBody_.append(data, 0, kKeptDiscardedBodyBytes - kept);
      }
      return;
    }
    const std::size_t limit = configuration.maximumResponseBodyBytes;
    if (task.interceptedBytes_ > limit) {
      task.finish(std::nullopt, makeHttpError(HttpErrorCode::DataLengthExceedsMaximum,
                                              "the response body is longer than the limit of " +
                                                  std::to_string(limit) + " bytes"));
      return;
    }
    if (task.streaming_) {
      task.handleData(data);
    } else if (task.interceptedBody_.empty()) {
      task.interceptedBody_ = std::move(data);  // a body handed over whole is not copied
    } else {
      task.interceptedBody_.append(data);
    }
  });
}

void HttpTask::interceptorDidFinish(std::uint64_t load, std::function<void()> delivered) {
  post([load, delivered = std::move(delivered)](HttpTask& task) {
    if (!task.isCurrent(load)) return;
    if (!task.interceptedResponse_) {
      task.handleInterceptedResponse(HttpResponse{200, task.currentRequest().url, {}});
      if (task.finished_) return;
    }
    std::optional<std::string> body;
    if (!task.streaming_) body = std::move(task.interceptedBody_);
    task.finish(std::move(body), std::nullopt, delivered);
  });
}

void HttpTask::interceptorDidFail(std::uint64_t load, Error error) {
  post([load, error = std::move(error)](HttpTask& task) {
    if (task.isCurrent(load)) task.finish(std::nullopt, error);
  });
}

// --- the delivery queue's side ---------------------------------------------------------------

void HttpTask::start(TransferBatch* batch) {
  checkOnDeliveryQueue("HttpTask::start runs on its session's delivery queue only");
  if (finished_) return;
  const auto& configuration = session_->configuration;
  double limit = isPositive(configuration.timeoutIntervalForResource)
                     ? configuration.timeoutIntervalForResource
                     : kDefaultResourceTimeout;
  // Only this queue writes the current request, so it reads it without the lock.
  const HttpRequest& request = loadingRequest();
  if (request.timeoutInterval && isPositive(*request.timeoutInterval)) {
    limit = std::min(limit, *request.timeoutInterval);
  }
  limit = std::min(limit, kMaxTimeoutSeconds);
  deadline_ = steadyTimeAfter(limit);
  beginLoad(request, batch);
}

void HttpTask::beginLoad(const HttpRequest& request, TransferBatch* batch) {
  checkOnDeliveryQueue("HttpTask::beginLoad runs on its session's delivery queue only");
  ++load_;
  interceptedResponse_ = false;
  interceptedBytes_ = 0;
  interceptedBody_.clear();
  const auto& configuration = session_->configuration;
  HttpRequest effective = withSessionHeaders(request, configuration.httpAdditionalHeaders);

  if (auto entry = UrlProtocol::classForRequest(effective)) {
    try {
      auto client = std::make_shared<InterceptedLoadClient>(weak_from_this(), load_);
      interceptor_ = entry->make(entry->canonical(effective), std::move(client));
      interceptor_->startLoading();
    } catch (const std::exception& e) {
      finish(std::nullopt,
             makeHttpError(HttpErrorCode::Unknown,
                           std::string("the interceptor failed to start: ") + e.what()));
    } catch (...) {
      finish(std::nullopt,
             makeHttpError(HttpErrorCode::Unknown, "the interceptor failed to start"));
    }
    return;
  }

  auto checked = checkUrl(effective.url);
  if (auto* error = std::get_if<Error>(&checked)) {
    finish(std::nullopt, std::move(*error));
    return;
  }
  for (const auto& [name, value] : effective.headers.fields()) {
    if (auto error = checkHeaderField(name, value)) {
      finish(std::nullopt, std::move(error));
      return;
    }
  }
  const double remaining =
      std::chrono::duration<double>(deadline_ - std::chrono::steady_clock::now()).count();
  if (remaining <= 0) {
    finish(std::nullopt, makeHttpError(HttpErrorCode::TimedOut, "the request timed out"));
    return;
  }
  HttpEngine::TransferPlan plan;
  plan.url = std::move(effective.url);
  plan.checkedUrl = std::get<CheckedUrl>(std::move(checked));
  plan.headers = std::move(effective.headers);
  plan.timeoutSeconds = remaining;
  plan.idleTimeoutSeconds = isPositive(configuration.timeoutIntervalForRequest)
                                ? configuration.timeoutIntervalForRequest
                                : kDefaultIdleTimeout;
  plan.maximumBodyBytes = configuration.maximumResponseBodyBytes;
  plan.streaming = streaming_;
  plan.discardBody = configuration.discardsResponseBody;
  auto client = std::make_shared<TransferLoadClient>(shared_from_this(), load_);
  if (batch) {
    batch->starts.push_back({std::move(plan), std::move(client)});
    batch->owners.emplace_back(shared_from_this(), load_);
    return;
  }
  transfer_ = HttpEngine::shared().startTransfer(std::move(plan), std::move(client));
}

std::shared_ptr<HttpTaskDelegate> HttpTask::liveDelegate() const {
  if (!session_->hasDelegate) return nullptr;
  return session_->delegate.lock();
}

void HttpTask::setResponse(HttpResponse response) {
  std::lock_guard lock(mutex_);
  response_ = std::move(response);
}

void HttpTask::handleResponse(const HttpResponse& response) {
  checkOnDeliveryQueue("HttpTask::handleResponse runs on its session's delivery queue only");
  setResponse(response);
  if (!streaming_) return;
  auto disposition = HttpTaskDelegate::ResponseDisposition::Allow;
  {
    HttpSessionCore::CallbackScope scope(*session_);
    auto delegate = scope ? liveDelegate() : nullptr;
    if (!delegate) return;
    try {
      disposition = delegate->didReceiveResponse(*this, response);
    } catch (...) {
      // A delegate's failure stays with it; the task goes on.
    }
  }
  if (disposition == HttpTaskDelegate::ResponseDisposition::Cancel && !finished_) {
    finish(std::nullopt, cancelledError("the delegate cancelled the task at its response"));
  }
}

void HttpTask::handleData(std::string_view data) {
  if (!streaming_) return;
  HttpSessionCore::CallbackScope scope(*session_);
  if (!scope) return;
  if (auto delegate = liveDelegate()) {
    try {
      delegate->didReceiveData(*this, data);
    } catch (...) {
    }
  }
}

void HttpTask::handleInterceptedResponse(HttpResponse response) {
  if (interceptedResponse_) return;  // the first response head counts
  interceptedResponse_ = true;
  handleResponse(response);
}

void HttpTask::handleRedirect(const HttpResponse& response, const std::string& target,
                              std::string body) {
  checkOnDeliveryQueue("HttpTask::handleRedirect runs on its session's delivery queue only");
  setResponse(response);
  if (++redirectCount_ > kMaxRedirects) {
    finish(std::nullopt,
           makeHttpError(HttpErrorCode::HTTPTooManyRedirects,
                         "more than " + std::to_string(kMaxRedirects) + " redirects"));
    return;
  }
  HttpRequest proposed = currentRequest();
  proposed.url = target;
  if (!sameOrigin(response.url, target)) {
    // Credentials meant for one origin are not handed to another.
    proposed.headers.remove("Authorization");
    proposed.headers.remove("Cookie");
  }
  std::optional<HttpRequest> next = proposed;
  {
    HttpSessionCore::CallbackScope scope(*session_);
    if (!scope) return;  // the session has gone; its drop() ends the task
    if (auto delegate = liveDelegate()) {
      try {
        next = delegate->willPerformHTTPRedirection(*this, response, proposed);
      } catch (...) {
        next = proposed;
      }
    }
  }
  if (next) {
    {
      std::lock_guard lock(mutex_);
      redirectedRequest_ = *next;
    }
    beginLoad(*next);
    return;
  }
  // Refused: the redirect response, with its body, is the task's answer.
  if (streaming_) {
    handleResponse(response);
    if (!finished_ && !body.empty()) handleData(body);
    if (!finished_) finish(std::nullopt, std::nullopt);
  } else {
    finish(std::move(body), std::nullopt);
  }
}

void HttpTask::stopInterceptor() {
  if (!interceptor_) return;
  auto interceptor = std::move(interceptor_);
  try {
    interceptor->stopLoading();
  } catch (...) {
  }
}

void HttpTask::finish(std::optional<std::string> body, std::optional<Error> error,
                      const std::function<void()>& delivered) {
  checkOnDeliveryQueue("HttpTask::finish runs on its session's delivery queue only");
  finished_ = true;
  if (transfer_ != 0) {
    HttpEngine::shared().abortTransfer(transfer_);
    transfer_ = 0;
  }
  stopInterceptor();
  CompletionHandler completion;
  std::optional<HttpResponse> response;
  {
    std::lock_guard lock(mutex_);
    state_ = State::Completed;
    error_ = error;
    completion = std::move(completion_);
    response = response_;
  }
  bool told = false;
  if (HttpSessionCore::CallbackScope scope(*session_); scope) {
    try {
      if (completion) {
        told = true;
        if (error) {
          completion(std::nullopt, std::move(response), std::move(error));
        } else {
          completion(body ? std::move(body) : std::string(), std::move(response), std::nullopt);
        }
      } else if (auto delegate = liveDelegate(); delegate && streaming_) {
        told = true;
        delegate->didCompleteWithError(*this, error);
      }
    } catch (...) {
      // A completion's failure stays inside it.
    }
  }
  // Still counted as outside work, so what it queues on the main loop is seen as pending.
  if (told && !error && delivered) {
    try {
      delivered();
    } catch (...) {
    }
  }
  completion = nullptr;  // what it captured goes before the task stops counting as work
  session_->removeTask(identifier_);
  MainLoop::shared().endOutsideWork();
}

void HttpTask::drop() {
  checkOnDeliveryQueue("HttpTask::drop runs on its session's delivery queue only");
  if (finished_) return;
  finished_ = true;
  if (transfer_ != 0) {
    HttpEngine::shared().abortTransfer(transfer_);
    transfer_ = 0;
  }
  stopInterceptor();
  endWithoutCalling();
}

void HttpTask::endWithoutCalling() {
  CompletionHandler released;
  {
    std::lock_guard lock(mutex_);
    state_ = State::Completed;
    error_ = cancelledError("the session has gone");
    released = std::move(completion_);
  }
  // What the completion captured is released outside the lock.
  released = nullptr;
  MainLoop::shared().endOutsideWork();
}

}  // namespace quorin::platform
