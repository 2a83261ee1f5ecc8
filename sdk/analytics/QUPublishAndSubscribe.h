// The analytics publisher: turns the analytic notifications of a session (posted on the
// default notification centre) into callbacks of every subscribed QNAnalyticObserver, and
// tells its source which non-linear creatives the observers display when an advert starts.
//
// Lifetime and threads: the publisher holds its subscribers weakly (a subscriber that is gone
// is skipped), so an observer may own the session manager whose publisher it subscribes to
// without making a cycle; it does not own its source either.
// Notifications must be posted on the main thread, where the callbacks then run: every
// poster of the SDK posts there (QUReportsManager::publish hands other threads' posts to it),
// and a debug build aborts on a delivery from another thread.
// Subscribing and unsubscribing may happen from any thread and from inside a callback: a
// subscriber added during a delivery hears it too, one removed is not called from then on,
// and no other subscriber is skipped. Destroying the publisher removes its registrations;
// a delivery already under way then stops before the next subscriber.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/NotificationCenter.h"
#include "sdk/analytics/QNAnalyticObserver.h"
#include "sdk/analytics/QUBroadcastEventDelegate.h"

namespace quorin {

class QUPublishAndSubscribe {
 public:
  // Listens for the sixteen analytic notifications. With a source, only those whose sender
  // is `sender` are heard; `sender` defaults to the source's own address as a
  // QUBroadcastEventDelegate, which is the address a source must then post with. Without a
  // source every sender is heard (and `sender` is ignored).
  explicit QUPublishAndSubscribe(const std::shared_ptr<QUBroadcastEventDelegate>& source = nullptr,
                                 const void* sender = nullptr);
  // Hears every sender, like a publisher without a source, and still tells `source` which
  // creatives the observers display (the session manager's publisher).
  struct EverySender {};
  QUPublishAndSubscribe(EverySender, const std::shared_ptr<QUBroadcastEventDelegate>& source);
  ~QUPublishAndSubscribe();
  QUPublishAndSubscribe(const QUPublishAndSubscribe&) = delete;
  QUPublishAndSubscribe& operator=(const QUPublishAndSubscribe&) = delete;

  // Appends the observer unless it is null or already subscribed (same object).
  void subscribe(const std::shared_ptr<QNAnalyticObserver>& observer);
  // Nothing when it is not subscribed.
  void unsubscribe(const std::shared_ptr<QNAnalyticObserver>& observer);
  void unsubscribeAll();
  // The current subscribers that are still alive, in subscription order.
  std::vector<std::shared_ptr<QNAnalyticObserver>> subscribers() const;
  std::shared_ptr<QUBroadcastEventDelegate> source() const;
  // Hears only the events of `session` (any thread): a notification that names its session
  // under kQuSessionKey is delivered only when that is this one; one that names none is
  // delivered as before. Null, the default, hears every session.
  void setSession(const void* session);

  // Whether some entry equals `text` exactly.
  static bool arrayContainsString(const std::vector<std::string>& array, std::string_view text);

  // The handlers of the sixteen notifications; each delivers one callback to every subscriber.
  void contentDidStart(const platform::Notification& notification);
  void contentDidPause(const platform::Notification& notification);
  void contentDidResume(const platform::Notification& notification);
  void contentDidEnd(const platform::Notification& notification);
  void advertTrackingEventDidOccur(const platform::Notification& notification);
  void nonlinearTrackingEventDidOccur(const platform::Notification& notification);
  void advertBreakDidStart(const platform::Notification& notification);
  void advertBreakDidEnd(const platform::Notification& notification);
  // Also merges the observers' answers and hands them to the source.
  void advertDidStart(const platform::Notification& notification);
  void advertDidEnd(const platform::Notification& notification);
  void linearClickThroughDidOccur(const platform::Notification& notification);
  void nonlinearClickThroughDidOccur(const platform::Notification& notification);
  void iconClickThroughDidOccur(const platform::Notification& notification);
  void iconViewThroughDidOccur(const platform::Notification& notification);
  void vastReceived(const platform::Notification& notification);
  void vmapReceived(const platform::Notification& notification);

 private:
  // The subscribers, the source and the delivery. Held by the notification centre's
  // registrations as well as by the publisher, so that a delivery under way when the
  // publisher is destroyed still finds it.
  class State;

  void registerHandlers();

  std::shared_ptr<State> state_;
};

}  // namespace quorin
