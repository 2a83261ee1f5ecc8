// What the host player tells its observers about the stream it has opened.
#pragma once

#include <cstdint>
#include <string>

namespace kivo {

struct StreamInfo {
  // The URL handed to playUrl, and the media playlist of the variant taken from it.
  std::string url;
  std::string variantUrl;
  std::int64_t bandwidth = 0;
  // The playlist is reloaded (live or event) rather than played to a known end.
  bool live = false;
};

}  // namespace kivo
