#include "platform/Url.h"

#include <uriparser/Uri.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/TextUtils.h"

namespace quorin::platform {
namespace {

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// End of the scheme (the index of its ":"), or npos when the text has none.
std::size_t schemeEnd(std::string_view text) {
  if (text.empty() || !isAlpha(text[0])) return std::string_view::npos;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return i;
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') break;
  }
  return std::string_view::npos;
}

// Character classes of RFC 3986, looked up by byte.
enum CharacterClass : unsigned char {
  kHostName = 1,   // unreserved and sub-delimiters: the characters of a host name
  kAfterHost = 2,  // pchar without "%", "/" and "?", and the brackets of macros
  kHexDigit = 4,
};

constexpr std::array<unsigned char, 256> kCharacterClasses = [] {
  std::array<unsigned char, 256> classes{};
  const auto add = [&classes](std::string_view characters, unsigned char flags) {
    for (const char c : characters) classes[static_cast<unsigned char>(c)] |= flags;
  };
  constexpr std::string_view kAlphaDigit =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr std::string_view kUnreservedMarks = "-._~";
  constexpr std::string_view kSubDelimiters = "!$&'()*+,;=";
  add(kAlphaDigit, kHostName | kAfterHost);
  add(kUnreservedMarks, kHostName | kAfterHost);
  add(kSubDelimiters, kHostName | kAfterHost);
  add(":@/?[]", kAfterHost);
  add("0123456789ABCDEFabcdef", kHexDigit);
  return classes;
}();

bool isOfClass(char c, CharacterClass characterClass) {
  return (kCharacterClasses[static_cast<unsigned char>(c)] & characterClass) != 0;
}

// The 16 bytes at `bytes` judged at once, a bit for each (the first byte in the lowest bit):
// `plain` for "&" to "z" without "<", ">", "\\", "^" and "`", and for "%" (a byte of kAfterHost
// or an escape's "%", which bytesPassed() checks); `percents` for "%". Some bytes of kAfterHost
// are not plain ("!", "$", "~" and bytes below "%"): the checks byte by byte take them. Without
// SSE2, none is judged.
#if defined(__SSE2__)
constexpr bool kJudgesSixteen = true;
#else
constexpr bool kJudgesSixteen = false;
#endif
struct BlockJudgement {
  unsigned plain = 0;
  unsigned percents = 0;
};
[[gnu::always_inline]] inline BlockJudgement judgeBlock(const char* bytes) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  // "%" to "z" moved to the lowest signed bytes, so that one comparison finds them (bytes of
  // 0x80 and above land above them).
  const __m128i inRange = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(0x80 + 'z' - '%' + 1)),
                                         _mm_add_epi8(v, _mm_set1_epi8(0x80 - '%')));
  // Of "%" to "z", exactly "<", ">", "\\" and "^" give "~" with the bits of 0x62 set.
  const __m128i excluded =
      _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x62)), _mm_set1_epi8('~')),
                   _mm_cmpeq_epi8(v, _mm_set1_epi8('`')));
  return {static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(excluded, inRange))),
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('%'))))};
#else
  static_cast<void>(bytes);
  return {};
#endif
}

// How many of the `count` (at most 16) bytes at `at` of the text, judged by `judgement` from
// bit 0, can be passed over: the plain bytes before the first other one, each "%" among them
// followed by two hex digits in the text. Zero when an escape is broken.
[[gnu::always_inline]] inline std::size_t bytesPassed(std::string_view text, std::size_t at,
                                                      BlockJudgement judgement, unsigned count) {
  const unsigned all = count == 16 ? 0xFFFFu : (1u << count) - 1;
  const unsigned plain = judgement.plain & all;
  const unsigned passed = plain == all ? count : static_cast<unsigned>(__builtin_ctz(~plain));
  for (unsigned percents = judgement.percents & ((1u << passed) - 1); percents != 0;
       percents &= percents - 1) {
    const std::size_t k = at + static_cast<unsigned>(__builtin_ctz(percents));
    if (k + 2 >= text.size() || !isOfClass(text[k + 1], kHexDigit) ||
        !isOfClass(text[k + 2], kHexDigit)) {
      return 0;
    }
  }
  return passed;
}

