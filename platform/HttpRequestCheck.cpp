#include "platform/HttpRequestCheck.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "platform/CurlLibrary.h"
#include "platform/HttpError.h"
#include "platform/Url.h"

namespace quorin::platform {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), lower);
  return text;
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl().url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Parsed by curl's own URL parser, so that a URL passes here exactly when curl takes it. Null
// when libcurl cannot be loaded: no URL passes then.
UrlHandle parsedByCurl(const std::string& text) {
  if (!initialiseCurlLibrary()) return nullptr;
  const CurlFunctions& functions = curl();
  UrlHandle url(functions.url());
  if (!url || functions.url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
                  CURLUE_OK) {
    url.reset();
  }
  return url;
}

std::string part(CURLU* url, CURLUPart which, unsigned flags) {
  const CurlFunctions& functions = curl();
  char* value = nullptr;
  std::string result;
  if (functions.url_get(url, which, &value, flags) == CURLUE_OK && value != nullptr) {
    result = value;
  }
  functions.free(value);
  return result;
}

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
};

Origin originOf(CURLU* url) {
  return Origin{lowered(part(url, CURLUPART_SCHEME, 0)), lowered(part(url, CURLUPART_HOST, 0)),
                part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

std::optional<Origin> parseOrigin(const std::string& text) {
  const auto url = parsedByCurl(text);
  if (!url) return std::nullopt;
  return originOf(url.get());
}

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char c) { return lower(c) >= 'a' && lower(c) <= 'z'; }
bool isPlainHostCharacter(char c) {
  return isAsciiLetter(c) || isAsciiDigit(c) || c == '-' || c == '.' || c == '_';
}

// curl's parser refuses a longer URL (CURL_MAX_INPUT_LENGTH).
constexpr std::size_t kMaxCurlUrlLength = 8000000;

}  // namespace

std::optional<std::string> plainConnectionKey(std::string_view url) {
  if (url.size() > kMaxCurlUrlLength) return std::nullopt;
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string scheme = lowered(std::string(url.substr(0, colon)));
  if ((scheme != "http" && scheme != "https") || url.substr(colon + 1, 2) != "//") {
    return std::nullopt;
  }
  // A host name of letters, digits, "-", "." and "_" that begins with a letter and does not
  // end with a dot, or a dotted IPv4 address without leading zeros: hosts curl keeps as written
  // (it rewrites other numeric forms, reads brackets, user information and escapes, and drops a
  // final dot when it connects).
  const std::size_t hostStart = colon + 3;
  std::size_t i = hostStart;
  while (i < url.size() && isPlainHostCharacter(url[i])) ++i;
  const std::string_view host = url.substr(hostStart, i - hostStart);
  if (host.empty() || host.back() == '.') return std::nullopt;
  if (isAsciiDigit(host.front())) {
    if (!Url::isDottedIPv4(host)) return std::nullopt;
  } else if (!isAsciiLetter(host.front())) {
    return std::nullopt;
  }
  // A port of one to five digits without a leading zero, from 1 to 65535.
  std::string port = scheme == "http" ? "80" : "443";
  if (i < url.size() && url[i] == ':') {
    const std::size_t portStart = ++i;
    while (i < url.size() && isAsciiDigit(url[i])) ++i;
    const std::string_view digits = url.substr(portStart, i - portStart);
    if (digits.empty() || digits.size() > 5 || digits.front() == '0' ||
        std::stol(std::string(digits)) > 65535) {
      return std::nullopt;
    }
    port = std::string(digits);
  }
  if (i < url.size() && url[i] != '/' && url[i] != '?' && url[i] != '#') return std::nullopt;
  // The rest as RFC 3986 allows it (and macro brackets): a subset of what curl takes.
  if (!Url::isWellFormed(url)) return std::nullopt;
  return lowered(std::string(host)) + ":" + port;
}

std::variant<CheckedUrl, Error> checkUrl(const std::string& url) {
  // Every request passes here before it is sent: without libcurl each one fails, saying why.
  if (const auto& failure = curlLibraryFailure()) {
    return makeHttpError(HttpErrorCode::Unknown, *failure);
  }
  // The usual URL is read here; any other by curl's parser, which is slower (about ten
  // allocations a URL).
  if (auto key = plainConnectionKey(url)) {
    CheckedUrl checked;
    checked.connectionKey_ = std::move(*key);
    return checked;
  }
  auto parsed = parsedByCurl(url);
  if (!parsed) return makeHttpError(HttpErrorCode::BadURL, "not a well-formed URL: " + url);
  const Origin origin = originOf(parsed.get());
  if (origin.scheme != "http" && origin.scheme != "https") {
    return makeHttpError(HttpErrorCode::UnsupportedURL,
                         "no interceptor takes the scheme \"" + origin.scheme + "\": " + url);
  }
  CheckedUrl checked;
  checked.connectionKey_ = origin.host + ":" + origin.port;
  return checked;
}

// Two texts that fail to parse are not the same origin, even when identical.
bool sameOrigin(const std::string& a, const std::string& b) {
  const auto first = parseOrigin(a);
  const auto second = parseOrigin(b);
  return first && second && first->scheme == second->scheme && first->host == second->host &&
         first->port == second->port;
}

std::optional<Error> checkHeaderField(const std::string& name, const std::string& value) {
  static constexpr std::string_view kTokenPunctuation = "!#$%&'*+-.^_`|~";
  // all_of accepts an empty range, so the empty name needs its own test.
  const bool nameIsToken = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kTokenPunctuation.find(c) != std::string_view::npos;
  });
  if (!nameIsToken) {
    return makeHttpError(HttpErrorCode::InvalidRequest,
                         "header field name \"" + name + "\" is not an HTTP token");
  }
  // The explicit length keeps the NUL in the set; a view built from the bare literal would end
  // before it.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return makeHttpError(HttpErrorCode::InvalidRequest,
                         "the value of header field \"" + name + "\" holds a line break or NUL");
  }
  return std::nullopt;
}

}  // namespace quorin::platform
