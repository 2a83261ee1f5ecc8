#include "platform/RegularExpression.h"

#include <re2/re2.h>

namespace quorin::platform {
namespace {

// Bytes of the character at `i`, so that an empty match never resumes inside a UTF-8 sequence.
std::size_t characterLength(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  std::size_t k = 1;
  while (k < length && i + k < text.size() &&
         (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80)
    ++k;
  return k;
}

}  // namespace

RegularExpression::RegularExpression(std::string_view pattern, Options options)
    : pattern_(pattern) {
  RE2::Options reOptions;
  reOptions.set_log_errors(false);
  reOptions.set_case_sensitive(options != Options::CaseInsensitive);
  auto re = std::make_unique<RE2>(re2::StringPiece(pattern_.data(), pattern_.size()), reOptions);
  if (re->ok()) {
    re_ = std::move(re);
  } else {
    errorMessage_ = re->error();
  }
}

RegularExpression::~RegularExpression() = default;
RegularExpression::RegularExpression(RegularExpression&&) noexcept = default;
RegularExpression& RegularExpression::operator=(RegularExpression&&) noexcept = default;

bool RegularExpression::isValid() const { return re_ != nullptr; }

std::optional<RegularExpressionMatch> RegularExpression::matchFrom(std::string_view text,
                                                                   std::size_t start) const {
  // RE2 cannot tell an empty group from an absent one in a text without storage.
  if (text.data() == nullptr) text = std::string_view("", 0);
  const int groupCount = re_->NumberOfCapturingGroups();
  std::vector<re2::StringPiece> pieces(static_cast<std::size_t>(groupCount) + 1);
  const re2::StringPiece subject(text.data(), text.size());
  // Locating the whole match alone runs on RE2's DFA, which is many times faster than the
  // engines that track groups; those then only run over the match itself, anchored at both
  // ends, which gives the same groups.
  re2::StringPiece whole;
  if (!re_->Match(subject, start, text.size(), RE2::UNANCHORED, &whole, 1)) return std::nullopt;
  if (groupCount == 0) {
    pieces[0] = whole;
  } else {
    const auto begin = static_cast<std::size_t>(whole.data() - text.data());
    if (!re_->Match(subject, begin, begin + whole.size(), RE2::ANCHOR_BOTH, pieces.data(),
                    static_cast<int>(pieces.size()))) {
      return std::nullopt;
    }
  }
  const auto rangeOf = [&](const re2::StringPiece& piece) {
    return TextRange{static_cast<std::size_t>(piece.data() - text.data()), piece.size()};
  };
  RegularExpressionMatch match;
  match.range = rangeOf(pieces[0]);
  match.groups.reserve(static_cast<std::size_t>(groupCount));
  for (int i = 1; i <= groupCount; ++i) {
    // RE2 marks a group that took no part with a null data pointer.
    if (pieces[i].data() == nullptr) {
      match.groups.emplace_back(std::nullopt);
    } else {
      match.groups.emplace_back(rangeOf(pieces[i]));
    }
  }
  return match;
}

std::vector<RegularExpressionMatch> RegularExpression::matches(std::string_view text) const {
  std::vector<RegularExpressionMatch> result;
  if (!re_) return result;
  std::size_t position = 0;
  while (position <= text.size()) {
    auto match = matchFrom(text, position);
    if (!match) break;
    const std::size_t end = match->range.location + match->range.length;
    const bool empty = match->range.length == 0;
    result.push_back(std::move(*match));
    if (!empty) {
      position = end;
    } else if (end >= text.size()) {
      break;
    } else {
      position = end + characterLength(text, end);
    }
  }
  return result;
}

std::optional<RegularExpressionMatch> RegularExpression::firstMatch(std::string_view text) const {
  if (!re_) return std::nullopt;
  return matchFrom(text, 0);
}

bool RegularExpression::containsMatch(std::string_view text) const {
  if (!re_) return false;
  return re_->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED,
                    nullptr, 0);
}

}  // namespace quorin::platform