// Whether the text has the plain shape of a URL: scheme "://" host [":" port], then path,
// query and fragment characters of RFC 3986 (with macro brackets after the authority, as
// ParsedUri reads them). Such a text is well formed; a text of another shape may be as well,
// which only the full parser can judge.
bool hasPlainUrlShape(std::string_view text) {
  const std::size_t colon = schemeEnd(text);
  if (colon == std::string_view::npos || text.substr(colon + 1, 2) != "//") return false;
  std::size_t i = colon + 3;
  // A host name that begins with a letter, or a dotted IPv4 address: not an empty host, an
  // IPv6 literal or user information.
  if (i >= text.size()) return false;
  const std::size_t hostStart = i;
  while (i < text.size() && isOfClass(text[i], kHostName)) ++i;
  if (!isAlpha(text[hostStart]) && !Url::isDottedIPv4(text.substr(hostStart, i - hostStart))) {
    return false;
  }
  if (i < text.size() && text[i] == ':') {
    const std::size_t portStart = ++i;
    long port = 0;
    while (i < text.size() && isDigit(text[i]) && port <= 65535)
      port = port * 10 + (text[i++] - '0');
    if (i == portStart || port > 65535) return false;
  }
  if (i < text.size() && text[i] != '/' && text[i] != '?' && text[i] != '#') return false;
  bool inFragment = false;
  for (; i < text.size(); ++i) {
    // Most of a long query is plain characters and escapes: sixteen at a time where SSE2
    // judges them, the last fewer than sixteen in the block that ends the text; otherwise
    // eight at a time. The plain start of a block is passed over; the byte after it falls to
    // the checks below (a broken escape among the plain bytes passes none).
    bool stopped = false;
    while (kJudgesSixteen && text.size() - i >= 16) {
      const BlockJudgement block = judgeBlock(text.data() + i);
      if (((block.plain ^ 0xFFFFu) | block.percents) == 0) {
        i += 16;
        continue;
      }
      const std::size_t passed = bytesPassed(text, i, block, 16);
      i += passed;
      if (passed < 16) {
        stopped = true;
        break;
      }
    }
    if (kJudgesSixteen && !stopped && i < text.size() && text.size() >= 16) {
      const auto rest = static_cast<unsigned>(text.size() - i);
      const BlockJudgement last = judgeBlock(text.data() + text.size() - 16);
      i += bytesPassed(text, i, {last.plain >> (16 - rest), last.percents >> (16 - rest)}, rest);
    }
    while (!kJudgesSixteen && text.size() - i >= 8) {
      unsigned char all = kAfterHost;
      for (std::size_t k = 0; k < 8; ++k)
        all &= kCharacterClasses[static_cast<unsigned char>(text[i + k])];
      if (all == 0) break;
      i += 8;
    }
    if (i >= text.size()) break;
    const char c = text[i];
    if (isOfClass(c, kAfterHost)) continue;
    if (c == '%' && i + 2 < text.size() && isOfClass(text[i + 1], kHexDigit) &&
        isOfClass(text[i + 2], kHexDigit)) {
      i += 2;
      continue;
    }
    if (c == '#' && !inFragment) {
      inFragment = true;
      continue;
    }
    return false;
  }
  return true;
}

// Where the parts after the authority (path, query, fragment) begin: after "scheme://host"
// or "//host", else at the start.
std::size_t afterAuthority(std::string_view text) {
  const std::size_t colon = schemeEnd(text);
  const std::size_t i = colon == std::string_view::npos ? 0 : colon + 1;
  if (text.substr(i, 2) != "//") return 0;
  const std::size_t end = text.find_first_of("/?#", i + 2);
  return end == std::string_view::npos ? text.size() : end;
}

