#include "sdk/parsing/QUVASTParser.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <utility>

#include "platform/LineLog.h"
#include "platform/NoDestructor.h"
#include "platform/Random.h"
#include "platform/TextUtils.h"
#include "platform/Url.h"
#include "sdk/model/QUTimelineMarker.h"
#include "sdk/model/QUUIProperties.h"
#include "sdk/parsing/QUParsingUtils.h"
#include "sdk/parsing/QUVASTTrackingSetup.h"
#include "sdk/tracking/QUNonLinearSession.h"
#include "sdk/tracking/QUSession.h"

namespace quorin {
namespace {

using platform::XmlAttributes;
using platform::XmlParser;

// VAST error codes the reader sets on an advert.
constexpr std::int32_t kXmlParsingError = 100;
constexpr std::int32_t kGeneralLinearError = 400;
constexpr std::int32_t kGeneralNonLinearError = 500;

// Generated creative and icon identifiers are drawn from this range.
constexpr std::int64_t kGeneratedIdLow = 1001;
constexpr std::int64_t kGeneratedIdHigh = 9998;

constexpr std::string_view kServiceIdSeparator = "_QU_";

// Elements passed over while their content is read.
constexpr std::string_view kIgnoredTags[] = {
    "VAST",           "vmap:VAST",  "InLine",      "Creatives", "NonLinearAds",
    "TrackingEvents", "MediaFiles", "VideoClicks", "Icons",     "IconClicks"};
// Elements whose whole subtree is skipped.
constexpr std::string_view kIgnoreBlockTags[] = {
    "Wrapper", "Extensions", "CompanionAds", "CreativeExtensions",
    // VAST 4 elements the model does not read, skipped with their content.
    "AdServingId", "Category", "Expires", "ViewableImpression", "AdVerifications",
    "BlockedAdCategories", "UniversalAdId", "Mezzanine", "InteractiveCreativeFile",
    "ClosedCaptionFiles", "IconClickFallbackImages"};

// What the reader cuts out of the document: each Ad element, and within it the elements whose
// raw text the advert keeps or whose content the XML pass skips.
enum AdCut : std::size_t { kAdServingId, kUniversalAdId, kExtensions, kLinear, kNonLinear };
const QUElementCutScan::Plan& adCutPlan() {
  // Read by parses on delivery threads, which may still run while the process exits.
  static const platform::NoDestructor<QUElementCutScan::Plan> kPlan(
      QUElementCutScan::Plan{"Ad",
                             {{"AdServingId", {}},
                              {"UniversalAdId", {}},
                              {"Extensions", {}},
                              {"Linear", {{"CreativeExtensions", {}}}},
                              {"NonLinear", {{"CreativeExtensions", {}}}}}});
  return *kPlan;
}

// A table from element name to value, filled once: open addressing over a power of two of
// slots, of which its user takes at most half. The names of the role table differ in length, first,
// middle or last letter often enough that these few bytes, mixed, spread them; a look-up then
// compares about one name whole.
template <typename Value, std::size_t kSlots>
class NameTable {
 public:
  // The first value given for a name is the one kept.
  void add(std::string_view name, Value value) {
    for (std::size_t at = slotOf(name);; at = (at + 1) % kSlots) {
      if (slots_[at].value && slots_[at].name == name) return;
      if (slots_[at].value) continue;
      slots_[at] = Slot{name, std::move(value)};
      return;
    }
  }
  const Value* find(std::string_view name) const {
    for (std::size_t at = slotOf(name); slots_[at].value; at = (at + 1) % kSlots) {
      if (slots_[at].name == name) return &*slots_[at].value;
    }
    return nullptr;
  }

