// The shipped scenarios' documents must read in the SDK exactly as intended: only elements
// that its VAST and VMAP readers know, clock texts, break durations that match their
// adverts, and every URL pointing back at the service, written plain or in CDATA (the VAST
// reader takes a CDATA section as text of its element; the documents use both forms).
#include <expat.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tools/service/Scenario.h"

namespace quorin::service {
namespace {

// A parsed element. children owns the subtree, while parent and the pointers handed out by all()
// are plain addresses that stay valid as long as the owning Parse lives. Text is kept in two
// strings so that the checks can tell which of the two written forms a document used.
struct Node {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<std::unique_ptr<Node>> children;
  std::string text;   // character data outside CDATA sections
  std::string cdata;  // character data inside them
  const Node* parent = nullptr;

  // An absent attribute and an empty one both answer an empty string; hasAttribute() tells them
  // apart.
  std::string attribute(const std::string& key) const {
    for (const auto& [k, v] : attributes) {
      if (k == key) return v;
    }
    return {};
  }
  bool hasAttribute(const std::string& key) const {
    for (const auto& [k, v] : attributes) {
      if (k == key) return true;
    }
    return false;
  }
  // Visits this node first and then its children in turn, so the order is document order. all()
  // relies on that to answer adverts and breaks in the order they are written.
  void each(const std::function<void(const Node&)>& f) const {
    f(*this);
    for (const auto& c : children) c->each(f);
  }
  // The search includes the node itself, not just its descendants.
  std::vector<const Node*> all(const std::string& element) const {
    std::vector<const Node*> out;
    each([&](const Node& n) {
      if (n.name == element) out.push_back(&n);
    });
    return out;
  }
  // Looks at ancestors and not at the node itself. A Wrapper element is therefore still checked by
  // name while everything below it can be skipped.
  bool within(const std::set<std::string>& names) const {
    for (const Node* p = parent; p; p = p->parent) {
      if (names.count(p->name)) return true;
    }
    return false;
  }
};

// State shared by the expat handlers. The bottom of stack and the parent of the outermost element
// are the address of root, so a Parse must not be moved or copied once parsing has begun; that is
// why it lives behind a unique_ptr.
struct Parse {
  Node root;
  std::vector<Node*> stack;
  bool inCdata = false;
  std::string error;
};

// Parses the way the SDK does: no namespace processing, names as written.
std::unique_ptr<Parse> parseXml(const std::string& text) {
  auto p = std::make_unique<Parse>();
  // The root is a nameless node above the document's outermost element. It gives the first start
  // tag a parent, and the element checks skip it by its empty name.
  p->stack.push_back(&p->root);
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, p.get());
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char** attrs) {
        auto* p = static_cast<Parse*>(data);
        auto node = std::make_unique<Node>();
        node->name = name;
        node->parent = p->stack.back();
        // expat passes names and values alternately and ends the array with a null pointer, hence
        // the step of 2.
        for (int i = 0; attrs[i]; i += 2) node->attributes.emplace_back(attrs[i], attrs[i + 1]);
        // Taken before the move below empties node. The element itself stays where it is on the
        // heap, so the address remains good for the stack.
        Node* raw = node.get();
        p->stack.back()->children.push_back(std::move(node));
        p->stack.push_back(raw);
      },
      [](void* data, const XML_Char*) { static_cast<Parse*>(data)->stack.pop_back(); });
  // expat may deliver one run of text in several calls, for example at line ends or entities, so
  // the pieces are appended and not assigned.
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* s, int length) {
    auto* p = static_cast<Parse*>(data);
    (p->inCdata ? p->stack.back()->cdata : p->stack.back()->text).append(s, std::size_t(length));
  });
  XML_SetCdataSectionHandler(
      parser, [](void* data) { static_cast<Parse*>(data)->inCdata = true; },
      [](void* data) { static_cast<Parse*>(data)->inCdata = false; });
  // The final 1 marks the text as the whole document, so one that breaks off with open elements is
  // an error too.
  if (XML_Parse(parser, text.data(), int(text.size()), 1) == XML_STATUS_ERROR) {
    // The message and line must be read before the parser is freed. The tree built up to the error
    // is kept, and callers get it together with the error text.
    p->error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
               std::to_string(XML_GetCurrentLineNumber(parser));
  }
  XML_ParserFree(parser);
  return p;
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// HH:MM:SS.mmm only: the form whose reading by the SDK holds no surprise.
std::optional<double> clockSeconds(const std::string& text) {
  int h, m, s, ms;
  char tail;
  // The length fixes the digits that the scan alone would leave open: "0:0:5.0" also has four
  // numbers but is not 12 characters long. The %c catches a leftover character, which would make
  // the result 5 instead of 4.
  if (text.size() != 12 ||
      std::sscanf(text.c_str(), "%2d:%2d:%2d.%3d%c", &h, &m, &s, &ms, &tail) != 4) {
    return std::nullopt;
  }
  // "00:01:02.500" gives 0 + 60 + 2 + 0.5 = 62.5.
  return h * 3600.0 + m * 60.0 + s + ms / 1000.0;
}

