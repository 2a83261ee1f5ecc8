#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/XmlParser.h"
#include "tests/support/Corpus.h"

namespace quorin::platform {
namespace {

// Writes every event as one line; adjacent character pieces are joined into one "text" line,
// since how expat splits a text is not part of the contract.
class RecordingDelegate : public XmlParserDelegate {
 public:
  void didStartElement(XmlParser& parser, std::string_view name,
                       const XmlAttributes& attributes) override {
    std::string line = "start " + std::string(name);
    for (const auto [key, value] : attributes) {
      line.append(" ").append(key).append("=").append(value);
      charactersReceived += value.size();
    }
    add(std::move(line));
    if (name == stopAtStart) parser.abortParsing();
  }
  void didEndElement(XmlParser& parser, std::string_view name) override {
    add("end " + std::string(name));
    if (name == stopAtEnd) parser.abortParsing();
  }
  void foundCharacters(XmlParser& parser, std::string_view characters) override {
    charactersReceived += characters.size();
    if (!events.empty() && events.back().rfind("text ", 0) == 0) {
      events.back().append(characters);
    } else {
      add("text " + std::string(characters));
    }
    if (stopAtFirstCharacters || (!stopAtText.empty() && characters == stopAtText))
      parser.abortParsing();
  }
  void foundCdata(XmlParser& parser, std::string_view block) override {
    add("cdata " + std::string(block));
  }

  std::vector<std::string> events;
  std::string stopAtStart;
  std::string stopAtEnd;
  bool stopAtFirstCharacters = false;
  std::string stopAtText;  // stop on a piece of text that is exactly this
  std::size_t charactersReceived = 0;

