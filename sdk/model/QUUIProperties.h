// Display properties of an overlay creative, kept on a display layer that this object
// creates and owns.
//
// Thread-safety: none of its own. The VAST reader fills it on its parsing thread before the
// advert is handed over; afterwards it is read and changed on the main thread only.
#pragma once

#include <cstdint>

#include "platform/DisplayLayer.h"
#include "sdk/model/QNUIProperties.h"

namespace quorin {

class QUUIProperties : public QNUIProperties {
 public:
  // Hidden, not scalable, keeping its aspect ratio, opaque, with an empty rectangle.
  QUUIProperties();

  const platform::DisplayLayer& layer() const { return layer_; }
  platform::DisplayLayer& layer() { return layer_; }

  // QNUIProperties
  bool isHidden() const override;
  // True for any content scale but 0.
  bool isScalable() const override;
  // True only for aspect-fit gravity.
  bool maintainAspectRatio() const override;
  platform::Color colour() const override;
  float opacity() const override;
  platform::Rect rect() const override;
  std::int64_t expandedWidth() const override { return expWidth_; }
  std::int64_t expandedHeight() const override { return expHeight_; }

  void setIsHidden(bool hidden);
  // Stored as the layer's content scale: 1.0 when scalable, 0.0 when not.
  void setIsScalable(bool scalable);
  // Stored as the layer's gravity: aspect-fit when true, aspect-fill when false.
  void setMaintainAspectRatio(bool maintain);
  void setColour(const platform::Color& colour);
  void setOpacity(float opacity);
  void setRect(const platform::Rect& rect);

  std::int64_t expWidth() const { return expWidth_; }
  void setExpWidth(std::int64_t width) { expWidth_ = width; }
  std::int64_t expHeight() const { return expHeight_; }
  void setExpHeight(std::int64_t height) { expHeight_ = height; }

 private:
  platform::DisplayLayer layer_;
  std::int64_t expWidth_ = 0;
  std::int64_t expHeight_ = 0;
};

}  // namespace quorin
