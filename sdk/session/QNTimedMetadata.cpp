/*
 * Builds records from the fields of a live-stream tag and judges how one tag relates to the one
 * before it. The factories give null rather than an incomplete record; the text form goes through
 * setSequenceFromString(), which parses with leadingInteger(). The order test narrows down step by
 * step: media id first, then segment number, then the position letter.
 */
#include "sdk/session/QNTimedMetadata.h"

#include <limits>

namespace quorin {

namespace {

// Absent equals nothing, not even another absent text.
bool textsEqual(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a && b && *a == *b;
}

bool isText(const std::optional<std::string>& text, std::string_view value) {
  return text && *text == value;
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The leading integer of a text: white space skipped, an optional sign, decimal digits up to
// the first other character; 0 without digits. Saturates instead of overflowing.
std::int64_t leadingInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;  // accumulated with the final sign, so that the minimum fits
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    if (negative) {
      // The test is made before the step, because signed overflow is undefined. At
      // -922337203685477580 the digit 8 still fits and gives the minimum, while 9 makes the bound
      // -922337203685477579 and saturates.
      if (value < (kMin + digit) / 10) return kMin;
      value = value * 10 - digit;
    } else {
      if (value > (kMax - digit) / 10) return kMax;
      value = value * 10 + digit;
    }
  }
  return value;
}

}  // namespace

std::shared_ptr<QNTimedMetadata> QNTimedMetadata::initWithMediaId(
    std::optional<std::string> mediaId, std::int64_t segmentCount, std::int64_t segmentNumber,
    std::optional<std::string> type, double offset, std::optional<double> timestamp) {
  if (!mediaId || segmentCount == 0 || segmentNumber == 0 || !type || !timestamp) return nullptr;
  auto record = std::make_shared<QNTimedMetadata>();
  record->mediaId_ = std::move(mediaId);
  record->segmentCount_ = segmentCount;
  record->segmentNumber_ = segmentNumber;
  record->type_ = std::move(type);
  record->offset_ = offset;
  record->timestamp_ = timestamp;
  return record;
}

std::shared_ptr<QNTimedMetadata> QNTimedMetadata::initWithMediaId(
    std::optional<std::string> mediaId, std::optional<std::string> sequence,
    std::optional<std::string> type, double offset, std::optional<double> timestamp) {
  if (!mediaId || !sequence || !type || !timestamp) return nullptr;
  auto record = std::make_shared<QNTimedMetadata>();
  record->mediaId_ = std::move(mediaId);
  record->type_ = std::move(type);
  record->offset_ = offset;
  record->timestamp_ = timestamp;
  // Comes last because it writes into the record; on failure the record is dropped with whatever
  // number it already holds.
  if (!record->setSequenceFromString(*sequence)) return nullptr;
  return record;
}

bool QNTimedMetadata::setSequenceFromString(std::string_view text) {
  if (text.empty()) return false;
  // The number is read from the text without its last character: "3:5" reads "3:".
  segmentNumber_ = leadingInteger(text.substr(0, text.size() - 1));
  if (segmentNumber_ == 0) return false;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  // For "3:5" this reads "5"; for "3:" nothing is left, so the count is 0 and the text is still
  // accepted.
  segmentCount_ = leadingInteger(text.substr(colon + 1));
  return true;
}

// Middle tags are left out because several may follow each other in one segment, and the live
// session fires progress reports on them. Count, offset and timestamp play no part.
bool QNTimedMetadata::isDuplicateMeta(const std::shared_ptr<const QNTimedMetadata>& other) const {
  return other && textsEqual(mediaId_, other->mediaId_) &&
         segmentNumber_ == other->segmentNumber_ && textsEqual(type_, other->type_) &&
         !isText(type_, "M");
}

bool QNTimedMetadata::isFirstMetaDataTag() const {
  return isText(type_, "S") && segmentNumber_ == 1;
}

bool QNTimedMetadata::isLastMetaDataTag() const {
  return isText(type_, "E") && segmentNumber_ == segmentCount_;
}

bool QNTimedMetadata::isLikelyToBeInExpectedSequence(
    const std::shared_ptr<const QNTimedMetadata>& previous) const {
  if (!previous) return true;
  // An empty record has no media id, so only a first tag may follow it, whereas null lets any tag
  // through.
  if (!textsEqual(mediaId_, previous->mediaId_)) return isFirstMetaDataTag();
  if (segmentNumber_ == previous->segmentNumber_)
    return positionIsInSequenceWith(type_, previous->type_);
  // Gaps are allowed: segment 4 may follow segment 2, but not the other way round.
  return segmentNumber_ > previous->segmentNumber_;
}

bool QNTimedMetadata::positionIsInSequenceWith(const std::optional<std::string>& position,
                                               const std::optional<std::string>& previous) {
  if (!previous || previous->empty()) return true;
  // Asks whether the previous letter is the smaller: "E" may follow "S" with no "M" between, but
  // "S" may not follow "S".
  if (positionIsLessThan(previous, position)) return true;
  if (isText(position, "M")) return isText(previous, "M");
  return false;
}

bool QNTimedMetadata::positionIsLessThan(const std::optional<std::string>& a,
                                         const std::optional<std::string>& b) {
  if (isText(a, "S")) return isText(b, "M") || isText(b, "E");
  if (isText(a, "M")) return isText(b, "E");
  return false;
}

}  // namespace quorin