// Names carry their prefix because the parser does no namespace processing. The two VAST names
// belong here since vmap() skips what lies inside such an element, but not the element itself.
const std::set<std::string> kVmapElements = {"vmap:VMAP",
                                             "vmap:AdSource",
                                             "vmap:VASTAdData",
                                             "vmap:CustomAdData",
                                             "vmap:AdTagURI",
                                             "vmap:TrackingEvents",
                                             "vmap:Tracking",
                                             "vmap:Extensions",
                                             "vmap:Extension",
                                             "quorin:Stream",
                                             "vmap:AdBreak",
                                             "quorin:AdBreak",
                                             "VAST",
                                             "vmap:VAST"};
const std::set<std::string> kVastElements = {"VAST",
                                             "vmap:VAST",
                                             "InLine",
                                             "Creatives",
                                             "NonLinearAds",
                                             "TrackingEvents",
                                             "MediaFiles",
                                             "VideoClicks",
                                             "Icons",
                                             "IconClicks",
                                             "Wrapper",
                                             "Extensions",
                                             "CompanionAds",
                                             "CreativeExtensions",
                                             "Ad",
                                             "Description",
                                             "Error",
                                             "AdSystem",
                                             "AdTitle",
                                             "Survey",
                                             "Advertiser",
                                             "Duration",
                                             "ClickThrough",
                                             "ClickTracking",
                                             "AdParameters",
                                             "NonLinearClickThrough",
                                             "NonLinearClickTracking",
                                             "IconClickThrough",
                                             "IconViewTracking",
                                             "IconClickTracking",
                                             "Pricing",
                                             "CustomClick",
                                             "Impression",
                                             "Creative",
                                             "Linear",
                                             "Icon",
                                             "MediaFile",
                                             "Tracking",
                                             "NonLinear",
                                             "StaticResource",
                                             "HTMLResource",
                                             "IFrameResource"};
// Names below these elements are not compared with kVastElements. The four elements themselves
// are, and so are listed there as well.
const std::set<std::string> kSkippedSubtrees = {"Wrapper", "Extensions", "CompanionAds",
                                                "CreativeExtensions"};
// CompanionClickThrough is missing from kVastElements on purpose of the rules above: it sits below
// CompanionAds, where names are skipped but URLs are still checked.
const std::set<std::string> kUrlElements = {"Impression",        "Error",
                                            "Tracking",          "ClickThrough",
                                            "ClickTracking",     "IconClickThrough",
                                            "IconClickTracking", "IconViewTracking",
                                            "StaticResource",    "MediaFile",
                                            "vmap:Tracking",     "CompanionClickThrough"};

// Used twice: to render the documents, and then as the values that the rendered URLs and stream
// attributes must show. The host and port must agree with those in the base URL.
const Scenario::Placeholders kValues{"http://127.0.0.1:40404", "127.0.0.1:40404",
                                     "/x/y/master.m3u8", "SESSION"};

// Checks the documents of one scenario. The checks use EXPECT and not ASSERT, so one run reports
// every mismatch found, each labelled with the name. The URL counts add up over all documents
// given to the same object.
class DocumentCheck {
 public:
  explicit DocumentCheck(std::string name) : name_(std::move(name)) {}

  // Placeholders are filled in before parsing, so the checks see a document with real values.
  // After a parse error the partial tree is still answered.
  std::unique_ptr<Parse> parse(const std::string& document) {
    auto p = parseXml(Scenario::render(document, kValues));
    EXPECT_EQ(p->error, "") << name_;
    return p;
  }