 private:
  static_assert((kSlots & (kSlots - 1)) == 0, "a power of two of slots");
  struct Slot {
    std::string_view name;
    std::optional<Value> value;
  };
  static std::size_t slotOf(std::string_view name) {
    if (name.empty()) return 0;
    const auto byte = [&](std::size_t at) {
      return static_cast<std::uint64_t>(static_cast<unsigned char>(name[at]));
    };
    const std::uint64_t key =
        name.size() ^ byte(0) << 8 ^ byte(name.size() / 2) << 16 ^ byte(name.size() - 1) << 24;
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 40) % kSlots;
  }
  std::array<Slot, kSlots> slots_{};
};

std::optional<std::string> attribute(const XmlAttributes& attributes, std::string_view name) {
  const auto value = attributes.find(name);
  if (!value) return std::nullopt;
  return std::string(*value);
}

// Absent counts as empty wherever a length is tested.
bool isEmpty(const std::optional<std::string>& text) { return !text || text->empty(); }

std::optional<std::string> urlOf(std::string&& text) {
  return QUParsingUtils::urlOfText(std::move(text));
}

std::string lowercased(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// An attribute that is empty, missing or one of the usual spellings of "true".
bool isTrueOrUnset(const std::optional<std::string>& text) {
  if (isEmpty(text)) return true;
  const std::string lower = lowercased(*text);
  return lower == "yes" || lower == "true" || lower == "y" || lower == "t" || lower == "1";
}

void removeLast(std::vector<std::string>& list) {
  if (!list.empty()) list.pop_back();
}

}  // namespace

QUVASTParser::QUVASTParser(std::shared_ptr<QUSession> session)
    : session_(std::move(session)), adCuts_(adCutPlan()) {}

// The same for every reader, and never changed: one list for all of them.
const std::vector<std::string>& QUVASTParser::ignoredTags() const {
  static const platform::NoDestructor<std::vector<std::string>> kList(std::begin(kIgnoredTags),
                                                                      std::end(kIgnoredTags));
  return *kList;
}

const std::vector<std::string>& QUVASTParser::ignoreBlockTags() const {
  static const platform::NoDestructor<std::vector<std::string>> kList(std::begin(kIgnoreBlockTags),
                                                                      std::end(kIgnoreBlockTags));
  return *kList;
}

QUVASTParser::~QUVASTParser() = default;

void QUVASTParser::setIgnoreList(std::optional<std::vector<std::string>> patterns) {
  ignoreList_ = std::move(patterns);
  ignoreExpressions_.clear();
  if (!ignoreList_) return;
  for (const auto& pattern : *ignoreList_) ignoreExpressions_.emplace_back(pattern);
}

template <typename T>
T* QUVASTParser::topAs() const {
  if (stack_.empty()) return nullptr;
  if (const auto* entry = std::get_if<std::shared_ptr<T>>(&stack_.back())) return entry->get();
  return nullptr;
}

template <typename T>
std::shared_ptr<T> QUVASTParser::takeTop() {
  if (stack_.empty()) return nullptr;
  auto* entry = std::get_if<std::shared_ptr<T>>(&stack_.back());
  if (!entry) return nullptr;
  std::shared_ptr<T> top = std::move(*entry);
  stack_.pop_back();
  return top;
}

void QUVASTParser::pop() {
  if (!stack_.empty()) stack_.pop_back();
}

void QUVASTParser::pushTextCollector() {
  // The last collector is taken again once its text has been handed over and nothing but
  // this parser holds it: from the spare reference its element's end left, moved back onto
  // the stack without touching the count.
  if (spareCollector_ && spareCollector_ == characterStr_ && spareCollector_.use_count() == 2 &&
      characterStr_->empty()) {
    stack_.emplace_back(std::move(spareCollector_));
    return;
  }
  spareCollector_.reset();
  if (characterStr_ && characterStr_.use_count() == 1 && characterStr_->empty()) {
    stack_.emplace_back(characterStr_);
    return;
  }
  characterStr_ = std::make_shared<std::string>();
  stack_.emplace_back(characterStr_);
}

void QUVASTParser::appendCharacters(XmlParser& parser, std::string_view piece) {
  // Only a text collector on top takes the piece (checked without copying the entry).
  if (piece.empty() || !characterStr_ || stack_.empty() ||
      !std::holds_alternative<TextCollector>(stack_.back())) {
    return;
  }
  std::string& text = *characterStr_;
  if (!text.empty() && text.size() + piece.size() > text.capacity()) {
    // A text that arrives in pieces (one per reference in it) would grow by doubling. What
    // is still to come is about as long as the raw text up to the next markup, so room for
    // that is made at once; at least double, so that an entity's long text grows as before.
    if (const auto at = parser.currentByteRange(); at && at->offset < document_.size()) {
      const std::size_t next = std::min(document_.find('<', at->offset), document_.size());
      text.reserve(
          std::max(text.size() + std::max(next - at->offset, piece.size()), 2 * text.capacity()));
    }
  }
  text.append(piece);
}

void QUVASTParser::setAdvertErrorCode(std::int32_t code) {
  if (advert_) advert_->setErrorCode(code);
}

// ---------------------------------------------------------------------------------------------
// Parse entry

bool QUVASTParser::parseDataInBreak(QUAdBreak& adBreak) {
  // Read in place: the break keeps its text unchanged for the whole call.
  const std::string_view document =
      adBreak.rawVAST() ? std::string_view(*adBreak.rawVAST()) : std::string_view();
  // Ad servers write most URLs inside CDATA sections, as VAST recommends: their content is
  // text of the element like any other character data.
  XmlParser parser(
      document, *this,
      XmlParser::Options{.cdata = XmlParser::Options::Cdata::Characters, .watchesMarkup = true});
  parserError_.reset();
  stack_.clear();
  stack_.reserve(10);
  adverts_.clear();
  adverts_.reserve(3);
  runningOffset_ = adBreak.start();
  // A document that ended inside an advert or a skipped subtree must not leave it open for
  // the next document this parser reads.
  advert_.reset();
  ignoreBlockStr_.reset();
  adParameters_.reset();
  depth_ = 0;
  document_ = document;
  adCuts_.begin(document);
  const bool parsed = parser.parse();
  document_ = {};
  std::optional<QUElementCutScan::Cuts> adTexts = adCuts_.finish();

  if (!parsed) {
    parserError_ = parser.parserError();
    for (const auto& advert : adverts_) {
      if (!isEmpty(advert->errorUrl())) sendErrorBeacon(*advert, kXmlParsingError);
    }
    return false;
  }
  if (adverts_.empty()) return true;

  for (const auto& advert : adverts_) removeInvalidNonLinear(*advert);
  // Every report source was set from a URL found well formed: only fills are checked again.
  for (const auto& advert : adverts_) {
    QUVASTTrackingSetup::setWayPointReportsforAdvert(*advert,
                                                     QUVASTTrackingSetup::Sources::WellFormed);
  }
  // The cuts follow the characters of the text: the tag events stand for it only where it is
  // UTF-8 and every "<" opens a tag. Otherwise the text is cut itself; a document of UTF-8 (as
  // expat read it, or checked once) has cuts, and cuts of cuts, that are UTF-8 too and need no
  // check of their own.
  const bool utf8 = parser.readAsUtf8() || platform::isValidUtf8(document);
  if (!utf8 || !parser.markupOnlyInTags()) adTexts.reset();
  if (!adTexts) adTexts = QUElementCutScan::cutsOfText(document, adCutPlan(), utf8);
  const bool cutsMatch = adTexts->size() == adverts_.size();
  for (std::size_t i = 0; i < adverts_.size(); ++i) {
    if (cutsMatch) attachExtensionsAndReportFailure(*adverts_[i], (*adTexts)[i]);
    adBreak.advertArray().push_back(adverts_[i]);
  }
  return true;
}

// The text content of an element cut "<name ...>content</name>", CDATA unwrapped and trimmed;
// absent when empty.
std::optional<std::string> QUVASTParser::elementText(std::string_view cut) {
  const auto open = cut.find('>');
  const auto close = cut.rfind('<');
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open)
    return std::nullopt;
  auto content = platform::trimWhitespaceAndNewlines(cut.substr(open + 1, close - open - 1));
  constexpr std::string_view kCdataOpen = "<![CDATA[";
  constexpr std::string_view kCdataClose = "]]>";
  if (content.starts_with(kCdataOpen) && content.ends_with(kCdataClose)) {
    content = platform::trimWhitespaceAndNewlines(
        content.substr(kCdataOpen.size(), content.size() - kCdataOpen.size() - kCdataClose.size()));
  }
  if (content.empty()) return std::nullopt;
  return std::string(content);
}

