/*
 * Extracts the ID3 tags from an MPEG transport stream segment held in memory. Packets are taken in
 * order: the program association table names the PIDs of program maps, the maps name the streams
 * that may carry ID3, and the payloads of those streams are joined into PES packets whose tags are
 * parsed and stamped with the packet's time. Packets on a PID not yet announced are passed over,
 * so tables have to come before the data they describe. The first fault ends the read, and tags
 * found before it stay in the result beside it.
 */
#include "hostplayer/MpegTsId3Reader.h"

#include <map>
#include <set>

namespace kivo {
namespace {

using Bytes = std::span<const std::uint8_t>;
using Fault = MpegTsId3Reader::Fault;
using Kind = MpegTsId3Reader::Fault::Kind;

constexpr std::uint16_t kPatPid = 0x0000;
constexpr std::uint16_t kNullPid = 0x1FFF;
constexpr std::uint8_t kStreamTypeMetadata = 0x15;
constexpr std::uint8_t kStreamTypePrivateData = 0x06;
constexpr std::size_t kMaxSectionLength = 1021;

// Works bit by bit from the top, with no final inversion. Run over a section together with its
// stored CRC, it gives 0 when the section is intact, which is what section() tests.
std::uint32_t mpegCrc32(Bytes b) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::uint8_t byte : b) {
    crc ^= std::uint32_t(byte) << 24;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
  }
  return crc;
}

bool isId3Identifier(Bytes b) {
  return b.size() >= 4 && b[0] == 'I' && b[1] == 'D' && b[2] == '3' && b[3] == ' ';
}

// Whether an elementary stream's descriptors mark it as ID3: a registration descriptor with
// the format identifier "ID3 ", or a metadata descriptor whose metadata format is "ID3 ".
bool descriptorsNameId3(Bytes d) {
  std::size_t i = 0;
  while (i + 2 <= d.size()) {
    const std::uint8_t tag = d[i];
    const std::size_t length = d[i + 1];
    // A descriptor that overruns the list ends the search with "not ID3" and is not reported as a
    // fault.
    if (i + 2 + length > d.size()) return false;
    const Bytes body = d.subspan(i + 2, length);
    if (tag == 0x05 && isId3Identifier(body)) return true;
    if (tag == 0x26 && body.size() >= 3) {
      // The metadata format byte follows a two-byte application format. When that is FF FF, four
      // more bytes of identifier come in between, so the format byte is at index 6 instead of 2. A
      // value of 0xFF there says that a four-byte identifier follows.
      std::size_t p = 2;
      if (body[0] == 0xFF && body[1] == 0xFF) p += 4;
      if (p < body.size() && body[p] == 0xFF && isId3Identifier(body.subspan(p + 1))) return true;
    }
    i += 2 + length;
  }
  return false;
}

// Gathers 33 bits stored as groups of 3, 15 and 15, each followed by a marker bit that is dropped
// unchecked. For 21 00 05 BF 21 the parts are 2 << 15, 191 << 7 and 16, which add up to 90000, one
// second at 90 kHz.
std::uint64_t readTimestamp(Bytes b) {
  return (std::uint64_t((b[0] >> 1) & 0x07) << 30) | (std::uint64_t(b[1]) << 22) |
         (std::uint64_t(b[2] >> 1) << 15) | (std::uint64_t(b[3]) << 7) | (std::uint64_t(b[4]) >> 1);
}

// For these stream ids the payload begins right after the length field, at byte 6, and there is no
// time stamp to read.
bool hasNoPesHeader(std::uint8_t streamId) {
  switch (streamId) {
    case 0xBC:
    case 0xBF:
    case 0xF0:
    case 0xF1:
    case 0xF2:
    case 0xF8:
    case 0xFF:
      return true;
    default:
      return false;
  }
}

// Collects the table bytes of one PID across packets. While `active` is false, continuation bytes
// are ignored, because the start of their section was not seen or stuffing has ended the run.
struct SectionBuffer {
  std::vector<std::uint8_t> bytes;
  bool active = false;
};

struct MetadataStream {
  // Private data not declared as ID3: its PES packets are read only when they hold ID3.
  bool sniffed = false;
  // Empty until the first payload packet, so a segment may begin at any counter value.
  std::optional<int> lastContinuity;
  std::vector<std::uint8_t> pes;
  bool inPes = false;
};

// Serves a single run(), which moves the result out. It only views the segment, so those bytes
// must outlive it. The bool methods answer false once a fault is recorded and true to carry on,
// also for input they skip.
class Demuxer {
 public:
  explicit Demuxer(Bytes data) : data_(data) {}

