// The host application's view of an overlay's display properties.
#pragma once

#include <cstdint>

#include "platform/DisplayLayer.h"

namespace quorin {

class QNUIProperties {
 public:
  virtual ~QNUIProperties() = default;

  virtual bool isHidden() const = 0;
  virtual bool isScalable() const = 0;
  virtual bool maintainAspectRatio() const = 0;
  // All components 0 (no colour) until one is set.
  virtual platform::Color colour() const = 0;
  virtual float opacity() const = 0;
  virtual platform::Rect rect() const = 0;
  virtual std::int64_t expandedWidth() const = 0;
  virtual std::int64_t expandedHeight() const = 0;
};

}  // namespace quorin