// One text parsed by uriparser, with every range pointing into the original text.
//
// uriparser refuses "[" and "]" outside an IP literal, but VAST macros put them in paths and
// queries. So the parser reads a copy in which those brackets are replaced by "(" and ")"
// (sub-delimiters, allowed in every part after the authority and without meaning to the
// grammar or to dot-segment removal), and the ranges it produces are then moved onto the
// original text, which has the same length. Results written from them show the brackets.
class ParsedUri {
 public:
  explicit ParsedUri(std::string_view original) : original_(original), copy_(original) {
    for (std::size_t k = afterAuthority(original); k < copy_.size(); ++k) {
      if (copy_[k] == '[') copy_[k] = '(';
      else if (copy_[k] == ']') copy_[k] = ')';
    }
    const char* errorPosition = nullptr;
    parsed_ = uriParseSingleUriExA(&uri_, copy_.data(), copy_.data() + copy_.size(),
                                   &errorPosition) == URI_SUCCESS;
    if (parsed_) moveRangesToOriginal();
  }
  ~ParsedUri() {
    if (parsed_) uriFreeUriMembersA(&uri_);
  }
  ParsedUri(const ParsedUri&) = delete;
  ParsedUri& operator=(const ParsedUri&) = delete;

  bool ok() const { return parsed_; }
  const UriUriA& uri() const { return uri_; }
  UriUriA* mutableUri() { return &uri_; }

  // The range as a view of the original text; absent for a missing part.
  std::optional<std::string_view> text(const UriTextRangeA& range) const {
    if (range.first == nullptr) return std::nullopt;
    return std::string_view(range.first, static_cast<std::size_t>(range.afterLast - range.first));
  }

 private:
  void move(const char*& p) const {
    const char* begin = copy_.data();
    if (p != nullptr && p >= begin && p <= begin + copy_.size()) p = original_.data() + (p - begin);
  }
  void move(UriTextRangeA& range) const {
    move(range.first);
    move(range.afterLast);
  }
  void moveRangesToOriginal() {
    move(uri_.scheme);
    move(uri_.userInfo);
    move(uri_.hostText);
    move(uri_.hostData.ipFuture);
    move(uri_.portText);
    for (UriPathSegmentA* segment = uri_.pathHead; segment != nullptr; segment = segment->next)
      move(segment->text);
    move(uri_.query);
    move(uri_.fragment);
  }

  std::string_view original_;
  std::string copy_;
  UriUriA uri_{};
  bool parsed_ = false;
};

std::string decodedOrAsIs(std::string_view text) {
  auto decoded = percentDecode(text);
  return decoded ? std::move(*decoded) : std::string(text);
}

}  // namespace

bool Url::isDottedIPv4(std::string_view host) {
  int parts = 0;
  std::size_t i = 0;
  while (parts < 4) {
    const std::size_t start = i;
    int value = 0;
    while (i < host.size() && isDigit(host[i]) && i - start < 3) {
      value = value * 10 + (host[i++] - '0');
    }
    const std::size_t digits = i - start;
    if (digits == 0 || value > 255 || (digits > 1 && host[start] == '0')) return false;
    if (++parts < 4) {
      if (i >= host.size() || host[i] != '.') return false;
      ++i;
    }
  }
  return i == host.size();
}

bool Url::isWellFormed(std::string_view text) {
  return hasPlainUrlShape(text) || parse(text).has_value();
}