// The value of attribute `name` in the start tag of an element cut (quoted either way).
std::optional<std::string> QUVASTParser::attributeOfCut(std::string_view cut,
                                                        std::string_view name) {
  const auto tagEnd = cut.find('>');
  const auto tag = cut.substr(0, tagEnd);
  for (auto at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
    if (at == 0 || !std::isspace(static_cast<unsigned char>(tag[at - 1]))) continue;
    auto rest = tag.substr(at + name.size());
    rest = platform::trimWhitespaceAndNewlines(rest);
    if (rest.empty() || rest.front() != '=') continue;
    rest = platform::trimWhitespaceAndNewlines(rest.substr(1));
    if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) continue;
    const auto end = rest.find(rest.front(), 1);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(rest.substr(1, end - 1));
  }
  return std::nullopt;
}

// A cut whose texts would go nowhere (no linear creative, no overlays) is not read.
void QUVASTParser::attachExtensionsAndReportFailure(QUAdvert& advert,
                                                    const QUElementCutScan::Cut& ad) {
  // VAST 4 identifiers the beacons' macros carry ("[ADSERVINGID]", "[UNIVERSALADID]"); the
  // XML pass skips their elements.
  if (const auto& serving = ad.inner[kAdServingId]; !serving.empty()) {
    advert.setAdServingId(elementText(serving[0].text));
  }
  if (const auto& universal = ad.inner[kUniversalAdId]; !universal.empty()) {
    if (auto value = elementText(universal[0].text)) {
      const auto registry = attributeOfCut(universal[0].text, "idRegistry");
      advert.setUniversalAdId(registry && !registry->empty() ? *registry + " " + *value
                                                             : std::move(*value));
    }
  }
  if (const auto& extensions = ad.inner[kExtensions]; extensions.size() == 1) {
    advert.setExtensionData(std::string(extensions[0].text));
  }
  if (advert.linearCreative()) {
    if (const auto& linear = ad.inner[kLinear]; linear.size() == 1) {
      const auto& extensions = linear[0].inner[0];
      if (extensions.size() == 1)
        advert.linearCreative()->setExtensions(std::string(extensions[0].text));
    }
  }
  auto& creatives = advert.nonlinearCreatives();
  if (!creatives.empty()) {
    const auto& nonLinear = ad.inner[kNonLinear];
    if (nonLinear.size() == creatives.size()) {
      for (std::size_t j = 0; j < nonLinear.size(); ++j) {
        const auto& extensions = nonLinear[j].inner[0];
        if (extensions.size() == 1 && creatives[j])
          creatives[j]->setExtensions(std::string(extensions[0].text));
      }
    }
  }
  if (!isEmpty(advert.errorUrl()) && advert.errorCode() != 0)
    sendErrorBeacon(advert, advert.errorCode());
}

// ---------------------------------------------------------------------------------------------
// Element start

std::int64_t QUVASTParser::newIconIdentifier() {
  // Icons are told apart by identifier within their advert, so a number already taken by
  // another icon of the advert is drawn again. Every taken identifier was drawn here: the
  // range fills first and only then do identifiers continue above it, so the range is full
  // exactly when the advert has as many identifiers as the range holds.
  constexpr auto kRangeSize = static_cast<std::size_t>(kGeneratedIdHigh - kGeneratedIdLow + 1);
  std::int64_t identifier;
  if (iconIdentifiers_.size() < kRangeSize) {
    do {
      identifier = platform::randomInRange(kGeneratedIdLow, kGeneratedIdHigh);
    } while (iconIdentifiers_.contains(identifier));
  } else {
    // Every number of the range is taken: continue above the highest one.
    identifier = *iconIdentifiers_.rbegin() + 1;
  }
  iconIdentifiers_.insert(identifier);
  return identifier;
}

// ---------------------------------------------------------------------------------------------
// Element handlers

// One element's end: the text collector on top, if any, is popped on request and its text
// read in place, so that each handler hands it over once, copied to storage of its own size.
// The collector is then emptied, keeping its room for the next text (within a bound, so that
// one long text does not stay held).
class QUVASTParser::ElementEnd {
 public:
  ElementEnd(QUVASTParser& reader, XmlParser& parser) : reader(reader), parser(parser) {}
  ~ElementEnd() {
    if (!collector_) return;
    collector_->clear();
    constexpr std::size_t kKeptRoom = 4096;
    if (collector_->capacity() > kKeptRoom) collector_->shrink_to_fit();
    reader.spareCollector_ = std::move(collector_);
  }
  ElementEnd(const ElementEnd&) = delete;
  ElementEnd& operator=(const ElementEnd&) = delete;

