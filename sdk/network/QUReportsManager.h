// The beacon sender: sends tracking reports, one GET of each report's URL with its fire-time
// macros filled in (QUBeaconContext), without retrying and without waiting for the answer.
// A context that carries a delivery queue (a session with beacon retries on) hands the filled
// request to that queue instead, which sends it and may send it again.
// Also posts the sessions' analytic notifications on the main thread.
//
// Every report costs a few KiB and a bounded time whatever its server does: the answer's body is
// dropped as it arrives, and each request ends after the delegate's time-out, or 15 s without
// one (or with one that is not positive).
//
// Thread-safety: every operation may be called from any thread. All reports share one HTTP
// session, so any number go out concurrently without a thread each. A report's URL is a
// template and is never rewritten: each send fills its own copy.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/HttpSession.h"
#include "platform/NoDestructor.h"
#include "sdk/model/QUReport.h"
#include "sdk/network/QUBeaconDeliveryQueue.h"
#include "sdk/network/QUReportsDelegate.h"
#include "sdk/tracking/QUBeaconContext.h"

namespace quorin {

class QUReportsManager {
 public:
  using Reports = std::vector<std::shared_ptr<QUReport>>;

  // The process-wide instance, made on first use.
  static QUReportsManager& sharedReportsManager();

  // One request per report, in list order, none waiting for another; handed to the network
  // together (one hand-over for the batch, not one per report).
  void sendReports(const Reports& reports, const std::optional<std::string>& userAgent,
                   const QUBeaconContext& context);
  // Requests the report's URL with its macros filled from `context` (QUBeaconContext::fill,
  // raw or bracket-escaped; the context was made when the beacon fired, so the same context
  // gives the same request). With a user agent (even an empty one) the request carries
  // it as "User-Agent". Returns at once; the outcome reaches only the delegate.
  void sendReport(const std::shared_ptr<QUReport>& report,
                  const std::optional<std::string>& userAgent, const QUBeaconContext& context);

  // A sender of a VAST reader's error beacons (QUVASTParser::setErrorBeaconSender) that sends
  // each report through the shared manager, with no user agent.
  static std::function<void(const std::shared_ptr<QUReport>&, const QUBeaconContext&)>
  errorBeaconSender();

  // Posts `name` with keys[i] -> values[i] and the manager as sender on the default
  // notification centre: at once on the main thread, otherwise queued onto it. Lists of
  // different lengths post nothing (see platform/PostOnMainThread.h).
  static void publish(std::vector<std::any> values, const std::vector<std::string>& keys,
                      const std::string& name);
  // The sender of every notification that publish() posts.
  static const void* notificationSender();

  // Sends a delivery queue's attempts through the manager's HTTP session.
  QUBeaconDeliveryQueue::Transport transport();
  // The delivery queues' counts, every session's together.
  static QNBeaconDeliveryCounts deliveryCounts() { return QUBeaconDeliveryQueue::totalCounts(); }

  // Held weakly; absent by default.
  void setDelegate(std::weak_ptr<QUReportsDelegate> delegate);
  std::shared_ptr<QUReportsDelegate> delegate() const;

  // Test seam: hears each request's filled URL as it is handed to the network, in sending
  // order (arrival order at a server means nothing: requests go out concurrently). An empty
  // function removes it.
  void setSendObserverForTesting(std::function<void(const std::string& url)> observer);

 private:
  friend class platform::NoDestructor<QUReportsManager>;
  QUReportsManager();
  // sendReport up to the request's task, which is returned suspended; null when the report
  // has no task to run (it failed at once, or went to the context's delivery queue).
  std::shared_ptr<platform::HttpTask> reportTask(const std::shared_ptr<QUReport>& report,
                                                 const std::optional<std::string>& userAgent,
                                                 const QUBeaconContext& context);

  std::shared_ptr<platform::HttpSession> http_;
  mutable std::mutex mutex_;
  std::weak_ptr<QUReportsDelegate> delegate_;
  std::function<void(const std::string& url)> sendObserver_;
};

}  // namespace quorin
