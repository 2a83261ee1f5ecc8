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

}  // namespace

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
  return platform::stringWithFormat("%0.2ld:%0.2ld:%0.2ld.%0.3ld", static_cast<long>(total / 3600),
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
