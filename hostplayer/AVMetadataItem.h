// One item of a player item's timed metadata: a key and the raw bytes of its value. The
// simulated player makes one per ID3 frame: the frame identifier as key, the frame body as
// stored (for a text frame, its encoding byte first) as data.
// An immutable value, shared read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hostplayer/Id3Frame.h"

namespace kivo {

class AVMetadataItem {
 public:
  AVMetadataItem(std::string key, std::optional<std::vector<std::uint8_t>> dataValue)
      : key_(std::move(key)), dataValue_(std::move(dataValue)) {}

  static std::shared_ptr<AVMetadataItem> fromId3Frame(const Id3Frame& frame) {
    return std::make_shared<AVMetadataItem>(frame.id, frame.data);
  }

  const std::string& key() const { return key_; }
  // Absent when the item carries no data.
  const std::optional<std::vector<std::uint8_t>>& dataValue() const { return dataValue_; }

 private:
  std::string key_;
  std::optional<std::vector<std::uint8_t>> dataValue_;
};

using TimedMetadataList = std::vector<std::shared_ptr<AVMetadataItem>>;

}  // namespace kivo