 private:
  void add(std::string line) { events.push_back(std::move(line)); }
};

struct ParseOutcome {
  bool ok;
  std::vector<std::string> events;
  std::optional<Error> error;
  std::size_t line;
  std::size_t column;
  std::size_t charactersReceived;
};

ParseOutcome parseWith(RecordingDelegate& delegate, const std::string& xml,
                       XmlParser::Options options = {}) {
  XmlParser parser(xml, delegate, options);
  const bool ok = parser.parse();
  return {ok,
          delegate.events,
          parser.parserError(),
          parser.lineNumber(),
          parser.columnNumber(),
          delegate.charactersReceived};
}

ParseOutcome parseDocument(const std::string& xml, XmlParser::Options options = {}) {
  RecordingDelegate delegate;
  return parseWith(delegate, xml, options);
}

std::int64_t code(XmlParser::ErrorCode c) { return static_cast<std::int64_t>(c); }

TEST(XmlParserTest, DeliversEventsInDocumentOrderWithReferencesReplacedAndPrefixesKept) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!-- a comment -->\n"
      "<vmap:VMAP xmlns:vmap=\"http://www.iab.net/videosuite/vmap\" version=\"1.0\">\n"
      "  <vmap:AdBreak timeOffset=\"00:00:00.000\" note=\"a &amp; b &lt;&#x41;&#66;&quot;\">"
      "x &lt; y &#233;&#x20AC;<?pi data?>z</vmap:AdBreak>\n"
      "  <Empty/>\n"
      "</vmap:VMAP>";
  const auto outcome = parseDocument(xml);
  ASSERT_TRUE(outcome.ok);
  EXPECT_FALSE(outcome.error.has_value());
  const std::vector<std::string> expected = {
      "start vmap:VMAP xmlns:vmap=http://www.iab.net/videosuite/vmap version=1.0",
      "text \n  ",
      "start vmap:AdBreak timeOffset=00:00:00.000 note=a & b <AB\"",
      "text x < y \xC3\xA9\xE2\x82\xACz",  // the processing instruction is not delivered
      "end vmap:AdBreak",
      "text \n  ",
      "start Empty",
      "end Empty",
      "text \n",
      "end vmap:VMAP",
  };
  EXPECT_EQ(outcome.events, expected);
}

TEST(XmlParserTest, InternalEntitiesAndDefaultAttributesOfOrdinarySizeAreApplied) {
  const auto outcome = parseDocument(
      "<!DOCTYPE a [<!ENTITY co \"Quorin &amp; Co\"><!ENTITY both \"&co;/&co;\">"
      "<!ATTLIST a kind CDATA \"plain\">]>"
      "<a who=\"&co;\">&both;</a>");
  ASSERT_TRUE(outcome.ok) << outcome.error->localizedDescription();
  EXPECT_EQ(outcome.events, (std::vector<std::string>{"start a who=Quorin & Co kind=plain",
                                                      "text Quorin & Co/Quorin & Co", "end a"}));
}

// A look-up names one attribute exactly: one written in the tag (its references replaced),
// or else the DTD's default, which a value in the tag overrides.
TEST(XmlParserTest, AttributesAreFoundByTheirExactName) {
  struct Lookup : XmlParserDelegate {
    void didStartElement(XmlParser&, std::string_view name,
                         const XmlAttributes& attributes) override {
      for (const char* key : {"who", "kind", "wh", "whom", "", "x:who"}) {
        const auto value = attributes.find(key);
        found.push_back(std::string(name) + "." + key + "=" +
                        (value ? std::string(*value) : std::string("(none)")));
      }
    }
    std::vector<std::string> found;
  } delegate;
  XmlParser parser(
      "<!DOCTYPE r [<!ENTITY co \"Quorin &amp; Co\"><!ATTLIST a kind CDATA \"plain\">]>"
      "<r><a who=\"&co;\"/><a kind=\"own\" x:who=\"x\"/></r>",
      delegate);
  ASSERT_TRUE(parser.parse());
  EXPECT_EQ(delegate.found,
            (std::vector<std::string>{
                "r.who=(none)", "r.kind=(none)", "r.wh=(none)", "r.whom=(none)", "r.=(none)",
                "r.x:who=(none)", "a.who=Quorin & Co", "a.kind=plain", "a.wh=(none)",
                "a.whom=(none)", "a.=(none)", "a.x:who=(none)", "a.who=(none)", "a.kind=own",
                "a.wh=(none)", "a.whom=(none)", "a.=(none)", "a.x:who=x"}));
}

struct StopCase {
  const char* name;
  std::string xml;
  const char* stopAtStart;
  const char* stopAtEnd;
  bool stopAtFirstCharacters;
  const char* stopAtText;
  std::vector<std::string> expected;
};

TEST(XmlParserTest, HandlerStopEndsTheParseAsFailedWithNoFurtherEvent) {
  const std::string xml = "<a><b>one&amp;two</b><stop/><c/></a>";
  const StopCase cases[] = {
      {"start of an element with content", xml, "b", "", false, "", {"start a", "start b"}},
      // expat would still report the end of an empty element stopped at its start
      {"start of an empty element",
       xml,
       "stop",
       "",
       false,
       "",
       {"start a", "start b", "text one&two", "end b", "start stop"}},
      {"end of an element",
       xml,
       "",
       "b",
       false,
       "",
       {"start a", "start b", "text one&two", "end b"}},
      // the text arrives in several pieces; none after the stop
      {"first piece of a text", xml, "", "", true, "", {"start a", "start b", "text one"}},
      // expat itself answers success when the stop comes with the last piece of an entity's text
      {"last piece of an entity's text",
       "<!DOCTYPE l [<!ENTITY a \"aaa]\">]><l>&a;</l>",
       "",
       "",
       false,
       "]",
       {"start l", "text aaa]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingDelegate delegate;
    delegate.stopAtStart = c.stopAtStart;
    delegate.stopAtEnd = c.stopAtEnd;
    delegate.stopAtFirstCharacters = c.stopAtFirstCharacters;
    delegate.stopAtText = c.stopAtText;
    const auto outcome = parseWith(delegate, c.xml);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.events, c.expected);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->domain, XmlParser::kErrorDomain);
    EXPECT_EQ(outcome.error->code, code(XmlParser::ErrorCode::StoppedByHandler));
  }
}

TEST(XmlParserTest, AStoppedParserCanParseAgainFromTheStart) {
  RecordingDelegate delegate;
  delegate.stopAtStart = "b";
  XmlParser parser("<a><b/></a>", delegate);
  EXPECT_FALSE(parser.parse());
  delegate.stopAtStart.clear();
  delegate.events.clear();
  EXPECT_TRUE(parser.parse());
  EXPECT_FALSE(parser.parserError().has_value());
  EXPECT_EQ(delegate.events, (std::vector<std::string>{"start a", "start b", "end b", "end a"}));
}

TEST(XmlParserTest, MalformedInputFailsWithExpatMessageAndPosition) {
  struct Case {
    std::string xml;
    std::string message;
    std::size_t line;
    std::size_t column;
  };
  const Case cases[] = {
      {"", "no element found", 1, 1},
      {"<a>\n  <b>\n  </a>", "mismatched tag", 3, 5},
      {"<a>\n<b x=\"1\" x=\"2\"/></a>", "duplicate attribute", 2, 10},
      {"<a>&nobody;</a>", "undefined entity", 1, 4},
      {"<a>\xFF</a>", "not well-formed (invalid token)", 1, 4},
      {"<a></a><b/>", "junk after document element", 1, 8},
      {"<a>unclosed", "no element found", 1, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    const auto outcome = parseDocument(c.xml);
    EXPECT_FALSE(outcome.ok);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->domain, XmlParser::kErrorDomain);
    EXPECT_EQ(outcome.error->code, code(XmlParser::ErrorCode::Malformed));
    EXPECT_EQ(
        outcome.error->localizedDescription(),
        c.message + " at line " + std::to_string(c.line) + ", column " + std::to_string(c.column));
    EXPECT_EQ(outcome.line, c.line);
    EXPECT_EQ(outcome.column, c.column);
  }
}

class XmlParserExternalEntityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = std::filesystem::temp_directory_path() /
                 ("quorin-xml-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(directory_);
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::string writeFile(const std::string& name, const std::string& content) {
    const auto path = directory_ / name;
    std::ofstream(path) << content;
    return "file://" + path.string();
  }

  std::filesystem::path directory_;
};

TEST_F(XmlParserExternalEntityTest, ExternalEntitiesAndDtdsAreNeverRead) {
  const std::string secret = writeFile("secret.txt", "SECRET-CONTENT");
  // Had this DTD been read, element a would carry the attribute leaked=yes and &fromDtd;
  // would be defined.
  const std::string dtd = writeFile("outside.dtd",
                                    "<!ATTLIST a leaked CDATA \"yes\">\n"
                                    "<!ENTITY fromDtd \"SECRET-CONTENT\">\n");
  struct Case {
    const char* name;
    std::string xml;
    bool ok;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"general entity",
       "<!DOCTYPE a [<!ENTITY e SYSTEM \"" + secret + "\">]><a>&e;</a>",
       false,
       {"start a"}},
      {"public entity",
       "<!DOCTYPE a [<!ENTITY e PUBLIC \"-//X//Y\" \"" + secret + "\">]><a>&e;</a>",
       false,
       {"start a"}},
      {"parameter entity",
       "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + dtd + "\"> %p;]><a>&fromDtd;</a>",
       false,
       {"start a"}},
      {"entity of an external DTD",
       "<!DOCTYPE a SYSTEM \"" + dtd + "\"><a>&fromDtd;</a>",
       false,
       {"start a"}},
      {"entity of an external DTD in an attribute",
       "<!DOCTYPE a SYSTEM \"" + dtd + "\"><a v=\"1&fromDtd;2\"/>",
       false,
       {}},
      // Once a parameter entity is referenced, expat no longer checks declarations in
      // attribute values itself; a reference that nothing declares still fails, also
      // through an entity that is declared.
      {"undeclared entity in an attribute after a parameter entity",
       "<!DOCTYPE a [<!ENTITY % p \"\"> %p; <!ENTITY x \"&y;\">]><a v=\"&x;\"/>",
       false,
       {}},
      {"declared entities in an attribute after a parameter entity",
       "<!DOCTYPE a [<!ENTITY % p \"\"> %p; <!ENTITY x \"&z; &amp;&#65;\"><!ENTITY z \"ok\">]><a v=\"&x;\"/>",
       true,
       {"start a v=ok &A", "end a"}},
      // Declarations after a parameter entity that was not read still count.
      {"internal entity after a parameter entity",
       "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + dtd + "\"> %p; <!ENTITY in \"inside\">]><a>&in;</a>",
       true,
       {"start a", "text inside", "end a"}},
      // An external DTD that the document does not need is simply not read.
      {"external DTD",
       "<!DOCTYPE a SYSTEM \"" + dtd + "\"><a>plain</a>",
       true,
       {"start a", "text plain", "end a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = parseDocument(c.xml);
    EXPECT_EQ(outcome.ok, c.ok);
    EXPECT_EQ(outcome.events, c.events);
    if (!c.ok) {
      ASSERT_TRUE(outcome.error.has_value());
      EXPECT_EQ(outcome.error->code, code(XmlParser::ErrorCode::ExternalEntityRefused))
          << outcome.error->localizedDescription();
    }
  }
}

// Runs `body` on a thread with a 256 KiB stack, so that a parse that recursed once per
// entity of a long chain would crash here whichever expat is installed.
void onSmallStack(const std::function<void()>& body) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
  pthread_t thread;
  const auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body)),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// Declarations of a chain e0 -> e1 -> ... of `length` entities whose last text is `last`,