  MpegTsId3Reader::Result run() {
    if (data_.empty() || data_[0] != 0x47) {
      fail(Kind::NotTransportStream, "not an MPEG-TS segment");
      return std::move(result_);
    }
    constexpr std::size_t n = MpegTsId3Reader::kPacketSize;
    // offset_ is a member because fail() records it as the position of the fault.
    for (offset_ = 0; offset_ < data_.size(); offset_ += n) {
      if (data_.size() - offset_ < n) {
        fail(Kind::TruncatedPacket, "segment ends inside a packet (" +
                                        std::to_string(data_.size() - offset_) + " of 188 bytes)");
        return std::move(result_);
      }
      if (!packet(data_.subspan(offset_, n))) return std::move(result_);
    }
    // A PES packet without a declared length ends only at the next unit start or here. offset_ now
    // equals the segment size, so faults raised here carry that position.
    for (auto& [pid, stream] : metadata_) {
      if (stream.inPes && !finishPes(stream)) return std::move(result_);
    }
    // Tested last, so it cannot replace a fault found earlier.
    if (!sawPat_) fail(Kind::NoProgramTable, "segment holds no program association table");
    return std::move(result_);
  }

 private:
  bool fail(Kind kind, std::string message) {
    result_.fault = Fault{kind, offset_, std::move(message)};
    return false;
  }

  bool packet(Bytes p) {
    if (p[0] != 0x47) return fail(Kind::LostSync, "packet without sync byte");
    if (p[1] & 0x80) return fail(Kind::CorruptPacket, "transport error indicator set");
    const bool unitStart = p[1] & 0x40;
    const std::uint16_t pid = std::uint16_t(((p[1] & 0x1F) << 8) | p[2]);
    const int scrambling = (p[3] >> 6) & 0x03;
    const int adaptation = (p[3] >> 4) & 0x03;
    const int continuity = p[3] & 0x0F;
    if (adaptation == 0) return fail(Kind::CorruptPacket, "reserved adaptation field control");
    std::size_t pos = 4;
    bool discontinuity = false;
    // Bit 0x02 announces an adaptation field and bit 0x01 a payload. With a field length of 7 the
    // payload starts at 5 + 7 = 12.
    if (adaptation & 0x02) {
      const std::size_t length = p[4];
      // 183 is the whole packet; muxers also write it with an empty payload announced.
      if (length > 183) {
        return fail(Kind::CorruptPacket, "adaptation field overruns the packet");
      }
      // A field of length 0 has no flags byte; p[5] would then already be payload.
      if (length > 0) discontinuity = p[5] & 0x80;
      pos = 5 + length;
    }
    // Packets without payload do not advance the continuity counter, so they must leave before the
    // check below.
    if (!(adaptation & 0x01) || pid == kNullPid) return true;
    const Bytes payload = p.subspan(pos);

    // Table PIDs skip the continuity check and rely on the CRC of each section.
    if (pid == kPatPid || pmtPids_.count(pid)) return sectionPayload(pid, payload, unitStart);
    auto it = metadata_.find(pid);
    if (it == metadata_.end()) return true;
    MetadataStream& stream = it->second;
    if (scrambling != 0) return fail(Kind::BadPes, "metadata stream is scrambled");
    if (stream.lastContinuity) {
      if (continuity == *stream.lastContinuity) return true;  // a repeated packet
      // The counter has four bits, so 15 is followed by 0. A jump is accepted when the packet
      // itself announces a discontinuity.
      if (continuity != ((*stream.lastContinuity + 1) & 0x0F) && !discontinuity) {
        return fail(Kind::ContinuityGap,
                    "packet missing in metadata stream " + std::to_string(pid));
      }
    }
    stream.lastContinuity = continuity;
    return pesPayload(stream, payload, unitStart);
  }

  bool sectionPayload(std::uint16_t pid, Bytes payload, bool unitStart) {
    SectionBuffer& buffer = sections_[pid];
    if (unitStart) {
      if (payload.empty() || std::size_t(payload[0]) + 1 > payload.size()) {
        return fail(Kind::BadProgramTable, "pointer field overruns the packet");
      }
      // The pointer counts the bytes that still belong to the section begun earlier; with 0, a new
      // section starts at payload[1].
      const std::size_t pointer = payload[0];
      if (buffer.active) {
        const Bytes tail = payload.subspan(1, pointer);
        buffer.bytes.insert(buffer.bytes.end(), tail.begin(), tail.end());
        // The old section is handed on before the buffer is overwritten; whatever is still
        // incomplete after that is discarded.
        if (!drainSections(pid, buffer)) return false;
      }
      const Bytes head = payload.subspan(1 + pointer);
      buffer.bytes.assign(head.begin(), head.end());
      buffer.active = true;
    } else {
      if (!buffer.active) return true;
      buffer.bytes.insert(buffer.bytes.end(), payload.begin(), payload.end());
    }
    return drainSections(pid, buffer);
  }

