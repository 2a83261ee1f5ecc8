#include "sdk/parsing/QUVMAPParser.h"

#include <utility>

#include "platform/TextUtils.h"
#include "sdk/parsing/QUParsingUtils.h"
#include "sdk/tracking/QUNonLinearSession.h"

namespace quorin {
namespace {

using platform::XmlAttributes;
using platform::XmlParser;

constexpr std::string_view kAdBreakEnd = "</vmap:AdBreak>";
constexpr std::string_view kVASTStart = "<vmap:VASTAdData>";
constexpr std::string_view kVASTEnd = "</vmap:VASTAdData>";

std::optional<std::string> attribute(const XmlAttributes& attributes, std::string_view name) {
  const auto found = attributes.find(name);
  if (found == attributes.end()) return std::nullopt;
  return found->second;
}

bool isEmpty(const std::optional<std::string>& text) { return !text || text->empty(); }

bool isVAST(std::string_view name) { return name == "vmap:VAST" || name == "VAST"; }

// The trimmed text between the first VAST start marker of `text` and the end marker after it;
// absent when `text` holds no complete block.
std::optional<std::string> vastBlock(std::string_view text) {
  const auto start = text.find(kVASTStart);
  if (start == std::string_view::npos) return std::nullopt;
  const auto contentStart = start + kVASTStart.size();
  const auto end = text.find(kVASTEnd, contentStart);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(platform::trimWhitespaceAndNewlines(text.substr(contentStart, end - contentStart)));
}

}  // namespace

QUVMAPParser::QUVMAPParser(std::shared_ptr<QUNonLinearSession> session)
    : session_(std::move(session)),
      ignoredTags_{"vmap:VMAP",           "vmap:AdSource", "vmap:VASTAdData",  "vmap:CustomAdData", "vmap:AdTagURI",
                   "vmap:TrackingEvents", "vmap:Tracking", "vmap:Extensions", "vmap:Extension"} {}

QUVMAPParser::~QUVMAPParser() = default;

bool QUVMAPParser::parseVMAPData(std::string_view data) {
  XmlParser parser(data, *this);
  parserError_.reset();
  breaks_.clear();
  openBreaks_.clear();
  if (!parser.parse()) {
    parserError_ = parser.parserError();
    return false;
  }
  // The text cut reads the document as UTF-8; a document that is not cannot be cut.
  if (!platform::isValidUtf8(data)) return true;
  if (isUpdate_) {
    assignUpdateVAST(data);
  } else {
    assignOwnVAST(data);
  }
  return true;
}

// Each break takes the VAST inside its own element, so a break whose ad source names a tag
// URI instead stays without VAST and the breaks after it keep their own.
void QUVMAPParser::assignOwnVAST(std::string_view document) {
  for (const auto& element : breaks_) {
    if (!element.closed || element.begin > element.end || element.end > document.size()) continue;
    if (auto vast = vastBlock(document.substr(element.begin, element.end - element.begin))) {
      element.adBreak->setRawVAST(std::move(vast));
    }
  }
}

// An update carries the newest break; it takes the first complete block of the document.
void QUVMAPParser::assignUpdateVAST(std::string_view document) {
  if (!adbreak_) return;
  std::size_t start = 0;
  for (;;) {
    const auto at = document.find(kAdBreakEnd, start);
    const auto chunk = document.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (auto vast = vastBlock(chunk)) {
      adbreak_->setRawVAST(std::move(vast));
      return;
    }
    if (at == std::string_view::npos) return;
    start = at + kAdBreakEnd.size();
  }
}

void QUVMAPParser::didStartElement(XmlParser& parser, const std::string& name, const XmlAttributes& attributes) {
  if (ignoringBranch_) return;
  if (QUParsingUtils::isIgnoredTag(name, ignoredTags_)) return;

  if (isVAST(name)) {
    ignoringBranch_ = true;
  } else if (name == "quorin:Stream") {
    const auto domain = attribute(attributes, "urlDomain");
    const auto suffix = attribute(attributes, "urlSuffix");
    if (isEmpty(domain) && isEmpty(suffix)) {
      isUpdate_ = true;
    } else if (session_) {
      session_->setHostnode(domain);
      session_->setSuffix(suffix);
    }
    const double seconds = QUParsingUtils::timeStringToSeconds(attribute(attributes, "duration").value_or(""));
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
    const auto range = parser.currentByteRange();
    breaks_.push_back(BreakElement{adbreak_, range ? range->offset : 0, 0, false});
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
    if (adbreak_) adbreak_->setEnd(adbreak_->start() + seconds);
  } else {
    parser.abortParsing();
  }
}

void QUVMAPParser::didEndElement(XmlParser& parser, const std::string& name) {
  if (ignoringBranch_) {
    if (isVAST(name)) ignoringBranch_ = false;
    return;
  }
  if (name != "vmap:AdBreak" || openBreaks_.empty()) return;
  BreakElement& element = breaks_[openBreaks_.back()];
  openBreaks_.pop_back();
  const auto range = parser.currentByteRange();
  element.end = range ? range->offset + range->length : element.begin;
  element.closed = true;
  if (session_) session_->appendAdBreak(element.adBreak);
}

}  // namespace quorin