  // Pops the text collector that is on top; false (and nothing popped) when another kind of
  // entry is on top. Once popped, the collector's text is read no more.
  bool popText() {
    auto& stack = reader.stack_;
    if (stack.empty()) return false;
    auto* text = std::get_if<TextCollector>(&stack.back());
    if (!text || !*text) return false;
    collector_ = std::move(*text);
    body = *collector_;
    reader.pop();
    return true;
  }
  std::string content() const { return std::string(body); }
  std::string trimmedContent() const {
    return std::string(platform::trimWhitespaceAndNewlines(body));
  }
  // The popped text, trimmed, into `url`; false when the ignore list drops it.
  bool takeUrl(std::string& url) {
    url = trimmedContent();
    return !reader.shouldIgnoreEvent(url);
  }

  QUVASTParser& reader;
  XmlParser& parser;
  std::string_view body;  // the popped text, during the handler

 private:
  TextCollector collector_;
};

// The start and end of each element the reader reads, one small function each. Every
// handler runs with the stack as the element found it and leaves it as its parent expects.
// What the reader does with an element, by its name.
struct QUVASTParser::ElementRole {
  using Start = void (*)(QUVASTParser& r, XmlParser& parser, const XmlAttributes& attributes);
  using End = void (*)(QUVASTParser& r, ElementEnd& end);
  enum Kind { Ignored, IgnoredBlock, Read } kind = Ignored;
  Start start = nullptr;  // for Read
  End end = nullptr;      // for Read
};

struct QUVASTParser::Handlers {
  using Start = ElementRole::Start;
  using End = ElementRole::End;
  using Role = ElementRole;
  struct Entry {
    std::string_view name;
    Start start;
    End end;
  };
  static const Entry kRead[];
  static const Role* roleOf(std::string_view name);

  static std::optional<std::string> attr(const XmlAttributes& attributes, std::string_view key) {
    return attribute(attributes, key);
  }
  static void noStart(QUVASTParser&, XmlParser&, const XmlAttributes&) {}
  static void noEnd(QUVASTParser&, ElementEnd&) {}
  // An element whose content is a text the end handler takes.
  static void startText(QUVASTParser& r, XmlParser&, const XmlAttributes&) {
    r.pushTextCollector();
  }
  // An entry whose end only closes it.
  static void endPop(QUVASTParser& r, ElementEnd&) { r.pop(); }

  // Ad
  static void startAd(QUVASTParser& r, XmlParser&, const XmlAttributes& attributes) {
    r.advert_ = std::make_shared<QUAdvert>();
    r.iconIdentifiers_.clear();
    const auto id = attr(attributes, "id");
    const auto separator = id ? id->rfind(kServiceIdSeparator) : std::string::npos;
    if (separator != std::string::npos) {
      r.advert_->setIdentifier(id->substr(0, separator));
      r.advert_->setQuAdId(id->substr(separator + kServiceIdSeparator.size()));
    } else {
      r.advert_->setIdentifier(id);
    }
    r.advert_->setSequence(attr(attributes, "sequence"));
  }
  static void endAd(QUVASTParser& r, ElementEnd&) {
    if (r.advert_) r.adverts_.push_back(std::move(r.advert_));
    r.advert_.reset();
  }

  // The advert's own texts.
  template <auto set>
  static void endAdvertText(QUVASTParser& r, ElementEnd& end) {
    if (end.popText() && r.advert_) ((*r.advert_).*set)(end.content());
  }
  static void endError(QUVASTParser& r, ElementEnd& end) {
    if (!end.popText()) return;
    if (r.advert_) r.advert_->setErrorUrl(urlOf(end.trimmedContent()));
  }
  static void endAdTitle(QUVASTParser& r, ElementEnd& end) {
    if (!end.popText() || !r.advert_) return;
    const bool filler = lowercased(end.body) == "filler";
    r.advert_->setAdTitle(end.content());
    if (filler) r.advert_->setIsFiller(true);
  }

  // Pricing
  static void startPricing(QUVASTParser& r, XmlParser& parser, const XmlAttributes& attributes) {
    auto pricing = std::make_shared<QUPricing>();
    const auto currency = attr(attributes, "currency");
    const auto model = attr(attributes, "model");
    if (isEmpty(currency) || isEmpty(model)) {
      parser.abortParsing();
      return;
    }
    pricing->setCurrency(currency);
    pricing->setModel(QUPricing::stringToPricingModel(*model));
    if (pricing->model() == QNEUnknown_model) {
      parser.abortParsing();
      return;
    }
    r.stack_.emplace_back(std::move(pricing));
    r.pushTextCollector();
  }
  static void endPricing(QUVASTParser& r, ElementEnd& end) {
    if (!end.popText()) return;
    auto pricing = r.takeTop<QUPricing>();
    if (!pricing) return;
    pricing->setValue(platform::floatValue(end.body));
    if (r.advert_) r.advert_->setPricing(std::move(pricing));
  }

  // Impression
  static void startImpression(QUVASTParser& r, XmlParser&, const XmlAttributes& attributes) {
    if (r.advert_) {
      const auto id = attr(attributes, "id");
      r.advert_->impressionIds().push_back(isEmpty(id) ? std::string("0") : *id);
    }
    r.pushTextCollector();
  }
  static void endImpression(QUVASTParser& r, ElementEnd& end) {
    if (!end.popText() || !r.advert_) return;
    std::string url;
    if (!end.takeUrl(url)) {
      removeLast(r.advert_->impressionIds());
      return;
    }
    auto report = std::make_shared<QUReport>();
    report->setSource(urlOf(std::move(url)));
    if (!report->source()) {
      removeLast(r.advert_->impressionIds());
      r.advert_->setErrorCode(kXmlParsingError);
      return;
    }
    report->setType(QNEImpressionEvent);
    report->setIdentifier(r.advert_->identifier());
    r.advert_->trackingEvents().push_back(std::move(report));
  }

