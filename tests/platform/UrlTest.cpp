#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Url.h"
#include "tests/support/Corpus.h"

namespace quorin::platform {
namespace {

// Every example of RFC 3986 section 5.4 (normal and abnormal), base "http://a/b/c/d;p?q".
TEST(UrlTest, ResolvesTheRfc3986ReferenceExamples) {
  const auto base = Url::parse("http://a/b/c/d;p?q");
  ASSERT_TRUE(base.has_value());
  const std::pair<const char*, const char*> cases[] = {
      // 5.4.1 normal examples
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // 5.4.2 abnormal examples
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},  // strict resolution
  };
  for (const auto& [reference, expected] : cases) {
    SCOPED_TRACE(reference);
    const auto resolved = base->resolve(reference);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->absoluteString(), expected);
  }
}

TEST(UrlTest, RejectsTextsThatAreNotWellFormed) {
  const char* cases[] = {
      "",
      "http://h/a b",
      "http://a b/",
      " http://h/",
      "http://h/\n",
      "http://h/%zz",
      "http://h/%4",
      "http://h/caf\xC3\xA9",
      "http://h/a#b#c",
      "http://h/<x>",
      "http://h/a\"b",
      "http://h/a{b}",
      "http://h:65536/",
      "http://[::1/",
      "http://us[er@h/",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Url::parse(text).has_value());
  }
  EXPECT_FALSE(Url::parse(std::string_view("http://h/a\0b", 12)).has_value());
}

// The check without a parse answers as the parse does: on the texts above and below, and on
// many texts strung together from the pieces that decide the grammar.
TEST(UrlTest, TheWellFormedCheckAnswersAsTheParse) {
  const std::string_view fixed[] = {
      "https://track.example.net/v/e?aid=1&rnd=%5BCACHEBUSTING%5D&x=[ASSETURI]#f",
      "http://h:65535/",
      "http://h:65536/",
      "http://h:/",
      "http://h:0080/p",
      "http://1.2.3.4/",
      "http://999.1.1.1/",
      "http://[::1]/",
      "http://u@h/",
      "http:///p",
      "http://h",
      "http://h?q",
      "http://h#f",
      "mailto:a@b",
      "a/b",
      "http://h/a#b#c",
      "http://h/%4",
      "http://h/%4g",
      "http://h/a b",
      "http://h/caf\xC3\xA9",
      "http://h-._~!$&'()*+,;=/",
      "HTTP://H/",
      "h2+x-y.z://h/",
      "1http://h/",
      "http://h/[x]",
      "http://h[x]/",
      "http://h/a\\b",
      "http://1.2.3.4/",
      "http://255.0.10.99:80/",
      "http://01.2.3.4/",
      "http://256.1.1.1/",
      "http://1.2.3/",
      "http://1.2.3.4.5/",
      "http://1.2.3.4a/",
  };
  for (const auto text : fixed) {
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(Url::isWellFormed(text), Url::parse(text).has_value());
  }
  const std::string_view pieces[] = {
      "http", "https",    "://", "//",    ":",   "host", "h.example", "1.2.3.4", "[::1]",
      "@",    "/",        "?",   "#",     "%5B", "%",    "%G1",       "[",       "]",
      " ",    "\xC3\xA9", "80",  "99999", "a",   "-",    ".",         "~",       "!",
      "'",    "\"",       "<",   "|",     "{",   "\\",   "^",         "&",       "="};
  std::uint64_t state = 0x2545f4914f6cdd1dull;
  const auto draw = [&state](std::size_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::size_t>((state >> 33) % bound);
  };
  for (int round = 0; round < 20000; ++round) {
    // Most texts start like a URL, so that the checked shape is reached often.
    std::string text = round % 3 == 0 ? "" : round % 3 == 1 ? "http://" : "https://h.example";
    const std::size_t length = draw(12);
    for (std::size_t i = 0; i < length; ++i) text.append(pieces[draw(std::size(pieces))]);
    ASSERT_EQ(Url::isWellFormed(text), Url::parse(text).has_value()) << text;
  }
}

// Long runs of path and query characters are judged in blocks: every byte value, at every
// place of a block, is judged as the full parser judges it.
TEST(UrlTest, WellFormednessOfLongTextsAgreesWithTheParserForEveryByte) {
  const std::string prefix = "https://h.example/p?q=";
  for (int byte = 0; byte < 256; ++byte) {
    for (std::size_t at = 0; at < 40; ++at) {
      std::string text = prefix + std::string(40, 'a');
      text[prefix.size() + at] = static_cast<char>(byte);
      ASSERT_EQ(Url::isWellFormed(text), Url::parse(text).has_value()) << byte << " at " << at;
    }
  }
}

