#include "tools/service/Id3TagWriter.h"

#include <stdexcept>

namespace quorin::service {
namespace {

// Malformed UTF-8 input becomes U+FFFD, one per offending byte.
std::vector<char32_t> codePoints(std::string_view s) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t extra;
    char32_t cp;
    if (b < 0x80) {
      extra = 0;
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      extra = 1;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3;
      cp = b & 0x07;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    bool valid = i + extra < s.size();
    for (std::size_t k = 1; valid && k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      valid = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!valid) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += extra + 1;
  }
  return out;
}

void appendUnit(std::vector<std::uint8_t>& out, char32_t unit, bool bigEndian) {
  const auto hi = static_cast<std::uint8_t>(unit >> 8), lo = static_cast<std::uint8_t>(unit & 0xFF);
  if (bigEndian) {
    out.push_back(hi);
    out.push_back(lo);
  } else {
    out.push_back(lo);
    out.push_back(hi);
  }
}

void appendSyncsafe(std::vector<std::uint8_t>& out, std::size_t value) {
  if (value >= (std::size_t(1) << 28)) throw std::length_error("ID3 size beyond 28 bits");
  for (int shift = 21; shift >= 0; shift -= 7)
    out.push_back(static_cast<std::uint8_t>((value >> shift) & 0x7F));
}

void appendBigEndian32(std::vector<std::uint8_t>& out, std::size_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
}

std::vector<std::uint8_t> unsynchronise(const std::vector<std::uint8_t>& in) {
  std::vector<std::uint8_t> out;
  out.reserve(in.size() + in.size() / 8);
  for (std::uint8_t b : in) {
    out.push_back(b);
    if (b == 0xFF) out.push_back(0x00);
  }
  return out;
}

bool isWide(Id3TagWriter::Encoding e) {
  return e == Id3TagWriter::Encoding::Utf16WithBom || e == Id3TagWriter::Encoding::Utf16BigEndian;
}

}  // namespace

Id3TagWriter::Id3TagWriter(int majorVersion) : majorVersion_(majorVersion) {
  if (majorVersion != 3 && majorVersion != 4)
    throw std::invalid_argument("ID3v2 version must be 3 or 4");
}

std::vector<std::uint8_t> Id3TagWriter::encodeText(std::string_view utf8, Encoding encoding) {
  std::vector<std::uint8_t> out;
  switch (encoding) {
    case Encoding::Latin1:
      for (char32_t cp : codePoints(utf8))
        out.push_back(cp <= 0xFF ? static_cast<std::uint8_t>(cp) : '?');
      break;
    case Encoding::Utf16WithBom:
    case Encoding::Utf16BigEndian: {
      const bool bigEndian = encoding == Encoding::Utf16BigEndian;
      if (!bigEndian) {
        out.push_back(0xFF);
        out.push_back(0xFE);
      }
      for (char32_t cp : codePoints(utf8)) {
        if (cp >= 0x10000) {
          cp -= 0x10000;
          appendUnit(out, 0xD800 + (cp >> 10), bigEndian);
          appendUnit(out, 0xDC00 + (cp & 0x3FF), bigEndian);
        } else {
          appendUnit(out, cp, bigEndian);
        }
      }
      break;
    }
    case Encoding::Utf8:
      out.assign(utf8.begin(), utf8.end());
      break;
  }
  return out;
}

Id3TagWriter& Id3TagWriter::addTextFrame(std::string_view id, std::string_view utf8,
                                         Encoding encoding) {
  std::vector<std::uint8_t> body{static_cast<std::uint8_t>(encoding)};
  const auto text = encodeText(utf8, encoding);
  body.insert(body.end(), text.begin(), text.end());
  return addFrame(id, std::move(body));
}

Id3TagWriter& Id3TagWriter::addUserTextFrame(std::string_view description, std::string_view value,
                                             Encoding encoding) {
  std::vector<std::uint8_t> body{static_cast<std::uint8_t>(encoding)};
  const auto d = encodeText(description, encoding);
  body.insert(body.end(), d.begin(), d.end());
  body.insert(body.end(), isWide(encoding) ? 2 : 1, 0x00);
  const auto v = encodeText(value, encoding);
  body.insert(body.end(), v.begin(), v.end());
  return addFrame("TXXX", std::move(body));
}

Id3TagWriter& Id3TagWriter::addPrivateFrame(std::string_view owner,
                                            std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> body(owner.begin(), owner.end());
  body.push_back(0x00);
  body.insert(body.end(), data.begin(), data.end());
  return addFrame("PRIV", std::move(body));
}

Id3TagWriter& Id3TagWriter::addFrame(std::string_view id, std::vector<std::uint8_t> body) {
  if (id.size() != 4) throw std::invalid_argument("ID3v2 frame identifiers have four characters");
  frames_.push_back(Frame{std::string(id), std::move(body)});
  return *this;
}

Id3TagWriter& Id3TagWriter::setUnsynchronised(bool on) {
  unsynchronised_ = on;
  return *this;
}

Id3TagWriter& Id3TagWriter::setPadding(std::size_t bytes) {
  padding_ = bytes;
  return *this;
}

std::vector<std::uint8_t> Id3TagWriter::bytes() const {
  std::vector<std::uint8_t> body;
  for (const auto& f : frames_) {
    const bool perFrame = unsynchronised_ && majorVersion_ == 4;
    const std::vector<std::uint8_t> stored = perFrame ? unsynchronise(f.body) : f.body;
    body.insert(body.end(), f.id.begin(), f.id.end());
    if (majorVersion_ == 4) {
      appendSyncsafe(body, stored.size());
    } else {
      appendBigEndian32(body, stored.size());
    }
    body.push_back(0x00);
    body.push_back(perFrame ? 0x02 : 0x00);
    body.insert(body.end(), stored.begin(), stored.end());
  }
  if (unsynchronised_ && majorVersion_ == 3) body = unsynchronise(body);
  body.insert(body.end(), padding_, 0x00);

  std::vector<std::uint8_t> tag{'I',  'D',
                                '3',  static_cast<std::uint8_t>(majorVersion_),
                                0x00, static_cast<std::uint8_t>(unsynchronised_ ? 0x80 : 0x00)};
  appendSyncsafe(tag, body.size());
  tag.insert(tag.end(), body.begin(), body.end());
  return tag;
}

}  // namespace quorin::service