  // Creative, and the linear creative inside it.
  static void startCreative(QUVASTParser& r, XmlParser&, const XmlAttributes& attributes) {
    auto creative = std::make_shared<QUCreative>();
    const auto id = attr(attributes, "id");
    creative->setCreativeId(isEmpty(id) ? "qu_" + std::to_string(platform::randomInRange(
                                                      kGeneratedIdLow, kGeneratedIdHigh))
                                        : *id);
    creative->setAdId(attr(attributes, "AdID"));
    creative->setSequence(attr(attributes, "sequence"));
    r.stack_.emplace_back(std::move(creative));
  }
  static void startLinear(QUVASTParser& r, XmlParser&, const XmlAttributes&) {
    r.stack_.emplace_back(std::make_shared<QUCreative>());
  }
  static void endLinear(QUVASTParser& r, ElementEnd&) {
    const auto linear = r.takeTop<QUCreative>();
    if (!linear) return;
    if (const auto owner = r.topAs<QUCreative>()) {
      linear->setCreativeId(owner->creativeId());
      linear->setAdId(owner->adId());
      linear->setSequence(owner->sequence());
    }
    if (!r.advert_) return;
    r.advert_->setLinearCreative(linear);
    if (r.isNonLinearSession()) r.advert_->setStart(r.runningOffset_);
    r.advert_->setEnd(r.advert_->start() + linear->minimumDuration());
    r.runningOffset_ = r.advert_->end();
  }

  // AdParameters: read whole, elements inside it passed over (see OpenAdParameters).
  static void startAdParameters(QUVASTParser& r, XmlParser& parser, const XmlAttributes&) {
    r.pushTextCollector();
    const auto tag = parser.currentByteRange();
    r.adParameters_ = OpenAdParameters{.contentStart = tag ? tag->offset + tag->length : 0};
  }
  static void endAdParameters(QUVASTParser& r, ElementEnd& end) {
    const auto open = std::exchange(r.adParameters_, std::nullopt);
    if (!end.popText()) return;
    std::string parameters = end.content();
    const auto endTag = end.parser.currentByteRange();
    if (open && open->hasElements && endTag && open->contentStart <= endTag->offset &&
        endTag->offset <= r.document_.size()) {
      parameters =
          std::string(r.document_.substr(open->contentStart, endTag->offset - open->contentStart));
    }
    if (const auto owner = r.topAs<QUCreative>()) owner->setAdParameters(std::move(parameters));
  }

  static void endDuration(QUVASTParser& r, ElementEnd& end) {
    if (!end.popText()) return;
    const std::string text = end.trimmedContent();
    double seconds = QUParsingUtils::timeStringToSeconds(text);
    // A length is never negative: a minus sign anywhere makes the text as unreadable as one
    // that reads as no time at all.
    if (!(seconds > 0) || text.find('-') != std::string::npos) {
      r.setAdvertErrorCode(kXmlParsingError);
      seconds = 1.0;
    }
    if (const auto owner = r.topAs<QUCreative>()) owner->setMinimumDuration(seconds);
  }

  // Clicks
  static void endClickThrough(QUVASTParser& r, ElementEnd& end) {
    std::string url;
    if (!end.popText() || !end.takeUrl(url)) return;
    const auto owner = r.topAs<QUCreative>();
    auto target = urlOf(std::move(url));
    if (!target) r.setAdvertErrorCode(kGeneralLinearError);
    if (owner) owner->setClickthroughURL(std::move(target));
  }
  static void endNonLinearClickThrough(QUVASTParser& r, ElementEnd& end) {
    std::string url;
    if (!end.popText() || !end.takeUrl(url)) return;
    if (url.empty()) {
      r.setAdvertErrorCode(kGeneralNonLinearError);
      return;
    }
    if (const auto owner = r.topAs<QUCreative>()) owner->setClickthroughURL(urlOf(std::move(url)));
  }
  // Every measuring party has its own click tracker: all of them are kept, in order.
  template <QNETrackingEvent type>
  static void endClickTracking(QUVASTParser& r, ElementEnd& end) {
    std::string url;
    if (!end.popText() || !end.takeUrl(url)) return;
    auto target = urlOf(std::move(url));
    if (!target) {
      r.setAdvertErrorCode(kXmlParsingError);
      return;
    }
    const auto owner = r.topAs<QUCreative>();
    if (!owner) return;
    auto report = std::make_shared<QUReport>();
    report->setSource(std::move(target));
    report->setType(type);
    report->setIdentifier(owner->creativeId());
    owner->trackingEvents().push_back(std::move(report));
  }
  static void startCustomClick(QUVASTParser& r, XmlParser&, const XmlAttributes& attributes) {
    auto click = std::make_shared<QUCustomClick>();
    click->setIdentifier(attr(attributes, "id"));
    r.stack_.emplace_back(std::move(click));
    r.pushTextCollector();
  }
  static void endCustomClick(QUVASTParser& r, ElementEnd& end) {
    if (!end.popText()) return;
    auto click = r.takeTop<QUCustomClick>();
    if (!click) return;
    click->setClickURL(urlOf(end.trimmedContent()));
    if (const auto owner = r.topAs<QUCreative>()) owner->customClicks().push_back(std::move(click));
  }

