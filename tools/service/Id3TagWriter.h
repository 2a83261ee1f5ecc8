// Builds one ID3v2 tag (version 2.3 or 2.4) from frames, as the service writes the timed
// metadata of live advert segments: text frames such as "YMID" carry the encoding byte and
// then the text, with no terminating zero, so that a reader that drops the first character
// of the decoded body is left with exactly the text.
// A plain value builder; not shared between threads.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorin::service {

class Id3TagWriter {
 public:
  enum class Encoding : std::uint8_t { Latin1 = 0, Utf16WithBom = 1, Utf16BigEndian = 2, Utf8 = 3 };

  explicit Id3TagWriter(int majorVersion = 4);

  // A text frame: encoding byte, then the UTF-8 input in that encoding. Characters that
  // Latin-1 cannot hold are written as "?".
  Id3TagWriter& addTextFrame(std::string_view id, std::string_view utf8,
                             Encoding encoding = Encoding::Utf8);
  // A TXXX frame: encoding byte, description, terminator, value.
  Id3TagWriter& addUserTextFrame(std::string_view description, std::string_view value,
                                 Encoding encoding = Encoding::Utf8);
  // A PRIV frame: owner identifier, zero byte, data.
  Id3TagWriter& addPrivateFrame(std::string_view owner, std::span<const std::uint8_t> data);
  // Any frame, body as given.
  Id3TagWriter& addFrame(std::string_view id, std::vector<std::uint8_t> body);
  // Applies unsynchronisation (a 0x00 after every 0xFF that could be read as a sync
  // pattern): to the whole tag in 2.3, to each frame, with its flag set, in 2.4.
  Id3TagWriter& setUnsynchronised(bool on);
  Id3TagWriter& setPadding(std::size_t bytes);

  std::vector<std::uint8_t> bytes() const;

  static std::vector<std::uint8_t> encodeText(std::string_view utf8, Encoding encoding);

 private:
  struct Frame {
    std::string id;
    std::vector<std::uint8_t> body;
  };
  int majorVersion_;
  bool unsynchronised_ = false;
  std::size_t padding_ = 0;
  std::vector<Frame> frames_;
};

}  // namespace quorin::service
