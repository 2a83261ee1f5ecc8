// A timeline marker that spans time: it has an end as well as a start (ad breaks, adverts).
#pragma once

#include <optional>
#include <string>

#include "sdk/model/QUTimelineMarker.h"

namespace quorin {

class QUTimelineElement : public QUTimelineMarker {
 public:
  QUTimelineElement() = default;
  explicit QUTimelineElement(double timestamp) : QUTimelineMarker(timestamp) {}

  double end() const { return end_; }
  void setEnd(double end) { end_ = end; }
  // Nothing sets a title today; it stays absent.
  const std::optional<std::string>& title() const { return title_; }
  void setTitle(std::optional<std::string> title) { title_ = std::move(title); }

 private:
  double end_ = 0.0;
  std::optional<std::string> title_;
};

}  // namespace quorin
