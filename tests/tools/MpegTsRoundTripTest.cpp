// What the service's ID3 and MPEG-TS writers produce, the host player's reader reads back.
#include <gtest/gtest.h>

#include "hostplayer/MpegTsId3Reader.h"
#include "tools/service/Id3TagWriter.h"
#include "tools/service/MpegTsWriter.h"

namespace quorin::service {
namespace {

using Encoding = Id3TagWriter::Encoding;
using kivo::MpegTsId3Reader;

TEST(MpegTsRoundTripTest, TextFramesReadBackInEveryEncodingAndVersion) {
  // The clapper board lies beyond U+FFFF, so the UTF-16 cases have to write and rejoin a surrogate
  // pair. In Latin-1 each character that does not fit becomes a single question mark, not one for
  // each UTF-8 byte.
  const std::string text =
      "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC";  // é, euro sign, a clapper board
  struct Case {
    int version;
    Encoding encoding;
    bool unsynchronised;
    std::string expected;
  };
  // Version 3 appears only with Latin-1 and UTF-16 with a byte order mark, the two encodings
  // ID3v2.3 defines. That mark contains FF next to FE, a pair unsynchronisation has to break up,
  // so the reader must undo it to recover the text.
  const std::vector<Case> cases = {
      {4, Encoding::Utf8, false, text},
      {4, Encoding::Utf16WithBom, false, text},
      {4, Encoding::Utf16BigEndian, true, text},
      {3, Encoding::Utf16WithBom, true, text},
      {3, Encoding::Latin1, false, "Caf\xC3\xA9 ? ?"},  // Latin-1 holds only the é
      {4, Encoding::Latin1, true, "Caf\xC3\xA9 ? ?"},
  };
  for (const auto& c : cases) {
    Id3TagWriter writer(c.version);
    writer.addTextFrame("TIT2", text, c.encoding).addUserTextFrame("key", text, c.encoding);
    // The padding follows the frames, and the reader must not take it for a third one; the frame
    // count below checks this.
    writer.setUnsynchronised(c.unsynchronised).setPadding(7);
    const auto segment = MpegTsWriter::segment({{123456, writer.bytes()}});
    const auto r = MpegTsId3Reader::read(segment);
    // The streamed message is evaluated only when the assertion fails, so fault is not
    // dereferenced on success.
    ASSERT_TRUE(r.ok()) << r.fault->message;
    ASSERT_EQ(r.tags.size(), 1u);
    const auto& tag = r.tags[0];
    EXPECT_EQ(tag.majorVersion, c.version);
    EXPECT_EQ(tag.pts, 123456u);
    ASSERT_EQ(tag.frames.size(), 2u);
    EXPECT_EQ(tag.frames[0].text(), c.expected) << c.version << " " << int(c.encoding);
    const auto user = tag.frames[1].userText();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->description, "key");
    EXPECT_EQ(user->value, c.expected);
  }
}

TEST(MpegTsRoundTripTest, AdvertFramesHoldTheEncodingByteThenExactlyTheText) {
  Id3TagWriter writer;
  writer.addTextFrame("YMID", "L201")
      .addTextFrame("YTYP", "S")
      .addTextFrame("YSEQ", "1:5")
      .addTextFrame("YDUR", "10");
  const auto r = MpegTsId3Reader::read(MpegTsWriter::segment({{900000, writer.bytes()}}));
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.tags.size(), 1u);
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> frames;
  for (const auto& f : r.tags[0].frames) frames.emplace_back(f.id, f.data);
  using B = std::vector<std::uint8_t>;
  // The leading 3 is the ID3v2.4 mark for UTF-8, which the writer uses when no encoding is given.
  // No terminating zero follows the text, so "S" takes exactly two bytes.
  EXPECT_EQ(frames, (std::vector<std::pair<std::string, B>>{{"YMID", B{3, 'L', '2', '0', '1'}},
                                                            {"YTYP", B{3, 'S'}},
                                                            {"YSEQ", B{3, '1', ':', '5'}},
                                                            {"YDUR", B{3, '1', '0'}}}));
}

TEST(MpegTsRoundTripTest, PrivateFramesAndBothCarriages) {
  // The zeros check that only the owner string ends at a zero byte and that the data runs to the
  // end of its frame. FF E0 resembles an MPEG audio sync pattern and must come through unchanged.
  const std::vector<std::uint8_t> data{0x00, 0xFF, 0xE0, 0x00, 0x01};
  for (auto carriage :
       {MpegTsWriter::Carriage::TimedMetadata, MpegTsWriter::Carriage::PrivateData}) {
    Id3TagWriter writer;
    writer.addPrivateFrame("com.example.owner", data);
    MpegTsWriter::Options o;
    o.carriage = carriage;
    // The reader is handed nothing but the segment bytes, so it has to find these PIDs from the
    // stream itself.
    o.metadataPid = 0x1FF;
    o.pmtPid = 0x30;
    // The continuity counter has four bits, so 14 is one short of its top value before it returns
    // to 0.
    o.continuity = 14;
    const auto r =
        MpegTsId3Reader::read(MpegTsWriter::segment({{1, writer.bytes()}, {2, writer.bytes()}}, o));
    ASSERT_TRUE(r.ok()) << r.fault->message;
    ASSERT_EQ(r.tags.size(), 2u);
    // Looks at the second tag, which reads correctly only if the first one ended in the right
    // place.
    const auto p = r.tags[1].frames.at(0).privateData();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->owner, "com.example.owner");
    EXPECT_EQ(p->data, data);
    EXPECT_EQ(r.tags[1].pts, 2u);
  }
}

TEST(MpegTsRoundTripTest, LargeTagsSpanPacketsAndTimestampsWrapAt33Bits) {
  // The PES length field has 16 bits and stops at 65535. At no more than 184 payload bytes a
  // packet, this text needs at least 381 transport packets.
  const std::string big(70000, 'x');  // more than a bounded PES packet can declare
  Id3TagWriter writer;
  writer.addTextFrame("TIT2", big);
  // Timestamps keep 33 bits, so 2^33 + 42 is read back as 42.
  const std::uint64_t wrapped = (std::uint64_t(1) << 33) + 42;
  const auto segment = MpegTsWriter::segment(
      {{wrapped, writer.bytes()}, {7, Id3TagWriter().addTextFrame("TIT3", "b").bytes()}});
  EXPECT_EQ(segment.size() % 188, 0u);
  const auto r = MpegTsId3Reader::read(segment);
  ASSERT_TRUE(r.ok()) << r.fault->message;
  ASSERT_EQ(r.tags.size(), 2u);
  EXPECT_EQ(r.tags[0].pts, 42u);
  EXPECT_EQ(r.tags[0].frames.at(0).text(), big);
  // The small second tag shows that the end of the large one was found without swallowing what
  // follows.
  EXPECT_EQ(r.tags[1].frames.at(0).text(), "b");
}

TEST(MpegTsRoundTripTest, ASegmentWithoutTagsHoldsOnlyItsTables) {
  const auto segment = MpegTsWriter::segment({});
  // Two packets of 188 bytes: one for the PAT and one for the PMT.
  EXPECT_EQ(segment.size(), 2u * 188);
  const auto r = MpegTsId3Reader::read(segment);
  // A stream with no tags is a valid, empty result and not a fault.
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(r.tags.empty());
}

}  // namespace
}  // namespace quorin::service
