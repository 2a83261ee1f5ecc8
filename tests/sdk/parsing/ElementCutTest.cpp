// The linear element cut against the regular expression cut it replaces in the VAST reader:
// the same cuts, count and text, on hand-made edge cases, on every sample document and fuzz
// seed at every level the reader cuts, and on many generated documents; the cuts taken from
// the XML pass's tag events against the cuts of the text, where the pass answers any; and the
// extension texts the reader attaches are those the expression cut gives.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/TextUtils.h"
#include "platform/XmlParser.h"
#include "sdk/model/QUAdBreak.h"
#include "sdk/parsing/QUElementCutScan.h"
#include "sdk/parsing/QUParsingUtils.h"
#include "sdk/parsing/QUVASTParser.h"
#include "sdk/tracking/QUNonLinearSession.h"
#include "tests/support/Corpus.h"

namespace quorin {
namespace {

// The names the reader cuts by.
const char* const kCutNames[] = {"Ad", "Extensions", "Linear", "NonLinear", "CreativeExtensions"};

// A string is built from each view because the expression cut returns owning strings, and the two
// lists can then be compared in one step.
std::vector<std::string> asStrings(const std::vector<std::string_view>& views) {
  return std::vector<std::string>(views.begin(), views.end());
}

// Runs both cuts on the same text and name and compares whole lists, so a difference in count,
// order or a single byte shows. Failures are non-fatal, which lets a caller go on to the remaining
// names and levels.
void expectSameCuts(std::string_view document, std::string_view name) {
  SCOPED_TRACE(std::string(name));
  const auto reference = QUParsingUtils::matchesFromString(document, name);
  const auto cuts = QUParsingUtils::elementCuts(document, name);
  EXPECT_EQ(asStrings(cuts), reference);
  for (const auto cut : cuts) {
    // Views into the document itself, not copies.
    EXPECT_GE(cut.data(), document.data());
    // A cut may close on the last byte of the text, so equality is allowed at this end. The byte
    // comparison above cannot tell a view into the document from a view of a copy; these two
    // bounds can.
    EXPECT_LE(cut.data() + cut.size(), document.data() + document.size());
  }
}

// Every cut the reader makes: the Ad elements of the document, then Extensions, Linear and
// NonLinear inside each, then CreativeExtensions inside those. Every name is also tried on the
// whole document.
void expectSameCutsAtEveryLevel(std::string_view document) {
  for (const char* name : kCutNames) expectSameCuts(document, name);
  // The deeper levels walk the slices of the linear cut itself. The Ad comparison on the whole
  // document has already checked those slices against the expression, so a wrong slice shows there
  // first.
  for (const auto ad : QUParsingUtils::elementCuts(document, "Ad")) {
    expectSameCuts(ad, "Extensions");
    for (const char* creative : {"Linear", "NonLinear"}) {
      expectSameCuts(ad, creative);
      for (const auto cut : QUParsingUtils::elementCuts(ad, creative))
        expectSameCuts(cut, "CreativeExtensions");
    }
  }
}

// Binary mode keeps line ends and invalid bytes as they are on disk, which matters because the
// cuts are compared byte for byte. A file that cannot be opened reads as an empty string.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::filesystem::path> sampleDocuments() {
  std::vector<std::filesystem::path> files;
  std::vector<std::filesystem::path> roots = {
      std::filesystem::path(QUORIN_FUZZ_SEEDS_DIR) / "vast_parser",
      std::filesystem::path(QUORIN_FUZZ_SEEDS_DIR) / "vmap_parser",
      std::filesystem::path(QUORIN_FUZZ_SEEDS_DIR) / "xml_parser"};
  // Without the shared corpus the tests below check the seeds, then skip for the rest.
  if (quorin::testing::hasCorpus()) {
    roots.push_back(quorin::testing::corpusDir() / "vast");
    roots.push_back(quorin::testing::corpusDir() / "vmap");
  }
  for (const auto& root : roots) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  return files;
}

TEST(ElementCutTest, EdgeCasesCutAsTheExpressionCuts) {
  // No row states an expected text: the answer of the expression cut is the expectation. In the
  // nested Linear row, for example, the cut runs from the outer start tag to the first end tag,
  // and the leftover b with its end tag opens nothing.
  const struct {
    const char* what;
    std::string document;
    // Reaches the expression unescaped. There the dot of A. stands for any character and A( is
    // invalid, so these two rows hold the linear cut to the expression's treatment of such names.
    const char* name;
  } cases[] = {
      {"prefix opens a match", "<Ad><AdSystem>s</AdSystem></Ad><Ad id='2'></Ad>", "Ad"},
      {"prefix alone runs to the next end tag", "<AdTitle>t</AdTitle><x/></Ad></Ad>", "Ad"},
      {"NonLinearAds opens a NonLinear match",
       "<NonLinearAds><NonLinear>a</NonLinear></NonLinearAds>", "NonLinear"},
      {"case of start and end tags", "<EXTENSIONS>\n <x/>\n</extensions><eXtEnSiOnS>y</ExTeNsIoNs>",
       "Extensions"},
      {"long s folds with s", "<Exten\xC5\xBFions>y</EXTENSION\xC5\xBF><Extensions/>",
       "Extensions"},
      {"dotless i does not fold with i", "<L\xC4\xB1near>y</Linear><Linear>z</Linear>", "Linear"},
      {"start tag ends at its first >", "<Ad id=\"a>b\">x</Ad>", "Ad"},
      {"start tag across lines", "<Ad\n  id='1'\n>\n x \n</Ad>", "Ad"},
      {"end tag must be exact", "<Ad>a</Ad ></Ad\n></Adx></Ad>", "Ad"},
      {"tags in comments and CDATA count", "<!-- <Ad> --></Ad><![CDATA[<Ad>]]></Ad>", "Ad"},
      {"no end tag", "<Ad><InLine></InLine>", "Ad"},
      {"no > after the name", "<Ad", "Ad"},
      {"a later start has no end either", "<Ad>x</Ad><Ad>y", "Ad"},
      {"nested elements of one name end at the first end tag",
       "<Linear><Linear>a</Linear>b</Linear>", "Linear"},
      {"self-closing start runs to the next end tag", "<Extensions/><Extensions>e</Extensions>",
       "Extensions"},
      {"empty document", "", "Ad"},
      {"multi-byte text inside", "<Ad>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</Ad>", "Ad"},
      {"not UTF-8", "<Ad>\xFF</Ad><Ad>b</Ad>", "Ad"},
      {"not UTF-8 in the start tag", "<Ad \xC3>a</Ad><Ad>b</Ad>", "Ad"},
      {"not UTF-8 outside every match", "\xFF<Ad>a</Ad>\xFE<x \xC3/><Ad>b</Ad>\xE2", "Ad"},
      {"an encoded surrogate inside a match", "<Ad>\xED\xA0\x80</Ad><Ad>b</Ad>", "Ad"},
      {"a prefixed name", "<vmap:VAST><Ad/></vmap:VAST><VMAP:vast/></vmap:vast>", "vmap:VAST"},
      {"a name that is not a valid expression", "<A(>x</A(>", "A("},
      {"a name that is an expression", "<Ax>x</Ax><A.>y</A.>", "A."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectSameCuts(c.document, c.name);
  }
}

TEST(ElementCutTest, SampleDocumentsAndFuzzSeedsCutAsTheExpressionCuts) {
  const auto files = sampleDocuments();
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    expectSameCutsAtEveryLevel(readFile(file));
  }
  QUORIN_REQUIRE_CORPUS();
}

// Documents strung together from the pieces that decide a cut, in every order a fixed
// sequence of draws gives.
TEST(ElementCutTest, GeneratedDocumentsCutAsTheExpressionCuts) {
  // Start tags come without their closing bracket, so attributes, text or another tag can land
  // inside them. The byte that is not UTF-8 must stay last, because most rounds leave out the last
  // piece.
  const std::string_view pieces[] = {"<Ad",
                                     "<AdSystem",
                                     ">",
                                     "</Ad>",
                                     "</AD>",
                                     "</ad >",
                                     "<Extensions",
                                     "</Extensions>",
                                     "<Exten\xC5\xBFions",
                                     "</EXTENSIONS>",
                                     "<Linear",
                                     "</Linear>",
                                     "<NonLinear",
                                     "</NonLinear>",
                                     "<NonLinearAds",
                                     "<CreativeExtensions",
                                     "</CreativeExtensions>",
                                     " id=\"x\"",
                                     "\n",
                                     " ",
                                     "text",
                                     "\xC3\xA9",
                                     "<",
                                     "/",
                                     "<!--",
                                     "-->",
                                     "<![CDATA[",
                                     "]]>",
                                     "/>",
                                     "\xFF"};
  // A constant seed gives the same documents on every run, so a failure can be repeated.
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  const auto draw = [&state](std::size_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The upper bits are used because the low bits of a generator that wraps at a power of two
    // repeat after short periods. The result lies in 0 to bound - 1, and bound must not be zero.
    return static_cast<std::size_t>((state >> 33) % bound);
  };
  constexpr std::size_t kPieces = std::size(pieces);
  // Rounds 0, 4, 8 and so on, 750 in all, draw from all 30 pieces; the other 2250 draw from the
  // first 29.
  for (int round = 0; round < 3000; ++round) {
    std::string document;
    // Most documents are UTF-8, so that the scan itself is compared; the last piece is not.
    const std::size_t alphabet = round % 4 == 0 ? kPieces : kPieces - 1;
    const std::size_t length = 1 + draw(40);
    for (std::size_t i = 0; i < length; ++i) document.append(pieces[draw(alphabet)]);
    SCOPED_TRACE(document);
    expectSameCutsAtEveryLevel(document);
    // The comparisons are non-fatal, so without this exit one defect could print the texts of a
    // great many documents.
    if (HasFailure()) return;
  }
}

// Inside a text known to be UTF-8, the cut without a check of its own gives exactly what the
// expression gives, at every level the reader cuts, on the samples that are UTF-8 and on
// names whose first letter also folds with a multi-byte character.
TEST(ElementCutTest, CutsOfUtf8TextNeedNoCheckOfTheirOwn) {
  std::vector<std::string> documents = {
      "<\xE2\x84\xAA"
      "ey>k</KEY><Key>\xC3\xA9</key>",
      "<\xC5\xBFpot>s</SPOT><Spot/></spot>",
      "<Ad><AdSystem>\xE2\x82\xAC</AdSystem></Ad><Ad><Linear>\xF0\x9F\x98\x80</Linear></Ad>",
  };
  for (const auto& file : sampleDocuments()) documents.push_back(readFile(file));
  std::size_t compared = 0;
  for (const auto& document : documents) {
    if (!platform::isValidUtf8(document)) continue;
    SCOPED_TRACE(document.substr(0, 200));
    const auto same = [](std::string_view text, std::string_view name) {
      EXPECT_EQ(asStrings(QUParsingUtils::elementCutsOfUtf8(text, name)),
                QUParsingUtils::matchesFromString(text, name))
          << name;
    };
    for (const char* name : {"Key", "Spot", "Ad"}) same(document, name);
    for (const auto ad : QUParsingUtils::elementCutsOfUtf8(document, "Ad")) {
      same(ad, "Extensions");
      for (const char* creative : {"Linear", "NonLinear"}) {
        same(ad, creative);
        for (const auto cut : QUParsingUtils::elementCutsOfUtf8(ad, creative))
          same(cut, "CreativeExtensions");
      }
    }
    ++compared;
  }
  QUORIN_REQUIRE_CORPUS();
  EXPECT_GT(compared, 3u);
}

// The reader's plan: each Ad, and within it what the advert keeps.
const QUElementCutScan::Plan& readerPlan() {
  static const QUElementCutScan::Plan kPlan{"Ad",
                                            {{"AdServingId", {}},
                                             {"UniversalAdId", {}},
                                             {"Extensions", {}},
                                             {"Linear", {{"CreativeExtensions", {}}}},
                                             {"NonLinear", {{"CreativeExtensions", {}}}}}};
  return kPlan;
}

// The reader's plan, then each name it cuts by alone, at the top of the document.
std::vector<QUElementCutScan::Plan> plans() {
  std::vector<QUElementCutScan::Plan> all = {readerPlan()};
  for (const char* name : kCutNames) all.push_back({name, {}});
  all.push_back({"AdServingId", {}});
  all.push_back({"Key", {}});
  return all;
}

// The cuts as one text: each cut's bytes, then its inner cuts by plan entry in braces.
std::string describe(const QUElementCutScan::Cuts& cuts) {
  std::string text;
  for (const auto& cut : cuts) {
    text.append("[").append(cut.text).append("]{");
    for (const auto& inner : cut.inner) text.append(describe(inner)).append(";");
    text.append("}");
  }
  return text;
}

// Feeds every tag event of one pass to a scan.
struct ScanFeeder : platform::XmlParserDelegate {
  explicit ScanFeeder(QUElementCutScan& scan) : scan(scan) {}
  void didStartElement(platform::XmlParser& parser, std::string_view name,
                       const platform::XmlAttributes&) override {
    scan.startTag(parser, name);
  }
  void didEndElement(platform::XmlParser& parser, std::string_view name) override {
    scan.endTag(parser, name);
  }
  QUElementCutScan& scan;
};

struct EventCuts {
  bool parsed = false;
  // Absent when the scan, the markup or the encoding leave the text to be cut instead.
  std::optional<QUElementCutScan::Cuts> cuts;
};

// The cuts of one pass as the reader takes them.
EventCuts eventCuts(std::string_view document, const QUElementCutScan::Plan& plan) {
  QUElementCutScan scan(plan);
  ScanFeeder feeder(scan);
  platform::XmlParser parser(
      document, feeder,
      platform::XmlParser::Options{.cdata = platform::XmlParser::Options::Cdata::Characters,
                                   .watchesMarkup = true});
  scan.begin(document);
  EventCuts result;
  result.parsed = parser.parse();
  result.cuts = scan.finish();
  // What expat read as UTF-8 is UTF-8, so that the reader need not check it again.
  if (parser.readAsUtf8()) {
    EXPECT_TRUE(platform::isValidUtf8(document));
  }
  if (!result.parsed || !parser.markupOnlyInTags() || !platform::isValidUtf8(document))
    result.cuts.reset();
  return result;
}

// Where the pass answers cuts, they are those of the text, for every plan; true when it
// answered for all of them.
bool expectEventCutsAreTextCuts(std::string_view document) {
  bool answered = true;
  for (const auto& plan : plans()) {
    SCOPED_TRACE(std::string(plan.name));
    const auto events = eventCuts(document, plan);
    EXPECT_TRUE(events.parsed);
    if (!events.cuts) {
      answered = false;
      continue;
    }
    const bool utf8 = platform::isValidUtf8(document);
    EXPECT_EQ(describe(*events.cuts), describe(QUElementCutScan::cutsOfText(document, plan, utf8)));
    std::vector<std::string> top;
    for (const auto& cut : *events.cuts) top.emplace_back(cut.text);
    EXPECT_EQ(top, QUParsingUtils::matchesFromString(document, plan.name));
  }
  return answered;
}

std::string utf16le(std::string_view ascii) {
  std::string wide;
  for (const char c : ascii) wide.append({c, '\0'});
  return wide;
}

TEST(ElementCutTest, EventCutsAreTheTextCutsOrNone) {
  const struct {
    const char* what;
    std::string document;
    bool answered;  // whether the pass stands for the text here
  } cases[] = {
      {"two adverts, the second an empty element",
       "<VAST><Ad id='1'><InLine><AdSystem>s</AdSystem><Extensions><Extension/></Extensions>"
       "</InLine></Ad><Ad id='2'/></VAST>",
       true},
      {"a name that begins with Ad opens a cut outside an Ad",
       "<VAST><AdSystem>x</AdSystem><Ad>y</Ad><Advertiser/></VAST>", true},
      {"names in other cases", "<VAST><AD>x</AD><ad>y</ad><aD/><Ad>z</Ad></VAST>", true},
      {"an end tag with white space closes nothing", "<VAST><Ad>x</Ad ><Ad>y</Ad></VAST>", true},
      {"white space and line breaks inside tags",
       "<VAST><Ad\n id='1'\n>\n<Creatives><Creative><Linear\t>x</Linear\n><Linear>"
       "<CreativeExtensions>c</CreativeExtensions></Linear></Creative></Creatives>\n</Ad></VAST>",
       true},
      {"> and escaped tags in attributes and text",
       "<VAST><Ad id='a>b' x=\"&lt;/Ad&gt;\">&lt;Ad&gt;t&lt;/Ad&gt;</Ad><Ad>&#60;/Ad></Ad></VAST>",
       true},
      {"an Ad inside a Wrapper inside an Ad",
       "<VAST><Ad id='o'><Wrapper><Ad id='i'><Extensions>e</Extensions></Ad></Wrapper>"
       "<Extensions>f</Extensions></Ad></VAST>",
       true},
      {"nested elements of one name, and NonLinearAds",
       "<VAST><Ad><Linear><Linear>a</Linear>b</Linear><NonLinearAds><NonLinear>"
       "<CreativeExtensions>a</CreativeExtensions><CreativeExtensions/></NonLinear>"
       "<NonLinear/></NonLinearAds></Ad></VAST>",
       true},
      {"a cut without an end inside the Ad",
       "<VAST><Ad><ExtensionsX/><Linear><CreativeExtensions/></Linear></Ad>"
       "<Ad><Extensions>e</Extensions></Ad></VAST>",
       true},
      // U+017F, which folds with "s", is no name character of XML 1.0; U+212A, which folds with
      // "k", is.
      {"the Kelvin sign folds with k",
       "<VAST><\xE2\x84\xAA"
       "ey>a</\xE2\x84\xAA"
       "ey><KEY>b</KEY><key/></VAST>",
       true},
      {"multi-byte text and prefixed names",
       "<vmap:VAST xmlns:vmap='u'><Ad>\xC3\xA9\xE2\x82\xAC<vmap:Ad/></Ad></vmap:VAST>", true},
      {"a declaration, comments and CDATA without <",
       "<?xml version='1.0' encoding='UTF-8'?><!-- before --><VAST><Ad><![CDATA[a > b]]>"
       "<!-- in > --></Ad></VAST><!-- after -->",
       true},
      {"a Latin-1 document of ASCII",
       "<?xml version='1.0' encoding='ISO-8859-1'?><VAST><Ad>x</Ad></VAST>", true},
      {"a byte order mark", "\xEF\xBB\xBF<VAST><Ad>x</Ad></VAST>", true},
      {"no Ad at all", "<VAST/>", true},
      // Where a "<" stands outside the tags the text is cut instead.
      {"a comment holding an Ad", "<VAST><!-- <Ad> --><Ad>x</Ad></VAST>", false},
      {"CDATA holding an end tag",
       "<VAST><Ad><Extensions><![CDATA[</Ad></Extensions>]]></Extensions></Ad></VAST>", false},
      {"a processing instruction holding an Ad", "<VAST><?pi <Ad>?><Ad>x</Ad></VAST>", false},
      {"an entity that writes an Ad",
       "<!DOCTYPE VAST [<!ENTITY ad '<Ad>e</Ad>'>]><VAST>&ad;<Ad>x</Ad></VAST>", false},
      // Tags that do not stand in the text as reported.
      {"UTF-16 without a byte order mark", utf16le("<VAST><Ad>x</Ad></VAST>"), false},
      // Read as bytes, the text U+413C U+3E64 U+2F3C U+6461 ">" is "<Ad></ad>\0"; no tag
      // name begins as a cut's does, so only the check of the root's tag tells.
      {"UTF-16 whose text spells an Ad in bytes",
       utf16le("<r>") + std::string("\x3C\x41\x64\x3E\x3C\x2F\x61\x64\x3E\x00", 10) +
           utf16le("</r>"),
       false},
      {"a Latin-1 name",
       "<?xml version='1.0' encoding='ISO-8859-1'?><VAST><Ad><Lin\xE9"
       "ar/></Ad></VAST>",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(expectEventCutsAreTextCuts(c.document), c.answered);
  }
}

// A scan that meets a tag that does not stand in the text as reported answers nothing, even
// where the rest of the document would let it.
TEST(ElementCutTest, AScanAnswersNothingWhenATagIsNotWhereItWasReported) {
  const std::string document =
      "<?xml version='1.0' encoding='ISO-8859-1'?><VAST><Ad><Lin\xE9"
      "ar/></Ad></VAST>";
  QUElementCutScan scan(readerPlan());
  ScanFeeder feeder(scan);
  platform::XmlParser parser(document, feeder, platform::XmlParser::Options{.watchesMarkup = true});
  scan.begin(document);
  ASSERT_TRUE(parser.parse());
  EXPECT_TRUE(parser.markupOnlyInTags());
  EXPECT_FALSE(scan.finish().has_value());
  // Begun again on a document whose tags stand as reported, it answers.
  const std::string plain = "<VAST><Ad><Linear/></Ad></VAST>";
  platform::XmlParser again(plain, feeder, platform::XmlParser::Options{.watchesMarkup = true});
  scan.begin(plain);
  ASSERT_TRUE(again.parse());
  const auto cuts = scan.finish();
  ASSERT_TRUE(cuts.has_value());
  EXPECT_EQ(describe(*cuts), describe(QUElementCutScan::cutsOfText(plain, readerPlan(), true)));
}

TEST(ElementCutTest, EventCutsOfSampleDocumentsAreTheirTextCuts) {
  std::size_t answered = 0;
  for (const auto& file : sampleDocuments()) {
    const std::string document = readFile(file);
    SCOPED_TRACE(file.string());
    // Only what parses has tag events.
    struct Nothing : platform::XmlParserDelegate {
    } nothing;
    if (!platform::XmlParser(document, nothing).parse()) continue;
    answered += expectEventCutsAreTextCuts(document);
  }
  QUORIN_REQUIRE_CORPUS();
  EXPECT_GT(answered, 3u);
}

// Well-formed documents built from the names and the markup that decide a cut, by a fixed
// sequence of draws: the pass answers for most of them, always the cuts of the text.
TEST(ElementCutTest, EventCutsOfGeneratedDocumentsAreTheirTextCuts) {
  const std::string_view names[] = {"Ad",
                                    "AD",
                                    "ad",
                                    "AdSystem",
                                    "Advertiser",
                                    "AdServingId",
                                    "Extensions",
                                    "EXTENSIONS",
                                    "Extension",
                                    "\xE2\x84\xAA"
                                    "ey",
                                    "KEY",
                                    "Linear",
                                    "LINEAR",
                                    "LinearX",
                                    "NonLinear",
                                    "NonLinearAds",
                                    "CreativeExtensions",
                                    "creativeextensions",
                                    "Wrapper",
                                    "x"};
  const std::string_view texts[] = {"t",       "&lt;Ad&gt;", "&lt;/Ad>",     " ",
                                    "\n",      "\xC3\xA9",   "<!-- c > -->", "<![CDATA[ d > ]]>",
                                    "<?pi p?>"};
  // Each makes "<" stand outside the tags.
  const std::string_view stray[] = {"<!-- <Ad> -->", "<![CDATA[</Ad>]]>", "<?pi <Linear>?>"};
  std::uint64_t state = 0x2545f4914f6cdd1dull;
  const auto draw = [&state](std::size_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::size_t>((state >> 33) % bound);
  };
  std::function<void(std::string&, int)> element = [&](std::string& out, int depth) {
    const std::string_view name = names[draw(std::size(names))];
    out.append("<").append(name);
    if (draw(3) == 0) out.append(draw(2) ? " id='a>b'" : "\n  x=\"1\"\t");
    if (depth > 4 || draw(5) == 0) {
      out.append(draw(2) ? "/>" : " />");
      return;
    }
    out.append(">");
    for (std::size_t i = 0, n = draw(4); i < n; ++i) {
      if (draw(3) == 0) {
        out.append(texts[draw(std::size(texts))]);
      } else {
        element(out, depth + 1);
      }
    }
    if (draw(60) == 0) out.append(stray[draw(std::size(stray))]);
    out.append("</").append(name).append(draw(6) == 0 ? " >" : ">");
  };
  std::size_t answered = 0;
  constexpr int kRounds = 1500;
  for (int round = 0; round < kRounds; ++round) {
    std::string document = "<VAST>";
    for (std::size_t i = 0, n = 1 + draw(4); i < n; ++i) element(document, 0);
    document.append("</VAST>");
    SCOPED_TRACE(document);
    answered += expectEventCutsAreTextCuts(document);
    if (HasFailure()) return;
  }
  EXPECT_GT(answered, kRounds / 2);
  EXPECT_LT(answered, static_cast<std::size_t>(kRounds));
}

// The extension texts as the reader attached them before, by the expression cut.
struct ExpectedExtensions {
  bool cutsMatch = false;
  std::vector<std::optional<std::string>> extensionData;
  std::vector<std::optional<std::string>> linearExtensions;
  std::vector<std::vector<std::optional<std::string>>> nonLinearExtensions;
};

TEST(ElementCutTest, TheReaderAttachesTheExtensionsTheExpressionCutGives) {
  // Hand-made pods whose cuts the tag events give, and pods whose markup makes the reader cut
  // the text, then the samples.
  const std::string linear =
      "<InLine><Extensions><Extension>e</Extension></Extensions><Creatives><Creative><Linear>"
      "<Duration>00:00:10</Duration><CreativeExtensions>c</CreativeExtensions></Linear>"
      "</Creative><Creative><NonLinearAds><NonLinear><StaticResource><![CDATA[http://a/b.png]]>"
      "</StaticResource><CreativeExtensions>n</CreativeExtensions></NonLinear></NonLinearAds>"
      "</Creative></Creatives></InLine>";
  std::vector<std::pair<std::string, std::string>> documents = {
      {"two adverts", "<VAST><Ad id='1'>" + linear + "</Ad><Ad id='2'>" + linear + "</Ad></VAST>"},
      {"an Ad inside a Wrapper",
       "<VAST><Ad id='1'><Wrapper><Ad id='w'><Extensions>w</Extensions></Ad></Wrapper>" + linear +
           "</Ad><Ad id='2'>" + linear + "</Ad></VAST>"},
      {"a comment holding an Ad",
       "<VAST><!-- <Ad> --><Ad id='1'>" + linear + "</Ad><Ad id='2'>" + linear + "</Ad></VAST>"},
      {"CDATA holding an end tag",
       "<VAST><Ad id='1'><Extensions><Extension><![CDATA[</Extensions>]]></Extension></Extensions>" +
           linear + "</Ad></VAST>"},
      {"AdSystem before the Ad", "<VAST><AdSystem/><Ad id='1'>" + linear + "</Ad></VAST>"},
  };
  for (const auto& file : sampleDocuments()) documents.emplace_back(file.string(), readFile(file));
  std::size_t attached = 0;
  for (const auto& [what, document] : documents) {
    SCOPED_TRACE(what);
    QUAdBreak adBreak;
    adBreak.setRawVAST(document);
    QUVASTParser parser(std::make_shared<QUNonLinearSession>());
    parser.setErrorBeaconSender([](const std::shared_ptr<QUReport>&, const QUBeaconContext&) {});
    if (!parser.parseDataInBreak(adBreak)) continue;
    const auto& adverts = adBreak.advertArray();
    const auto ads = QUParsingUtils::matchesFromString(document, "Ad");
    for (std::size_t i = 0; i < adverts.size(); ++i) {
      SCOPED_TRACE(i);
      const QUAdvert& advert = *adverts[i];
      std::optional<std::string> extensionData, linearExtensions;
      std::vector<std::optional<std::string>> nonLinearExtensions(
          advert.nonlinearCreatives().size());
      if (ads.size() == adverts.size()) {
        if (const auto cut = QUParsingUtils::matchesFromString(ads[i], "Extensions");
            cut.size() == 1) {
          extensionData = cut[0];
        }
        if (const auto linear = QUParsingUtils::matchesFromString(ads[i], "Linear");
            linear.size() == 1) {
          const auto cut = QUParsingUtils::matchesFromString(linear[0], "CreativeExtensions");
          if (cut.size() == 1 && advert.linearCreative()) linearExtensions = cut[0];
        }
        const auto nonLinear = QUParsingUtils::matchesFromString(ads[i], "NonLinear");
        if (!nonLinear.empty() && nonLinear.size() == nonLinearExtensions.size()) {
          for (std::size_t j = 0; j < nonLinear.size(); ++j) {
            const auto cut = QUParsingUtils::matchesFromString(nonLinear[j], "CreativeExtensions");
            if (cut.size() == 1) nonLinearExtensions[j] = cut[0];
          }
        }
      }
      EXPECT_EQ(advert.extensionData(), extensionData);
      if (advert.linearCreative()) {
        EXPECT_EQ(advert.linearCreative()->extensions(), linearExtensions);
      } else {
        EXPECT_FALSE(linearExtensions);
      }
      for (std::size_t j = 0; j < nonLinearExtensions.size(); ++j) {
        EXPECT_EQ(advert.nonlinearCreatives()[j]->extensions(), nonLinearExtensions[j]) << j;
      }
      attached += extensionData.has_value() + linearExtensions.has_value();
    }
  }
  // The samples hold extensions of both kinds, so the comparison is not over empty texts only.
  QUORIN_REQUIRE_CORPUS();
  EXPECT_GT(attached, 0u);
}

}  // namespace
}  // namespace quorin
