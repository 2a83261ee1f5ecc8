// The URL check every request passes: the usual URL is read without curl, every other by curl's
// parser, and both ways must give exactly what curl itself makes of the text.
#include "platform/HttpRequestCheck.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/CurlLibrary.h"
#include "platform/HttpError.h"

namespace quorin::platform {
namespace {

std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// What curl's parser makes of the text: the connection key of an http or https URL, "refused"
// when it does not take the text, the scheme of any other URL.
std::string curlsReading(const std::string& text) {
  const auto& functions = curl();
  std::unique_ptr<CURLU, void (*)(CURLU*)> url(functions.url(), functions.url_cleanup);
  if (functions.url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return "refused";
  }
  const auto part = [&](CURLUPart which, unsigned flags) {
    char* value = nullptr;
    std::string result;
    if (functions.url_get(url.get(), which, &value, flags) == CURLUE_OK && value) result = value;
    functions.free(value);
    return result;
  };
  const std::string scheme = lowered(part(CURLUPART_SCHEME, 0));
  if (scheme != "http" && scheme != "https") return "scheme " + scheme;
  return lowered(part(CURLUPART_HOST, 0)) + ":" + part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

// What checkUrl answers, written the same way.
std::string checkedReading(const std::string& text) {
  const auto checked = checkUrl(text);
  if (const auto* url = std::get_if<CheckedUrl>(&checked)) return url->connectionKey();
  const auto& error = std::get<Error>(checked);
  if (isHttpError(error, HttpErrorCode::BadURL)) return "refused";
  if (isHttpError(error, HttpErrorCode::UnsupportedURL)) return "unsupported";
  return "error " + error.description.value_or("");
}

class HttpRequestCheckTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(initialiseCurlLibrary()) << *curlLibraryFailure(); }
};

TEST_F(HttpRequestCheckTest, CheckedUrlsAreReadExactlyAsCurlReadsThem) {
  struct Case {
    std::string url;
    bool readWithoutCurl;  // the usual shape
  };
  const Case cases[] = {
      {"http://ads.example/track?e=start&cb=123", true},
      {"HTTPS://Ads.Example.COM/p", true},
      {"https://t.example:8443/p#frag", true},
      {"http://t.example", true},
      {"http://t.example?q", true},
      {"http://t.example#f", true},
      {"http://t.example:65535/", true},
      {"http://under_score.example/", true},
      {"http://127.0.0.1:8080/beacon?ad=a1&n=2", true},
      {"http://255.255.255.255/", true},
      {"https://t.example/err/[ERRORCODE]?e=[ERRORCODE]&x=%5B%20%5D", true},
      // Every other shape goes to curl, which decides.
      {"http://t.example:080/", false},
      {"http://t.example:0/", false},
      {"http://t.example:/", false},
      {"http://t.example:65536/", false},
      {"http://t.example./", false},
      {"http://127.1/", false},
      {"http://0x7f.0.0.1/", false},
      {"http://010.0.0.1/", false},
      {"http://256.0.0.1/", false},
      {"http://1.2.3.4.5/", false},
      {"http://[::1]:8080/", false},
      {"http://user:pass@t.example/", false},
      {"http://t%2Eexample/", false},
      {"http://t.example/a b", false},
      {"http://t.example/a\\b", false},
      {"http://t.example/caf\xC3\xA9", false},
      {"http://t.example/a|b", false},
      {"http:///path", false},
      {"http:/t.example/", false},
      {"t.example/path", false},
      {"ftp://t.example/file", false},
      {"quplayer1234://127.0.0.1/live.m3u8", false},
      {"http://-t.example/", false},
      {"http://t!.example/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(plainConnectionKey(c.url).has_value(), c.readWithoutCurl);
    const std::string curl = curlsReading(c.url);
    EXPECT_EQ(checkedReading(c.url), curl.starts_with("scheme ") ? "unsupported" : curl);
  }
}

// Texts put together from the pieces URLs are made of: whenever one is read without curl, curl
// reads it the same way.
TEST_F(HttpRequestCheckTest, UrlsReadWithoutCurlAreReadTheSameWayByCurl) {
  const std::string_view pieces[] = {
      "http", "HTTPS", "://", "//",  ":",     "host", "H.example", "1.2.3.4", "[::1]", "@",
      "/",    "?",     "#",   "%5B", "%",     "%G1",  "[",         "]",       " ",     "\xC3\xA9",
      "80",   "0",     "65536", "a", "-",     ".",    "_",         "~",       "!",     "'",
      "\"",   "<",     "|",   "{",   "\\",    "^",    "&",         "=",       "255",   "01"};
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  const auto draw = [&state](std::size_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::size_t>((state >> 33) % bound);
  };
  std::size_t readWithoutCurl = 0;
  for (int round = 0; round < 20000; ++round) {
    static constexpr std::string_view kStarts[] = {"", "http://", "https://H.example",
                                                   "http://1.2.3.4"};
    std::string text(kStarts[round % std::size(kStarts)]);
    const std::size_t length = draw(10);
    for (std::size_t i = 0; i < length; ++i) text.append(pieces[draw(std::size(pieces))]);
    const auto key = plainConnectionKey(text);
    if (!key) continue;
    ++readWithoutCurl;
    ASSERT_EQ(*key, curlsReading(text)) << text;
  }
  // The pieces reach the usual shape often enough for the comparison to mean something.
  EXPECT_GT(readWithoutCurl, 1000u);
}

}  // namespace
}  // namespace quorin::platform