  // Icons
  static void startIcon(QUVASTParser& r, XmlParser&, const XmlAttributes& attributes) {
    auto icon = std::make_shared<QUIcon>();
    icon->setIdentifier(r.newIconIdentifier());
    icon->setProgram(attr(attributes, "program"));
    icon->setWidth(platform::intValue(attr(attributes, "width").value_or(std::string())));
    icon->setHeight(platform::intValue(attr(attributes, "height").value_or(std::string())));
    icon->setXPosition(attr(attributes, "xPosition"));
    icon->setYPosition(attr(attributes, "yPosition"));
    icon->setDuration(attr(attributes, "duration"));
    icon->setOffset(attr(attributes, "offset"));
    icon->setApiFramework(attr(attributes, "apiFramework"));
    r.stack_.emplace_back(std::move(icon));
  }
  static void endIcon(QUVASTParser& r, ElementEnd&) {
    auto icon = r.takeTop<QUIcon>();
    if (!icon) return;
    if (const auto owner = r.topAs<QUCreative>()) owner->industryIcons().push_back(std::move(icon));
  }
  static void endIconClickThrough(QUVASTParser& r, ElementEnd& end) {
    if (!end.popText()) return;
    if (const auto icon = r.topAs<QUIcon>()) icon->setClickThroughUrl(urlOf(end.trimmedContent()));
  }
  template <QNETrackingEvent type, std::vector<std::shared_ptr<QUReport>>& (QUIcon::*list)()>
  static void endIconTracking(QUVASTParser& r, ElementEnd& end) {
    if (!end.popText()) return;
    const auto icon = r.topAs<QUIcon>();
    auto target = urlOf(end.trimmedContent());
    if (!icon || !target) return;
    auto report = std::make_shared<QUReport>();
    report->setSource(std::move(target));
    report->setIdentifier(std::to_string(icon->identifier()));
    report->setType(type);
    ((*icon).*list)().push_back(std::move(report));
  }

  // MediaFile
  static void startMediaFile(QUVASTParser& r, XmlParser&, const XmlAttributes& attributes) {
    r.currentBitrate_ = platform::intValue(attr(attributes, "bitrate").value_or(std::string()));
    // The linear creative ends up with the framework of its last media file.
    if (const auto creative = r.topAs<QUCreative>())
      creative->setApiFramework(attr(attributes, "apiFramework"));
    r.pushTextCollector();
  }
  static void endMediaFile(QUVASTParser& r, ElementEnd& end) {
    if (!end.popText()) return;
    std::string url = end.trimmedContent();
    if (!url.empty() && r.advert_ && !r.advert_->mediaFiles().contains(r.currentBitrate_))
      r.advert_->mediaFiles().emplace(r.currentBitrate_, std::move(url));
  }

  // Tracking
  static void startTracking(QUVASTParser& r, XmlParser& parser, const XmlAttributes& attributes) {
    const auto event = attributes.find("event");
    if (!event) {
      r.errorTag_ = "Tracking";
      r.errorAttr_ = "event";
      parser.abortParsing();
      return;
    }
    auto report = std::make_shared<QUReport>();
    report->setType(QUReport::stringToReportType(*event));
    // Kept as written: a name without a trigger stays readable through the creative's view.
    report->setName(std::string(*event));
    if (report->type() == QNEProgressEvent) {
      if (const auto offset = attributes.find("offset"))
        report->setProgressOffset(QUReport::progressOffsetFromText(*offset));
    }
    r.stack_.emplace_back(std::move(report));
    r.pushTextCollector();
  }
  static void endTracking(QUVASTParser& r, ElementEnd& end) {
    if (!end.popText()) return;
    auto report = r.takeTop<QUReport>();
    if (!report) return;
    std::string url;
    if (!end.takeUrl(url)) return;
    report->setSource(urlOf(std::move(url)));
    if (!report->source()) {
      r.setAdvertErrorCode(kXmlParsingError);
      return;
    }
    const auto creative = r.topAs<QUCreative>();
    if (!creative) return;
    if (r.advert_) report->setIdentifier(r.advert_->identifier());
    if (report->type() == QNEProgressEvent && !report->progressOffset()) {
      // A progress event says when it fires only through its offset: without a readable one
      // it can never fire, and is dropped.
      platform::LineLog::systemLog().writeLine(
          "VAST reader: progress tracking event without a readable offset ignored: " +
          *report->source());
      return;
    }
    if (!report->firesOnAdvertTime()) {
      creative->trackingEvents().push_back(std::move(report));
      return;
    }
    // Every progress report waits on one holder until the tracking set-up times them.
    auto& markers = creative->timeBasedTrackingEvents();
    if (markers.empty()) markers.push_back(std::make_shared<QUTimelineMarker>());
    markers.front()->addTrackingEvent(std::move(report));
  }

