// A compiled regular expression (RE2 syntax, linear-time matching) for patterns from settings
// and from the document parsers. Immutable once built: one object may be used from any
// number of threads at once.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace quorin::platform {

// A range of bytes in the searched text.
struct TextRange {
  std::size_t location = 0;
  std::size_t length = 0;
  bool operator==(const TextRange&) const = default;
};

struct RegularExpressionMatch {
  TextRange range;  // the whole match
  // One entry per capture group, in pattern order; absent for a group that took no part.
  std::vector<std::optional<TextRange>> groups;
};

class RegularExpression {
 public:
  enum class Options { None, CaseInsensitive };

  // A pattern that does not compile gives an expression that matches nothing
  // (isValid() false, errorMessage() says why). Text and pattern are UTF-8.
  explicit RegularExpression(std::string_view pattern, Options options = Options::None);
  ~RegularExpression();
  RegularExpression(RegularExpression&&) noexcept;
  RegularExpression& operator=(RegularExpression&&) noexcept;

  bool isValid() const;
  const std::string& errorMessage() const { return errorMessage_; }
  const std::string& pattern() const { return pattern_; }

  // Every non-overlapping match, left to right. After an empty match the search resumes
  // one character further on, so a pattern that can match the empty text still ends.
  std::vector<RegularExpressionMatch> matches(std::string_view text) const;
  std::optional<RegularExpressionMatch> firstMatch(std::string_view text) const;
  // Whether the pattern matches anywhere in the text (not anchored).
  bool containsMatch(std::string_view text) const;

 private:
  std::optional<RegularExpressionMatch> matchFrom(std::string_view text, std::size_t start) const;

  std::string pattern_;
  std::string errorMessage_;
  std::unique_ptr<re2::RE2> re_;  // empty when the pattern did not compile
};

}  // namespace quorin::platform
