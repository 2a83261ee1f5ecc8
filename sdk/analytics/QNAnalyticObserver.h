// What a host application implements to hear analytic events of a session: content and ad
// progress, tracking events, click-throughs and the ad documents received. Every callback is
// optional: the defaults do nothing, and the default advertDidStart() displays nothing.
//
// Callbacks run on the main thread, one notification at a time, in posting order, except
// that a notification posted from inside a callback is delivered at once: every observer
// hears it before the outer notification reaches the observers that follow.
#pragma once

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/model/QNAdBreak.h"
#include "sdk/model/QNAdvert.h"
#include "sdk/model/QNETrackingEvent.h"
#include "sdk/model/QNIndustryIcon.h"
#include "sdk/model/QNLinearCreative.h"
#include "sdk/model/QNNonLinearCreative.h"

namespace quorin {

class QNAnalyticObserver {
 public:
  virtual ~QNAnalyticObserver() = default;

  // Playhead positions in seconds.
  virtual void contentDidStart(double /*playhead*/) {}
  virtual void contentDidPause(double /*playhead*/) {}
  virtual void contentDidResume(double /*playhead*/) {}
  virtual void contentDidEnd(double /*playhead*/) {}
  // A subclass that overrides one of these two overloads should bring the other into scope
  // (`using QNAnalyticObserver::trackingEventDidOccur;`) if it calls it itself.
  virtual void trackingEventDidOccur(QNETrackingEvent /*event*/,
                                     const std::shared_ptr<QNAdvert>& /*advert*/) {}
  virtual void trackingEventDidOccur(QNETrackingEvent /*event*/,
                                     const std::shared_ptr<QNNonLinearCreative>& /*creative*/) {}
  // Live streams announce their breaks without a break object: the argument is then null.
  virtual void advertBreakDidStart(const std::shared_ptr<QNAdBreak>& /*adBreak*/) {}
  virtual void advertBreakDidEnd(const std::shared_ptr<QNAdBreak>& /*adBreak*/) {}
  // Answers the identifiers of the advert's non-linear creatives that this observer
  // displays, or absent for none.
  virtual std::optional<std::vector<std::string>> advertDidStart(
      const std::shared_ptr<QNAdvert>& /*advert*/) {
    return std::nullopt;
  }
  virtual void advertDidEnd(const std::shared_ptr<QNAdvert>& /*advert*/) {}
  virtual void linearClickThroughDidOccur(const std::shared_ptr<QNLinearCreative>& /*creative*/) {}
  virtual void nonlinearClickThroughDidOccur(
      const std::shared_ptr<QNNonLinearCreative>& /*creative*/) {}
  virtual void iconClickThroughDidOccur(const std::shared_ptr<QNIndustryIcon>& /*icon*/) {}
  virtual void iconViewDidOccur(const std::shared_ptr<QNIndustryIcon>& /*icon*/) {}
  // The documents as the network operations received them, passed on unread.
  virtual void vastPayloadReceived(const std::any& /*payload*/) {}
  virtual void timelineUpdateReceived(const std::any& /*payload*/) {}
};

}  // namespace quorin