// Escapes, broken escapes and fragment marks at every place of the blocks and of the text's
// last bytes, in texts of every length around a block, are judged as the parser judges them.
TEST(UrlTest, WellFormednessOfEscapesAgreesWithTheParserAtEveryPlace) {
  const std::string prefix = "https://h.example/p?q=";
  const std::string_view inserts[] = {"%", "%4", "%41",  "%4g",  "%g1", "%%41",
                                      "#", "##", "#%7e", "%41#", "!",   "$%2"};
  for (std::size_t length = 0; length < 48; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      for (const auto insert : inserts) {
        std::string text = prefix + std::string(length, 'b');
        text.insert(prefix.size() + at, insert);
        ASSERT_EQ(Url::isWellFormed(text), Url::parse(text).has_value()) << text;
      }
    }
  }
}

// The URLs of the sample documents (from each "http" to the next quote, space or markup), and
// every start of each, as ad servers cut them short: judged as the parser judges them.
TEST(UrlTest, WellFormednessOfTheCorpusUrlsAgreesWithTheParser) {
  QUORIN_REQUIRE_CORPUS();
  std::size_t urls = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(testing::corpusDir())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    const std::string text = bytes.str();
    for (std::size_t at = text.find("http"); at != std::string::npos;
         at = text.find("http", at + 1)) {
      const std::size_t end = std::min(text.find_first_of("<>\"' \t\r\n", at), text.size());
      const std::string_view url = std::string_view(text).substr(at, end - at);
      ++urls;
      for (std::size_t length = url.size(); length > 0; --length) {
        const auto cut = url.substr(0, length);
        ASSERT_EQ(Url::isWellFormed(cut), Url::parse(cut).has_value())
            << std::string(cut) << " in " << entry.path();
      }
    }
  }
  EXPECT_GT(urls, 0u);
}

TEST(UrlTest, AcceptsTheSquareBracketsOfAdServerMacrosOutsideTheHost) {
  const auto url =
      Url::parse("https://t.example/err/[ERRORCODE]?e=[ERRORCODE]&cb=[CACHEBUSTING]#[x]");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->absoluteString(),
            "https://t.example/err/[ERRORCODE]?e=[ERRORCODE]&cb=[CACHEBUSTING]#[x]");
  EXPECT_EQ(url->host(), "t.example");
  EXPECT_EQ(url->path(), "/err/[ERRORCODE]");
  EXPECT_EQ(url->query(), "e=[ERRORCODE]&cb=[CACHEBUSTING]");
  // The brackets survive resolution, from the reference and from the base alike.
  EXPECT_EQ(url->resolve("../p/[ASSETURI]?t=[CONTENTPLAYHEAD]")->absoluteString(),
            "https://t.example/p/[ASSETURI]?t=[CONTENTPLAYHEAD]");
  EXPECT_EQ(url->resolve("")->absoluteString(),
            "https://t.example/err/[ERRORCODE]?e=[ERRORCODE]&cb=[CACHEBUSTING]");
}

// Document URLs are read as browsers read them: the characters they accept after the
// authority are percent-encoded, in the path, the query and the fragment alike.
TEST(UrlTest, LenientParsingEncodesTheCharactersBrowsersAcceptAndLeavesEscapesAlone) {
  const std::pair<char, const char*> characters[] = {
      {'|', "%7C"}, {'^', "%5E"}, {'{', "%7B"}, {'}', "%7D"},  {'`', "%60"},
      {'"', "%22"}, {'<', "%3C"}, {'>', "%3E"}, {'\\', "%5C"},
  };
  for (const auto& [c, escape] : characters) {
    SCOPED_TRACE(std::string(1, c));
    const std::string raw(1, c);
    EXPECT_FALSE(Url::parse("http://h/a" + raw + "b").has_value());
    const auto url = Url::parseLenient("http://h/a" + raw + "b?q=" + raw + "#f" + raw);
    ASSERT_TRUE(url.has_value());
    const std::string e = escape;
    EXPECT_EQ(url->absoluteString(), "http://h/a" + e + "b?q=" + e + "#f" + e);
    EXPECT_EQ(url->path(), "/a" + raw + "b");
    EXPECT_EQ(url->query(), "q=" + e);
    // Not in the authority, where a browser refuses them too.
    EXPECT_FALSE(Url::parseLenient("http://h" + raw + "x/").has_value());
  }
  // Escapes already written stay as they are; a relative reference is encoded the same way.
  EXPECT_EQ(Url::parseLenient("http://h/p?a=%7C|%25&b=[CACHEBUSTING]")->absoluteString(),
            "http://h/p?a=%7C%7C%25&b=[CACHEBUSTING]");
  EXPECT_EQ(Url::parseLenient("p|q")->absoluteString(), "p%7Cq");
  // Everything else is refused as parse() refuses it.
  for (const char* text :
       {"", "http://h/a b", "http://h/%zz|", "http://h/caf\xC3\xA9|", "http://h/a#b#c|"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Url::parseLenient(text).has_value());
  }
}

