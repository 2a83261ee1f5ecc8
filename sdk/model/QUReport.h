// One tracking URL to request when one kind of event happens for an advert, a creative or an
// icon. The VAST reader makes reports; the model holds them; the sessions pick them by type.
//
// Thread-safety: a plain value holder without locks. Reports are filled on the thread that
// parses their document and only read once handed over; whoever rewrites `source` later
// (macro or playhead substitution) must own the report at that moment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sdk/model/QNETrackingEvent.h"
#include "sdk/model/QNEvent.h"

namespace quorin {

class QUTimelineElement;

class QUReport : public QNEvent {
 public:
  QUReport() = default;

  // Exact, case-sensitive match of the whole string against the VAST event strings, and the
  // VAST 4 names "playerExpand" / "playerCollapse" of fullscreen / exitFullscreen; any other
  // string, and an absent one, is QNEGeneralTrackingEvent: a report of that type keeps its
  // name() and is never fired.
  static QNETrackingEvent stringToReportType(std::optional<std::string_view> text);
  // The seven event kinds that fire at fixed points of an advert's time line (1 to 7).
  static bool IsProgressEventType(QNETrackingEvent type);
  bool IsProgressEventType() const;

  // Where a VAST 3/4 "progress" event fires: a time into the advert ("hh:mm:ss" or
  // "hh:mm:ss.mmm") or a percentage of its duration ("n%", 0 to 100).
  struct ProgressOffset {
    enum Kind { Seconds, Percent } kind = Seconds;
    double value = 0;
    bool operator==(const ProgressOffset&) const = default;
  };
  // The offset attribute's text as such an offset; absent for any other text (a plain
  // number, a clock with minutes or seconds past 59, a percentage above 100, an empty text).
  static std::optional<ProgressOffset> progressOffsetFromText(std::string_view text);

  // True for the seven progress types, and for a "progress" report with an offset: these fire
  // when the advert's time reaches their cue point.
  bool firesOnAdvertTime() const;

  // Stream time (seconds) at which a progress report of this type falls within the element
  // spanning [start, end]: for a "progress" report with an offset, start plus the offset
  // (a percentage of end - start); -1.0 for every other report.
  double cuePointFromAdvert(const QUTimelineElement& advert) const;

  const std::optional<std::string>& identifier() const { return identifier_; }
  void setIdentifier(std::optional<std::string> identifier) { identifier_ = std::move(identifier); }
  const std::optional<std::string>& source() const { return source_; }
  void setSource(std::optional<std::string> source) { source_ = std::move(source); }
  QNETrackingEvent type() const { return type_; }
  void setType(QNETrackingEvent type) { type_ = type; }
  // The event attribute as written, for every report read from a Tracking element.
  const std::optional<std::string>& name() const { return name_; }
  void setName(std::optional<std::string> name) { name_ = std::move(name); }
  // Whether some trigger of the SDK requests this report: every type but
  // QNEGeneralTrackingEvent, the type of a name without a trigger.
  bool hasTrigger() const { return type_ != QNEGeneralTrackingEvent; }
  std::optional<ProgressOffset> progressOffset() const {
    if (progressKind_ == kNoProgressOffset) return std::nullopt;
    return ProgressOffset{static_cast<ProgressOffset::Kind>(progressKind_), progressValue_};
  }
  void setProgressOffset(std::optional<ProgressOffset> offset) {
    progressKind_ = offset ? static_cast<unsigned char>(offset->kind) : kNoProgressOffset;
    progressValue_ = offset ? offset->value : 0;
  }

  // QNEvent
  std::optional<std::string> eventSource() const override { return source_; }
  QNETrackingEvent eventType() const override { return type_; }
  std::optional<std::string> eventName() const override { return name_; }
  bool eventFires() const override { return hasTrigger(); }

 private:
  // A reader makes one report per tracking URL, so the offset is kept in the room the type
  // leaves: a report then takes one allocation size class less.
  static constexpr unsigned char kNoProgressOffset = 0xFF;
  std::optional<std::string> identifier_;
  std::optional<std::string> source_;
  std::optional<std::string> name_;
  double progressValue_ = 0;
  QNETrackingEvent type_ = QNEGeneralTrackingEvent;
  unsigned char progressKind_ = kNoProgressOffset;  // a ProgressOffset::Kind when one is set
};

}  // namespace quorin