  // NonLinear
  static void startNonLinear(QUVASTParser& r, XmlParser&, const XmlAttributes& attributes) {
    auto creative = std::make_shared<QUCreative>();
    creative->setNonlinearCreativeId(attr(attributes, "id"));
    creative->setApiFramework(attr(attributes, "apiFramework"));
    const auto minimum = attributes.find("minSuggestedDuration");
    creative->setMinimumDuration(minimum ? QUParsingUtils::timeStringToSeconds(*minimum) : 0.0);
    auto properties = std::make_shared<QUUIProperties>();
    const auto width = attr(attributes, "width");
    const auto height = attr(attributes, "height");
    if (!isEmpty(width) && !isEmpty(height)) {
      properties->setRect(
          platform::Rect{0.0, 0.0, platform::floatValue(*width), platform::floatValue(*height)});
    }
    if (isTrueOrUnset(attr(attributes, "scalable"))) properties->setIsScalable(true);
    if (isTrueOrUnset(attr(attributes, "maintainAspectRatio")))
      properties->setMaintainAspectRatio(true);
    creative->setUiProperties(std::move(properties));
    r.stack_.emplace_back(std::move(creative));
  }
  static void endNonLinear(QUVASTParser& r, ElementEnd&) {
    auto creative = r.takeTop<QUCreative>();
    if (!creative) return;
    if (const auto owner = r.topAs<QUCreative>()) {
      creative->setCreativeId(owner->creativeId());
      creative->setAdId(owner->adId());
      creative->setSequence(owner->sequence());
      // The reports of the enclosing NonLinearAds are shared by each of its overlays.
      creative->setTimeBasedTrackingEvents(owner->timeBasedTrackingEvents());
      auto& reports = creative->trackingEvents();
      reports.insert(reports.end(), owner->trackingEvents().begin(), owner->trackingEvents().end());
    }
    if (r.advert_) r.advert_->nonlinearCreatives().push_back(std::move(creative));
  }

  // Resources of a creative or an icon.
  static void startStaticResource(QUVASTParser& r, XmlParser&, const XmlAttributes& attributes) {
    if (const auto creative = r.topAs<QUCreative>())
      creative->setMimeType(attr(attributes, "creativeType"));
    r.pushTextCollector();
  }
  static void startHTMLResource(QUVASTParser& r, XmlParser&, const XmlAttributes&) {
    if (const auto creative = r.topAs<QUCreative>()) creative->setMimeType("text/html");
    r.pushTextCollector();
  }
  static void startIFrameResource(QUVASTParser& r, XmlParser&, const XmlAttributes&) {
    if (const auto creative = r.topAs<QUCreative>()) creative->setMimeType("doc/iframe");
    r.pushTextCollector();
  }
  static void endUrlResource(QUVASTParser& r, ElementEnd& end) {
    if (!end.popText()) return;
    auto source = urlOf(end.trimmedContent());
    const bool valid = source.has_value();
    if (const auto creative = r.topAs<QUCreative>()) {
      creative->setSource(std::move(source));
    } else if (const auto icon = r.topAs<QUIcon>()) {
      icon->setSource(std::move(source));
    } else {
      return;
    }
    if (!valid) r.setAdvertErrorCode(kXmlParsingError);
  }
  static void endHTMLResource(QUVASTParser& r, ElementEnd& end) {
    if (!end.popText()) return;
    const bool empty = end.body.empty();
    if (const auto creative = r.topAs<QUCreative>()) {
      creative->setStringData(end.content());
    } else if (const auto icon = r.topAs<QUIcon>()) {
      icon->setStringData(end.content());
    } else {
      return;
    }
    if (empty) r.setAdvertErrorCode(kXmlParsingError);
  }
};

// Every element the reader reads: its name, what its start and its end do. A name here that
// is also in an ignore list keeps the ignore role.
const QUVASTParser::Handlers::Entry QUVASTParser::Handlers::kRead[] = {
    {"Ad", &startAd, &endAd},
    {"Description", &startText, &endAdvertText<&QUAdvert::setDesc>},
    {"Error", &startText, &endError},
    {"AdSystem", &startText, &endAdvertText<&QUAdvert::setAdSystem>},
    {"AdTitle", &startText, &endAdTitle},
    {"Survey", &startText, &endAdvertText<&QUAdvert::setSurvey>},
    {"Advertiser", &startText, &endAdvertText<&QUAdvert::setAdvertiser>},
    {"Pricing", &startPricing, &endPricing},
    {"Impression", &startImpression, &endImpression},
    {"Creative", &startCreative, &endPop},
    {"Linear", &startLinear, &endLinear},
    {"AdParameters", &startAdParameters, &endAdParameters},
    {"Duration", &startText, &endDuration},
    {"ClickThrough", &startText, &endClickThrough},
    {"ClickTracking", &startText, &endClickTracking<QNEClickTrackingEvent>},
    {"CustomClick", &startCustomClick, &endCustomClick},
    {"Icon", &startIcon, &endIcon},
    {"IconClickThrough", &startText, &endIconClickThrough},
    {"IconViewTracking", &startText,
     &endIconTracking<QNEIconViewTrackingEvent, &QUIcon::viewTrackingUrls>},
    {"IconClickTracking", &startText,
     &endIconTracking<QNEIconClickTrackingEvent, &QUIcon::clickTrackingUrls>},
    {"MediaFile", &startMediaFile, &endMediaFile},
    {"Tracking", &startTracking, &endTracking},
    {"NonLinear", &startNonLinear, &endNonLinear},
    {"NonLinearClickThrough", &startText, &endNonLinearClickThrough},
    {"NonLinearClickTracking", &startText, &endClickTracking<QNENonLinearClickTrackingEvent>},
    {"StaticResource", &startStaticResource, &endUrlResource},
    {"HTMLResource", &startHTMLResource, &endHTMLResource},
    {"IFrameResource", &startIFrameResource, &endUrlResource},
};

