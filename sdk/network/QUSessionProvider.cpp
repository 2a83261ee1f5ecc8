#include "sdk/network/QUSessionProvider.h"

#include <utility>

#include "platform/NoDestructor.h"
#include "platform/OperationQueue.h"
#include "sdk/network/QULiveSessionLoadOperation.h"
#include "sdk/network/QUNonLinearSessionLoadOperation.h"
#include "sdk/network/QUVASTPollingOperation.h"
#include "sdk/network/QUVMAPPollingOperation.h"
#include "sdk/tracking/QULiveSession.h"
#include "sdk/tracking/QUVLiveSession.h"

namespace quorin {

namespace {

// Destroys the queues of dropped providers once their operations have run, on a thread of its
// own, so that dropping a provider neither waits for its operations nor cancels them. Never
// destroyed: its thread may still be at work when the process exits.
platform::OperationQueue& retiredQueues() {
  static platform::NoDestructor<platform::OperationQueue> queue(1);
  return *queue;
}

}  // namespace

std::shared_ptr<QUSessionProvider> QUSessionProvider::initWithDelegate(
    std::weak_ptr<QUSessionProviderDelegate> delegate) {
  return std::make_shared<QUSessionProvider>(PrivateTag{}, std::move(delegate));
}

QUSessionProvider::QUSessionProvider(PrivateTag, std::weak_ptr<QUSessionProviderDelegate> delegate)
    : delegate_(std::move(delegate)),
      loadSessionsQueue_(std::make_shared<platform::OperationQueue>()) {}

QUSessionProvider::~QUSessionProvider() {
  if (loadSessionsQueue_->operationCount() == 0) return;
  retiredQueues().addOperation(
      [queue = std::move(loadSessionsQueue_)] { queue->waitUntilAllOperationsAreFinished(); });
}

bool QUSessionProvider::loadLiveSession(const std::shared_ptr<QULiveSession>& session) {
  loadSessionsQueue_->addOperation(
      QULiveSessionLoadOperation::initWithLiveSession(session, delegate_.lock()));
  return true;
}

bool QUSessionProvider::loadVLiveSession(const std::shared_ptr<QUVLiveSession>& session) {
  loadSessionsQueue_->addOperation(
      QUNonLinearSessionLoadOperation::initWithVLiveSession(session, delegate_.lock()));
  return true;
}

bool QUSessionProvider::loadVoDSession(const std::shared_ptr<QUNonLinearSession>& session) {
  loadSessionsQueue_->addOperation(
      QUNonLinearSessionLoadOperation::initWithVoDSession(session, delegate_.lock()));
  return true;
}

bool QUSessionProvider::pollForAdServerData(const std::shared_ptr<QUSession>& session,
                                            std::int64_t mode) {
  if (mode == 1) {
    if (auto live = std::dynamic_pointer_cast<QULiveSession>(session)) {
      loadSessionsQueue_->addOperation(QUVASTPollingOperation::initWithSession(live, delegate_));
    }
  } else if (mode == 2) {
    if (auto vlive = std::dynamic_pointer_cast<QUVLiveSession>(session)) {
      loadSessionsQueue_->addOperation(QUVMAPPollingOperation::initWithSession(vlive, delegate_));
    }
  }
  return true;
}

}  // namespace quorin
