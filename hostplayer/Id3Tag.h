// An ID3v2 tag (versions 2.3 and 2.4) as timed metadata carries it: its frames, in order,
// and the presentation time of the stream packet that carried it.
// parse() reads one tag from the start of a byte range; it never reads past the range and
// answers an error text instead of a tag for anything malformed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hostplayer/Id3Frame.h"

namespace kivo {

struct Id3Tag {
  struct Parsed;

  // 3 or 4 (ID3v2.3, ID3v2.4).
  int majorVersion = 4;
  // 90 kHz presentation time stamp of the PES packet that carried the tag; absent for a tag
  // read on its own (for example at the head of packed audio).
  std::optional<std::uint64_t> pts;
  std::vector<Id3Frame> frames;

  double ptsSeconds() const { return pts ? static_cast<double>(*pts) / 90000.0 : 0.0; }
  // The first frame with the given identifier, or null.
  const Id3Frame* frame(const std::string& id) const;

  // Reads the tag that starts at bytes[0]: header, optional extended header, frames up to
  // the padding, optional footer. `size` of the answer is the number of bytes the tag spans.
  static Parsed parse(std::span<const std::uint8_t> bytes);
};

struct Id3Tag::Parsed {
  std::optional<Id3Tag> tag;
  std::size_t size = 0;
  // Empty when `tag` is present.
  std::string error;
};

}  // namespace kivo
