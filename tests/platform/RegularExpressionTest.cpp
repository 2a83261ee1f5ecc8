#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/RegularExpression.h"

namespace quorin::platform {
namespace {

std::vector<std::string> matchedTexts(const RegularExpression& re, const std::string& text) {
  std::vector<std::string> out;
  for (const auto& m : re.matches(text))
    out.push_back(text.substr(m.range.location, m.range.length));
  return out;
}

TEST(RegularExpressionTest, DialectTable) {
  using O = RegularExpression::Options;
  struct Case {
    const char* pattern;
    O options;
    std::string text;
    std::vector<std::string> expected;
  };
  const std::string vast = "<Ad id=\"1\"><AdSystem>S</AdSystem>\n</Ad> <AD id=\"2\">\n  x\n</ad>";
  const Case cases[] = {
      {R"(\s+)", O::None, "a b\t\r\nc", {" ", "\t\r\n"}},
      {R"([\s\S]+)", O::None, "a\nb", {"a\nb"}},
      {"a.b", O::None, "a\nb axb", {"axb"}},  // "." stops at a line break
      {"<[^>]*>", O::None, "<a x=\"1\">t</a>", {"<a x=\"1\">", "</a>"}},
      {"a.*?b", O::None, "aXbYb", {"aXb"}},
      {"a.*b", O::None, "aXbYb", {"aXbYb"}},
      {R"(<x>[\s\S]*?<\/x>)", O::None, "<x>1\n</x><x>2</x>", {"<x>1\n</x>", "<x>2</x>"}},
      {"^cdn[0-9]+", O::None, "cdn7.example", {"cdn7"}},
      {"^cdn[0-9]+", O::None, "mycdn7.example", {}},
      {"csm-e", O::None, "host.csm-e.example", {"csm-e"}},
      {"extensions", O::None, "<Extensions>", {}},
      {"extensions", O::CaseInsensitive, "<Extensions><EXTENSIONS>", {"Extensions", "EXTENSIONS"}},
      // The element cut of the ad document readers: a start tag that merely begins with the
      // name opens no match of its own inside an open one.
      {R"(<Ad[^>]*>[\s]*([\s\S]*?)[\s]*<\/Ad>)",
       O::CaseInsensitive,
       vast,
       {"<Ad id=\"1\"><AdSystem>S</AdSystem>\n</Ad>", "<AD id=\"2\">\n  x\n</ad>"}},
      {"\xC3\xA9+", O::None, "caf\xC3\xA9\xC3\xA9!", {"\xC3\xA9\xC3\xA9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const RegularExpression re(c.pattern, c.options);
    ASSERT_TRUE(re.isValid()) << re.errorMessage();
    EXPECT_EQ(matchedTexts(re, c.text), c.expected);
    EXPECT_EQ(re.containsMatch(c.text), !c.expected.empty());
  }
}

TEST(RegularExpressionTest, APatternThatDoesNotCompileMatchesNothing) {
  for (const char* pattern : {"(", "a{2,1}", "[z-a]", "(?<name", "\xFF"}) {
    SCOPED_TRACE(pattern);
    const RegularExpression re(pattern);
    EXPECT_FALSE(re.isValid());
    EXPECT_FALSE(re.errorMessage().empty());
    EXPECT_TRUE(re.matches("anything ( a{2,1}").empty());
    EXPECT_FALSE(re.containsMatch("anything"));
    EXPECT_FALSE(re.firstMatch("anything").has_value());
  }
}

TEST(RegularExpressionTest, EmptyMatchesAdvanceOneCharacter) {
  struct Case {
    const char* pattern;
    std::string text;
    std::vector<TextRange> expected;
  };
  const Case cases[] = {
      {"x*", "axxb", {{0, 0}, {1, 2}, {3, 0}, {4, 0}}},
      {"x*", "", {{0, 0}}},
      // The search never resumes inside the two bytes of "é".
      {"x*", "\xC3\xA9", {{0, 0}, {2, 0}}},
      {"a*?", "aa", {{0, 0}, {1, 0}, {2, 0}}},
      {R"(\b)", "ab cd", {{0, 0}, {2, 0}, {3, 0}, {5, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern + (" on " + c.text));
    std::vector<TextRange> ranges;
    for (const auto& m : RegularExpression(c.pattern).matches(c.text)) ranges.push_back(m.range);
    EXPECT_EQ(ranges, c.expected);
  }
}

TEST(RegularExpressionTest, MatchesCarryTheRangesOfTheirGroups) {
  const RegularExpression re("(a+)|(b+)");
  const auto found = re.matches("xaa-bbb");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].range, (TextRange{1, 2}));
  EXPECT_EQ(found[0].groups,
            (std::vector<std::optional<TextRange>>{TextRange{1, 2}, std::nullopt}));
  EXPECT_EQ(found[1].range, (TextRange{4, 3}));
  EXPECT_EQ(found[1].groups,
            (std::vector<std::optional<TextRange>>{std::nullopt, TextRange{4, 3}}));

  const auto first = RegularExpression(R"(<t>\s*(x*)\s*</t>)").firstMatch("..<t> </t>");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->range, (TextRange{2, 8}));
  // A group that matched the empty text is present, not absent.
  EXPECT_EQ(first->groups, (std::vector<std::optional<TextRange>>{TextRange{6, 0}}));
}

}  // namespace
}  // namespace quorin::platform
