// Small text services the parsers and the URL builders share: percent-encoding, UTF-8
// validation, lenient leading-number reads and printf-style formatting.
// Stateless free functions; safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorin::platform {

// Percent-encodes `text` for use as one URL component. Every byte listed in
// `charactersToEscape`, every byte outside 7-bit ASCII and every control character
// (0x00-0x1F, 0x7F) becomes "%XX" with upper-case hex digits; every other byte passes
// unchanged. Control characters are always escaped because no URL may hold them raw.
std::string percentEncode(std::string_view text, std::string_view charactersToEscape);

// Percent-encodes every byte except the RFC 3986 unreserved characters
// (A-Z a-z 0-9 - . _ ~): the safe form for a query value or a path segment.
std::string percentEncodeComponent(std::string_view text);

// Replaces every "%XX" by its byte and reads the result as UTF-8. A "+" stays a "+".
// Absent when a "%" is not followed by two hex digits or the bytes are not valid UTF-8.
std::optional<std::string> percentDecode(std::string_view text);

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// The bytes as UTF-8 text, unchanged; absent when they are not valid UTF-8.
std::optional<std::string> decodeUtf8(std::string_view bytes);
std::optional<std::string> decodeUtf8(std::span<const std::uint8_t> bytes);

// Leading numbers, read the lenient way: leading ASCII white space is skipped, then an
// optional sign and the longest number that follows. A text that does not begin with a
// number gives 0; an out-of-range value saturates (to the type's limits, or to +/-infinity
// for the floating-point reads). Never throws.
int intValue(std::string_view text);
std::int64_t integerValue(std::string_view text);
// Digits, an optional point with digits, an optional exponent; ".5" and "5." are numbers,
// "inf", "nan" and hexadecimal forms are not. Independent of the C locale.
double doubleValue(std::string_view text);
float floatValue(std::string_view text);

// `text` without the white space and line breaks (Unicode White_Space, as UTF-8) at both ends.
std::string_view trimWhitespaceAndNewlines(std::string_view text);

// printf-style formatting into a std::string ("%d", "%ld", "%0.2ld", "%f", "%s", ...).
// The format is checked against the arguments at compile time; the result is never
// truncated. printf ignores the "0" flag when a precision is given, so "%0.2ld" is "%.2ld"
// (at least two digits); g++ warns about the former in a literal format.
std::string stringWithFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace quorin::platform
