#include "sdk/parsing/QUParsingUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "platform/NoDestructor.h"
#include "platform/RegularExpression.h"
#include "platform/TextUtils.h"
#include "platform/Url.h"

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
  if (macro.size() >= 2 && macro.front() == '[' && macro.back() == ']')
    return macro.substr(1, macro.size() - 2);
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

// The element cut's expressions by name. Readers on delivery threads may still use it while
// the process exits, so it is never destroyed.
struct CutExpressions {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<const platform::RegularExpression>, std::less<>> byName;
};

// The element cut's expression for one name, compiled on first use and kept. The names come
// from the readers' code, a handful in all; past kMaximumCached names (a caller cutting by
// names from outside) an expression is compiled for the call alone, so the cache stays small.
std::shared_ptr<const platform::RegularExpression> cutExpression(std::string_view element) {
  constexpr std::size_t kMaximumCached = 64;
  static platform::NoDestructor<CutExpressions> expressions;
  auto& lock = expressions->lock;
  auto& cache = expressions->byName;
  {
    const std::lock_guard<std::mutex> guard(lock);
    if (const auto found = cache.find(element); found != cache.end()) return found->second;
  }
  const std::string name(element);
  auto expression = std::make_shared<const platform::RegularExpression>(
      "<" + name + "[^>]*>[\\s]*[\\s\\S]*?[\\s]*<\\/" + name + ">",
      platform::RegularExpression::Options::CaseInsensitive);
  const std::lock_guard<std::mutex> guard(lock);
  if (cache.size() < kMaximumCached)
    return cache.try_emplace(name, std::move(expression)).first->second;
  return expression;
}

// Names the linear scan compares byte by byte: no character of the expression syntax.
bool isScannableName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == ':';
  });
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Where the name, compared without regard to case, ends when it starts at `at`; npos when it
// does not stand there. Case-insensitive matching of the expression folds by Unicode: "s"
// also matches U+017F LATIN SMALL LETTER LONG S and "k" U+212A KELVIN SIGN.
std::size_t nameEnd(std::string_view text, std::size_t at, std::string_view name) {
  constexpr std::string_view kLongS = "\xC5\xBF";
  constexpr std::string_view kKelvin = "\xE2\x84\xAA";
  for (const char c : name) {
    const char lower = asciiLower(c);
    if (at < text.size() && asciiLower(text[at]) == lower) {
      ++at;
    } else if (lower == 's' && text.substr(at, kLongS.size()) == kLongS) {
      at += kLongS.size();
    } else if (lower == 'k' && text.substr(at, kKelvin.size()) == kKelvin) {
      at += kKelvin.size();
    } else {
      return std::string_view::npos;
    }
  }
  return at;
}

// The end of the first "</name>" at or after `from`; npos when there is none.
std::size_t endTagEnd(std::string_view text, std::size_t from, std::string_view name) {
  for (std::size_t open = text.find("</", from); open != std::string_view::npos;
       open = text.find("</", open + 1)) {
    const std::size_t afterName = nameEnd(text, open + 2, name);
    if (afterName < text.size() && text[afterName] == '>') return afterName + 1;
  }
  return std::string_view::npos;
}

// The first place at or after `from` where a macro may begin (its "[", raw or escaped);
// the text's size when there is none.
std::size_t nextMacroCandidate(std::string_view text, std::size_t from) {
  if (from >= text.size()) return text.size();
  const std::size_t bracket = text.find('[', from);
  // An escaped bracket can only stand before a raw one.
  const std::size_t escape = text.substr(0, bracket).find('%', from);
  return std::min({bracket, escape, text.size()});
}

}  // namespace

bool QUParsingUtils::containsMacro(std::string_view text, std::string_view macro) {
  const std::string_view name = macroName(macro);
  for (std::size_t at = nextMacroCandidate(text, 0); at < text.size();
       at = nextMacroCandidate(text, at + 1)) {
    if (macroLengthAt(text, at, name) != 0) return true;
  }
  return false;
}

