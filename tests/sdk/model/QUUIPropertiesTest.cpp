/*
 * Pins the defaults and setters of QUUIProperties, which keeps scalability and aspect ratio as the
 * scale and gravity of its layer, so the tests check both the property and the layer.
 */
#include "sdk/model/QUUIProperties.h"

#include <gtest/gtest.h>

namespace quorin {
namespace {

TEST(QUUIProperties, Defaults) {
  QUUIProperties properties;
  // A new object stays hidden until setIsHidden(false), although its opacity is already 1.
  EXPECT_TRUE(properties.isHidden());
  EXPECT_FALSE(properties.isScalable());
  EXPECT_TRUE(properties.maintainAspectRatio());
  EXPECT_EQ(properties.opacity(), 1.0f);
  EXPECT_EQ(properties.rect(), platform::Rect{});
  EXPECT_EQ(properties.colour(), platform::Color{});
  EXPECT_EQ(properties.expandedWidth(), 0);
  EXPECT_EQ(properties.expandedHeight(), 0);
  // Kept on the layer: no scale, aspect-fit gravity.
  EXPECT_EQ(properties.layer().contentsScale(), 0.0);
  EXPECT_EQ(properties.layer().contentsGravity(), platform::ContentGravity::ResizeAspect);
}

TEST(QUUIProperties, SettersGoThroughTheLayer) {
  QUUIProperties properties;
  properties.setIsHidden(false);
  properties.setIsScalable(true);
  properties.setMaintainAspectRatio(false);
  properties.setColour({0.1, 0.2, 0.3, 0.5});
  properties.setOpacity(0.25f);
  properties.setRect({1, 2, 320, 50});
  properties.setExpWidth(640);
  properties.setExpHeight(100);

  EXPECT_FALSE(properties.isHidden());
  EXPECT_TRUE(properties.isScalable());
  // Scalable is written to the layer as a scale of 1.0, and giving up the aspect ratio as
  // ResizeAspectFill in place of ResizeAspect.
  EXPECT_EQ(properties.layer().contentsScale(), 1.0);
  EXPECT_FALSE(properties.maintainAspectRatio());
  EXPECT_EQ(properties.layer().contentsGravity(), platform::ContentGravity::ResizeAspectFill);
  EXPECT_EQ(properties.colour(), (platform::Color{0.1, 0.2, 0.3, 0.5}));
  EXPECT_EQ(properties.opacity(), 0.25f);
  EXPECT_EQ(properties.rect(), (platform::Rect{1, 2, 320, 50}));
  EXPECT_EQ(properties.expandedWidth(), 640);
  EXPECT_EQ(properties.expandedHeight(), 100);

  properties.setIsScalable(false);
  EXPECT_FALSE(properties.isScalable());
}

TEST(QUUIProperties, AnyNonZeroLayerScaleReadsAsScalable) {
  QUUIProperties properties;
  // The scale is set directly on the layer, past setIsScalable, which shows that isScalable is
  // worked out from the layer and not from a flag kept beside it.
  properties.layer().setContentsScale(2.0);
  EXPECT_TRUE(properties.isScalable());
}

}  // namespace
}  // namespace quorin