  // Hands on every complete section in the buffer; keeps a section that is still partial.
  bool drainSections(std::uint16_t pid, SectionBuffer& buffer) {
    while (buffer.active) {
      auto& b = buffer.bytes;
      if (!b.empty() && b[0] == 0xFF) {  // stuffing after the last section
        b.clear();
        buffer.active = false;
        break;
      }
      if (b.size() < 3) break;
      // The length counts the bytes after these first three: B0 0D gives 13, a section of 16 bytes
      // in all.
      const std::size_t length = std::size_t((b[1] & 0x0F) << 8) | b[2];
      if (length > kMaxSectionLength)
        return fail(Kind::BadProgramTable, "section length too large");
      if (b.size() < 3 + length) break;
      if (!section(pid, Bytes(b).first(3 + length))) return false;
      // section() reads through a view of this buffer, so the bytes can go only after it returns.
      b.erase(b.begin(), b.begin() + std::ptrdiff_t(3 + length));
    }
    return true;
  }

  bool section(std::uint16_t pid, Bytes s) {
    const std::uint8_t table = s[0];
    const bool wanted = pid == kPatPid ? table == 0x00 : table == 0x02;
    if (!wanted) return true;
    // Twelve bytes are the eight of the header plus the four of the CRC; with fewer, the entry
    // length computed below would wrap around.
    if (!(s[1] & 0x80) || s.size() < 12)
      return fail(Kind::BadProgramTable, "malformed table section");
    if (mpegCrc32(s) != 0) return fail(Kind::BadProgramTable, "table section fails its CRC");
    if (!(s[5] & 0x01)) return true;  // not yet applicable
    const Bytes entries = s.subspan(8, s.size() - 8 - 4);
    return pid == kPatPid ? programAssociation(entries) : programMap(entries);
  }

  bool programAssociation(Bytes e) {
    if (e.size() % 4 != 0)
      return fail(Kind::BadProgramTable, "PAT entries do not fill the section");
    for (std::size_t i = 0; i < e.size(); i += 4) {
      const int program = (e[i] << 8) | e[i + 1];
      const std::uint16_t pid = std::uint16_t(((e[i + 2] & 0x1F) << 8) | e[i + 3]);
      // Program 0 points to network information and not to a program map. An entry 00 01 E1 00
      // adds PID 0x100 for program 1.
      if (program != 0 && pid != kPatPid && pid != kNullPid) pmtPids_.insert(pid);
    }
    sawPat_ = true;
    return true;
  }

  bool programMap(Bytes e) {
    if (e.size() < 4) return fail(Kind::BadProgramTable, "PMT too short");
    const std::size_t programInfo = std::size_t((e[2] & 0x0F) << 8) | e[3];
    std::size_t i = 4 + programInfo;
    if (i > e.size())
      return fail(Kind::BadProgramTable, "PMT program descriptors overrun the section");
    // Each entry has five fixed bytes and then its descriptors: 15 E1 02 F0 06 is type 0x15 on PID
    // 0x102 with six descriptor bytes, so the next entry is 11 bytes on.
    while (i < e.size()) {
      if (e.size() - i < 5) return fail(Kind::BadProgramTable, "PMT stream entry cut short");
      const std::uint8_t type = e[i];
      const std::uint16_t pid = std::uint16_t(((e[i + 1] & 0x1F) << 8) | e[i + 2]);
      const std::size_t infoLength = std::size_t((e[i + 3] & 0x0F) << 8) | e[i + 4];
      if (e.size() - i - 5 < infoLength) {
        return fail(Kind::BadProgramTable, "PMT stream descriptors overrun the section");
      }
      const Bytes descriptors = e.subspan(i + 5, infoLength);
      // Program maps repeat through a segment. A PID already known is left alone, as replacing its
      // entry would lose a half-collected PES packet and the continuity counter.
      if ((type == kStreamTypeMetadata || type == kStreamTypePrivateData) &&
          !metadata_.count(pid) && pid != kPatPid && !pmtPids_.count(pid)) {
        MetadataStream stream;
        stream.sniffed = type == kStreamTypePrivateData && !descriptorsNameId3(descriptors);
        metadata_.emplace(pid, std::move(stream));
      }
      i += 5 + infoLength;
    }
    return true;
  }

