/*
 * Turns a VMAP document into ad breaks in two passes. While the XML parser calls back, start and
 * end tags create and time the breaks, pass them to the session and note where VAST content lies
 * as byte ranges. Once the whole document has been read, parseVMAPData cuts those ranges out of
 * the same bytes and stores them in the breaks. The session therefore holds a break before its
 * VAST is set, through the shared pointer that breaks_ also keeps.
 */
#include "sdk/parsing/QUVMAPParser.h"

#include <utility>

#include "platform/TextUtils.h"
#include "sdk/parsing/QUParsingUtils.h"
#include "sdk/tracking/QUNonLinearSession.h"

namespace quorin {
namespace {

using platform::XmlAttributes;
using platform::XmlParser;

std::optional<std::string> attribute(const XmlAttributes& attributes, std::string_view name) {
  const auto value = attributes.find(name);
  if (!value) return std::nullopt;
  return std::string(*value);
}

bool isEmpty(const std::optional<std::string>& text) { return !text || text->empty(); }

bool isVAST(std::string_view name) { return name == "vmap:VAST" || name == "VAST"; }

// The trimmed text of an element's content; absent when the range does not fit the document.
template <typename Range>
std::optional<std::string> contentText(std::string_view document, const Range& range) {
  // Keeps substr from throwing and the length subtraction from wrapping below zero.
  if (range.begin > range.end || range.end > document.size()) return std::nullopt;
  return std::string(
      platform::trimWhitespaceAndNewlines(document.substr(range.begin, range.end - range.begin)));
}

}  // namespace

// A listed element is passed through while its children still reach the callbacks; a name neither
// listed nor handled in didStartElement stops the parse unless it stands in an extension.
QUVMAPParser::QUVMAPParser(std::shared_ptr<QUNonLinearSession> session)
    : session_(std::move(session)), ignoredTags_{"vmap:VMAP",       "vmap:AdSource",
                                                 "vmap:VASTAdData", "vmap:CustomAdData",
                                                 "vmap:AdTagURI",   "vmap:TrackingEvents",
                                                 "vmap:Tracking",   "vmap:Extensions",
                                                 "vmap:Extension"} {}

QUVMAPParser::~QUVMAPParser() = default;

bool QUVMAPParser::parseVMAPData(std::string_view data) {
  XmlParser parser(data, *this);
  // Ranges and break indexes hold for one document's bytes only, so those of an earlier read must
  // not survive into this one.
  parserError_.reset();
  breaks_.clear();
  openBreaks_.clear();
  openVAST_.reset();
  firstVAST_.reset();
  openExtensions_ = 0;
  skippedDepth_ = 0;
  if (!parser.parse()) {
    parserError_ = parser.parserError();
    return false;
  }
  // The VAST reader reads its text as UTF-8; a document that is not cannot be cut.
  if (!platform::isValidUtf8(data)) return true;
  if (isUpdate_) {
    // An update carries the newest break; it takes the first block of the document.
    if (adbreak_ && firstVAST_) {
      if (auto vast = contentText(data, *firstVAST_)) adbreak_->setRawVAST(std::move(vast));
    }
    return true;
  }
  // Each break takes the VAST inside its own element, so a break whose ad source names a tag
  // URI instead stays without VAST and the breaks after it keep their own.
  for (const auto& element : breaks_) {
    if (!element.vast) continue;
    if (auto vast = contentText(data, *element.vast)) element.adBreak->setRawVAST(std::move(vast));
  }
  return true;
}

// Just the outermost element opens a range; inner ones are counted so that their end tags do not
// close it early.
void QUVMAPParser::startVASTAdData(XmlParser& parser) {
  if (openVAST_) {
    ++openVAST_->nested;
    return;
  }
  // A 17-byte start tag at offset 100 puts the content start at 117; with the end tag at offset
  // 400 the content is bytes 117 up to 400. The break is kept as an index because breaks_ may
  // reallocate as it grows.
  const auto tag = parser.currentByteRange();
  openVAST_ = OpenVASTAdData{.contentBegin = tag ? tag->offset + tag->length : 0,
                             .breakIndex = openBreaks_.empty()
                                               ? std::nullopt
                                               : std::optional<std::size_t>(openBreaks_.back())};
}

// The content runs from the end of the start tag to the start of the end tag. (An element
// that an entity's text produced is placed at the reference, and its range is left out.)
void QUVMAPParser::endVASTAdData(XmlParser& parser) {
  if (!openVAST_) return;
  if (openVAST_->nested > 0) {
    --openVAST_->nested;
    return;
  }
  const auto open = *std::exchange(openVAST_, std::nullopt);
  const auto tag = parser.currentByteRange();
  if (!tag || tag->length == 0 || open.contentBegin > tag->offset) return;
  const ContentRange content{open.contentBegin, tag->offset};
  if (!firstVAST_) firstVAST_ = content;
  // Later elements of the same break are ignored: the first range stays.
  if (open.breakIndex && !breaks_[*open.breakIndex].vast) breaks_[*open.breakIndex].vast = content;
}

void QUVMAPParser::didStartElement(XmlParser& parser, std::string_view name,
                                   const XmlAttributes& attributes) {
  if (ignoringBranch_) return;
  if (skippedDepth_ > 0) {
    ++skippedDepth_;
    return;
  }
  // These names are in ignoredTags_ too, so their state has to be updated before the check below
  // returns.
  if (name == "vmap:VASTAdData") {
    startVASTAdData(parser);
  } else if (name == "vmap:CustomAdData") {
    // Counts this element itself: with one child inside, the depth goes 1, 2, 1 and is 0 again
    // after its own end tag.
    skippedDepth_ = 1;
  } else if (name == "vmap:Extension") {
    ++openExtensions_;
  }
  if (QUParsingUtils::isIgnoredTag(name, ignoredTags_)) return;

  if (isVAST(name)) {
    // Until the VAST end tag both callbacks do nothing else, so the ad markup can't be taken for
    // timeline elements or stop the parse as unknown.
    ignoringBranch_ = true;
  } else if (name == "quorin:Stream") {
    const auto domain = attribute(attributes, "urlDomain");
    const auto suffix = attribute(attributes, "urlSuffix");
    if (isEmpty(domain) && isEmpty(suffix)) {
      isUpdate_ = true;
    } else if (session_) {
      // One of the two may still be absent here, and is then passed on as absent.
      session_->setHostnode(domain);
      session_->setSuffix(suffix);
    }
    const double seconds =
        QUParsingUtils::timeStringToSeconds(attribute(attributes, "duration").value_or(""));
    // A duration that reads as 0 leaves the session's value untouched.
    if (seconds != 0 && session_) session_->setDuration(seconds);
  } else if (name == "vmap:AdBreak") {
    const auto timeOffset = attribute(attributes, "timeOffset");
    if (!timeOffset) {
      parser.abortParsing();
      return;
    }
    const double offset = QUParsingUtils::timeStringToSeconds(*timeOffset);
    if (offset == 0 && processedPreRoll_) {
      parser.abortParsing();
      return;
    }
    adbreak_ = std::make_shared<QUAdBreak>();
    adbreak_->setStart(offset);
    breaks_.push_back(BreakElement{adbreak_, std::nullopt});
    openBreaks_.push_back(breaks_.size() - 1);
  } else if (name == "quorin:AdBreak") {
    const auto duration = attribute(attributes, "duration");
    if (!duration) {
      parser.abortParsing();
      return;
    }
    const double seconds = QUParsingUtils::timeStringToSeconds(*duration);
    if (seconds == 0) {
      parser.abortParsing();
      return;
    }
    // Needs the start set by the enclosing vmap:AdBreak: start 600 and duration 30 give an end of
    // 630.
    if (adbreak_) adbreak_->setEnd(adbreak_->start() + seconds);
  } else if (openExtensions_ > 0) {
    skippedDepth_ = 1;
  } else {
    parser.abortParsing();
  }
}

// Tests the states in the same order as didStartElement, so that each end tag undoes what its
// start tag did.
void QUVMAPParser::didEndElement(XmlParser& parser, std::string_view name) {
  if (ignoringBranch_) {
    if (isVAST(name)) ignoringBranch_ = false;
    return;
  }
  if (skippedDepth_ > 0) {
    --skippedDepth_;
    return;
  }
  if (name == "vmap:VASTAdData") {
    endVASTAdData(parser);
    return;
  }
  if (name == "vmap:Extension") {
    if (openExtensions_ > 0) --openExtensions_;
    return;
  }
  if (name != "vmap:AdBreak" || openBreaks_.empty()) return;
  const auto& element = breaks_[openBreaks_.back()];
  openBreaks_.pop_back();
  // Runs at the end tag, when the duration inside the break has been read; a nested break is thus
  // appended before the one around it.
  if (session_) session_->appendAdBreak(element.adBreak);
}

}  // namespace quorin
