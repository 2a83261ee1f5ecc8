/*
 * Checks the timed metadata record on its own, with no clock, loop or service: each record is
 * built in memory and asked directly. The tests start with reading "number:count" text, go on to
 * the two initialisers that build on such values, and end with the judgements that compare a tag
 * with the one before it. Parameterised tables drive the parsing and the comparisons, so a new
 * rule is usually one more row. In the comparisons the current record is the one asked, and the
 * previous one is the argument.
 */
#include "sdk/session/QNTimedMetadata.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace quorin {
namespace {

// Takes number before count, the reverse of the count initialiser below. Offset and timestamp stay
// unset, so no judgement made on these records can depend on them. A nullopt makes the field
// absent, which the tables keep apart from an empty string.
std::shared_ptr<QNTimedMetadata> tag(std::optional<std::string> mediaId,
                                     std::optional<std::string> type, std::int64_t number,
                                     std::int64_t count) {
  auto record = std::make_shared<QNTimedMetadata>();
  record->setMediaId(std::move(mediaId));
  record->setType(std::move(type));
  record->setSegmentNumber(number);
  record->setSegmentCount(count);
  return record;
}

// The number and count are what the record must hold after the call, for refused texts too.
struct SequenceCase {
  std::string text;
  bool accepted;
  std::int64_t number;
  std::int64_t count;
};

// Each case starts from a record holding number 4 of count 9, so that a field the text does
// not reach shows its old value.
class SetSequence : public ::testing::TestWithParam<SequenceCase> {};

// The answer and the stored values are checked apart because a refusal does not mean an untouched
// record: "17" is refused, yet it leaves 1 of 9 where 4 of 9 stood.
TEST_P(SetSequence, ReadsNumberAndCount) {
  const SequenceCase& c = GetParam();
  QNTimedMetadata record;
  record.setSegmentNumber(4);
  record.setSegmentCount(9);
  EXPECT_EQ(record.setSequenceFromString(c.text), c.accepted);
  EXPECT_EQ(record.segmentNumber(), c.number);
  EXPECT_EQ(record.segmentCount(), c.count);
}

// A number too large for 64 bits is expected to stop at this limit rather than wrap round.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Acceptance hangs on finding a colon and a number other than zero before it, so -2 passes and 0
// does not. The count is not judged: "3:x" is accepted with count 0. Leading spaces are skipped on
// both sides of the colon, and a second colon ends the count.
INSTANTIATE_TEST_SUITE_P(
    Texts, SetSequence,
    ::testing::Values(SequenceCase{"3:5", true, 3, 5}, SequenceCase{"12:15", true, 12, 15},
                      SequenceCase{"5:", true, 5, 0},    // nothing after the colon
                      SequenceCase{"0:5", false, 0, 9},  // number 0: count untouched
                      SequenceCase{":5", false, 0, 9},   // nothing before the colon
                      SequenceCase{"7", false, 0, 9},    // the last character is never read
                      SequenceCase{"17", false, 1, 9},   // no colon: the number stays stored
                      SequenceCase{"", false, 4, 9},     // nothing changes
                      SequenceCase{"  3:5", true, 3, 5}, SequenceCase{"-2:5", true, -2, 5},
                      SequenceCase{"3:x", true, 3, 0}, SequenceCase{"3:5:7", true, 3, 5},
                      SequenceCase{"3: 8", true, 3, 8},
                      SequenceCase{"99999999999999999999:1", true, kMax, 1}));

// An offset of 0.0 cannot be told from one never set, whereas a missing timestamp can.
TEST(QNTimedMetadata, EmptyRecordHasEveryFieldAbsentOrZero) {
  QNTimedMetadata record;
  EXPECT_FALSE(record.mediaId());
  EXPECT_FALSE(record.type());
  EXPECT_EQ(record.segmentCount(), 0);
  EXPECT_EQ(record.segmentNumber(), 0);
  EXPECT_EQ(record.offset(), 0.0);
  EXPECT_FALSE(record.timestamp());
}

TEST(QNTimedMetadata, SequenceInitialiserSetsEveryField) {
  auto record = QNTimedMetadata::initWithMediaId(std::string("ad-7"), std::string("3:5"),
                                                 std::string("M"), 2.5, 100.0);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->mediaId(), "ad-7");
  EXPECT_EQ(record->type(), "M");
  EXPECT_EQ(record->segmentNumber(), 3);
  EXPECT_EQ(record->segmentCount(), 5);
  EXPECT_EQ(record->offset(), 2.5);
  EXPECT_EQ(record->timestamp(), 100.0);
}

