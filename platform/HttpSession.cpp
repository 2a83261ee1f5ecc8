/*
 * Creates tasks bound to a shared core and ends the outstanding ones when the session goes away.
 * The core is given the configuration and the delegate and carries the delivery queue; tasks are
 * handed the core, not the session itself.
 */
#include "platform/HttpSession.h"

#include "platform/HttpSessionCore.h"

namespace quorin::platform {
namespace {

// An expired pointer still has its control block, so it orders differently from an empty one;
// lock() would return null for both.
bool isSet(const std::weak_ptr<HttpTaskDelegate>& delegate) {
  // Tells "given, maybe since gone" from "never given" without locking the pointer.
  return delegate.owner_before(std::weak_ptr<HttpTaskDelegate>{}) ||
         std::weak_ptr<HttpTaskDelegate>{}.owner_before(delegate);
}

}  // namespace

HttpSession::HttpSession(HttpSessionConfiguration configuration,
                         std::weak_ptr<HttpTaskDelegate> delegate)
    : core_(
          std::make_shared<HttpSessionCore>(std::move(configuration), delegate, isSet(delegate))) {}

std::shared_ptr<HttpSession> HttpSession::sessionWithConfiguration(
    HttpSessionConfiguration configuration, std::weak_ptr<HttpTaskDelegate> delegate) {
  return std::make_shared<HttpSession>(std::move(configuration), std::move(delegate));
}

HttpSession::~HttpSession() {
  // Each task ends on the delivery queue, as everything else of it does.
  for (auto& entry : core_->invalidate()) {
    // The closure takes over the task entry, so the task can still be reached when the queue runs
    // drop().
    core_->queue->post([task = std::move(entry.second)] { task->drop(); });
  }
}

std::shared_ptr<HttpTask> HttpSession::dataTaskWithRequest(HttpRequest request,
                                                           HttpTask::CompletionHandler completion) {
  // The default policy counts as no choice, so a request cannot use it to override a session set
  // to ReloadIgnoringLocalCacheData.
  if (request.cachePolicy == HttpCachePolicy::UseProtocolCachePolicy) {
    request.cachePolicy = core_->configuration.requestCachePolicy;
  }
  return std::make_shared<HttpTask>(HttpTask::PrivateTag{}, core_, std::move(request),
                                    std::move(completion));
}

std::shared_ptr<HttpTask> HttpSession::dataTaskWithURL(std::string url,
                                                       HttpTask::CompletionHandler completion) {
  return dataTaskWithRequest(HttpRequest(std::move(url)), std::move(completion));
}

const HttpSessionConfiguration& HttpSession::configuration() const { return core_->configuration; }

}  // namespace quorin::platform