std::optional<Url> Url::parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  ParsedUri parsed(text);
  if (!parsed.ok()) return std::nullopt;
  const UriUriA& uri = parsed.uri();

  Url url;
  url.text_ = std::string(text);
  if (auto scheme = parsed.text(uri.scheme)) url.scheme_ = std::string(*scheme);
  if (auto host = parsed.text(uri.hostText)) url.host_ = std::string(*host);
  if (auto port = parsed.text(uri.portText); port && !port->empty()) {
    long value = 0;
    for (char c : *port) {
      value = value * 10 + (c - '0');
      if (value > 65535) return std::nullopt;
    }
    url.port_ = static_cast<int>(value);
  }

  // The grammar has been checked, so the path, query and fragment can be cut by their
  // delimiters; the path as written is then exactly what is between them.
  std::size_t i = url.scheme_.empty() ? 0 : url.scheme_.size() + 1;
  if (text.substr(i, 2) == "//") {
    const std::size_t end = text.find_first_of("/?#", i + 2);
    i = end == std::string_view::npos ? text.size() : end;
  }
  const std::size_t pathEnd = std::min(text.find_first_of("?#", i), text.size());
  std::string_view path = text.substr(i, pathEnd - i);
  if (pathEnd < text.size() && text[pathEnd] == '?') {
    const std::size_t queryEnd = std::min(text.find('#', pathEnd + 1), text.size());
    url.query_ = std::string(text.substr(pathEnd + 1, queryEnd - pathEnd - 1));
  }
  if (const std::size_t hash = text.find('#', pathEnd); hash != std::string_view::npos) {
    url.fragment_ = std::string(text.substr(hash + 1));
  }
  const std::size_t slash = path.rfind('/');
  const std::size_t lastSegment = slash == std::string_view::npos ? 0 : slash + 1;
  if (const std::size_t semicolon = path.find(';', lastSegment);
      semicolon != std::string_view::npos) {
    url.parameterString_ = std::string(path.substr(semicolon + 1));
    path = path.substr(0, semicolon);
  }
  url.path_ = std::string(path);
  return url;
}

std::optional<Url> Url::parseLenient(std::string_view text) {
  constexpr std::string_view kTolerated = "|^{}`\"<>\\";
  constexpr char kHex[] = "0123456789ABCDEF";
  const std::size_t from = afterAuthority(text);
  std::string escaped(text.substr(0, from));
  escaped.reserve(text.size());
  for (const char c : text.substr(from)) {
    if (kTolerated.find(c) == std::string_view::npos) {
      escaped += c;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    escaped += '%';
    escaped += kHex[byte >> 4];
    escaped += kHex[byte & 0xF];
  }
  return parse(escaped);
}

std::optional<Url> Url::parse(std::string_view reference, const Url& base) {
  if (!base.isAbsolute()) return std::nullopt;
  ParsedUri relative(reference);
  ParsedUri absolute(base.text_);
  if (!relative.ok() || !absolute.ok()) return std::nullopt;
  UriUriA resolved{};
  if (uriAddBaseUriExA(&resolved, &relative.uri(), &absolute.uri(), URI_RESOLVE_STRICTLY) !=
      URI_SUCCESS) {
    uriFreeUriMembersA(&resolved);
    return std::nullopt;
  }
  std::optional<Url> result;
  int length = 0;
  if (uriToStringCharsRequiredA(&resolved, &length) == URI_SUCCESS) {
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    if (uriToStringA(text.data(), &resolved, length + 1, nullptr) == URI_SUCCESS) {
      text.resize(static_cast<std::size_t>(length));
      result = parse(text);
    }
  }
  uriFreeUriMembersA(&resolved);
  return result;
}

std::optional<Url> Url::parse(std::string_view reference, std::string_view baseText) {
  const auto base = parse(baseText);
  if (!base) return std::nullopt;
  return parse(reference, *base);
}

std::string Url::path() const { return decodedOrAsIs(path_); }

std::vector<std::string> Url::pathComponents() const {
  std::vector<std::string> components;
  std::string_view rest = path_;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (!segment.empty()) components.push_back(decodedOrAsIs(segment));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return components;
}

std::string Url::lastPathComponent() const {
  auto components = pathComponents();
  return components.empty() ? std::string() : std::move(components.back());
}

}  // namespace quorin::platform