// Each of the first four calls lacks exactly one part, so each null result has one possible cause.
// The loop then repeats texts that the table above shows refused; here the caller gets null
// instead of a half-filled record.
TEST(QNTimedMetadata, SequenceInitialiserRefusesMissingPartsAndBadSequences) {
  const std::optional<std::string> id = "ad", seq = "1:2", type = "S";
  const std::optional<double> when = 1.0;
  EXPECT_FALSE(QNTimedMetadata::initWithMediaId(std::nullopt, seq, type, 0.0, when));
  EXPECT_FALSE(QNTimedMetadata::initWithMediaId(id, std::nullopt, type, 0.0, when));
  EXPECT_FALSE(QNTimedMetadata::initWithMediaId(id, seq, std::nullopt, 0.0, when));
  EXPECT_FALSE(QNTimedMetadata::initWithMediaId(id, seq, type, 0.0, std::nullopt));
  for (const char* bad : {"0:5", ":5", "7", ""}) {
    EXPECT_FALSE(QNTimedMetadata::initWithMediaId(id, std::string(bad), type, 0.0, when)) << bad;
  }
}

// This overload takes the count first and then the number, so (5, 0) fails for its number and (0,
// 1) for its count. The zero count is refused here although setSequenceFromString accepts "5:",
// which stores one.
TEST(QNTimedMetadata, CountInitialiserRefusesZeroesAndMissingParts) {
  const std::optional<std::string> id = "ad", type = "S";
  EXPECT_FALSE(QNTimedMetadata::initWithMediaId(id, 5, 0, type, 0.0, 1.0));
  EXPECT_FALSE(QNTimedMetadata::initWithMediaId(id, 0, 1, type, 0.0, 1.0));
  EXPECT_FALSE(QNTimedMetadata::initWithMediaId(std::nullopt, 5, 1, type, 0.0, 1.0));
  EXPECT_FALSE(QNTimedMetadata::initWithMediaId(id, 5, 1, std::nullopt, 0.0, 1.0));
  EXPECT_FALSE(QNTimedMetadata::initWithMediaId(id, 5, 1, type, 0.0, std::nullopt));

  // The same arguments with nothing missing succeed, which shows that the offset of 0.0 did not
  // cause the refusals above.
  auto record = QNTimedMetadata::initWithMediaId(id, 5, 1, type, 0.0, 1.0);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->segmentCount(), 5);
  EXPECT_EQ(record->segmentNumber(), 1);
  EXPECT_EQ(record->offset(), 0.0);
}

// Shared by the duplicate and the sequence tables; the expected answer belongs to whichever
// question the suite asks. The previous record may be null, but the current one may not, since the
// tests call through it.
struct PairCase {
  const char* name;
  std::shared_ptr<QNTimedMetadata> previous;
  std::shared_ptr<QNTimedMetadata> current;
  bool expected;
};

// GoogleTest prints a parameter through this operator, so a failure shows the case name instead of
// raw bytes.
std::ostream& operator<<(std::ostream& os, const PairCase& c) { return os << c.name; }

class Duplicate : public ::testing::TestWithParam<PairCase> {};

TEST_P(Duplicate, Judges) {
  EXPECT_EQ(GetParam().current->isDuplicateMeta(GetParam().previous), GetParam().expected);
}

// A duplicate needs the same id, type and number, with id and type present and the type "S" or
// "E". Two equal "M" tags are not duplicates, which fits the sequence table below, where "M" may
// follow "M" in one segment. A count of 5 against 9 makes no difference.
INSTANTIATE_TEST_SUITE_P(
    Pairs, Duplicate,
    ::testing::Values(
        PairCase{"same end tag", tag("A", "E", 2, 5), tag("A", "E", 2, 5), true},
        PairCase{"same start tag", tag("A", "S", 1, 5), tag("A", "S", 1, 5), true},
        PairCase{"middle tags never", tag("A", "M", 2, 5), tag("A", "M", 2, 5), false},
        PairCase{"count and offset not compared", tag("A", "E", 2, 5), tag("A", "E", 2, 9), true},
        PairCase{"other number", tag("A", "E", 2, 5), tag("A", "E", 3, 5), false},
        PairCase{"other type", tag("A", "S", 2, 5), tag("A", "E", 2, 5), false},
        PairCase{"other advert", tag("A", "E", 2, 5), tag("B", "E", 2, 5), false},
        PairCase{"case counts", tag("A", "E", 2, 5), tag("a", "E", 2, 5), false},
        PairCase{"absent ids are not equal", tag(std::nullopt, "E", 2, 5),
                 tag(std::nullopt, "E", 2, 5), false},
        PairCase{"absent types are not equal", tag("A", std::nullopt, 2, 5),
                 tag("A", std::nullopt, 2, 5), false},
        PairCase{"no previous record", nullptr, tag("A", "E", 2, 5), false}));

// The letter and the number must both fit: "S" with number 1 is first, "E" with number equal to
// count is last. The empty record shows why equality is not enough: it holds 0 of 0 but has no
// type.
TEST(QNTimedMetadata, FirstAndLastTags) {
  EXPECT_TRUE(tag("A", "S", 1, 5)->isFirstMetaDataTag());
  EXPECT_FALSE(tag("A", "S", 2, 5)->isFirstMetaDataTag());
  EXPECT_FALSE(tag("A", "M", 1, 5)->isFirstMetaDataTag());
  EXPECT_FALSE(tag("A", "s", 1, 5)->isFirstMetaDataTag());
  EXPECT_TRUE(tag("A", "E", 5, 5)->isLastMetaDataTag());
  EXPECT_FALSE(tag("A", "E", 4, 5)->isLastMetaDataTag());
  EXPECT_FALSE(tag("A", "M", 5, 5)->isLastMetaDataTag());
  EXPECT_FALSE(QNTimedMetadata().isLastMetaDataTag());
}

