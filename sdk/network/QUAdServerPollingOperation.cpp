#include "sdk/network/QUAdServerPollingOperation.h"

#include <utility>

#include "platform/TextUtils.h"
#include "sdk/session/QUError.h"
#include "sdk/tracking/QUSession.h"

namespace quorin {

QUAdServerPollingOperation::QUAdServerPollingOperation(
    std::weak_ptr<QUSessionProviderDelegate> delegate)
    : delegate_(std::move(delegate)) {}

void QUAdServerPollingOperation::main() {
  auto session = polledSession();
  if (!session) return;  // nothing to poll for
  auto delegate = delegate_.lock();
  openHttpSession(delegate ? delegate->requestTimeout() : 0);
  const auto url = pollingUrlOf(*session);
  std::string urlText = url ? url->absoluteString() : std::string();
  releaseOnMainThread(std::move(session));
  releaseOnMainThread(std::move(delegate));
  get(url,
      [this, urlText = std::move(urlText)](const Answer& answer) { answered(answer, urlText); });
}

void QUAdServerPollingOperation::answered(const Answer& answer, const std::string& pollingUrl) {
  // A status outside 200-299 is no error of its own: the failure then carries none.
  if (answer.error || !answer.hasSuccessStatus()) return reportFailure(answer.error);
  // The HTTP client hands over a body (maybe empty) with every answer; kept for a client that
  // does not.
  if (!answer.body) return reportFailure(QUError::errorFromCode(QNErrorEmptyBody, pollingUrl));
  const std::string retryAfter = answer.header(kRetryAfterHeader).value_or(std::string());
  if (platform::integerValue(retryAfter) < 1) {
    return reportFailure(QUError::errorFromCode(QNErrorMissingHeader, std::nullopt));
  }
  if (auto session = polledSession()) {
    const bool succeeded = readAnswer(session, *answer.body);
    releaseOnMainThread(std::move(session));
    if (!succeeded) return;
  }
  onMainThread([this, &retryAfter] { handleSuccess(retryAfter); });
}

void QUAdServerPollingOperation::reportFailure(const std::optional<platform::Error>& error) {
  onMainThread([this, &error] { handleFail(error); });
}

void QUAdServerPollingOperation::withDelegate(
    const std::function<void(QUSessionProviderDelegate&)>& use) const {
  auto delegate = delegate_.lock();
  if (!delegate) return;
  use(*delegate);
  releaseOnMainThread(std::move(delegate));
}

}  // namespace quorin