// written first to last or last to first.
std::string entityChain(std::size_t length, const std::string& last, bool reversed = false) {
  std::vector<std::string> declarations;
  for (std::size_t i = 0; i < length; ++i) {
    declarations.push_back("<!ENTITY e" + std::to_string(i) + " \"" +
                           (i + 1 < length ? "&e" + std::to_string(i + 1) + ";" : last) + "\">");
  }
  if (reversed) std::reverse(declarations.begin(), declarations.end());
  std::string xml;
  for (const auto& declaration : declarations) xml += declaration;
  return xml;
}

// A chain as long as the bound is followed to its end, also by the parser's own check of
// attribute references (switched on by the parameter entity); one entity more or a cycle is
// refused before expat follows it, wherever the chain is used, and so are too many declarations.
TEST(XmlParserTest, EntityChainsAreFollowedUpToTheNestingBoundAndRefusedBeyondIt) {
  const std::size_t bound = XmlParser::kMaximumEntityNesting;
  const std::string pe = "<!ENTITY % p \"\"> %p;";
  std::string parameterChain;
  for (std::size_t i = 0; i <= bound; ++i) {
    parameterChain +=
        "<!ENTITY % p" + std::to_string(i) + " \"" +
        (i < bound ? "&#37;p" + std::to_string(i + 1) + ";" : std::string("<!ENTITY x 'y'>")) +
        "\">";
  }
  std::string manyEntities;
  for (std::size_t i = 0; i < XmlParser::kMaximumEntityDeclarations; ++i) {
    manyEntities += "<!ENTITY n" + std::to_string(i) + " \"v\">";
  }
  struct Case {
    const char* name;
    std::string xml;
    std::optional<XmlParser::ErrorCode> error;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"chain at the bound in an attribute",
       "<!DOCTYPE r [" + pe + entityChain(bound, "end") + "]><r v=\"&e0;\"/>",
       std::nullopt,
       {"start r v=end", "end r"}},
      {"chain at the bound in content",
       "<!DOCTYPE r [" + entityChain(bound, "end", true) + "]><r>&e0;</r>",
       std::nullopt,
       {"start r", "text end", "end r"}},
      {"chain at the bound ending undeclared",
       "<!DOCTYPE r [" + pe + entityChain(bound, "&nowhere;") + "]><r v=\"&e0;\"/>",
       XmlParser::ErrorCode::ExternalEntityRefused,
       {}},
      {"longer chain in an attribute",
       "<!DOCTYPE r [" + pe + entityChain(bound + 1, "end") + "]><r v=\"&e0;\"/>",
       XmlParser::ErrorCode::EntityNestingLimit,
       {}},
      {"longer chain declared last first",
       "<!DOCTYPE r [" + entityChain(bound + 1, "end", true) + "]><r v=\"&e0;\"/>",
       XmlParser::ErrorCode::EntityNestingLimit,
       {}},
      {"longer chain in content",
       "<!DOCTYPE r [" + entityChain(bound + 1, "end") + "]><r>&e0;</r>",
       XmlParser::ErrorCode::EntityNestingLimit,
       {}},
      {"longer chain in a default attribute value",
       "<!DOCTYPE r [" + pe + entityChain(bound + 1, "end") + "<!ATTLIST r v CDATA \"&e0;\">]><r/>",
       XmlParser::ErrorCode::EntityNestingLimit,
       {}},
      {"longer chain of parameter entities",
       "<!DOCTYPE r [" + parameterChain + "%p0;]><r/>",
       XmlParser::ErrorCode::EntityNestingLimit,
       {}},
      {"cycle",
       "<!DOCTYPE r [<!ENTITY a \"x&b;\"><!ENTITY b \"&c;\"><!ENTITY c \"&a;\">]><r/>",
       XmlParser::ErrorCode::EntityNestingLimit,
       {}},
      {"chain of 100000 entities",
       "<!DOCTYPE r [" + pe + entityChain(100000, "end") + "]><r v=\"&e0;\"/>",
       XmlParser::ErrorCode::EntityNestingLimit,
       {}},
      {"declarations at the bound",
       "<!DOCTYPE r [" + manyEntities + "]><r>&n0;</r>",
       std::nullopt,
       {"start r", "text v", "end r"}},
      {"one declaration more",
       "<!DOCTYPE r [" + manyEntities + "<!ENTITY last \"v\">]><r/>",
       XmlParser::ErrorCode::EntityDeclarationLimit,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ParseOutcome> outcome;
    onSmallStack([&] { outcome = parseDocument(c.xml); });
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->events, c.events);
    if (!c.error) {
      EXPECT_TRUE(outcome->ok) << outcome->error->localizedDescription();
      continue;
    }
    EXPECT_FALSE(outcome->ok);
    ASSERT_TRUE(outcome->error.has_value());
    EXPECT_EQ(outcome->error->code, code(*c.error)) << outcome->error->localizedDescription();
  }
}