// One look-up per element event.
const QUVASTParser::Handlers::Role* QUVASTParser::Handlers::roleOf(std::string_view name) {
  using Table = NameTable<Role, 128>;
  static_assert(std::size(kIgnoredTags) + std::size(kIgnoreBlockTags) + std::size(kRead) <= 64);
  // Trivially destructible: a parse on a delivery thread may still read it while the process
  // exits.
  static const Table kRoles = [] {
    Table roles;
    // A name in more than one list takes its first role, in the order the reader tests them.
    for (const auto tag : kIgnoredTags) roles.add(tag, Role{Role::Ignored});
    for (const auto tag : kIgnoreBlockTags) roles.add(tag, Role{Role::IgnoredBlock});
    for (const auto& entry : kRead) roles.add(entry.name, Role{Role::Read, entry.start, entry.end});
    return roles;
  }();
  return kRoles.find(name);
}

// ---------------------------------------------------------------------------------------------
// Element start, character data, element end

void QUVASTParser::didStartElement(XmlParser& parser, std::string_view name,
                                   const XmlAttributes& attributes) {
  startElement(parser, name, attributes);
  sinkTextOf(parser);
}

void QUVASTParser::didEndElement(XmlParser& parser, std::string_view name) {
  endElement(parser, name);
  sinkTextOf(parser);
}

// The stack changes only in element handlers: after each, the text that appendCharacters
// would take until the next element goes to the parser's text sink instead, where it fits,
// and the text it would pass over is not handed to it at all.
void QUVASTParser::sinkTextOf(XmlParser& parser) {
  if (characterStr_ && !stack_.empty() && std::holds_alternative<TextCollector>(stack_.back())) {
    parser.setTextSink(characterStr_.get());
  } else {
    parser.discardText();
  }
}

void QUVASTParser::startElement(XmlParser& parser, std::string_view name,
                                const XmlAttributes& attributes) {
  adCuts_.startTag(parser, name);
  const std::size_t depth = depth_++;
  if (depth < openRoles_.size()) openRoles_[depth] = nullptr;
  if (ignoreBlockStr_) return;
  if (adParameters_) {
    ++adParameters_->depth;
    adParameters_->hasElements = true;
    return;
  }
  const auto* role = Handlers::roleOf(name);
  if (depth < openRoles_.size()) openRoles_[depth] = role;
  if (!role) {
    parser.abortParsing();
  } else if (role->kind == Handlers::Role::IgnoredBlock) {
    ignoreBlockStr_.emplace(name);
  } else if (role->kind == Handlers::Role::Read) {
    role->start(*this, parser, attributes);
  }
}

void QUVASTParser::foundCharacters(XmlParser& parser, std::string_view characters) {
  appendCharacters(parser, characters);
}

void QUVASTParser::endElement(XmlParser& parser, std::string_view name) {
  adCuts_.endTag(parser, name);
  // Ends come in the order of their starts, each with its start's name.
  const std::size_t depth = depth_ > 0 ? --depth_ : 0;
  if (ignoreBlockStr_) {
    if (*ignoreBlockStr_ == name) {
      ignoreBlockStr_.reset();
      // The creative that held the companions goes with them.
      if (name == "CompanionAds") pop();
    }
    return;
  }
  if (adParameters_ && adParameters_->depth > 0) {
    --adParameters_->depth;
    return;
  }
  const ElementRole* role = depth < openRoles_.size() ? openRoles_[depth] : nullptr;
  if (!role) role = Handlers::roleOf(name);
  if (role && role->kind == Handlers::Role::Ignored) return;
  if (role && role->kind == Handlers::Role::Read) {
    ElementEnd end(*this, parser);
    role->end(*this, end);
  }
  if (stack_.empty() && !session_) parser.abortParsing();
}

// ---------------------------------------------------------------------------------------------
// Tracking set-up (QUVASTTrackingSetup)

void QUVASTParser::removeInvalidNonLinear(QUAdvert& advert) {
  QUVASTTrackingSetup::removeInvalidNonLinear(advert);
}

void QUVASTParser::setWayPointReports() {
  for (const auto& advert : adverts_) setWayPointReportsforAdvert(*advert);
}

void QUVASTParser::setWayPointReportsforAdvert(QUAdvert& advert) {
  QUVASTTrackingSetup::setWayPointReportsforAdvert(advert);
}

void QUVASTParser::setWayPointReportTimesForCreative(QUCreative& creative, QUAdvert& advert) {
  QUVASTTrackingSetup::setWayPointReportTimesForCreative(creative, advert);
}

std::optional<std::string> QUVASTParser::replaceUrlMacros(std::string_view url,
                                                          const QUAdvert& advert) const {
  return QUVASTTrackingSetup::replaceUrlMacros(url, advert);
}

std::optional<std::string> QUVASTParser::highestBitrateMediaFileInAdvert(
    const QUAdvert& advert) const {
  return QUVASTTrackingSetup::highestBitrateMediaFileInAdvert(advert);
}

bool QUVASTParser::shouldIgnoreEvent(std::string_view url) const {
  for (const auto& expression : ignoreExpressions_) {
    if (expression.containsMatch(url)) return true;
  }
  return false;
}

// On-demand and start-over adverts are timed by stream position, one after the other from
// the break's start; live adverts are timed by their metadata instead.
bool QUVASTParser::isNonLinearSession() const {
  return dynamic_cast<const QUNonLinearSession*>(session_.get()) != nullptr;
}

void QUVASTParser::sendErrorBeacon(const QUAdvert& advert, std::int32_t code) const {
  auto report = std::make_shared<QUReport>();
  report->setSource(
      QUParsingUtils::resolveErrorUrl(advert.errorUrl().value_or(std::string()), code));
  report->setType(QNEGeneralTrackingEvent);
  if (!errorBeaconSender_) return;
  auto context = session_ ? session_->beaconContext() : QUBeaconContext::fired();
  context.describeAdvert(advert);
  errorBeaconSender_(report, context);
}

}  // namespace quorin
