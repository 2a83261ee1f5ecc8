#include "sdk/network/QULiveSessionLoadOperation.h"

#include <utility>

#include "sdk/session/QUError.h"
#include "sdk/tracking/QULiveSession.h"

namespace quorin {

std::shared_ptr<QULiveSessionLoadOperation> QULiveSessionLoadOperation::initWithLiveSession(
    std::shared_ptr<QULiveSession> session, std::shared_ptr<QUSessionProviderDelegate> delegate) {
  if (!session || !delegate) return nullptr;
  return std::make_shared<QULiveSessionLoadOperation>(PrivateTag{}, std::move(session),
                                                      std::move(delegate));
}

QULiveSessionLoadOperation::QULiveSessionLoadOperation(
    PrivateTag, std::shared_ptr<QULiveSession> session,
    std::shared_ptr<QUSessionProviderDelegate> delegate)
    : liveSession_(std::move(session)), delegate_(std::move(delegate)) {}

void QULiveSessionLoadOperation::main() {
  openHttpSession(delegate_->requestTimeout());
  const auto source = liveSession_->source();
  get(source ? QUSession::buildInitURL(*source) : std::nullopt,
      [this](const Answer& answer) { initAnswered(answer); });
}

// The body of the answer is not read: the headers carry all the service says.
void QULiveSessionLoadOperation::initAnswered(const Answer& answer) {
  if (answer.error) return reportFailure(*answer.error);
  if (!answer.hasSuccessStatus()) {
    return reportFailure(QUError::errorFromCode(QNErrorLiveSessionStatus, answer.statusText()));
  }
  if (!storeServiceSession(answer, *liveSession_)) {
    return reportFailure(QUError::errorFromCode(QNErrorMissingHeader, std::nullopt));
  }
  reportOnMainThread([this] { handleSuccess(); });
}

void QULiveSessionLoadOperation::reportFailure(const platform::Error& error) {
  reportOnMainThread([this, &error] { handleFail(error); });
}

void QULiveSessionLoadOperation::reportOnMainThread(const std::function<void()>& report) {
  onMainThread([this, &report] {
    report();
    liveSession_.reset();
    delegate_.reset();
  });
}

void QULiveSessionLoadOperation::handleSuccess() { delegate_->requestingLiveSessionDidParseData(); }

void QULiveSessionLoadOperation::handleFail(const platform::Error& error) {
  delegate_->requestingLiveSessionDidFailWithError(error);
}

}  // namespace quorin