TEST(UrlTest, AnswersItsParts) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    std::optional<int> port;
    const char* path;
    const char* encodedPath;
    std::optional<std::string> query;
    std::optional<std::string> parameterString;
    std::optional<std::string> fragment;
    std::vector<std::string> components;
  };
  const Case cases[] = {
      {"http://h/a/b;jsessionid=X?q=1",
       "http",
       "h",
       std::nullopt,
       "/a/b",
       "/a/b",
       "q=1",
       "jsessionid=X",
       std::nullopt,
       {"a", "b"}},
      {"https://user@[::1]:8443/live/p%20q/12345.m3u8?x=%41&y#frag",
       "https",
       "::1",
       8443,
       "/live/p q/12345.m3u8",
       "/live/p%20q/12345.m3u8",
       "x=%41&y",
       std::nullopt,
       "frag",
       {"live", "p q", "12345.m3u8"}},
      // Only the last segment carries the parameter string.
      {"http://h/a;x/b;y;z",
       "http",
       "h",
       std::nullopt,
       "/a;x/b",
       "/a;x/b",
       std::nullopt,
       "y;z",
       std::nullopt,
       {"a;x", "b"}},
      {"http://h", "http", "h", std::nullopt, "", "", std::nullopt, std::nullopt, std::nullopt, {}},
      {"http://h:/p?",
       "http",
       "h",
       std::nullopt,
       "/p",
       "/p",
       "",
       std::nullopt,
       std::nullopt,
       {"p"}},
      {"http://h//a/b/",
       "http",
       "h",
       std::nullopt,
       "//a/b/",
       "//a/b/",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"a", "b"}},
      // A segment holding an escaped "/" stays one component; undecodable escapes stay encoded.
      {"http://h/a%2Fb/%FF",
       "http",
       "h",
       std::nullopt,
       "/a%2Fb/%FF",
       "/a%2Fb/%FF",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"a/b", "%FF"}},
      {"low/index.m3u8?x",
       "",
       "",
       std::nullopt,
       "low/index.m3u8",
       "low/index.m3u8",
       "x",
       std::nullopt,
       std::nullopt,
       {"low", "index.m3u8"}},
      {"mailto:a@b.example",
       "mailto",
       "",
       std::nullopt,
       "a@b.example",
       "a@b.example",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"a@b.example"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = Url::parse(c.text);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->absoluteString(), c.text);
    EXPECT_EQ(url->isAbsolute(), *c.scheme != '\0');
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->path(), c.path);
    EXPECT_EQ(url->percentEncodedPath(), c.encodedPath);
    EXPECT_EQ(url->query(), c.query);
    EXPECT_EQ(url->parameterString(), c.parameterString);
    EXPECT_EQ(url->fragment(), c.fragment);
    EXPECT_EQ(url->pathComponents(), c.components);
    EXPECT_EQ(url->lastPathComponent(), c.components.empty() ? "" : c.components.back());
  }
}

TEST(UrlTest, BuildsAUrlFromABaseTextAndARelativeText) {
  struct Case {
    const char* reference;
    const char* base;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"low/index.m3u8", "https://h/live/master.m3u8", "https://h/live/low/index.m3u8"},
      {"/other/a.m3u8?x=1", "https://h:8443/live/master.m3u8?token=t",
       "https://h:8443/other/a.m3u8?x=1"},
      {"https://cdn.example/v/1.m3u8", "https://h/live/master.m3u8",
       "https://cdn.example/v/1.m3u8"},
      {"../audio/en.m3u8", "http://h/live/v1/master.m3u8", "http://h/live/audio/en.m3u8"},
      {"a b.m3u8", "https://h/live/master.m3u8", std::nullopt},  // the reference is not well formed
      {"a.m3u8", "https://h/live master.m3u8", std::nullopt},    // nor is the base
      {"a.m3u8", "/live/master.m3u8", std::nullopt},             // a base needs a scheme
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.reference) + " against " + c.base);
    const auto url = Url::parse(c.reference, std::string_view(c.base));
    ASSERT_EQ(url.has_value(), c.expected.has_value());
    if (url) {
      EXPECT_EQ(url->absoluteString(), *c.expected);
    }
  }
}

}  // namespace
}  // namespace quorin::platform