std::string QUParsingUtils::replaceMacro(std::string_view text, std::string_view macro,
                                         std::string_view value) {
  const std::string_view name = macroName(macro);
  std::string result;
  result.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t at = nextMacroCandidate(text, 0); at < text.size();) {
    if (const std::size_t length = macroLengthAt(text, at, name); length != 0) {
      result.append(text.substr(copied, at - copied)).append(value);
      copied = at + length;
      at = nextMacroCandidate(text, copied);
    } else {
      at = nextMacroCandidate(text, at + 1);
    }
  }
  result.append(text.substr(copied));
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
  constexpr double kLimit = 9.2e15;
  seconds = std::clamp(seconds, -kLimit, kLimit);
  // Whole milliseconds first: the fraction alone loses what the seconds' binary form rounds
  // away (300.2 - 300 is 0.19999999999998863), and a heartbeat at 300.2 s must read .200.
  const auto allMillis = static_cast<std::int64_t>(seconds * 1000);
  const std::int64_t total = allMillis / 1000;
  const std::int64_t millis = allMillis % 1000;
  // The precision pads with zeros ("%0.2ld" means the same: printf ignores its "0" flag).
  return platform::stringWithFormat("%.2ld:%.2ld:%.2ld.%.3ld", static_cast<long>(total / 3600),
                                    static_cast<long>((total / 60) % 60),
                                    static_cast<long>(total % 60), static_cast<long>(millis));
}

std::vector<std::string> QUParsingUtils::matchesFromString(std::string_view document,
                                                           std::string_view element) {
  std::vector<std::string> result;
  const auto pattern = cutExpression(element);
  for (const auto& match : pattern->matches(document)) {
    result.emplace_back(document.substr(match.range.location, match.range.length));
  }
  return result;
}

namespace {

// The cuts of elementCuts. With `checksUtf8`, each cut is checked to be UTF-8, and the
// expression cuts the whole document instead as soon as one is not.
std::vector<std::string_view> scannedCuts(std::string_view document, std::string_view element,
                                          bool checksUtf8) {
  const auto byExpression = [&] {
    std::vector<std::string_view> cuts;
    for (const auto& match : cutExpression(element)->matches(document)) {
      cuts.push_back(document.substr(match.range.location, match.range.length));
    }
    return cuts;
  };
  if (!isScannableName(element)) return byExpression();
  // Most "<" are followed by another name: they are passed over by their first byte, which
  // is the name's first letter in either case or, for "s" and "k", the lead byte of the
  // character that folds with it.
  const char first = asciiLower(element.front());
  const char foldedLead = first == 's' ? '\xC5' : first == 'k' ? '\xE2' : first;
  std::vector<std::string_view> result;
  std::size_t position = 0;
  for (;;) {
    const std::size_t open = document.find('<', position);
    if (open == std::string_view::npos || open + 1 >= document.size()) return result;
    const char next = document[open + 1];
    if (asciiLower(next) != first && next != foldedLead) {
      position = open + 1;
      continue;
    }
    const std::size_t afterName = nameEnd(document, open + 1, element);
    if (afterName == std::string_view::npos) {
      position = open + 1;
      continue;
    }
    // Without a ">" after this start, or an end tag after that, no later start can match
    // either: the search is over.
    const std::size_t startTagEnd = document.find('>', afterName);
    if (startTagEnd == std::string_view::npos) return result;
    const std::size_t end = endTagEnd(document, startTagEnd + 1, element);
    if (end == std::string_view::npos) return result;
    // The expression matches characters, not bytes: only across text that is UTF-8 does the
    // scan find what it finds. Bytes outside every match do not matter.
    const std::string_view cut = document.substr(open, end - open);
    if (checksUtf8 && !platform::isValidUtf8(cut)) return byExpression();
    result.push_back(cut);
    position = end;
  }
}

}  // namespace

std::vector<std::string_view> QUParsingUtils::elementCuts(std::string_view document,
                                                          std::string_view element) {
  return scannedCuts(document, element, true);
}

std::vector<std::string_view> QUParsingUtils::elementCutsOfUtf8(std::string_view utf8Text,
                                                                std::string_view element) {
  return scannedCuts(utf8Text, element, false);
}

std::size_t QUParsingUtils::elementNameEnd(std::string_view text, std::size_t at,
                                           std::string_view element) {
  return nameEnd(text, at, element);
}

std::string qu_urlEncode(std::string_view text) {
  return platform::percentEncode(text, kUrlComponentReserved);
}

std::optional<std::string> qu_urlDecode(std::string_view text) {
  return platform::percentDecode(text);
}

// A well-formed URL writes itself out as exactly the text it was parsed from, and has none of
// the characters the lenient read encodes, so it needs no change. (What the lenient read gives
// is well formed in turn.)
std::optional<std::string> QUParsingUtils::urlOfText(std::string&& text) {
  if (text.empty()) return std::nullopt;
  if (platform::Url::isWellFormed(text)) return std::move(text);
  const auto url = platform::Url::parseLenient(text);
  if (!url) return std::nullopt;
  return url->absoluteString();
}

}  // namespace quorin
