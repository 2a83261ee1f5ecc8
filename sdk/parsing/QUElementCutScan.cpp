#include "sdk/parsing/QUElementCutScan.h"

#include <utility>

#include "sdk/parsing/QUParsingUtils.h"

namespace quorin {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

QUElementCutScan::Scan::Scan(const Plan& entry) : plan(&entry) {
  if (!entry.name.empty()) first = asciiLower(entry.name.front());
  foldedLead = first == 's' ? '\xC5' : first == 'k' ? '\xE2' : first;
  inner.reserve(entry.inner.size());
  for (const auto& part : entry.inner) inner.emplace_back(part);
}

void QUElementCutScan::Scan::clear() {
  cuts.clear();
  openAt = kNone;
  for (auto& part : inner) part.clear();
}

// A start tag at `at`: as the text scan, when no cut is open one opens here if the name begins
// the tag's name; inside an open cut the tag belongs to the inner scans.
void QUElementCutScan::Scan::start(std::string_view document, std::size_t at) {
  if (openAt != kNone) {
    for (auto& part : inner) part.start(document, at);
    return;
  }
  const char next = document[at + 1];
  if ((asciiLower(next) != first && next != foldedLead) ||
      QUParsingUtils::elementNameEnd(document, at + 1, plan->name) == kNone) {
    return;
  }
  openAt = at;
  // The cut's own start tag is the first tag of the text the inner scans read.
  for (auto& part : inner) {
    part.clear();
    part.start(document, at);
  }
}

// An end tag at `at`: the open cut ends at the first end tag of exactly the name, ">" right
// after it. The tag lies inside the cut, so the inner scans see it first.
void QUElementCutScan::Scan::end(std::string_view document, std::size_t at) {
  if (openAt == kNone) return;
  for (auto& part : inner) part.end(document, at);
  const char next = document[at + 2];
  if (asciiLower(next) != first && next != foldedLead) return;
  const std::size_t nameEnd = QUParsingUtils::elementNameEnd(document, at + 2, plan->name);
  if (nameEnd == kNone || nameEnd >= document.size() || document[nameEnd] != '>') return;
  Cut cut{document.substr(openAt, nameEnd + 1 - openAt), {}};
  cut.inner.reserve(inner.size());
  // A cut of an inner scan still open here has no end inside this cut: the text scan finds
  // no further cut in it either.
  for (auto& part : inner) {
    cut.inner.push_back(std::move(part.cuts));
    part.clear();
  }
  cuts.push_back(std::move(cut));
  openAt = kNone;
}

QUElementCutScan::QUElementCutScan(const Plan& plan) : scan_(plan) {
  // The text scan looks further only where the byte after "<" (after "</" for an end tag) is
  // the name's first letter in either case or, for "s" and "k", the lead byte of the
  // character that folds with it.
  std::vector<const Plan*> entries = {&plan};
  while (!entries.empty()) {
    const Plan* entry = entries.back();
    entries.pop_back();
    for (const auto& part : entry->inner) entries.push_back(&part);
    if (entry->name.empty()) continue;
    const char lower = asciiLower(entry->name.front());
    firstBytes_[static_cast<unsigned char>(lower)] = true;
    if (lower >= 'a' && lower <= 'z')
      firstBytes_[static_cast<unsigned char>(lower - 'a' + 'A')] = true;
    if (lower == 's') firstBytes_[0xC5] = true;
    if (lower == 'k') firstBytes_[0xE2] = true;
  }
}

void QUElementCutScan::begin(std::string_view document) {
  document_ = document;
  sawRoot_ = false;
  spoilt_ = false;
  scan_.clear();
}

std::optional<std::size_t> QUElementCutScan::placeOf(
    const std::optional<platform::XmlParser::ByteRange>& range, std::string_view name,
    std::size_t nameOffset) {
  if (!range || range->offset + nameOffset + name.size() > document_.size() ||
      document_[range->offset] != '<' || (nameOffset == 2 && document_[range->offset + 1] != '/') ||
      document_.compare(range->offset + nameOffset, name.size(), name) != 0) {
    spoilt_ = true;
    return std::nullopt;
  }
  return range->offset;
}

void QUElementCutScan::readStartTag(const platform::XmlParser& parser, std::string_view name) {
  // The root's tag is read whatever its name: a document whose tags stand in the text as
  // reported at all shows it there.
  sawRoot_ = true;
  if (const auto at = placeOf(parser.currentByteRange(), name, 1)) scan_.start(document_, *at);
}

void QUElementCutScan::readEndTag(const platform::XmlParser& parser, std::string_view name) {
  const auto range = parser.currentByteRange();
  // The end of an empty-element tag has no text of its own: the text scan sees only its
  // start tag.
  if (range && range->length == 0) return;
  if (const auto at = placeOf(range, name, 2)) scan_.end(document_, *at);
}

std::optional<QUElementCutScan::Cuts> QUElementCutScan::finish() {
  if (spoilt_) return std::nullopt;
  // A cut still open has no end tag after it: the text scan stops there too.
  Cuts cuts = std::move(scan_.cuts);
  scan_.clear();
  return cuts;
}

QUElementCutScan::Cuts QUElementCutScan::cutsOfText(std::string_view text, const Plan& plan,
                                                    bool utf8) {
  Cuts result;
  const auto pieces = utf8 ? QUParsingUtils::elementCutsOfUtf8(text, plan.name)
                           : QUParsingUtils::elementCuts(text, plan.name);
  result.reserve(pieces.size());
  for (const auto piece : pieces) {
    Cut cut{piece, {}};
    cut.inner.reserve(plan.inner.size());
    for (const auto& part : plan.inner) cut.inner.push_back(cutsOfText(piece, part, utf8));
    result.push_back(std::move(cut));
  }
  return result;
}

}  // namespace quorin