  bool pesPayload(MetadataStream& stream, Bytes payload, bool unitStart) {
    if (unitStart) {
      // A new start closes the packet before it, which may be one of undeclared length.
      if (stream.inPes && !finishPes(stream)) return false;
      stream.pes.assign(payload.begin(), payload.end());
      stream.inPes = true;
    } else {
      if (!stream.inPes) return true;  // joined in the middle of a packet
      if (stream.pes.size() + payload.size() > MpegTsId3Reader::kMaxPesSize) {
        return fail(Kind::BadPes, "metadata PES packet exceeds " +
                                      std::to_string(MpegTsId3Reader::kMaxPesSize) + " bytes");
      }
      stream.pes.insert(stream.pes.end(), payload.begin(), payload.end());
    }
    if (stream.pes.size() >= 6) {
      const std::size_t declared = std::size_t(stream.pes[4] << 8) | stream.pes[5];
      // A packet with a declared length is parsed as soon as it is full. Bytes beyond it are cut
      // off, and further payload is ignored until the next unit start.
      if (declared != 0 && stream.pes.size() >= 6 + declared) {
        stream.pes.resize(6 + declared);
        stream.inPes = false;
        return pes(stream, stream.pes);
      }
    }
    return true;
  }

  // Ends a PES packet that has no more data coming: an unbounded one is complete, a
  // bounded one that is still short was cut.
  bool finishPes(MetadataStream& stream) {
    stream.inPes = false;
    if (stream.pes.size() < 6) return fail(Kind::BadPes, "PES header cut short");
    const std::size_t declared = std::size_t(stream.pes[4] << 8) | stream.pes[5];
    // pesPayload() has already handled each packet that reached its declared length, so one still
    // open here is short.
    if (declared != 0) {
      return fail(Kind::BadPes, "PES packet cut short (" + std::to_string(stream.pes.size() - 6) +
                                    " of " + std::to_string(declared) + " bytes)");
    }
    return pes(stream, stream.pes);
  }

  bool pes(const MetadataStream& stream, Bytes b) {
    if (b.size() < 6 || b[0] != 0 || b[1] != 0 || b[2] != 1)
      return fail(Kind::BadPes, "no PES start code");
    const std::uint8_t streamId = b[3];
    if (streamId == 0xBE) return true;  // padding stream
    std::optional<std::uint64_t> pts;
    std::size_t start = 6;
    if (!hasNoPesHeader(streamId)) {
      if (b.size() < 9 || (b[6] & 0xC0) != 0x80) return fail(Kind::BadPes, "malformed PES header");
      const std::size_t headerLength = b[8];
      if (9 + headerLength > b.size()) return fail(Kind::BadPes, "PES header overruns the packet");
      const int timestamps = b[7] >> 6;
      if (timestamps == 1) return fail(Kind::BadPes, "forbidden PTS/DTS flags");
      // Of the two flag bits, 2 means a PTS alone and 3 a PTS followed by a DTS, so in both cases
      // the PTS is the five bytes at index 9.
      if (timestamps & 0x02) {
        if (headerLength < 5) return fail(Kind::BadPes, "PES header too short for its PTS");
        pts = readTimestamp(b.subspan(9, 5));
      }
      // The header length counts from byte 9, so with a PTS alone and a length of 5 the payload
      // starts at 14.
      start = 9 + headerLength;
    }
    const Bytes payload = b.subspan(start);
    std::size_t pos = 0;
    // One PES packet may hold several tags in a row, and they share its time stamp. A parsed tag
    // spans at least its ten-byte header, so `pos` advances each time round.
    while (pos < payload.size()) {
      const Bytes rest = payload.subspan(pos);
      if (rest.size() < 3 || rest[0] != 'I' || rest[1] != 'D' || rest[2] != '3') {
        if (pos == 0 && !stream.sniffed)
          return fail(Kind::BadId3, "metadata PES does not hold an ID3 tag");
        break;  // private data that is not ID3, or stuffing after the last tag
      }
      auto parsed = Id3Tag::parse(rest);
      // This holds for sniffed streams too: once the bytes begin with "ID3", a tag that does not
      // parse is a fault.
      if (!parsed.tag) return fail(Kind::BadId3, parsed.error);
      parsed.tag->pts = pts;
      result_.tags.push_back(std::move(*parsed.tag));
      pos += parsed.size;
    }
    return true;
  }

  Bytes data_;
  std::size_t offset_ = 0;
  MpegTsId3Reader::Result result_;
  bool sawPat_ = false;
  std::set<std::uint16_t> pmtPids_;
  std::map<std::uint16_t, SectionBuffer> sections_;
  std::map<std::uint16_t, MetadataStream> metadata_;
};

}  // namespace

// The tags own copies of their bytes, so `segment` is needed only for the length of this call.
MpegTsId3Reader::Result MpegTsId3Reader::read(std::span<const std::uint8_t> segment) {
  return Demuxer(segment).run();
}

}  // namespace kivo
