#include "platform/HttpRequestCheck.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "platform/CurlLibrary.h"
#include "platform/HttpError.h"

namespace quorin::platform {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), lower);
  return text;
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct ParsedUrl {
  std::string scheme;
  std::string host;
  std::string port;
};

// Parsed by curl's own URL parser, so that a URL passes here exactly when curl takes it.
std::optional<ParsedUrl> parseUrl(const std::string& text) {
  initialiseCurlLibrary();
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url ||
      curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  auto part = [&](CURLUPart which, unsigned flags) {
    char* value = nullptr;
    std::string result;
    if (curl_url_get(url.get(), which, &value, flags) == CURLUE_OK && value != nullptr)
      result = value;
    curl_free(value);
    return result;
  };
  return ParsedUrl{lowered(part(CURLUPART_SCHEME, 0)), lowered(part(CURLUPART_HOST, 0)),
                   part(CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

}  // namespace

std::optional<Error> checkUrl(const std::string& url) {
  auto parsed = parseUrl(url);
  if (!parsed) return makeHttpError(HttpErrorCode::BadURL, "not a well-formed URL: " + url);
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return makeHttpError(HttpErrorCode::UnsupportedURL,
                         "no interceptor takes the scheme \"" + parsed->scheme + "\": " + url);
  }
  return std::nullopt;
}

bool sameOrigin(const std::string& a, const std::string& b) {
  auto first = parseUrl(a);
  auto second = parseUrl(b);
  return first && second && first->scheme == second->scheme && first->host == second->host &&
         first->port == second->port;
}

std::optional<Error> checkHeaderField(const std::string& name, const std::string& value) {
  static constexpr std::string_view kTokenPunctuation = "!#$%&'*+-.^_`|~";
  const bool nameIsToken = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kTokenPunctuation.find(c) != std::string_view::npos;
  });
  if (!nameIsToken) {
    return makeHttpError(HttpErrorCode::InvalidRequest,
                         "header field name \"" + name + "\" is not an HTTP token");
  }
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return makeHttpError(HttpErrorCode::InvalidRequest,
                         "the value of header field \"" + name + "\" holds a line break or NUL");
  }
  return std::nullopt;
}

}  // namespace quorin::platform
