#include "tools/service/MpegTsWriter.h"

#include <algorithm>
#include <map>

namespace quorin::service {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kNoPcrPid = 0x1FFF;
const std::uint8_t kId3[] = {'I', 'D', '3', ' '};

std::uint32_t mpegCrc32(const Bytes& b) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::uint8_t byte : b) {
    crc ^= std::uint32_t(byte) << 24;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
  }
  return crc;
}

void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

// A long-form table section (syntax indicator set, version 0, current) with its CRC.
Bytes section(std::uint8_t tableId, std::uint16_t tableIdExtension, const Bytes& body) {
  Bytes s{tableId};
  put16(s, static_cast<std::uint16_t>(0xB000 | (5 + body.size() + 4)));
  put16(s, tableIdExtension);
  s.push_back(0xC1);
  s.push_back(0x00);
  s.push_back(0x00);
  s.insert(s.end(), body.begin(), body.end());
  const std::uint32_t crc = mpegCrc32(s);
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<std::uint8_t>(crc >> shift));
  return s;
}

class Packetizer {
 public:
  explicit Packetizer(std::uint8_t continuity) : first_(continuity) {}

  // Splits one payload unit over packets of `pid`, the first flagged as its start; the last
  // is filled up with adaptation-field stuffing.
  void unit(std::uint16_t pid, const Bytes& payload) {
    std::size_t pos = 0;
    bool start = true;
    do {
      const std::size_t chunk = std::min<std::size_t>(184, payload.size() - pos);
      std::uint8_t& counter = counters_.try_emplace(pid, first_).first->second;
      out_.push_back(0x47);
      out_.push_back(static_cast<std::uint8_t>((start ? 0x40 : 0x00) | (pid >> 8)));
      out_.push_back(static_cast<std::uint8_t>(pid & 0xFF));
      if (chunk == 184) {
        out_.push_back(static_cast<std::uint8_t>(0x10 | counter));
      } else {
        out_.push_back(static_cast<std::uint8_t>(0x30 | counter));
        const std::size_t adaptation = 183 - chunk;
        out_.push_back(static_cast<std::uint8_t>(adaptation));
        if (adaptation > 0) {
          out_.push_back(0x00);
          out_.insert(out_.end(), adaptation - 1, 0xFF);
        }
      }
      out_.insert(out_.end(), payload.begin() + std::ptrdiff_t(pos),
                  payload.begin() + std::ptrdiff_t(pos + chunk));
      counter = (counter + 1) & 0x0F;
      pos += chunk;
      start = false;
    } while (pos < payload.size());
  }

  // A table section: pointer field, section, the rest of the packet 0xFF.
  void table(std::uint16_t pid, const Bytes& s) {
    Bytes payload{0x00};
    payload.insert(payload.end(), s.begin(), s.end());
    if (payload.size() < 184) payload.resize(184, 0xFF);
    unit(pid, payload);
  }

  Bytes take() { return std::move(out_); }

 private:
  std::uint8_t first_;
  std::map<std::uint16_t, std::uint8_t> counters_;
  Bytes out_;
};

Bytes programMap(const MpegTsWriter::Options& o) {
  Bytes programInfo, esInfo;
  std::uint8_t streamType;
  if (o.carriage == MpegTsWriter::Carriage::TimedMetadata) {
    // metadata_pointer_descriptor: application format and metadata format both "ID3 ".
    programInfo = {0x25, 15, 0xFF, 0xFF};
    programInfo.insert(programInfo.end(), std::begin(kId3), std::end(kId3));
    programInfo.push_back(0xFF);
    programInfo.insert(programInfo.end(), std::begin(kId3), std::end(kId3));
    programInfo.push_back(0x00);  // metadata service id
    programInfo.push_back(0x1F);  // no locator record, carried in this stream
    put16(programInfo, o.programNumber);
    // metadata_descriptor, same formats.
    esInfo = {0x26, 13, 0xFF, 0xFF};
    esInfo.insert(esInfo.end(), std::begin(kId3), std::end(kId3));
    esInfo.push_back(0xFF);
    esInfo.insert(esInfo.end(), std::begin(kId3), std::end(kId3));
    esInfo.push_back(0x00);
    esInfo.push_back(0x0F);  // no decoder configuration
    streamType = 0x15;
  } else {
    esInfo = {0x05, 4};
    esInfo.insert(esInfo.end(), std::begin(kId3), std::end(kId3));
    streamType = 0x06;
  }
  Bytes body;
  put16(body, static_cast<std::uint16_t>(0xE000 | kNoPcrPid));
  put16(body, static_cast<std::uint16_t>(0xF000 | programInfo.size()));
  body.insert(body.end(), programInfo.begin(), programInfo.end());
  body.push_back(streamType);
  put16(body, static_cast<std::uint16_t>(0xE000 | o.metadataPid));
  put16(body, static_cast<std::uint16_t>(0xF000 | esInfo.size()));
  body.insert(body.end(), esInfo.begin(), esInfo.end());
  return section(0x02, o.programNumber, body);
}

Bytes pes(const MpegTsWriter::Metadata& m) {
  const std::uint64_t pts = m.pts & ((std::uint64_t(1) << 33) - 1);
  Bytes p{0x00, 0x00, 0x01, 0xBD};
  const std::size_t length = 3 + 5 + m.id3.size();
  put16(p, length <= 0xFFFF ? static_cast<std::uint16_t>(length) : 0);  // 0: unbounded
  p.push_back(0x84);                                                    // data aligned
  p.push_back(0x80);                                                    // PTS only
  p.push_back(0x05);
  p.push_back(static_cast<std::uint8_t>(0x21 | ((pts >> 29) & 0x0E)));
  p.push_back(static_cast<std::uint8_t>(pts >> 22));
  p.push_back(static_cast<std::uint8_t>(0x01 | ((pts >> 14) & 0xFE)));
  p.push_back(static_cast<std::uint8_t>(pts >> 7));
  p.push_back(static_cast<std::uint8_t>(0x01 | ((pts << 1) & 0xFE)));
  p.insert(p.end(), m.id3.begin(), m.id3.end());
  return p;
}

}  // namespace

std::vector<std::uint8_t> MpegTsWriter::segment(const std::vector<Metadata>& tags,
                                                const Options& options) {
  Packetizer out(options.continuity & 0x0F);
  Bytes association;
  put16(association, options.programNumber);
  put16(association, static_cast<std::uint16_t>(0xE000 | options.pmtPid));
  out.table(0x0000, section(0x00, 1, association));
  out.table(options.pmtPid, programMap(options));
  for (const auto& m : tags) out.unit(options.metadataPid, pes(m));
  return out.take();
}

}  // namespace quorin::service
