/*
 * Encodes and decodes percent escapes, checks UTF-8, reads leading numbers, trims white space and
 * formats text. The UTF-8 check, percent decoding and trimming rest on one sequence measurer, so
 * they agree on what is well formed. The number reads share one routine for leading space and
 * sign, and the narrower types go through the wider: int through the 64-bit read, float through
 * double. Malformed escapes or bytes give an absent result, while number reads fall back to zero
 * or saturate.
 */
#include "platform/TextUtils.h"

#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

namespace quorin::platform {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendEscaped(std::string& out, unsigned char byte) {
  out.push_back('%');
  out.push_back(kHexDigits[byte >> 4]);
  out.push_back(kHexDigits[byte & 0x0F]);
}

// Length of the well-formed UTF-8 sequence starting at `i`, or 0 when there is none.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;        // overlong
    else if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;        // overlong
    else if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    // Reached by a stray continuation byte (80 to BF), by C0 and C1, which could only begin
    // overlong forms, and by F5 and above.
    return 0;
  }
  if (s.size() - i < length) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// Checks nothing: `length` must be the non-zero result of utf8SequenceLength at `i`. For C2 A0 the
// lead gives 2 << 6 = 0x80 and the second byte adds 0x20, making 0xA0, the no-break space.
std::uint32_t decodeSequence(std::string_view s, std::size_t i, std::size_t length) {
  const auto byte = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[k]));
  };
  switch (length) {
    case 1:
      return byte(i);
    case 2:
      return ((byte(i) & 0x1F) << 6) | (byte(i + 1) & 0x3F);
    case 3:
      return ((byte(i) & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
    default:
      return ((byte(i) & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) |
             (byte(i + 3) & 0x3F);
  }
}

bool isUnicodeWhitespace(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Skips leading white space and reads an optional sign; answers the position after them.
std::size_t skipSpaceAndSign(std::string_view text, bool& negative) {
  std::size_t i = 0;
  while (i < text.size() && isAsciiSpace(text[i])) ++i;
  negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  return i;
}

}  // namespace

std::string percentEncode(std::string_view text, std::string_view charactersToEscape) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // A '%' passes unchanged unless it is listed, so escapes already in the text survive.
    if (byte >= 0x80 || byte < 0x20 || byte == 0x7F ||
        charactersToEscape.find(c) != std::string_view::npos) {
      appendEscaped(out, byte);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string percentEncodeComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      appendEscaped(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (text.size() - i < 3) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>((high << 4) | low));
    i += 2;
  }
  // Checked on the whole result, since one character may span several escapes: %C3%A9 is valid
  // although neither byte is alone.
  if (!isValidUtf8(out)) return std::nullopt;
  return out;
}

bool isValidUtf8(std::string_view bytes) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  constexpr std::size_t kBlock = 4 * sizeof(std::uint64_t);
  for (std::size_t i = 0; i < bytes.size();) {
    // Runs of ASCII, which is most of a document, 32 bytes at a time.
    if (bytes.size() - i >= kBlock) {
      std::uint64_t words[4];
      std::memcpy(words, bytes.data() + i, kBlock);
      // The OR keeps the top bit of any non-ASCII byte in the block. On a hit, one sequence is
      // checked below and the next block is tried from there.
      if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) == 0) {
        i += kBlock;
        continue;
      }
    }
    const std::size_t length = utf8SequenceLength(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::optional<std::string> decodeUtf8(std::string_view bytes) {
  if (!isValidUtf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

std::optional<std::string> decodeUtf8(std::span<const std::uint8_t> bytes) {
  return decodeUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::int64_t integerValue(std::string_view text) {
  bool negative;
  std::size_t i = skipSpaceAndSign(text, negative);
  // Accumulate towards the negative side, which holds one more value than the positive.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  bool overflow = false;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    const int digit = text[i] - '0';
    if (overflow) continue;
    // Tests value * 10 - digit < kMin without computing it; division truncates towards zero, which
    // rounds this negative bound up. With value -922337203685477580, a digit 8 gives an equal
    // bound and reaches kMin exactly, while a 9 gives -922337203685477579 and overflows.
    if (value < (kMin + digit) / 10) {
      overflow = true;
      continue;
    }
    value = value * 10 - digit;
  }
  if (overflow) return negative ? kMin : std::numeric_limits<std::int64_t>::max();
  if (negative) return value;
  // kMin has no positive counterpart, so negating it would overflow.
  return value == kMin ? std::numeric_limits<std::int64_t>::max() : -value;
}

int intValue(std::string_view text) {
  const std::int64_t value = integerValue(text);
  if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

double doubleValue(std::string_view text) {
  bool negative;
  const std::size_t start = skipSpaceAndSign(text, negative);
  std::size_t i = start;
  std::size_t digits = 0;
  // Decimal magnitude of the number, to tell an overflow from an underflow.
  std::int64_t magnitude = 0;
  bool seenNonZero = false;
  for (; i < text.size() && isDigit(text[i]); ++i, ++digits) {
    if (text[i] != '0') seenNonZero = true;
    // Counts integer digits from the first non-zero one; the fraction loop subtracts one for each
    // zero before it. So "123.4" gives 3 and "0.001" gives -2, and the exponent is added later.
    if (seenNonZero) ++magnitude;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    for (; i < text.size() && isDigit(text[i]); ++i, ++digits) {
      if (!seenNonZero) {
        if (text[i] != '0') seenNonZero = true;
        else --magnitude;
      }
    }
  }
  if (digits == 0) return 0.0;
  std::size_t end = i;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    bool negativeExponent = false;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
      negativeExponent = text[j] == '-';
      ++j;
    }
    // An 'e' without digits is not part of the number: "5e" and "5e+" both read as 5.
    if (j < text.size() && isDigit(text[j])) {
      std::int64_t exponent = 0;
      for (; j < text.size() && isDigit(text[j]); ++j) {
        // Stops growing at a billion so that the sum cannot overflow, while the loop still
        // consumes the remaining digits.
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[j] - '0');
      }
      magnitude += negativeExponent ? -exponent : exponent;
      end = j;
    }
  }
  if (!seenNonZero) return negative ? -0.0 : 0.0;
  double value = 0.0;
  const auto result =
      std::from_chars(text.data() + start, text.data() + end, value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    // from_chars reports overflow and underflow alike and leaves value untouched, so the magnitude
    // decides: "1e400" has 401 and becomes infinity, "1e-400" has -399 and becomes zero.
    value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (result.ec != std::errc()) {
    return 0.0;
  }
  return negative ? -value : value;
}

float floatValue(std::string_view text) {
  const double value = doubleValue(text);
  // Converting a double outside float's range is undefined, so these are caught before the cast.
  if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (value < std::numeric_limits<float>::lowest()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

std::string_view trimWhitespaceAndNewlines(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t length = utf8SequenceLength(text, begin);
    // Malformed bytes end the trimming and stay in the result; the length test must come first, as
    // decodeSequence relies on it.
    if (length == 0 || !isUnicodeWhitespace(decodeSequence(text, begin, length))) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the lead byte of the last character (at most three continuation bytes).
    std::size_t lead = end - 1;
    while (lead > begin && end - lead < 4 &&
           (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80)
      --lead;
    const std::size_t length = utf8SequenceLength(text, lead);
    // The sequence must end exactly at `end`, which rejects stray continuation bytes. For a
    // trailing E3 80 80, lead stops at E3, the length 3 fits, and U+3000 is trimmed.
    if (length != end - lead || !isUnicodeWhitespace(decodeSequence(text, lead, length))) break;
    end = lead;
  }
  return text.substr(begin, end - begin);
}

std::string stringWithFormat(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list measure;
  va_copy(measure, arguments);
  // Measures on a copy, because vsnprintf uses up the list it is given and the second pass needs a
  // fresh one.
  const int needed = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string out;
  // A formatting error gives a negative count and so an empty string.
  if (needed > 0) {
    out.resize(static_cast<std::size_t>(needed));
    // The extra byte is the string's own terminator slot, where vsnprintf writes its null.
    std::vsnprintf(out.data(), out.size() + 1, format, arguments);
  }
  va_end(arguments);
  return out;
}

}  // namespace quorin::platform
