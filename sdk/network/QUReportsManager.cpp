#include "sdk/network/QUReportsManager.h"

#include "platform/HttpError.h"
#include "platform/HttpStatus.h"
#include "platform/NoDestructor.h"
#include "platform/PostOnMainThread.h"

namespace quorin {
namespace {

// A beacon's whole request may take this long unless the delegate names its own time-out: the
// session properties' default time-out. Without it a host that never answers would hold a
// connection (and the beacons queued behind it) for the HTTP client's default of a week.
constexpr double kDefaultReportTimeoutSeconds = 15.0;

// Nobody reads a beacon's answer: its body is dropped as it arrives.
platform::HttpSessionConfiguration beaconConfiguration() {
  platform::HttpSessionConfiguration configuration;
  configuration.discardsResponseBody = true;
  return configuration;
}

}  // namespace

QUReportsManager& QUReportsManager::sharedReportsManager() {
  static platform::NoDestructor<QUReportsManager> manager;  // lives as long as the process
  return *manager;
}

QUReportsManager::QUReportsManager()
    : http_(platform::HttpSession::sessionWithConfiguration(beaconConfiguration())) {}

void QUReportsManager::setDelegate(std::weak_ptr<QUReportsDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<QUReportsDelegate> QUReportsManager::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

void QUReportsManager::sendReports(const Reports& reports,
                                   const std::optional<std::string>& userAgent,
                                   const QUBeaconContext& context) {
  std::vector<std::shared_ptr<platform::HttpTask>> tasks;
  tasks.reserve(reports.size());
  for (const auto& report : reports) {
    if (auto task = reportTask(report, userAgent, context)) tasks.push_back(std::move(task));
  }
  platform::HttpTask::resumeAll(tasks);
}

std::function<void(const std::shared_ptr<QUReport>&, const QUBeaconContext&)>
QUReportsManager::errorBeaconSender() {
  return [](const std::shared_ptr<QUReport>& report, const QUBeaconContext& context) {
    sharedReportsManager().sendReport(report, std::nullopt, context);
  };
}

void QUReportsManager::setSendObserverForTesting(
    std::function<void(const std::string& url)> observer) {
  std::lock_guard lock(mutex_);
  sendObserver_ = std::move(observer);
}

void QUReportsManager::sendReport(const std::shared_ptr<QUReport>& report,
                                  const std::optional<std::string>& userAgent,
                                  const QUBeaconContext& context) {
  if (auto task = reportTask(report, userAgent, context)) task->resume();
}

std::shared_ptr<platform::HttpTask> QUReportsManager::reportTask(
    const std::shared_ptr<QUReport>& report, const std::optional<std::string>& userAgent,
    const QUBeaconContext& context) {
  if (!report) return nullptr;
  const auto delegate = this->delegate();
  if (!report->source()) {
    if (delegate) {
      delegate->reportDidFailWithError(
          report,
          platform::makeHttpError(platform::HttpErrorCode::BadURL, "the report has no URL"));
    }
    return nullptr;
  }
  platform::HttpRequest request(context.fill(*report->source()));
  std::function<void(const std::string&)> observer;
  {
    std::lock_guard lock(mutex_);
    observer = sendObserver_;
  }
  if (observer) observer(request.url);
  request.cachePolicy = platform::HttpCachePolicy::ReloadIgnoringLocalCacheData;
  const std::int64_t delegateTimeout = delegate ? delegate->timeout() : 0;
  request.timeoutInterval =
      delegateTimeout > 0 ? static_cast<double>(delegateTimeout) : kDefaultReportTimeoutSeconds;
  if (userAgent) request.headers.set("User-Agent", *userAgent);

  std::weak_ptr<QUReportsDelegate> weakDelegate = delegate;
  if (context.deliveryQueue) {
    context.deliveryQueue->enqueue(report, std::move(request), std::move(weakDelegate));
    return nullptr;
  }
  std::string url = request.url;
  auto task = http_->dataTaskWithRequest(
      std::move(request),
      [report, weakDelegate, url = std::move(url)](std::optional<std::string>,
                                                   std::optional<platform::HttpResponse> response,
                                                   std::optional<platform::Error> error) mutable {
        auto delegate = weakDelegate.lock();
        if (!delegate) return;
        const bool succeeded = !error && platform::isSuccessResponse(response);
        if (succeeded) {
          delegate->reportDidSendSuccessfully(report);
        } else {
          delegate->reportDidFailWithError(report, error);
        }
        QUBeaconOutcome outcome;
        outcome.result =
            succeeded ? QUBeaconOutcome::Result::Sent : QUBeaconOutcome::Result::Failed;
        if (response) outcome.status = response->statusCode;
        outcome.error = std::move(error);
        outcome.url = std::move(url);  // a task completes once
        delegate->reportDidFinish(report, outcome);
      });
  return task;
}

QUBeaconDeliveryQueue::Transport QUReportsManager::transport() {
  return [http = http_](platform::HttpRequest request, QUBeaconDeliveryQueue::Completion done) {
    http->dataTaskWithRequest(
            std::move(request),
            [done = std::move(done)](
                std::optional<std::string>, std::optional<platform::HttpResponse> r,
                std::optional<platform::Error> e) { done(std::move(r), std::move(e)); })
        ->resume();
  };
}

const void* QUReportsManager::notificationSender() { return &sharedReportsManager(); }

void QUReportsManager::publish(std::vector<std::any> values, const std::vector<std::string>& keys,
                               const std::string& name) {
  platform::postOnMainThread(name, notificationSender(), keys, std::move(values));
}

}  // namespace quorin
