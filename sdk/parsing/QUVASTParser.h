// Reads the VAST document of one ad break into adverts (linear and non-linear creatives, media
// files, icons, custom clicks, pricing, impressions, tracking reports) on an explicit stack of
// open entries, then sets up their tracking (QUVASTTrackingSetup: one time marker per progress
// cue point, URL macros filled, overlays without a resource dropped) and hands error beacons
// of failed adverts to its sender. Each element the reader reads is one entry of a table of
// roles (QUVASTParser.cpp), naming its start and its end handler. The raw Ad elements whose
// extension texts the adverts keep are cut from the same pass's tag events
// (QUElementCutScan), or from the text where the events cannot stand for it.
//
// Thread-safety: one parse at a time; the parse runs synchronously on the calling thread (a
// network delivery thread) and takes no lock of its own. The break it fills must not be
// shared yet. Error beacons are handed to the reports manager, which sends them on its own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Error.h"
#include "platform/RegularExpression.h"
#include "platform/XmlParser.h"
#include "platform/XmlParserDelegate.h"
#include "sdk/model/QUAdBreak.h"
#include "sdk/model/QUAdvert.h"
#include "sdk/model/QUCreative.h"
#include "sdk/model/QUCustomClick.h"
#include "sdk/model/QUIcon.h"
#include "sdk/model/QUPricing.h"
#include "sdk/model/QUReport.h"
#include "sdk/parsing/QUElementCutScan.h"
#include "sdk/tracking/QUBeaconContext.h"

namespace quorin {

class QUSession;

class QUVASTParser : public platform::XmlParserDelegate {
 public:
  // A growing string that receives the character data of one text element.
  using TextCollector = std::shared_ptr<std::string>;
  using StackEntry = std::variant<TextCollector, std::shared_ptr<QUCreative>,
                                  std::shared_ptr<QUIcon>, std::shared_ptr<QUReport>,
                                  std::shared_ptr<QUCustomClick>, std::shared_ptr<QUPricing>>;

  // The session's kind decides how adverts are timed and whether error beacons carry a
  // playhead. Without a session, an end tag that leaves the stack empty stops the parse.
  explicit QUVASTParser(std::shared_ptr<QUSession> session);
  ~QUVASTParser() override;
  QUVASTParser(const QUVASTParser&) = delete;
  QUVASTParser& operator=(const QUVASTParser&) = delete;

  // Reads the break's rawVAST and appends its adverts to advertArray(), after what is there.
  // True on success (also for a document without adverts). False when the XML is malformed or
  // the parse was stopped; then parserError() says why, the break is left as it was, and the
  // adverts completed so far that name an error URL are reported with code 100.
  [[nodiscard]] bool parseDataInBreak(QUAdBreak& adBreak);

  // XmlParserDelegate: called by the XML parser only. CDATA content arrives as character
  // data of the element it stands in.
  void didStartElement(platform::XmlParser& parser, std::string_view elementName,
                       const platform::XmlAttributes& attributes) override;
  void didEndElement(platform::XmlParser& parser, std::string_view elementName) override;
  void foundCharacters(platform::XmlParser& parser, std::string_view characters) override;

  // Tracking set-up, run after a successful read on the adverts of that document.
  // Drops the non-linear creatives that have no resource URL.
  void removeInvalidNonLinear(QUAdvert& advert);
  // setWayPointReportsforAdvert for every advert of the last document, in order.
  void setWayPointReports();
  // The creatives' progress reports onto markers at their cue points, and the impression
  // reports onto one marker at the advert's start (the advert's only tracking marker).
  void setWayPointReportsforAdvert(QUAdvert& advert);
  void setWayPointReportTimesForCreative(QUCreative& creative, QUAdvert& advert);
  // The URL with "[CACHEBUSTING]" (a fresh eight-digit number) and "[ASSETURI]" (the highest
  // bitrate media file, percent-encoded) filled in where they stand raw or bracket-escaped;
  // the rest of the text stays as it was. Absent when the result is not a well-formed URL.
  std::optional<std::string> replaceUrlMacros(std::string_view url, const QUAdvert& advert) const;
  // The media file URL text under the numerically highest bitrate; absent without media files.
  std::optional<std::string> highestBitrateMediaFileInAdvert(const QUAdvert& advert) const;
  // Whether one of the ignore list's expressions matches anywhere in the URL text.
  bool shouldIgnoreEvent(std::string_view url) const;

  // Where error beacons go: the report (its URL with the error code filled in) and the
  // fire-time values of the session's beacons (the playhead absent when the session cannot
  // know it, as for a timeline read before playback). The reader itself sends nothing:
  // without a sender error beacons are dropped. The network operations that read VAST hand
  // them to the shared reports manager (QUReportsManager::errorBeaconSender()); a reader of
  // documents from outside hosts that must not be called (a test over sample files) may
  // collect them instead.
  using ErrorBeaconSender =
      std::function<void(const std::shared_ptr<QUReport>& report, const QUBeaconContext& context)>;
  void setErrorBeaconSender(ErrorBeaconSender sender) { errorBeaconSender_ = std::move(sender); }

