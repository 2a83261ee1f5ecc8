// Reads the ID3 timed metadata out of one MPEG-TS segment: follows the PAT to the PMTs,
// picks the timed-metadata streams (stream type 0x15, or private data, type 0x06, that is
// marked or found to hold ID3), reassembles their PES packets and parses the ID3v2 tags
// they carry, each with the PES's presentation time.
// Stateless; read() may run on any thread. It stops at the first structural fault and then
// answers the tags read before it together with the fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hostplayer/Id3Tag.h"

namespace kivo {

class MpegTsId3Reader {
 public:
  struct Fault {
    enum class Kind {
      NotTransportStream,  // empty, or does not start with a sync byte
      LostSync,            // a packet does not start with the sync byte
      TruncatedPacket,     // the data ends inside a packet
      CorruptPacket,       // transport error indicator, reserved field values, bad lengths
      BadProgramTable,     // PAT or PMT section malformed or failing its CRC
      NoProgramTable,      // the segment holds no PAT
      ContinuityGap,       // a packet of a metadata stream is missing
      BadPes,              // PES header malformed, or the packet cut short or oversized
      BadId3,              // a metadata PES that does not hold a well-formed ID3v2 tag
    };
    Kind kind;
    // Byte offset in the segment of the packet where the fault was found.
    std::size_t offset = 0;
    std::string message;
  };

  struct Result {
    std::vector<Id3Tag> tags;  // in stream order
    std::optional<Fault> fault;
    bool ok() const { return !fault.has_value(); }
  };

  static constexpr std::size_t kPacketSize = 188;
  // Bound on one metadata PES packet, so that a stream of unbounded PES packets cannot grow
  // memory without limit.
  static constexpr std::size_t kMaxPesSize = 1 << 20;

  static Result read(std::span<const std::uint8_t> segment);
};

}  // namespace kivo
