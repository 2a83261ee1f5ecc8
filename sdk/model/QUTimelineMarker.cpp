#include "sdk/model/QUTimelineMarker.h"

namespace quorin {

int QUTimelineMarker::compare(const QUTimelineMarker& other) const {
  // Written with < and > so that a NaN start compares as equal.
  if (start_ < other.start_) return -1;
  if (start_ > other.start_) return 1;
  return 0;
}

std::shared_ptr<QUReport> QUTimelineMarker::trackingEventAtIndex(std::size_t index) const {
  if (index >= trackingEvents_.size()) return nullptr;
  return trackingEvents_[index];
}

void QUTimelineMarker::addTrackingEvent(std::shared_ptr<QUReport> report) {
  trackingEvents_.push_back(std::move(report));
}

void QUTimelineMarker::setTrackingEvents(std::vector<std::shared_ptr<QUReport>> events) {
  trackingEvents_ = std::move(events);
}

}  // namespace quorin