// An ASCII document written in UTF-16 with a byte order mark.
std::string utf16(std::string_view ascii, bool bigEndian) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char c : ascii) {
    bytes += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return bytes;
}

// After a parameter entity the parser checks attribute references itself, on the tag as
// expat decodes it: the document's encoding does not change the answer, nor does an
// element that comes from an entity's replacement text.
TEST(XmlParserTest, UndeclaredReferencesInAttributesAreRefusedWhateverTheEncoding) {
  const std::string dtd =
      "<!DOCTYPE a [<!ENTITY % p \"\"> %p; <!ENTITY x \"&y;\"><!ENTITY ok \"fine\"><!ENTITY el \"<b v='&y;'/>\">]>";
  struct Document {
    const char* name;
    std::string body;
    bool ok;
    std::vector<std::string> events;
  };
  const std::vector<Document> documents = {
      {"undeclared through a declared entity", "<a v=\"1&x;2\"/>", false, {}},
      {"declared", "<a v=\"1&ok;2\"/>", true, {"start a v=1fine2", "end a"}},
      {"undeclared in an element from an entity", "<a>&el;</a>", false, {"start a"}},
  };
  const std::vector<std::pair<const char*, std::function<std::string(const std::string&)>>>
      encodings = {
          {"UTF-8", [](const std::string& xml) { return xml; }},
          {"UTF-16LE", [](const std::string& xml) { return utf16(xml, false); }},
          {"UTF-16BE", [](const std::string& xml) { return utf16(xml, true); }},
      };
  for (const auto& [encoding, encode] : encodings) {
    for (const auto& document : documents) {
      SCOPED_TRACE(std::string(encoding) + ": " + document.name);
      const auto outcome = parseDocument(encode(dtd + document.body));
      EXPECT_EQ(outcome.ok, document.ok);
      EXPECT_EQ(outcome.events, document.events);
      if (!document.ok) {
        EXPECT_EQ(outcome.error.value_or(Error{}).code,
                  code(XmlParser::ErrorCode::ExternalEntityRefused));
      }
    }
  }

  // A name outside ASCII is looked up as the document declares it, not byte for byte.
  const auto latin1 = parseDocument(
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
      "<!DOCTYPE a [<!ENTITY % p \"\"> %p; <!ENTITY \xE9t\xE9 \"summer\">]><a v=\"&\xE9t\xE9;\"/>");
  ASSERT_TRUE(latin1.ok) << latin1.error->localizedDescription();
  EXPECT_EQ(latin1.events, (std::vector<std::string>{"start a v=summer", "end a"}));
}

