// The content type of a creative's resource, as the host application receives it.
// Text types (0, 1) are delivered as text; every other type as downloaded bytes.
#pragma once

#include <cstdint>

namespace quorin {

enum QNECreativeMIMEType : std::int64_t {
  QNETextPlain = 0,
  QNETextHTML = 1,
  QNEImageGIF = 2,
  QNEImageJPEG = 3,
  QNEImagePNG = 4,
  QNEApplicationJavaScript = 5,
  QNEApplicationFlash = 6,
  QNEDocIFrame = 7,
  QNEUnknownMIMEType = 100,
};

}  // namespace quorin