  // Elements, URLs and CDATA of a VAST tree; answers the linear durations of its adverts
  // by Ad id, in order.
  std::vector<std::pair<std::string, double>> vast(const Node& root) {
    std::vector<std::pair<std::string, double>> adverts;
    root.each([&](const Node& n) {
      // The nameless node turns up when a caller passes the root of a Parse, as the live test
      // does; vmap() passes the VAST element itself.
      if (n.name.empty() || n.within(kSkippedSubtrees)) return;
      EXPECT_TRUE(kVastElements.count(n.name))
          << name_ << ": element " << n.name << " stops the SDK's VAST reader";
    });
    // A second walk without the skipped subtrees, so URLs inside companions, wrappers and
    // extensions must point at the service too.
    root.each([&](const Node& n) {
      if (!kUrlElements.count(n.name)) return;
      // A URL stands in one of the two strings. The line breaks and indentation around a CDATA
      // section land in text, and so end up in front of the URL, where trim() removes them.
      const std::string url = trim(n.text + n.cdata);
      // rfind with position 0 can match at the start alone, which makes this a test for the
      // prefix.
      EXPECT_EQ(url.rfind(kValues.baseUrl + "/beacon/", 0), 0u)
          << name_ << ": " << n.name << " " << url;
      ++(n.cdata.empty() ? plainUrls_ : cdataUrls_);
    });
    for (const Node* ad : root.all("Ad")) {
      const std::string id = ad->attribute("id");
      EXPECT_NE(id.find("_QU_"), std::string::npos) << name_ << ": Ad " << id;
      const auto durations = ad->all("Duration");
      EXPECT_EQ(durations.size(), 1u) << name_ << ": Ad " << id;
      if (durations.empty()) continue;
      // Reads the text outside CDATA, so a Duration written in a CDATA section fails here.
      const auto seconds = clockSeconds(trim(durations[0]->text));
      EXPECT_TRUE(seconds && *seconds > 0)
          << name_ << ": Ad " << id << " Duration " << durations[0]->text;
      EXPECT_FALSE(ad->all("Impression").empty()) << name_ << ": Ad " << id;
      // The advert's key is what follows the four characters of the marker: "a_QU_A1" gives "A1".
      // A Duration that cannot be read counts as 0.
      adverts.emplace_back(id.substr(id.find("_QU_") + 4), seconds.value_or(0));
    }
    return adverts;
  }

  // Seconds of stream time; end is start plus the length stated in the break's extension.
  struct Break {
    double start, end;
  };

  // A VMAP document: its elements, its breaks (each checked against its adverts) and its
  // stream element, which is the kind of document it is.
  std::vector<Break> vmap(const std::string& document, bool update,
                          std::optional<double> duration) {
    auto p = parse(document);
    p->root.each([&](const Node& n) {
      // What lies inside a VAST is left to vast(), which has its own list of names.
      if (n.name.empty() || n.within({"VAST", "vmap:VAST"})) return;
      EXPECT_TRUE(kVmapElements.count(n.name))
          << name_ << ": element " << n.name << " stops the SDK's VMAP reader";
    });
    const auto streams = p->root.all("quorin:Stream");
    EXPECT_EQ(streams.size(), 1u) << name_;
    if (!streams.empty()) {
      const Node& s = *streams[0];
      // An update must not repeat where the stream is; the first document has to say it.
      if (update) {
        EXPECT_FALSE(s.hasAttribute("urlDomain") || s.hasAttribute("urlSuffix")) << name_;
      } else {
        EXPECT_EQ(s.attribute("urlDomain"), kValues.hostPort) << name_;
        // A prefix test: the suffix may go on after the stream path, for example with a query.
        EXPECT_EQ(s.attribute("urlSuffix").rfind(kValues.streamPath, 0), 0u) << name_;
      }
      if (duration) {
        // An unreadable duration is an empty optional, which equals no number, so it fails here as
        // well.
        EXPECT_EQ(clockSeconds(s.attribute("duration")), *duration) << name_;
      }
    }
    std::vector<Break> breaks;
    for (const Node* b : p->root.all("vmap:AdBreak")) {
      const auto start = clockSeconds(b->attribute("timeOffset"));
      const auto extension = b->all("quorin:AdBreak");
      EXPECT_TRUE(start) << name_ << ": timeOffset " << b->attribute("timeOffset");
      EXPECT_EQ(extension.size(), 1u) << name_;
      if (extension.empty()) continue;
      const auto length = clockSeconds(extension[0]->attribute("duration"));
      EXPECT_TRUE(length && *length > 0) << name_;
      const auto vastData = b->all("vmap:VASTAdData");
      EXPECT_EQ(vastData.size(), 1u) << name_;
      // The adverts must fill the break exactly: two of 10 and 15 seconds need a break duration of
      // 25.
      double sum = 0;
      for (const Node* v : vastData) {
        EXPECT_TRUE(v->attributes.empty())
            << name_ << ": the SDK finds the VAST by the bare start tag";
        for (const auto& child : v->children) {
          for (const auto& [id, seconds] : vast(*child)) sum += seconds;
        }
      }
      // An unreadable length becomes -1, so that it cannot match the sum of 0 that a break without
      // adverts has.
      EXPECT_DOUBLE_EQ(sum, length.value_or(-1))
          << name_ << ": break at " << b->attribute("timeOffset");
      breaks.push_back({start.value_or(0), start.value_or(0) + length.value_or(0)});
    }
    // Each break was found to hold one VASTAdData, so a differing total means that one stands
    // outside the breaks or that a break was dropped above for want of its extension.
    EXPECT_EQ(p->root.all("vmap:VASTAdData").size(), breaks.size()) << name_;
    return breaks;
  }