TEST(XmlParserTest, EntityExpansionBombsFailEarly) {
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol0 \"lol\">\n";
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&lol" + std::to_string(i - 1) + ";";
    laughs += "\">\n";
  }
  laughs += "]>\n<lolz>&lol9;</lolz>";  // 3 * 10^9 bytes if expanded

  // Many references to one large entity: quadratic rather than exponential growth.
  std::string quadratic = "<!DOCTYPE q [<!ENTITY big \"" + std::string(20000, 'x') + "\">]><q>";
  for (int i = 0; i < 5000; ++i) quadratic += "&big;";  // 100 MB if expanded
  quadratic += "</q>";

  // A large default attribute value declared once and applied to many small elements.
  std::string defaults =
      "<!DOCTYPE r [<!ATTLIST e v CDATA \"" + std::string(10000, 'v') + "\">]><r>";
  for (int i = 0; i < 10000; ++i) defaults += "<e/>";  // 100 MB of attribute values if applied
  defaults += "</r>";

  for (const std::string* xml : {&laughs, &quadratic, &defaults}) {
    const auto outcome = parseDocument(*xml);
    EXPECT_FALSE(outcome.ok);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->code, code(XmlParser::ErrorCode::EntityExpansionLimit))
        << outcome.error->localizedDescription();
    // The expansion stopped near the activation threshold, far below the full size.
    EXPECT_LT(outcome.charactersReceived, 4 * XmlParser::kAmplificationActivationBytes);
  }
}

TEST(XmlParserTest, LargeDocumentsWithOnlyPredefinedReferencesAreNotLimited) {
  std::string xml = "<a>";
  for (int i = 0; i < 200000; ++i) xml += "&amp;&lt;&#65;";  // 3 MB of references
  xml += "</a>";
  const auto outcome = parseDocument(xml);
  ASSERT_TRUE(outcome.ok) << outcome.error->localizedDescription();
  EXPECT_EQ(outcome.charactersReceived, 600000u);
}

