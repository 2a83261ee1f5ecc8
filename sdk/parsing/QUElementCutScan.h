// The element cuts of QUParsingUtils::elementCuts, and the cuts within each of those cuts,
// taken from the tag events of the XML pass that reads the document rather than from a second
// scan of its text. The text scan stops at every "<" and compares the name after it; in a
// document whose every "<" opens a tag (XmlParser::markupOnlyInTags()) those places are
// exactly the tags the parser reports, so the same comparisons made at the reported tags give
// the same cuts, byte for byte. Each tag that may matter is checked to stand in the text as
// reported (a "<", then the name as written), and so is the first tag: a document whose tags
// do not (another encoding than UTF-8 or ASCII with a name outside ASCII, UTF-16) answers no
// cuts, and its reader cuts the text instead (cutsOfText).
//
// Thread-safety: one document at a time, on the parsing thread. The plan and the document
// must outlive the scan's use of them; the cuts are views into the document.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/XmlParser.h"

namespace quorin {

class QUElementCutScan {
 public:
  // The elements to cut by name and, within each cut, the elements of each inner plan.
  struct Plan {
    std::string_view name;
    std::vector<Plan> inner;
  };
  // One cut, start tag to end tag, and the cuts of each of the plan's inner entries within it.
  struct Cut {
    std::string_view text;
    std::vector<std::vector<Cut>> inner;
  };
  using Cuts = std::vector<Cut>;

  explicit QUElementCutScan(const Plan& plan);

  // Starts over for one document, the bytes the parser reads.
  void begin(std::string_view document);
  // Every start and end event of the pass, in order, from inside its handler.
  void startTag(const platform::XmlParser& parser, std::string_view name) {
    // Most tags are passed over by their first byte; the root's is read whatever it is.
    if (!spoilt_ && (!sawRoot_ || mayMatter(name))) readStartTag(parser, name);
  }
  void endTag(const platform::XmlParser& parser, std::string_view name) {
    if (!spoilt_ && mayMatter(name)) readEndTag(parser, name);
  }
  // After a pass that read the whole document: its cuts by the plan, exactly as cutsOfText
  // gives them when the document's markup stands only in tags and is valid UTF-8; absent when
  // a tag did not stand in the text as the parser reported it.
  std::optional<Cuts> finish();

  // The cuts found in the text itself: QUParsingUtils::elementCuts at every level, or
  // elementCutsOfUtf8 when `utf8` says the text is valid UTF-8.
  static Cuts cutsOfText(std::string_view text, const Plan& plan, bool utf8);

 private:
  // The cuts of one plan entry within one range of the document.
  struct Scan {
    const Plan* plan = nullptr;
    Cuts cuts;
    std::size_t openAt = std::string_view::npos;  // the start of the cut being read
    std::vector<Scan> inner;                      // within the open cut, by plan entry

    char first = 0;       // the name's first letter in lower case
    char foldedLead = 0;  // the lead byte of a character that folds with it, or that letter
    explicit Scan(const Plan& entry);
    void clear();
    void start(std::string_view document, std::size_t at);
    void end(std::string_view document, std::size_t at);
  };

  bool mayMatter(std::string_view name) const {
    return !name.empty() && firstBytes_[static_cast<unsigned char>(name.front())];
  }
  void readStartTag(const platform::XmlParser& parser, std::string_view name);
  void readEndTag(const platform::XmlParser& parser, std::string_view name);
  // The tag's place, when it stands in the text as reported; otherwise the scan is spoilt.
  std::optional<std::size_t> placeOf(const std::optional<platform::XmlParser::ByteRange>& range,
                                     std::string_view name, std::size_t nameOffset);

  Scan scan_;
  std::array<bool, 256> firstBytes_{};  // the first bytes of every name that may matter
  std::string_view document_;
  bool sawRoot_ = false;
  bool spoilt_ = false;
};

}  // namespace quorin
