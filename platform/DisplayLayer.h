// A stand-in for the platform's display layer: the few visual properties that the SDK reads
// and writes for an overlay creative. Plain value state, not thread-safe; used on the main
// thread only.
#pragma once

namespace quorin::platform {

enum class ContentGravity { ResizeAspect, ResizeAspectFill };

struct Color {
  double red = 0, green = 0, blue = 0, alpha = 0;
  bool operator==(const Color&) const = default;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

class DisplayLayer {
 public:
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }
  double contentsScale() const { return contentsScale_; }
  void setContentsScale(double scale) { contentsScale_ = scale; }
  ContentGravity contentsGravity() const { return gravity_; }
  void setContentsGravity(ContentGravity gravity) { gravity_ = gravity; }
  const Color& backgroundColor() const { return background_; }
  void setBackgroundColor(const Color& color) { background_ = color; }
  double opacity() const { return opacity_; }
  void setOpacity(double opacity) { opacity_ = opacity; }
  const Rect& bounds() const { return bounds_; }
  void setBounds(const Rect& bounds) { bounds_ = bounds; }

 private:
  bool hidden_ = false;
  double contentsScale_ = 1.0;
  ContentGravity gravity_ = ContentGravity::ResizeAspect;
  Color background_;
  double opacity_ = 1.0;
  Rect bounds_;
};

}  // namespace quorin::platform
