// The host application's read-only view of one tracking report: the URL that is requested
// and the kind of event that requests it.
#pragma once

#include <optional>
#include <string>

#include "sdk/model/QNETrackingEvent.h"

namespace quorin {

class QNEvent {
 public:
  virtual ~QNEvent() = default;

  // The tracking URL; absent when the report has none (for instance after a failed rewrite).
  virtual std::optional<std::string> eventSource() const = 0;
  virtual QNETrackingEvent eventType() const = 0;
};

}  // namespace quorin
