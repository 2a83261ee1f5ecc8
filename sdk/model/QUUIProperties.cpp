#include "sdk/model/QUUIProperties.h"

namespace quorin {

QUUIProperties::QUUIProperties() {
  layer_.setHidden(true);
  setIsScalable(false);
  setMaintainAspectRatio(true);
}

bool QUUIProperties::isHidden() const { return layer_.isHidden(); }

bool QUUIProperties::isScalable() const { return layer_.contentsScale() != 0.0; }

bool QUUIProperties::maintainAspectRatio() const {
  return layer_.contentsGravity() == platform::ContentGravity::ResizeAspect;
}

platform::Color QUUIProperties::colour() const { return layer_.backgroundColor(); }

float QUUIProperties::opacity() const { return static_cast<float>(layer_.opacity()); }

platform::Rect QUUIProperties::rect() const { return layer_.bounds(); }

void QUUIProperties::setIsHidden(bool hidden) { layer_.setHidden(hidden); }

void QUUIProperties::setIsScalable(bool scalable) { layer_.setContentsScale(scalable ? 1.0 : 0.0); }

void QUUIProperties::setMaintainAspectRatio(bool maintain) {
  layer_.setContentsGravity(maintain ? platform::ContentGravity::ResizeAspect
                                     : platform::ContentGravity::ResizeAspectFill);
}

void QUUIProperties::setColour(const platform::Color& colour) { layer_.setBackgroundColor(colour); }

void QUUIProperties::setOpacity(float opacity) { layer_.setOpacity(opacity); }

void QUUIProperties::setRect(const platform::Rect& rect) { layer_.setBounds(rect); }

}  // namespace quorin
