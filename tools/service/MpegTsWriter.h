// Writes the small MPEG-TS segments that the service serves: a PAT, a PMT declaring one
// timed-metadata stream, and one PES packet per ID3 tag on that stream, each stamped with
// its presentation time. The segments carry no audio or video.
// Stateless; safe to call from any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace quorin::service {

class MpegTsWriter {
 public:
  enum class Carriage {
    // Stream type 0x15 with the metadata pointer and metadata descriptors.
    TimedMetadata,
    // Stream type 0x06 (private PES data) with an "ID3 " registration descriptor.
    PrivateData,
  };

  struct Options {
    Carriage carriage = Carriage::TimedMetadata;
    std::uint16_t programNumber = 1;
    std::uint16_t pmtPid = 0x1000;
    std::uint16_t metadataPid = 0x0102;
    // First continuity counter on every PID, so that consecutive segments can continue the
    // count of the previous one.
    std::uint8_t continuity = 0;
  };

  struct Metadata {
    std::uint64_t pts = 0;  // 90 kHz; written modulo 2^33
    std::vector<std::uint8_t> id3;
  };

  static std::vector<std::uint8_t> segment(const std::vector<Metadata>& tags,
                                           const Options& options);
  static std::vector<std::uint8_t> segment(const std::vector<Metadata>& tags) {
    return segment(tags, Options{});
  }
};

}  // namespace quorin::service
