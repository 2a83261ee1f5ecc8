/*
 * Decodes the stored body of an ID3 frame on demand: as one text, as a description with its value,
 * or as an owner with binary data. Each accessor refuses an opaque frame, finds the end of its
 * fields with terminatorAt and converts text with decodeField; the two text accessors first take
 * the encoding from the leading byte. Nothing is cached, and a field that cannot be decoded makes
 * the whole answer nullopt.
 */
#include "hostplayer/Id3Frame.h"

#include <cstddef>
#include <span>
#include <string_view>

#include "platform/TextUtils.h"

namespace kivo {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Writes one to four bytes by size of the code point: U+20AC takes the three-byte branch and
// becomes E2 82 AC. Surrogates are not checked here; decodeUtf16 filters them out first.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool isWide(Id3Frame::Encoding e) {
  return e == Id3Frame::Encoding::Utf16WithBom || e == Id3Frame::Encoding::Utf16BigEndian;
}

// Where the string that starts at `from` ends (its terminator, or the end of the body).
std::size_t terminatorAt(Id3Frame::Encoding e, Bytes s, std::size_t from) {
  if (isWide(e)) {
    // Steps by whole two-byte units from the field's start. In big-endian 01 00 00 41 the two
    // zeros belong to different characters and must not end the string.
    for (std::size_t i = from; i + 1 < s.size(); i += 2) {
      if (s[i] == 0 && s[i + 1] == 0) return i;
    }
    // An odd last byte stays in the field, and decodeUtf16 then refuses it for its odd length.
    return s.size();
  }
  for (std::size_t i = from; i < s.size(); ++i) {
    if (s[i] == 0) return i;
  }
  return s.size();
}

std::size_t terminatorWidth(Id3Frame::Encoding e) { return isWide(e) ? 2 : 1; }

std::optional<std::string> decodeUtf16(Bytes s, bool bigEndian) {
  if (s.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < s.size(); i += 2) {
    auto unit = [&](std::size_t at) -> char32_t {
      return bigEndian ? (char32_t(s[at]) << 8) | s[at + 1] : (char32_t(s[at + 1]) << 8) | s[at];
    };
    char32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 3 >= s.size()) return std::nullopt;
      const char32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Each half of the pair supplies ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return std::nullopt;
    }
    appendUtf8(out, cp);
  }
  return out;
}

// Converts one string field (without its terminator) to UTF-8.
std::optional<std::string> decodeField(Id3Frame::Encoding e, Bytes s) {
  switch (e) {
    case Id3Frame::Encoding::Latin1: {
      std::string out;
      for (std::uint8_t b : s) appendUtf8(out, b);
      return out;
    }
    case Id3Frame::Encoding::Utf16WithBom:
      // An empty field may be written without its byte-order mark.
      if (s.empty()) return std::string();
      if (s.size() >= 2 && s[0] == 0xFF && s[1] == 0xFE) return decodeUtf16(s.subspan(2), false);
      if (s.size() >= 2 && s[0] == 0xFE && s[1] == 0xFF) return decodeUtf16(s.subspan(2), true);
      return std::nullopt;
    case Id3Frame::Encoding::Utf16BigEndian:
      return decodeUtf16(s, true);
    case Id3Frame::Encoding::Utf8:
      if (!quorin::platform::isValidUtf8(
              std::string_view(reinterpret_cast<const char*>(s.data()), s.size()))) {
        return std::nullopt;
      }
      return std::string(s.begin(), s.end());
  }
  return std::nullopt;
}

std::optional<Id3Frame::Encoding> encodingOf(const std::vector<std::uint8_t>& data) {
  if (data.empty() || data[0] > 3) return std::nullopt;
  return static_cast<Id3Frame::Encoding>(data[0]);
}

}  // namespace

std::optional<std::string> Id3Frame::text() const {
  if (opaque) return std::nullopt;
  const auto e = encodingOf(data);
  if (!e) return std::nullopt;
  const Bytes body(data);
  // encodingOf has ensured that byte 0 exists, so the end found is at least 1 and the subtraction
  // cannot wrap. Anything after the first terminator is ignored.
  return decodeField(*e, body.subspan(1, terminatorAt(*e, body, 1) - 1));
}

std::optional<Id3Frame::UserText> Id3Frame::userText() const {
  if (opaque) return std::nullopt;
  const auto e = encodingOf(data);
  if (!e) return std::nullopt;
  const Bytes body(data);
  const std::size_t descriptionEnd = terminatorAt(*e, body, 1);
  if (descriptionEnd == body.size()) return std::nullopt;  // no value field at all
  // At most body.size(), since a whole terminator was found; an empty value is therefore accepted.
  const std::size_t valueStart = descriptionEnd + terminatorWidth(*e);
  const std::size_t valueEnd = terminatorAt(*e, body, valueStart);
  auto description = decodeField(*e, body.subspan(1, descriptionEnd - 1));
  auto value = decodeField(*e, body.subspan(valueStart, valueEnd - valueStart));
  if (!description || !value) return std::nullopt;
  return UserText{std::move(*description), std::move(*value)};
}

std::optional<Id3Frame::PrivateData> Id3Frame::privateData() const {
  if (opaque) return std::nullopt;
  const Bytes body(data);
  const std::size_t ownerEnd = terminatorAt(Encoding::Latin1, body, 0);
  if (ownerEnd == body.size()) return std::nullopt;
  auto owner = decodeField(Encoding::Latin1, body.first(ownerEnd));
  // Decoding Latin-1 cannot fail, so owner is dereferenced unchecked. The data after the
  // terminator is copied as is, zeros included, and may be empty.
  return PrivateData{std::move(*owner),
                     std::vector<std::uint8_t>(data.begin() + ownerEnd + 1, data.end())};
}

}  // namespace kivo