  int cdataUrls() const { return cdataUrls_; }
  int plainUrls() const { return plainUrls_; }

 private:
  std::string name_;
  int cdataUrls_ = 0;
  int plainUrls_ = 0;
};

// A scenario that fails to load marks the test as failed and answers an empty one, so the callers
// have an object to work on; their own ASSERT lines then end the test.
Scenario shipped(const std::string& name) {
  std::string error;
  auto s = Scenario::load(std::string(QUORIN_SERVICE_SCENARIOS_DIR) + "/" + name, error);
  EXPECT_TRUE(s) << name << ": " << error;
  return s.value_or(Scenario{});
}

TEST(ScenarioDocumentsTest, OnDemandTimelineHasPreMidAndPostRoll) {
  const Scenario s = shipped("vod-pre-mid-post");
  DocumentCheck check("vod-pre-mid-post/vmap.xml");
  const auto breaks = check.vmap(s.vmap, false, s.duration);
  ASSERT_EQ(breaks.size(), 3u);
  EXPECT_EQ(breaks[0].start, 0.0);  // a pre-roll for the SDK
  // Strictly greater, so some content must play between two breaks.
  EXPECT_GT(breaks[1].start, breaks[0].end);
  EXPECT_GT(breaks[2].start, breaks[1].end);
  EXPECT_EQ(breaks[2].end, s.duration);  // a post-roll for the SDK: it ends the stream
  EXPECT_GT(check.cdataUrls(), 0);
  EXPECT_GT(check.plainUrls(), 0);
}

// The first document and the updates share one list of breaks. Each update must bring exactly one,
// starting after the end of the last known break, and is then appended so that the next update is
// measured against it.
TEST(ScenarioDocumentsTest, StartOverUpdatesAddOneBreakEach) {
  const Scenario s = shipped("startover-growing");
  DocumentCheck check("startover-growing");
  auto breaks = check.vmap(s.vmap, false, s.duration);
  ASSERT_FALSE(breaks.empty());
  ASSERT_FALSE(s.updates.empty());
  for (const auto& update : s.updates) {
    const auto added = check.vmap(update, true, std::nullopt);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_GT(added[0].start, breaks.back().end);
    breaks.push_back(added[0]);
  }
  EXPECT_GT(check.cdataUrls(), 0);
}

// The scenario states each advert twice, as a Duration in the VAST and as a number of segments in
// the schedule. Both must agree in order, key and length: 5 segments of 2 seconds need a Duration
// of 10 seconds.
TEST(ScenarioDocumentsTest, LiveBreaksMatchTheirSegmentSchedule) {
  const Scenario s = shipped("live-two-breaks");
  ASSERT_EQ(s.breaks.size(), 2u);
  DocumentCheck check("live-two-breaks");
  for (const auto& b : s.breaks) {
    auto p = check.parse(b.vast);
    const auto adverts = check.vast(p->root);
    // Must be an ASSERT, because the loop below indexes both lists with the same i.
    ASSERT_EQ(adverts.size(), b.adverts.size());
    for (std::size_t i = 0; i < adverts.size(); ++i) {
      EXPECT_EQ(adverts[i].first, b.adverts[i].id);
      EXPECT_DOUBLE_EQ(adverts[i].second, double(b.adverts[i].segments) * s.segmentDuration)
          << b.adverts[i].id;
    }
  }
  EXPECT_GT(check.cdataUrls(), 0);
  EXPECT_GT(check.plainUrls(), 0);
}

}  // namespace
}  // namespace quorin::service
