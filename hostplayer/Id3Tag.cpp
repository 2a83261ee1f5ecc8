/*
 * Reads one ID3v2 tag from the front of a byte range into frames whose bodies the Id3Frame
 * decoders can use. parse() checks the ten-byte header, works out how many bytes the tag spans,
 * copies the body and walks that copy frame by frame, so offsets inside the walk count from the
 * byte after the header. Lengths taken from the input are compared with the bytes that remain
 * before they are used to slice. The first malformed field ends the parse with an error text, and
 * frames read up to then are dropped.
 */
#include "hostplayer/Id3Tag.h"

namespace kivo {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t kHeaderSize = 10;

// Joins seven bits from each of four bytes: 00 00 02 01 gives 2 * 128 + 1 = 257. A set top bit
// means the field is not in this form and yields no value. The caller must pass at least four
// bytes.
std::optional<std::uint32_t> syncsafe(Bytes b) {
  std::uint32_t v = 0;
  for (std::uint8_t x : b.first(4)) {
    if (x & 0x80) return std::nullopt;
    v = (v << 7) | x;
  }
  return v;
}

std::uint32_t bigEndian32(Bytes b) {
  return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
         b[3];
}

// Undoes unsynchronisation: every 0xFF 0x00 pair stands for 0xFF.
std::vector<std::uint8_t> resynchronise(Bytes b) {
  std::vector<std::uint8_t> out;
  out.reserve(b.size());
  for (std::size_t i = 0; i < b.size(); ++i) {
    out.push_back(b[i]);
    // Only the zero directly after 0xFF goes, so FF 00 00 becomes FF 00; a 0xFF in last place
    // stays as it is.
    if (b[i] == 0xFF && i + 1 < b.size() && b[i + 1] == 0x00) ++i;
  }
  return out;
}

bool isFrameIdChar(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

Id3Tag::Parsed failure(std::string text) {
  Id3Tag::Parsed p;
  p.error = std::move(text);
  return p;
}

}  // namespace

// The pointer leads into `frames`, so it holds only until that vector is changed or destroyed.
const Id3Frame* Id3Tag::frame(const std::string& id) const {
  for (const auto& f : frames) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

Id3Tag::Parsed Id3Tag::parse(Bytes bytes) {
  if (bytes.size() < kHeaderSize || bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3') {
    return failure("no ID3v2 header");
  }
  const int major = bytes[3];
  if (major != 3 && major != 4) {
    return failure("unsupported ID3v2 version 2." + std::to_string(major));
  }
  if (bytes[4] == 0xFF) return failure("invalid ID3v2 revision byte");
  const std::uint8_t flags = bytes[5];
  const auto size = syncsafe(bytes.subspan(6, 4));
  if (!size) return failure("ID3v2 tag size is not a syncsafe integer");
  const bool hasFooter = major == 4 && (flags & 0x10);
  // The size field counts neither header nor footer: a size of 257 with a footer spans 10 + 257 +
  // 10 = 277 bytes.
  const std::size_t total = kHeaderSize + *size + (hasFooter ? kHeaderSize : 0);
  if (total > bytes.size()) {
    return failure("ID3v2 tag of " + std::to_string(total) + " bytes is truncated to " +
                   std::to_string(bytes.size()));
  }

  const bool tagUnsynchronised = flags & 0x80;
  std::vector<std::uint8_t> body;
  // In 2.3 the frame sizes count bytes after resynchronisation, so the whole body is converted
  // before the walk. In 2.4 they count stored bytes, so each frame is converted on its own once it
  // has been cut out.
  if (major == 3 && tagUnsynchronised) {
    body = resynchronise(bytes.subspan(kHeaderSize, *size));
  } else {
    const Bytes raw = bytes.subspan(kHeaderSize, *size);
    body.assign(raw.begin(), raw.end());
  }

  std::size_t pos = 0;
  if (flags & 0x40) {  // extended header
    if (body.size() < 4) return failure("extended header is truncated");
    std::size_t extended;
    if (major == 3) {
      extended = std::size_t(bigEndian32(body)) + 4;  // the size excludes its own four bytes
    } else {
      const auto s = syncsafe(body);
      if (!s) return failure("extended header size is not a syncsafe integer");
      // In 2.4 this size includes its own four bytes, so nothing is added.
      extended = *s;
      if (extended < 6) return failure("extended header is too small");
    }
    if (extended > body.size()) return failure("extended header overruns the tag");
    pos = extended;
  }

  Id3Tag tag;
  tag.majorVersion = major;
  while (pos + kHeaderSize <= body.size()) {
    const Bytes header = Bytes(body).subspan(pos, kHeaderSize);
    if (header[0] == 0) break;  // padding
    for (std::size_t i = 0; i < 4; ++i) {
      if (!isFrameIdChar(header[i])) {
        return failure("invalid frame identifier at tag byte " + std::to_string(kHeaderSize + pos));
      }
    }
    std::string id(header.begin(), header.begin() + 4);
    std::size_t frameSize;
    if (major == 4) {
      const auto s = syncsafe(header.subspan(4, 4));
      if (!s) return failure("size of frame " + id + " is not a syncsafe integer");
      frameSize = *s;
    } else {
      frameSize = bigEndian32(header.subspan(4, 4));
    }
    // The loop condition keeps the right-hand side from going below zero, and subtracting there
    // avoids a sum with a frame size that can be close to 2^32.
    if (frameSize > body.size() - pos - kHeaderSize) {
      return failure("frame " + id + " of " + std::to_string(frameSize) +
                     " bytes overruns the tag");
    }
    const std::uint8_t format = header[9];
    Bytes content = Bytes(body).subspan(pos + kHeaderSize, frameSize);

    Id3Frame frame;
    frame.id = std::move(id);
    bool unsynchronised = false;
    std::size_t extras = 0;
    // The extras lie at the front of the body and count towards the frame size. In 2.4, format
    // 0x41 means one group byte and four length bytes, so five bytes are cut.
    if (major == 4) {
      if (format & 0x40) extras += 1;  // group identifier
      if (format & 0x04) extras += 1;  // encryption method
      if (format & 0x01) extras += 4;  // data length indicator
      frame.opaque = format & (0x08 | 0x04);
      unsynchronised = tagUnsynchronised || (format & 0x02);
    } else {
      if (format & 0x80) extras += 4;  // decompressed size
      if (format & 0x40) extras += 1;  // encryption method
      if (format & 0x20) extras += 1;  // group identifier
      frame.opaque = format & (0x80 | 0x40);
    }
    if (extras > content.size()) {
      return failure("frame " + frame.id + " is too small for its flags");
    }
    content = content.subspan(extras);
    if (unsynchronised) {
      frame.data = resynchronise(content);
    } else {
      frame.data.assign(content.begin(), content.end());
    }
    tag.frames.push_back(std::move(frame));
    // Steps by the stored size, since frame.data may be shorter after the extras and the inserted
    // zeros are gone.
    pos += kHeaderSize + frameSize;
  }

  Parsed parsed;
  parsed.tag = std::move(tag);
  parsed.size = total;
  return parsed;
}

}  // namespace kivo
