// Stateless helpers the ad document readers and the sessions share: tag-list tests, the
// "[ERRORCODE]" macro, VAST clock texts, and the cut of raw element texts out of a document.
// Every operation is a pure function and may be called from any thread (the element cut's
// compiled expressions are kept in a process-wide cache behind a lock).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorin {

class QUParsingUtils {
 public:
  QUParsingUtils() = delete;

  static bool isIgnoredTag(std::string_view name, const std::vector<std::string>& taglist);
  static bool isIgnoreBlockTag(std::string_view name, const std::vector<std::string>& taglist);
  // Every "[ERRORCODE]" replaced by the code in decimal.
  static std::string resolveErrorUrl(std::string_view url, std::int32_t code);
  // "HH:MM:SS.mmm" (the part after the point counts milliseconds), or a plain number.
  static double timeStringToSeconds(std::string_view text);
  // Seconds as "HH:MM:SS.mmm", milliseconds truncated, hours not wrapped.
  static std::string millisToTimeString(double seconds);
  // The whole text of each element called `element` (case-insensitive), start tag to end
  // tag, left to right. A start tag whose name only begins with `element` opens a match too.
  // Found with the expression <element[^>]*>[\s]*[\s\S]*?[\s]*</element>, compiled once per
  // element name and kept; a name that does not compile gives no match.
  static std::vector<std::string> matchesFromString(std::string_view document,
                                                    std::string_view element);
  // Exactly the cuts of matchesFromString, as views into `document`, found in one linear
  // scan without a regular expression: from a "<" followed by the name (compared
  // case-insensitively as the expression compares it) to the first ">" after it, then on to
  // the first end tag of exactly the name. The expression itself serves for what the scan
  // does not cover: a name of other characters than ASCII letters, digits, "_", "-" and ":",
  // or a cut that is not valid UTF-8.
  static std::vector<std::string_view> elementCuts(std::string_view document,
                                                   std::string_view element);
  // The same within a text known to be valid UTF-8, such as a cut elementCuts gave or a cut
  // of one: every part of it that begins with "<" and ends with ">" is valid UTF-8 in turn,
  // so its cuts need no check of their own.
  static std::vector<std::string_view> elementCutsOfUtf8(std::string_view utf8Text,
                                                         std::string_view element);
  // Where `element`, compared as the element cut compares names (without regard to case, by
  // Unicode's folding), ends when it stands at `at` in `text`; npos when it does not stand there.
  static std::size_t elementNameEnd(std::string_view text, std::size_t at,
                                    std::string_view element);

  // URL macros such as "[CACHEBUSTING]" arrive raw or with their brackets percent-escaped
  // ("%5BCACHEBUSTING%5D", either hex case, each bracket on its own). `macro` is given with
  // its brackets; the name inside is compared exactly. replaceMacro puts `value` as given in
  // place of every occurrence and leaves the rest of the text exactly as it was, so escapes
  // elsewhere in a URL survive.
  static bool containsMacro(std::string_view text, std::string_view macro);
  static std::string replaceMacro(std::string_view text, std::string_view macro,
                                  std::string_view value);

  // The URL of a text read as browsers read a document's URL (characters they accept are
  // percent-encoded, Url::parseLenient); absent for an empty or malformed text. A well-formed
  // text is the URL as it stands and is handed back without a copy.
  static std::optional<std::string> urlOfText(std::string&& text);
};

// Percent-encodes a string for use as one URL component (the reserved characters, "%",
// space and everything outside 7-bit ASCII).
std::string qu_urlEncode(std::string_view text);
// Undoes every percent escape; absent when the bytes are not valid UTF-8.
std::optional<std::string> qu_urlDecode(std::string_view text);

}  // namespace quorin
