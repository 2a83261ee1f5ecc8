#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/TextUtils.h"

namespace quorin::platform {
namespace {

// The component escapes of the ad documents' URL encoding.
constexpr std::string_view kComponentEscapes = "!*'\"();:@&=+$,/?%#[]% ";

TEST(TextUtilsTest, PercentEncodesTheGivenCharactersNonAsciiAndControls) {
  const std::pair<std::string, std::string> cases[] = {
      {"a b&c=d/\xC3\xA9", "a%20b%26c%3Dd%2F%C3%A9"},
      {"%41", "%2541"},  // already encoded text is encoded again
      {"http://h/p?x=1#f", "http%3A%2F%2Fh%2Fp%3Fx%3D1%23f"},
      {"keep-._~<>{}|\\^`", "keep-._~<>{}|\\^`"},  // not in the set: unchanged
      {std::string("t\x01\n\x7F", 4), "t%01%0A%7F"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(percentEncode(text, kComponentEscapes), expected);
  }
  EXPECT_EQ(percentEncodeComponent("a b/c~d-e.f_g\xC3\xA9!"), "a%20b%2Fc~d-e.f_g%C3%A9%21");
}

TEST(TextUtilsTest, PercentDecodesOnlyToValidUtf8) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"a%20b%26c%3Dd%2F%C3%A9", "a b&c=d/\xC3\xA9"},
      {"a+b", "a+b"},
      {"%7e%7E", "~~"},
      {"%2541", "%41"},  // decoded once only
      {"%00", std::string(1, '\0')},
      {"", ""},
      {"%FF", std::nullopt},
      {"%C3", std::nullopt},           // truncated sequence
      {"%C0%AF", std::nullopt},        // overlong "/"
      {"%ED%A0%80", std::nullopt},     // a surrogate
      {"%F4%90%80%80", std::nullopt},  // above U+10FFFF
      {"\xC3(", std::nullopt},         // raw bytes are checked too
      {"%zz", std::nullopt},
      {"%4", std::nullopt},
      {"50%", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(percentDecode(text), expected);
  }
  const std::string original = "stream?u=https://h/a b&c=\xE2\x82\xAC";
  EXPECT_EQ(percentDecode(percentEncode(original, kComponentEscapes)), original);
}

TEST(TextUtilsTest, DecodesBytesAsUtf8) {
  const std::pair<std::string, bool> cases[] = {
      {"plain", true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC", true},
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", true},  // U+FFFF, U+10FFFF
      {"\x80", false},
      {"\xE2\x82", false},
      {"\xE0\x80\xAF", false},
      {"\xF8\x88\x80\x80\x80", false},
  };
  for (const auto& [bytes, valid] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(isValidUtf8(bytes), valid);
    EXPECT_EQ(decodeUtf8(bytes), valid ? std::optional<std::string>(bytes) : std::nullopt);
  }
  const std::vector<std::uint8_t> bytes = {0x61, 0xC3, 0xA9};
  EXPECT_EQ(decodeUtf8(std::span<const std::uint8_t>(bytes)), "a\xC3\xA9");
}

TEST(TextUtilsTest, ReadsLeadingNumbers) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
  constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::string text;
    std::int64_t integer;
    double real;
  };
  const Case cases[] = {
      {"42", 42, 42.0},
      {"  \t\n-17abc", -17, -17.0},
      {"+8", 8, 8.0},
      {"007", 7, 7.0},
      {"12.75", 12, 12.75},
      {".5", 0, 0.5},
      {"5.", 5, 5.0},
      {"-.25e2x", 0, -25.0},
      {"1e3", 1, 1000.0},
      {"1e", 1, 1.0},
      {"1e+", 1, 1.0},
      {"2E-2", 2, 0.02},
      {"", 0, 0.0},
      {"abc", 0, 0.0},
      {"-", 0, 0.0},
      {".", 0, 0.0},
      {"- 5", 0, 0.0},
      {"0x1A", 0, 0.0},
      {"inf", 0, 0.0},
      {"nan", 0, 0.0},
      {"\xC2\xA0"
       "5",
       0, 0.0},  // only ASCII white space is skipped
      {"9223372036854775807", int64Max, 9223372036854775807.0},
      {"9223372036854775808", int64Max, 9223372036854775808.0},
      {"-9223372036854775808", int64Min, -9223372036854775808.0},
      {"-99999999999999999999999", int64Min, -1e23},
      {"1e999", 1, inf},
      {"-1e999", -1, -inf},
      {"1e-999", 1, 0.0},
      {"0.000e99999", 0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(integerValue(c.text), c.integer);
    EXPECT_EQ(doubleValue(c.text), c.real);
  }

  const std::pair<std::string, int> ints[] = {{"2147483647", 2147483647},
                                              {"2147483648", 2147483647},
                                              {"-2147483649", -2147483647 - 1},
                                              {" 12px", 12}};
  for (const auto& [text, expected] : ints) {
    SCOPED_TRACE(text);
    EXPECT_EQ(intValue(text), expected);
  }
  EXPECT_EQ(floatValue("480.5"), 480.5f);
  EXPECT_EQ(floatValue("1e300"), std::numeric_limits<float>::infinity());
}

TEST(TextUtilsTest, TrimsWhiteSpaceAndLineBreaksAtBothEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"  \t\r\n http://h/a \n", "http://h/a"},
      {"\xC2\xA0x y\xE2\x80\xA8\xE3\x80\x80",
       "x y"},  // no-break space, line separator, ideographic space
      {" \n\t ", ""},
      {"", ""},
      {"\xC3\xA9 ", "\xC3\xA9"},
      {" \xFF ", "\xFF"},  // bytes that are not UTF-8 are kept
      {"\xA0 ", "\xA0"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(trimWhitespaceAndNewlines(text), expected);
  }
}

TEST(TextUtilsTest, FormatsLikePrintf) {
  EXPECT_EQ(stringWithFormat("ERR_CODE_%d", 5000), "ERR_CODE_5000");
  EXPECT_EQ(stringWithFormat("%ld", 99999998L), "99999998");
  EXPECT_EQ(stringWithFormat("%.2ld:%.2ld:%.2ld.%.3ld", 100L, 2L, 3L, 5L), "100:02:03.005");
  // The clock format as the ad documents write it; the "0" flag adds nothing to a precision,
  // which is why the compiler warns about it in a literal format.
  const std::string clockFormat = "%0.2ld:%0.2ld:%0.2ld.%0.3ld";
  EXPECT_EQ(stringWithFormat(clockFormat.c_str(), 0L, 2L, 59L, 999L), "00:02:59.999");
  EXPECT_EQ(stringWithFormat("%.2ld", -3L), "-03");
  EXPECT_EQ(stringWithFormat("%f", 12.5), "12.500000");
  EXPECT_EQ(stringWithFormat("%s", ""), "");
  const std::string longText(5000, 'x');
  EXPECT_EQ(stringWithFormat("<%s>", longText.c_str()), "<" + longText + ">");
}

}  // namespace
}  // namespace quorin::platform
