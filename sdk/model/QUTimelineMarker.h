// A point on a stream's time line that carries tracking reports and an active flag; the base
// of ad breaks and adverts. A session fires an active marker's reports once and clears it.
//
// Thread-safety: the active flag is atomic, since sessions clear it under their own lock
// while the main thread asks whether a break is still active. The other fields are filled
// before the marker is handed over and are not locked; sessions serialise their changes to
// the timeline under their lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/model/QUReport.h"
#include "sdk/model/QUUIProperties.h"

namespace quorin {

class QUTimelineMarker {
 public:
  QUTimelineMarker() = default;
  explicit QUTimelineMarker(double timestamp) : start_(timestamp) {}
  virtual ~QUTimelineMarker() = default;
  QUTimelineMarker(const QUTimelineMarker&) = delete;
  QUTimelineMarker& operator=(const QUTimelineMarker&) = delete;

  // Ascending by start: -1 when `other` starts later, 1 when it starts earlier, 0 when both
  // start together or either start is not a number.
  int compare(const QUTimelineMarker& other) const;

  std::size_t countOfTrackingEvents() const { return trackingEvents_.size(); }
  // Null for an index at or past the count.
  std::shared_ptr<QUReport> trackingEventAtIndex(std::size_t index) const;
  // Appends without any check.
  void addTrackingEvent(std::shared_ptr<QUReport> report);

  const std::optional<std::string>& identifier() const { return identifier_; }
  void setIdentifier(std::optional<std::string> identifier) { identifier_ = std::move(identifier); }
  const std::optional<std::string>& desc() const { return desc_; }
  void setDesc(std::optional<std::string> desc) { desc_ = std::move(desc); }
  double start() const { return start_; }
  void setStart(double start) { start_ = start; }
  const std::shared_ptr<QUUIProperties>& uiProperties() const { return uiProperties_; }
  void setUiProperties(std::shared_ptr<QUUIProperties> properties) {
    uiProperties_ = std::move(properties);
  }

  // The reports this marker fires, in order.
  std::vector<std::shared_ptr<QUReport>>& trackingEvents() { return trackingEvents_; }
  const std::vector<std::shared_ptr<QUReport>>& trackingEvents() const { return trackingEvents_; }
  void setTrackingEvents(std::vector<std::shared_ptr<QUReport>> events);

  // An ad break answers from its adverts instead of its own flag.
  virtual bool isActive() const { return isActive_.load(); }
  void setIsActive(bool active) { isActive_.store(active); }

 private:
  std::optional<std::string> identifier_;
  std::optional<std::string> desc_;
  double start_ = 0.0;
  std::shared_ptr<QUUIProperties> uiProperties_;
  std::vector<std::shared_ptr<QUReport>> trackingEvents_;
  std::atomic<bool> isActive_{true};
};

}  // namespace quorin