TEST(XmlParserTest, CdataContentGoesWhereTheOptionsSay) {
  const std::string xml = "<a>before<![CDATA[<b>&amp;]]>after<![CDATA[]]></a>";
  using Cdata = XmlParser::Options::Cdata;
  struct Case {
    Cdata cdata;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {Cdata::Dropped, {"start a", "text beforeafter", "end a"}},
      {Cdata::Sections,
       {"start a", "text before", "cdata <b>&amp;", "text after", "cdata ", "end a"}},
      {Cdata::Characters, {"start a", "text before<b>&amp;after", "end a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.cdata));
    const auto outcome = parseDocument(xml, XmlParser::Options{.cdata = c.cdata});
    ASSERT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.events, c.events);
  }
}

TEST(XmlParserTest, AnExceptionFromAHandlerStopsTheParseAndLeavesIt) {
  struct Throwing : XmlParserDelegate {
    void didStartElement(XmlParser&, std::string_view name, const XmlAttributes&) override {
      if (name == "b") throw std::runtime_error("handler failed");
      ++starts;
    }
    int starts = 0;
  } delegate;
  XmlParser parser("<a><b/><c/></a>", delegate);
  EXPECT_THROW(static_cast<void>(parser.parse()), std::runtime_error);
  EXPECT_EQ(delegate.starts, 1);
}

// Each element event names the bytes of its own tag, so a reader can cut an element's raw
// text; an element from an entity's replacement text is placed at the reference.
TEST(XmlParserTest, ElementEventsNameTheBytesOfTheirTags) {
  struct Ranges : XmlParserDelegate {
    void didStartElement(XmlParser& parser, std::string_view name, const XmlAttributes&) override {
      record(parser, "start " + std::string(name));
    }
    void didEndElement(XmlParser& parser, std::string_view name) override {
      record(parser, "end " + std::string(name));
    }
    void record(XmlParser& parser, std::string event) {
      const auto range = parser.currentByteRange();
      ASSERT_TRUE(range.has_value()) << event;
      events.push_back(event + " " + document.substr(range->offset, range->length));
    }
    std::string document;
    std::vector<std::string> events;
  } delegate;
  delegate.document =
      "<!DOCTYPE a [<!ENTITY e \"<c/>\">]>\n<a x='1'>\xc3\xa9<b\n  y=\"2\">t</b><e/>&e;</a>";
  XmlParser parser(delegate.document, delegate);
  EXPECT_FALSE(parser.currentByteRange().has_value());
  ASSERT_TRUE(parser.parse());
  EXPECT_EQ(delegate.events, (std::vector<std::string>{
                                 "start a <a x='1'>",
                                 "start b <b\n  y=\"2\">",
                                 "end b </b>",
                                 "start e <e/>",
                                 "end e ",
                                 "start c &e;",
                                 "end c &e;",
                                 "end a </a>",
                             }));
  EXPECT_FALSE(parser.currentByteRange().has_value());
}

// A "<" outside the tags is noted wherever it stands, with the option only; the events and the
// text are the same either way.
TEST(XmlParserTest, MarkupOutsideTheTagsIsNotedWithTheOption) {
  const struct {
    const char* what;
    std::string xml;
    bool onlyInTags;
  } cases[] = {
      {"tags, text and a declaration", "<?xml version='1.0'?>\n<a x='>'>t &lt;b&gt;<b/></a >",
       true},
      {"comments and CDATA without <", "<!-- c > --><a><![CDATA[x > y]]></a><!-- after -->", true},
      {"a processing instruction without <", "<?pi data?><a/>", true},
      {"< in a comment before the root", "<!-- <a> --><a/>", false},
      {"< in a comment after the root", "<a/><!--</a>-->", false},
      {"< in a comment inside", "<a><!--<b>--></a>", false},
      {"< in a processing instruction", "<a><?pi <b>?></a>", false},
      {"< in a CDATA section", "<a><![CDATA[<b>]]></a>", false},
      {"< at the end of a long CDATA section", "<a><![CDATA[" + std::string(5000, 'x') + "<]]></a>",
       false},
      {"a document type declaration", "<!DOCTYPE a><a/>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto cdata :
         {XmlParser::Options::Cdata::Dropped, XmlParser::Options::Cdata::Sections,
          XmlParser::Options::Cdata::Characters}) {
      RecordingDelegate plain, watching;
      XmlParser without(c.xml, plain, XmlParser::Options{.cdata = cdata});
      XmlParser with(c.xml, watching, XmlParser::Options{.cdata = cdata, .watchesMarkup = true});
      ASSERT_TRUE(without.parse());
      ASSERT_TRUE(with.parse());
      EXPECT_FALSE(without.markupOnlyInTags());
      EXPECT_EQ(with.markupOnlyInTags(), c.onlyInTags);
      EXPECT_EQ(watching.events, plain.events);
      // A parse starts over.
      ASSERT_TRUE(with.parse());
      EXPECT_EQ(with.markupOnlyInTags(), c.onlyInTags);
    }
  }
}

// Whether expat read the document as UTF-8, which it then checked byte for byte: by its
// declaration, or for want of one by its first bytes.
TEST(XmlParserTest, ADocumentReadAsUtf8IsNotedWithTheOption) {
  const auto utf16 = [](std::string_view ascii, bool bigEndian) {
    std::string wide;
    for (const char c : ascii) wide.append(bigEndian ? std::string{'\0', c} : std::string{c, '\0'});
    return wide;
  };
  const struct {
    const char* what;
    std::string xml;
    bool utf8;
  } cases[] = {
      {"no declaration", "<a>\xC3\xA9</a>", true},
      {"a declaration without an encoding", "<?xml version='1.0'?><a/>", true},
      {"UTF-8 declared", "<?xml version='1.0' encoding='UTF-8'?><a>\xE2\x82\xAC</a>", true},
      {"utf-8 declared", "<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>", true},
      {"US-ASCII declared", "<?xml version='1.0' encoding='US-ASCII'?><a/>", true},
      {"a UTF-8 byte order mark", "\xEF\xBB\xBF<a/>", true},
      {"ISO-8859-1 declared", "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9</a>", false},
      {"ISO-8859-1 declared, ASCII only", "<?xml version='1.0' encoding='ISO-8859-1'?><a/>", false},
      {"ISO-8859-1 declared with spaces and standalone",
       "<?xml version=\"1.0\" encoding = \"iso-8859-1\" standalone='yes'?><a/>", false},
      {"UTF-8 declared with spaces and standalone",
       "<?xml version=\"1.0\"\n  encoding = \"UTF-8\" standalone='no' ?><a/>", true},
      {"a byte order mark and UTF-8 declared",
       "\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8'?><a/>", true},
      {"UTF-16 little-endian", utf16("<a>x</a>", false), false},
      {"UTF-16 big-endian", utf16("<a>x</a>", true), false},
      {"UTF-16 with its byte order mark", "\xFF\xFE" + utf16("<a>x</a>", false), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingDelegate delegate;
    XmlParser without(c.xml, delegate);
    XmlParser with(c.xml, delegate, XmlParser::Options{.watchesMarkup = true});
    ASSERT_TRUE(without.parse());
    ASSERT_TRUE(with.parse());
    EXPECT_FALSE(without.readAsUtf8());
    EXPECT_EQ(with.readAsUtf8(), c.utf8);
  }
  // A parse that fails, on a byte that is not UTF-8 or otherwise, reads nothing as UTF-8.
  for (const std::string xml : {"<a>\xFF</a>", "<a>\xED\xA0\x80</a>", "<a><b></a>"}) {
    RecordingDelegate delegate;
    XmlParser parser(xml, delegate, XmlParser::Options{.watchesMarkup = true});
    EXPECT_FALSE(parser.parse());
    EXPECT_FALSE(parser.readAsUtf8());
  }
}

// The public sample documents parse exactly when their notes do not call them malformed.
TEST(XmlParserTest, CorpusDocumentsParseUnlessNotedAsNotWellFormed) {
  QUORIN_REQUIRE_CORPUS();
  const std::filesystem::path corpus = quorin::testing::corpusDir();
  std::ifstream manifest(corpus / "MANIFEST.tsv");
  ASSERT_TRUE(manifest) << "no corpus manifest at " << corpus;
  std::string row;
  std::getline(manifest, row);  // header
  int checked = 0;
  while (std::getline(manifest, row)) {
    std::vector<std::string> fields;
    std::stringstream split(row);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    if (fields.size() < 8 || (fields[0] != "vast" && fields[0] != "vmap")) continue;
    const std::string& note = fields[6];
    const std::string& file = fields[7];
    std::ifstream in(corpus / file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const bool malformed = note.find("NOT well-formed") != std::string::npos;
    const auto outcome = parseDocument(xml);
    EXPECT_EQ(outcome.ok, !malformed)
        << file << ": " << (outcome.error ? outcome.error->localizedDescription() : "parsed");
    if (malformed && outcome.error) {
      EXPECT_EQ(outcome.error->code, code(XmlParser::ErrorCode::Malformed)) << file;
    }
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace quorin::platform

namespace quorin::platform {
namespace {

// The parser reads the caller's bytes in place and hands them to expat in pieces; tags, texts
// and CDATA that straddle the pieces' seams arrive whole, placed by their offset in the whole
// document, and a fault past the first piece is placed by its line in the whole document.
TEST(XmlParserTest, LargeDocumentsAreReadInPlaceAcrossPieces) {
  struct Recording : XmlParserDelegate {
    void didStartElement(XmlParser& parser, std::string_view,
                         const XmlAttributes& attributes) override {
      const auto range = parser.currentByteRange();
      ASSERT_TRUE(range.has_value());
      tags.push_back(document.substr(range->offset, range->length));
      if (const auto value = attributes.find("v")) values.emplace_back(*value);
    }
    void foundCharacters(XmlParser&, std::string_view piece) override { text.append(piece); }
    void foundCdata(XmlParser&, std::string_view block) override { cdata.append(block); }
    std::string_view document;
    std::vector<std::string_view> tags;
    std::vector<std::string> values;
    std::string text;
    std::string cdata;
  } delegate;
  // 4.5 MB, more than expat is given at once, of elements with an attribute, a text and a
  // CDATA section every 960 bytes or so, so that some token lies across each seam.
  std::string document = "<r>";
  std::string expectedText, expectedCdata, expectedCharacters;
  std::vector<std::string> expectedValues;
  for (int i = 0; document.size() < (std::size_t{9} << 19); ++i) {
    const std::string value = "value-" + std::to_string(i) + std::string(900, 'v');
    const std::string text = "text-" + std::to_string(i);
    document += "<e v=\"" + value + "\">" + text + "<![CDATA[c" + std::to_string(i) + "]]></e>\n";
    expectedValues.push_back(value);
    expectedText += text + "\n";
    expectedCdata += "c" + std::to_string(i);
    expectedCharacters += text + "c" + std::to_string(i) + "\n";
  }
  document += "</r>";
  delegate.document = document;
  XmlParser parser(document, delegate,
                   XmlParser::Options{.cdata = XmlParser::Options::Cdata::Sections});
  ASSERT_TRUE(parser.parse());
  ASSERT_EQ(delegate.tags.size(), expectedValues.size() + 1);
  EXPECT_EQ(delegate.tags.front(), "<r>");
  for (std::size_t i = 1; i < delegate.tags.size(); ++i) {
    ASSERT_EQ(delegate.tags[i], "<e v=\"" + expectedValues[i - 1] + "\">") << i;
  }
  EXPECT_EQ(delegate.values, expectedValues);
  EXPECT_EQ(delegate.text, expectedText);
  EXPECT_EQ(delegate.cdata, expectedCdata);

  // Delivered as character data, a section that lies across a seam still arrives complete.
  delegate.tags.clear();
  delegate.values.clear();
  delegate.text.clear();
  delegate.cdata.clear();
  XmlParser asText(document, delegate,
                   XmlParser::Options{.cdata = XmlParser::Options::Cdata::Characters});
  ASSERT_TRUE(asText.parse());
  EXPECT_EQ(delegate.values, expectedValues);
  EXPECT_EQ(delegate.text, expectedCharacters);
  EXPECT_TRUE(delegate.cdata.empty());

  // A fault near the end is reported on its line of the whole document.
  const std::size_t lines =
      static_cast<std::size_t>(std::count(document.begin(), document.end(), '\n'));
  std::string broken = document.substr(0, document.size() - 4) + "<x></r>";
  struct Nothing : XmlParserDelegate {
  } nothing;
  XmlParser failing(broken, nothing);
  EXPECT_FALSE(failing.parse());
  EXPECT_EQ(failing.lineNumber(), lines + 1);
}

// A delegate that sends the text of <t> to a sink of small room and drops the text of <d>:
// the sink takes what fits, foundCharacters the rest, the CDATA pieces and every text after an
// element event that set nothing.
class SinkingDelegate : public XmlParserDelegate {
 public:
  void didStartElement(XmlParser& parser, std::string_view name, const XmlAttributes&) override {
    events.push_back("start " + std::string(name));
    if (name == "t") parser.setTextSink(&sink);
    if (name == "d") parser.discardText();
  }
  void didEndElement(XmlParser&, std::string_view name) override {
    events.push_back("end " + std::string(name));
  }
  void foundCharacters(XmlParser&, std::string_view characters) override {
    events.push_back("text " + std::string(characters));
  }
  std::string sink;
  std::vector<std::string> events;
};

TEST(XmlParserTest, TextSinkTakesThePiecesThatFitAndDiscardedTextReachesNoHandler) {
  SinkingDelegate delegate;
  delegate.sink.reserve(20);
  const std::size_t room = delegate.sink.capacity();
  const std::string filler(room - 4, 'f');
  const std::string xml = "<r><t>ab&amp;c<![CDATA[x]]>" + filler + "&lt;</t>" +
                          "<d>gone&amp;<![CDATA[cd]]>gone</d>kept<t/>" + "<t>" +
                          std::string(room, 'y') + "</t></r>";
  XmlParser parser(xml, delegate,
                   XmlParser::Options{.cdata = XmlParser::Options::Cdata::Characters});
  ASSERT_TRUE(parser.parse());
  // "ab", "&" and "c" fit; the CDATA piece goes to the handler; the filler still fits (4 bytes
  // were taken) and then "<" does not. The second <t>'s text does not fit the room left.
  EXPECT_EQ(delegate.sink, "ab&c" + filler);
  const std::vector<std::string> expected = {"start r",
                                             "start t",
                                             "text x",
                                             "text <",
                                             "end t",
                                             "start d",
                                             "text cd",
                                             "end d",
                                             "text kept",
                                             "start t",
                                             "end t",
                                             "start t",
                                             "text " + std::string(room, 'y'),
                                             "end t",
                                             "end r"};
  EXPECT_EQ(delegate.events, expected);
}

}  // namespace
}  // namespace quorin::platform
