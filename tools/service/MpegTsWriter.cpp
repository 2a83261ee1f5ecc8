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

  void setFirstCounter(std::uint16_t pid, std::uint8_t value) { counters_[pid] = value & 0x0F; }

  // Splits one payload unit over packets of `pid`, the first flagged as its start; the last
  // is filled up with adaptation-field stuffing. With `minPackets`, over at least that many
  // (the later ones then carry a byte each), when the payload has as many bytes.
  void unit(std::uint16_t pid, const Bytes& payload, std::size_t minPackets = 0) {
    packets(pid, payload, 0, true, minPackets);
  }

  void continuation(std::uint16_t pid, const Bytes& payload, std::size_t pos) {
    packets(pid, payload, pos, false);
  }

  void packets(std::uint16_t pid, const Bytes& payload, std::size_t pos, bool start,
               std::size_t minPackets = 0) {
    if (minPackets > payload.size() - pos) minPackets = 0;
    std::size_t written = 0;
    do {
      std::size_t chunk = std::min<std::size_t>(184, payload.size() - pos);
      if (minPackets > written + 1)
        chunk = std::min(chunk, payload.size() - pos - (minPackets - written - 1));
      ++written;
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

  // A PES of `pid` whose first packet carries an adaptation field with the clock reference
  // `pcr` (90 kHz base) and, for a key picture, the random access indicator.
  void unitWithClock(std::uint16_t pid, const Bytes& payload, std::uint64_t pcr, bool key) {
    Bytes field{static_cast<std::uint8_t>(0x10 | (key ? 0x40 : 0x00))};
    pcr &= (std::uint64_t(1) << 33) - 1;
    field.push_back(static_cast<std::uint8_t>(pcr >> 25));
    field.push_back(static_cast<std::uint8_t>(pcr >> 17));
    field.push_back(static_cast<std::uint8_t>(pcr >> 9));
    field.push_back(static_cast<std::uint8_t>(pcr >> 1));
    field.push_back(static_cast<std::uint8_t>(((pcr & 1) << 7) | 0x7E));  // extension 0
    field.push_back(0x00);
    std::size_t pos = 0;
    std::uint8_t& counter = counters_.try_emplace(pid, first_).first->second;
    // First packet: 4 header bytes, the adaptation field (its length byte, then `field`,
    // stuffed when the payload is short), then payload.
    const std::size_t room = 184 - 1 - field.size();
    const std::size_t chunk = std::min(room, payload.size());
    field.insert(field.end(), room - chunk, 0xFF);
    out_.push_back(0x47);
    out_.push_back(static_cast<std::uint8_t>(0x40 | (pid >> 8)));
    out_.push_back(static_cast<std::uint8_t>(pid & 0xFF));
    out_.push_back(static_cast<std::uint8_t>(0x30 | counter));
    out_.push_back(static_cast<std::uint8_t>(field.size()));
    out_.insert(out_.end(), field.begin(), field.end());
    out_.insert(out_.end(), payload.begin(), payload.begin() + std::ptrdiff_t(chunk));
    counter = (counter + 1) & 0x0F;
    pos = chunk;
    if (pos < payload.size()) continuation(pid, payload, pos);
  }

  // A table section: pointer field, section, the rest of the packet 0xFF.
  void table(std::uint16_t pid, const Bytes& s) {
    Bytes payload;
    payload.reserve(std::max<std::size_t>(184, 1 + s.size()));
    payload.push_back(0x00);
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

Bytes programMap(const MpegTsWriter::Options& o, bool media) {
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
  put16(body, static_cast<std::uint16_t>(0xE000 | (media ? o.videoPid : kNoPcrPid)));
  put16(body, static_cast<std::uint16_t>(0xF000 | programInfo.size()));
  body.insert(body.end(), programInfo.begin(), programInfo.end());
  if (media) {
    body.push_back(0x1B);  // H.264
    put16(body, static_cast<std::uint16_t>(0xE000 | o.videoPid));
    put16(body, 0xF000);
    body.push_back(0x0F);  // AAC in ADTS
    put16(body, static_cast<std::uint16_t>(0xE000 | o.audioPid));
    put16(body, 0xF000);
  }
  body.push_back(streamType);
  put16(body, static_cast<std::uint16_t>(0xE000 | o.metadataPid));
  put16(body, static_cast<std::uint16_t>(0xF000 | esInfo.size()));
  body.insert(body.end(), esInfo.begin(), esInfo.end());
  return section(0x02, o.programNumber, body);
}

Bytes pes(std::uint8_t streamId, std::uint64_t pts90k, const std::uint8_t* data, std::size_t size,
          bool bounded) {
  const std::uint64_t pts = pts90k & ((std::uint64_t(1) << 33) - 1);
  Bytes p{0x00, 0x00, 0x01, streamId};
  const std::size_t length = 3 + 5 + size;
  // A video PES may leave its length open (0); the others say it where it fits.
  if (!bounded) {
    put16(p, 0);
  } else {
    put16(p, length <= 0xFFFF ? static_cast<std::uint16_t>(length) : 0);  // 0: unbounded
  }
  p.push_back(0x84);  // data aligned
  p.push_back(0x80);  // PTS only
  p.push_back(0x05);
  p.push_back(static_cast<std::uint8_t>(0x21 | ((pts >> 29) & 0x0E)));
  p.push_back(static_cast<std::uint8_t>(pts >> 22));
  p.push_back(static_cast<std::uint8_t>(0x01 | ((pts >> 14) & 0xFE)));
  p.push_back(static_cast<std::uint8_t>(pts >> 7));
  p.push_back(static_cast<std::uint8_t>(0x01 | ((pts << 1) & 0xFE)));
  p.insert(p.end(), data, data + size);
  return p;
}

Bytes pes(const MpegTsWriter::Metadata& m) {
  return pes(0xBD, m.pts, m.id3.data(), m.id3.size(), true);
}

Bytes pes(std::uint8_t streamId, const MpegTsWriter::Unit& u, bool bounded) {
  return pes(streamId, u.pts, reinterpret_cast<const std::uint8_t*>(u.bytes.data()), u.bytes.size(),
             bounded);
}

// The decoder's clock runs this far behind the time stamps, room to have each access unit
// before its time.
constexpr std::uint64_t kClockLead = 9000;

}  // namespace

std::size_t MpegTsWriter::metadataPackets(const Metadata& tag) {
  return (pes(tag).size() + 183) / 184;
}

std::vector<std::uint8_t> MpegTsWriter::segment(const std::vector<Metadata>& tags,
                                                const Options& options) {
  return segment(tags, Media{}, options);
}

std::vector<std::uint8_t> MpegTsWriter::segment(const std::vector<Metadata>& tags,
                                                const Media& media, const Options& options) {
  const bool withMedia = !media.video.empty() || !media.audio.empty();
  Packetizer out(options.continuity & 0x0F);
  Bytes association;
  put16(association, options.programNumber);
  put16(association, static_cast<std::uint16_t>(0xE000 | options.pmtPid));
  out.table(0x0000, section(0x00, 1, association));
  out.table(options.pmtPid, programMap(options, withMedia));
  // Video PES packets: the first carries 176 bytes (after an 8-byte adaptation field), the
  // others 184. Trailing zero bytes after the last access unit (allowed by the byte-stream
  // format) round the video's packets up to a multiple of 16.
  const auto videoPackets = [](std::size_t pesSize) {
    return pesSize <= 176 ? std::size_t(1) : 1 + (pesSize - 176 + 183) / 184;
  };
  std::size_t paddedLastSize = 0;
  if (!media.video.empty()) {
    out.setFirstCounter(options.videoPid, 0);
    std::size_t total = 0;
    for (const auto& u : media.video) total += videoPackets(u.bytes.size() + 14);
    const std::size_t last = videoPackets(media.video.back().bytes.size() + 14);
    const std::size_t extra = (16 - total % 16) % 16;
    paddedLastSize = extra == 0 ? 0 : 176 + (last - 1 + extra) * 184 - 14;
  }
  // The audio's last PES is spread over as many more packets as make the audio's packets a
  // multiple of 16 as well.
  const auto plainPackets = [](std::size_t pesSize) { return (pesSize + 183) / 184; };
  std::size_t audioLastPackets = 0;
  if (!media.audio.empty()) {
    out.setFirstCounter(options.audioPid, 0);
    std::size_t total = 0;
    for (const auto& u : media.audio) total += plainPackets(u.bytes.size() + 14);
    audioLastPackets = plainPackets(media.audio.back().bytes.size() + 14) + (16 - total % 16) % 16;
  }
  if (options.metadataContinuity)
    out.setFirstCounter(options.metadataPid, *options.metadataContinuity);
  // Interleaved in time-stamp order; at equal stamps video, then audio, then the tag, so that
  // a segment opens on its key picture.
  std::size_t v = 0, a = 0, t = 0;
  while (v < media.video.size() || a < media.audio.size() || t < tags.size()) {
    const std::uint64_t vp = v < media.video.size() ? media.video[v].pts : UINT64_MAX;
    const std::uint64_t ap = a < media.audio.size() ? media.audio[a].pts : UINT64_MAX;
    const std::uint64_t tp = t < tags.size() ? tags[t].pts : UINT64_MAX;
    if (vp <= ap && vp <= tp) {
      const Unit& u = media.video[v++];
      Bytes p = pes(0xE0, u, false);
      if (v == media.video.size() && paddedLastSize > 0) p.resize(paddedLastSize + 14, 0x00);
      out.unitWithClock(options.videoPid, p, u.pts >= kClockLead ? u.pts - kClockLead : 0, u.key);
    } else if (ap <= tp) {
      ++a;
      out.unit(options.audioPid, pes(0xC0, media.audio[a - 1], true),
               a == media.audio.size() ? audioLastPackets : 0);
    } else {
      out.unit(options.metadataPid, pes(tags[t++]));
    }
  }
  return out.take();
}

}  // namespace quorin::service