class InSequence : public ::testing::TestWithParam<PairCase> {};

TEST_P(InSequence, Judges) {
  EXPECT_EQ(GetParam().current->isLikelyToBeInExpectedSequence(GetParam().previous),
            GetParam().expected);
}

// When the advert changes, or the previous record is empty, only "S" with number 1 is accepted.
// Within one advert the numbers decide first: 3 to 4 passes even from "E" to "S", and 4 to 3
// fails. Only equal numbers bring the letters in. The last row would fail with an unsigned
// comparison, where -1 would count as larger than 0.
INSTANTIATE_TEST_SUITE_P(
    Pairs, InSequence,
    ::testing::Values(
        PairCase{"nothing before", nullptr, tag("A", "M", 3, 5), true},
        PairCase{"other advert, first tag", tag("B", "E", 5, 5), tag("A", "S", 1, 5), true},
        PairCase{"other advert, middle tag 1", tag("B", "E", 5, 5), tag("A", "M", 1, 5), false},
        PairCase{"other advert, later start tag", tag("B", "E", 5, 5), tag("A", "S", 2, 5), false},
        PairCase{"empty record, first tag", std::make_shared<QNTimedMetadata>(),
                 tag("A", "S", 1, 5), true},
        PairCase{"empty record, other tag", std::make_shared<QNTimedMetadata>(),
                 tag("A", "M", 2, 5), false},
        PairCase{"same segment, M after S", tag("A", "S", 1, 5), tag("A", "M", 1, 5), true},
        PairCase{"same segment, M after M", tag("A", "M", 1, 5), tag("A", "M", 1, 5), true},
        PairCase{"same segment, E after M", tag("A", "M", 1, 5), tag("A", "E", 1, 5), true},
        PairCase{"same segment, S after M", tag("A", "M", 1, 5), tag("A", "S", 1, 5), false},
        PairCase{"same segment, E after E", tag("A", "E", 1, 5), tag("A", "E", 1, 5), false},
        PairCase{"same segment, S after S", tag("A", "S", 1, 5), tag("A", "S", 1, 5), false},
        PairCase{"same segment, previous without type", tag("A", std::nullopt, 1, 5),
                 tag("A", "S", 1, 5), true},
        PairCase{"same segment, previous with empty type", tag("A", "", 1, 5), tag("A", "E", 1, 5),
                 true},
        PairCase{"later segment, whatever the letters", tag("A", "E", 3, 5), tag("A", "S", 4, 5),
                 true},
        PairCase{"earlier segment", tag("A", "S", 4, 5), tag("A", "E", 3, 5), false},
        PairCase{"signed comparison", tag("A", "M", -1, 5), tag("A", "M", 0, 5), true}));

// The order is strict, and an unknown or absent letter compares as false. A false answer therefore
// does not prove that the reverse order holds.
TEST(QNTimedMetadata, PositionOrderIsStartMiddleEnd) {
  const std::optional<std::string> S = "S", M = "M", E = "E", x = "x", none;
  EXPECT_TRUE(QNTimedMetadata::positionIsLessThan(S, M));
  EXPECT_TRUE(QNTimedMetadata::positionIsLessThan(S, E));
  EXPECT_TRUE(QNTimedMetadata::positionIsLessThan(M, E));
  EXPECT_FALSE(QNTimedMetadata::positionIsLessThan(M, S));
  EXPECT_FALSE(QNTimedMetadata::positionIsLessThan(E, S));
  EXPECT_FALSE(QNTimedMetadata::positionIsLessThan(S, S));
  EXPECT_FALSE(QNTimedMetadata::positionIsLessThan(S, x));
  EXPECT_FALSE(QNTimedMetadata::positionIsLessThan(none, E));
}

// The current position comes first and the previous one second, the opposite of positionIsLessThan
// above. It is also looser than that order: "M" may follow itself, and an absent or empty previous
// position lets "S" or "E" through. "E" straight after "S" passes, so a middle tag is not
// required.
TEST(QNTimedMetadata, PositionInSequence) {
  const std::optional<std::string> S = "S", M = "M", E = "E", empty = "", none;
  EXPECT_TRUE(QNTimedMetadata::positionIsInSequenceWith(S, none));
  EXPECT_TRUE(QNTimedMetadata::positionIsInSequenceWith(E, empty));
  EXPECT_TRUE(QNTimedMetadata::positionIsInSequenceWith(E, S));
  EXPECT_TRUE(QNTimedMetadata::positionIsInSequenceWith(M, M));
  EXPECT_FALSE(QNTimedMetadata::positionIsInSequenceWith(S, S));
  EXPECT_FALSE(QNTimedMetadata::positionIsInSequenceWith(S, E));
  EXPECT_FALSE(QNTimedMetadata::positionIsInSequenceWith(none, S));
}

}  // namespace
}  // namespace quorin
