// The common part of the two ad-server polls (QUVASTPollingOperation for live sessions,
// QUVMAPPollingOperation for start-over ones): one GET of the session's polling URL, the checks
// every answer passes (transport, status, body, a positive "Retry-After"), and the success with
// the interval. What an accepted answer does to the session is the subclass's.
//
// Threads: as QUNetworkOperation. Lifetime: the session and the delegate are held weakly, also
// while the request is in flight; a hold taken for one step is released on the main thread. A
// session gone when main() runs polls nothing; a session gone by the time the answer arrives
// skips the steps that read into it; a delegate gone hears nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/Error.h"
#include "platform/Url.h"
#include "sdk/network/QUNetworkOperation.h"
#include "sdk/network/QUSessionProviderDelegate.h"

namespace quorin {

class QUSession;

class QUAdServerPollingOperation : public QUNetworkOperation {
 public:
  void main() final;
  // `retryAfter`: the header's text as received, read as a signed integer. Main thread.
  virtual void handleSuccess(const std::string& retryAfter) = 0;
  virtual void handleFail(const std::optional<platform::Error>& error) = 0;

  std::weak_ptr<QUSessionProviderDelegate> sessionProviderDelegate() const { return delegate_; }

 protected:
  explicit QUAdServerPollingOperation(std::weak_ptr<QUSessionProviderDelegate> delegate);

  // The polled session, or null once it has gone.
  virtual std::shared_ptr<QUSession> polledSession() const = 0;
  virtual std::optional<platform::Url> pollingUrlOf(const QUSession& session) const = 0;
  // An accepted answer, with the session still there: reads `body` into it (on the delivery
  // thread) and answers whether the success follows.
  virtual bool readAnswer(const std::shared_ptr<QUSession>& session, const std::string& body) = 0;

  void reportFailure(const std::optional<platform::Error>& error);
  // The delegate for one step on the delivery thread; `use` does not run when it has gone.
  void withDelegate(const std::function<void(QUSessionProviderDelegate&)>& use) const;

 private:
  void answered(const Answer& answer, const std::string& pollingUrl);

  const std::weak_ptr<QUSessionProviderDelegate> delegate_;
};

}  // namespace quorin
