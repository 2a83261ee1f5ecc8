// The host application's view of an ad break: its span on the stream's time line and its
// adverts in play order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/model/QNAdvert.h"

namespace quorin {

class QNAdBreak {
 public:
  virtual ~QNAdBreak() = default;

  virtual std::optional<std::string> adBreakIdentifier() const = 0;
  virtual std::optional<std::string> adBreakDescription() const = 0;
  virtual double adBreakStart() const = 0;
  virtual double adBreakEnd() const = 0;
  virtual double adBreakDuration() const = 0;
  // The model keeps no position for a break; this answers 0.
  virtual std::int64_t adBreakPosition() const = 0;
  // A snapshot of the break's adverts.
  virtual std::vector<std::shared_ptr<QNAdvert>> adverts() const = 0;
  // True while at least one of the break's adverts is active.
  virtual bool isAdBreakActive() const = 0;
  // Activates or deactivates every advert of the break.
  virtual void setAdBreakActive(bool active) = 0;
};

}  // namespace quorin
