// One frame of an ID3v2 tag: its four-character identifier and its body, plus decoders for
// the body layouts that timed metadata uses (text frames, TXXX, PRIV).
// A frame is a plain value; the decoders never fail loudly: a body that does not fit the
// layout decodes to nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivo {

struct Id3Frame {
  // Text-encoding byte values of ID3v2 text fields.
  enum class Encoding : std::uint8_t { Latin1 = 0, Utf16WithBom = 1, Utf16BigEndian = 2, Utf8 = 3 };

  struct UserText {
    std::string description;
    std::string value;
  };

  struct PrivateData {
    std::string owner;
    std::vector<std::uint8_t> data;
  };

  // Four characters, as written in the tag ("YMID", "TXXX", "PRIV").
  std::string id;
  // The body as carried, with unsynchronisation undone and the per-frame extras (group id,
  // encryption method, data length indicator) removed: for a text frame, the encoding byte
  // followed by the text. This is what a platform metadata item hands out as its data.
  std::vector<std::uint8_t> data;
  // True when the body is compressed or encrypted: `data` then holds the stored bytes, which
  // the decoders below do not interpret.
  bool opaque = false;

  // A text frame ("T..." and the service's "Y..." frames): the first string of the body,
  // converted to UTF-8; absent when the body is empty, names an unknown encoding or does
  // not decode (bad UTF-8, UTF-16 without a byte-order mark, a lone surrogate).
  std::optional<std::string> text() const;
  // A TXXX-style body: encoding byte, description string, value string.
  std::optional<UserText> userText() const;
  // A PRIV body: an owner identifier in Latin-1 ended by a zero byte, then binary data.
  std::optional<PrivateData> privateData() const;
};

}  // namespace kivo
