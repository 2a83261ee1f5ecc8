#include "sdk/parsing/QUParsingUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/RegularExpression.h"
#include "platform/TextUtils.h"

namespace quorin {
namespace {

constexpr std::string_view kErrorCodeMacro = "[ERRORCODE]";
constexpr std::string_view kUrlComponentReserved = "!*'\"();:@&=+$,/?%#[]% ";

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

bool listContains(std::string_view name, const std::vector<std::string>& list) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The length of the bracket `bracket` ('[' or ']') written raw or percent-escaped at
// `at`; 0 when neither form stands there.
std::size_t bracketLength(std::string_view text, std::size_t at, char bracket) {
  if (at >= text.size()) return 0;
  if (text[at] == bracket) return 1;
  if (text[at] != '%' || text.size() - at < 3) return 0;
  const char high = text[at + 1];
  const char low = text[at + 2];
  const char expectedLow = bracket == '[' ? 'B' : 'D';
  return high == '5' && (low == expectedLow || low == expectedLow + ('a' - 'A')) ? 3 : 0;
}

// The macro's name without its brackets; the whole text when it has none.
std::string_view macroName(std::string_view macro) {
  if (macro.size() >= 2 && macro.front() == '[' && macro.back() == ']') return macro.substr(1, macro.size() - 2);
  return macro;
}

// The length of the macro written at `at` in either form; 0 when it does not stand there.
std::size_t macroLengthAt(std::string_view text, std::size_t at, std::string_view name) {
  const std::size_t open = bracketLength(text, at, '[');
  if (open == 0) return 0;
  const std::size_t nameAt = at + open;
  if (text.substr(nameAt, name.size()) != name) return 0;
  const std::size_t close = bracketLength(text, nameAt + name.size(), ']');
  return close == 0 ? 0 : open + name.size() + close;
}

}  // namespace

bool QUParsingUtils::containsMacro(std::string_view text, std::string_view macro) {
  const std::string_view name = macroName(macro);
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (macroLengthAt(text, at, name) != 0) return true;
  }
  return false;
}

std::string QUParsingUtils::replaceMacro(std::string_view text, std::string_view macro, std::string_view value) {
  const std::string_view name = macroName(macro);
  std::string result;
  result.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    if (const std::size_t length = macroLengthAt(text, at, name); length != 0) {
      result.append(value);
      at += length;
    } else {
      result.push_back(text[at]);
      ++at;
    }
  }
  return result;
}

bool QUParsingUtils::isIgnoredTag(std::string_view name, const std::vector<std::string>& taglist) {
  return listContains(name, taglist);
}

bool QUParsingUtils::isIgnoreBlockTag(std::string_view name,
                                      const std::vector<std::string>& taglist) {
  return listContains(name, taglist);
}

std::string QUParsingUtils::resolveErrorUrl(std::string_view url, std::int32_t code) {
  const std::string digits = std::to_string(code);
  std::string result;
  result.reserve(url.size());
  std::size_t start = 0;
  for (auto at = url.find(kErrorCodeMacro); at != std::string_view::npos;
       at = url.find(kErrorCodeMacro, start)) {
    result.append(url.substr(start, at - start)).append(digits);
    start = at + kErrorCodeMacro.size();
  }
  result.append(url.substr(start));
  return result;
}

double QUParsingUtils::timeStringToSeconds(std::string_view text) {
  const auto parts = split(text, ':');
  if (parts.size() != 3) return platform::doubleValue(text);
  const double hours = platform::intValue(parts[0]);
  const double minutes = platform::intValue(parts[1]);
  const auto pieces = split(parts[2], '.');
  double seconds, millis = 0;
  if (pieces.size() == 2) {
    seconds = platform::intValue(pieces[0]);
    millis = platform::intValue(pieces[1]);
  } else {
    seconds = platform::intValue(parts[2]);
  }
  return hours * 3600 + minutes * 60 + seconds + millis / 1000;
}

std::string QUParsingUtils::millisToTimeString(double seconds) {
  // Outside input may hold any number: NaN reads as 0 and the rest saturates, so the
  // conversions below stay defined.
  if (std::isnan(seconds)) seconds = 0;
  constexpr double kLimit = 9.2e18;
  seconds = std::clamp(seconds, -kLimit, kLimit);
  const auto total = static_cast<std::int64_t>(seconds);
  const auto millis = static_cast<std::int64_t>((seconds - static_cast<double>(total)) * 1000);
  // The precision pads with zeros ("%0.2ld" means the same: printf ignores its "0" flag).
  return platform::stringWithFormat("%.2ld:%.2ld:%.2ld.%.3ld", static_cast<long>(total / 3600),
                                    static_cast<long>((total / 60) % 60),
                                    static_cast<long>(total % 60), static_cast<long>(millis));
}

std::vector<std::string> QUParsingUtils::matchesFromString(std::string_view document,
                                                           std::string_view element) {
  const std::string name(element);
  const platform::RegularExpression pattern(
      "<" + name + "[^>]*>[\\s]*([\\s\\S]*?)[\\s]*<\\/" + name + ">",
      platform::RegularExpression::Options::CaseInsensitive);
  std::vector<std::string> result;
  for (const auto& match : pattern.matches(document)) {
    result.emplace_back(document.substr(match.range.location, match.range.length));
  }
  return result;
}

std::string qu_urlEncode(std::string_view text) {
  return platform::percentEncode(text, kUrlComponentReserved);
}

std::optional<std::string> qu_urlDecode(std::string_view text) {
  return platform::percentDecode(text);
}

}  // namespace quorin