  // Fields.
  const std::shared_ptr<QUSession>& session() const { return session_; }
  // The advert between the start and the end of an Ad element.
  const std::shared_ptr<QUAdvert>& advert() const { return advert_; }
  // Open entries, last = top.
  const std::vector<StackEntry>& stack() const { return stack_; }
  // The text collector pushed last. When its element ends, its text is handed over to the
  // model, and the collector may then be taken again for the next text.
  const TextCollector& characterStr() const { return characterStr_; }
  // Elements passed over while their content is read.
  const std::vector<std::string>& ignoredTags() const;
  // Elements whose whole subtree is skipped.
  const std::vector<std::string>& ignoreBlockTags() const;
  // The skipped subtree that is open; absent when none.
  const std::optional<std::string>& ignoreBlockStr() const { return ignoreBlockStr_; }
  // Adverts completed in the last document, in document order.
  const std::vector<std::shared_ptr<QUAdvert>>& adverts() const { return adverts_; }
  // Start of the next advert of a non-linear session, in seconds.
  double runningOffset() const { return runningOffset_; }
  std::int32_t currentBitrate() const { return currentBitrate_; }
  // Patterns (RE2, case-sensitive, unanchored) of tracking URLs to drop; absent ignores none.
  const std::optional<std::vector<std::string>>& ignoreList() const { return ignoreList_; }
  void setIgnoreList(std::optional<std::vector<std::string>> patterns);
  // The element and attribute whose absence stopped the last parse; diagnostic only.
  const std::string& errorTag() const { return errorTag_; }
  const std::string& errorAttr() const { return errorAttr_; }
  // The error of the last parse; absent after a successful one.
  const std::optional<platform::Error>& parserError() const { return parserError_; }

 private:
  // The start and end handlers of the elements read, and the table of element roles.
  struct Handlers;
  class ElementEnd;
  struct ElementRole;

  // The top entry when it is a T (not owned: valid while it stays on the stack); null otherwise.
  template <typename T>
  T* topAs() const;
  // The top entry, taken off the stack, when it is a T; null (and the stack unchanged)
  // otherwise.
  template <typename T>
  std::shared_ptr<T> takeTop();
  void pop();
  void pushTextCollector();
  void appendCharacters(platform::XmlParser& parser, std::string_view piece);
  void startElement(platform::XmlParser& parser, std::string_view elementName,
                    const platform::XmlAttributes& attributes);
  void endElement(platform::XmlParser& parser, std::string_view elementName);
  void sinkTextOf(platform::XmlParser& parser);

  bool isNonLinearSession() const;
  std::int64_t newIconIdentifier();
  static std::optional<std::string> elementText(std::string_view cut);
  static std::optional<std::string> attributeOfCut(std::string_view cut, std::string_view name);
  void attachExtensionsAndReportFailure(QUAdvert& advert, const QUElementCutScan::Cut& ad);
  void sendErrorBeacon(const QUAdvert& advert, std::int32_t code) const;
  void setAdvertErrorCode(std::int32_t code);

  std::shared_ptr<QUSession> session_;
  std::shared_ptr<QUAdvert> advert_;
  std::vector<StackEntry> stack_;
  TextCollector characterStr_;
  TextCollector spareCollector_;  // the collector last popped, while no text is collected
  std::optional<std::string> ignoreBlockStr_;
  std::vector<std::shared_ptr<QUAdvert>> adverts_;
  double runningOffset_ = 0.0;
  std::int32_t currentBitrate_ = 0;
  std::optional<std::vector<std::string>> ignoreList_;
  std::vector<platform::RegularExpression> ignoreExpressions_;
  std::string errorTag_;
  std::string errorAttr_;
  std::optional<platform::Error> parserError_;
  std::set<std::int64_t> iconIdentifiers_;  // of the icons of the current advert
  ErrorBeaconSender errorBeaconSender_;
  // The open AdParameters element. Its content is read whole: elements inside it (raw XML
  // that VPAID ad servers write) are passed over, and the text is then the raw content as
  // written, cut from the document.
  struct OpenAdParameters {
    std::size_t contentStart = 0;  // byte offset after the start tag
    std::size_t depth = 0;         // of the elements open inside it
    bool hasElements = false;
  };
  std::optional<OpenAdParameters> adParameters_;
  std::string_view document_;  // during parseDataInBreak()
  // The raw Ad elements, and the elements within them whose text the adverts keep, cut from
  // the tag events of the pass.
  QUElementCutScan adCuts_;
  // The roles that the starts of the open elements looked up, by depth (null where a start
  // looked up none), so that their ends need not look them up again; an element deeper than
  // the array looks its role up at its end.
  std::array<const ElementRole*, 32> openRoles_{};
  std::size_t depth_ = 0;  // of the open elements, during parseDataInBreak()
};

}  // namespace quorin
