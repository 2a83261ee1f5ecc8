#include "sdk/model/QUReport.h"

#include <cmath>

#include "sdk/model/QUTimelineElement.h"

namespace quorin {
namespace {

// A run of decimal digits as a number; absent when empty, too long or not all digits.
std::optional<double> digitsValue(std::string_view digits, std::size_t maxLength) {
  if (digits.empty() || digits.size() > maxLength) return std::nullopt;
  double value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

QNETrackingEvent QUReport::stringToReportType(std::optional<std::string_view> text) {
  if (!text) return QNEGeneralTrackingEvent;
  for (std::size_t i = 0; i < kTrackingEventStrings.size(); ++i) {
    if (kTrackingEventStrings[i] == *text) return static_cast<QNETrackingEvent>(i);
  }
  // VAST 4 renamed the full-screen events (VAST 4.1, the tracking events of a linear creative): a VAST 4 player sends
  // these where a VAST 3 player sends "fullscreen" and "exitFullscreen".
  if (*text == "playerExpand") return QNEFullscreenEvent;
  if (*text == "playerCollapse") return QNEExitfullscreenEvent;
  return QNEGeneralTrackingEvent;
}

bool QUReport::IsProgressEventType(QNETrackingEvent type) {
  return type >= QNEImpressionEvent && type <= QNECompleteEvent;
}

bool QUReport::IsProgressEventType() const { return IsProgressEventType(type_); }

std::optional<QUReport::ProgressOffset> QUReport::progressOffsetFromText(std::string_view text) {
  text = trimmed(text);
  if (text.size() > 1 && text.back() == '%') {
    const auto number = text.substr(0, text.size() - 1);
    const auto point = number.find('.');
    const auto whole = digitsValue(number.substr(0, point), 3);
    if (!whole) return std::nullopt;
    double value = *whole;
    if (point != std::string_view::npos) {
      const auto fraction = number.substr(point + 1);
      const auto digits = digitsValue(fraction, 6);
      if (!digits) return std::nullopt;
      value += *digits / std::pow(10.0, static_cast<double>(fraction.size()));
    }
    if (value > 100) return std::nullopt;
    return ProgressOffset{ProgressOffset::Percent, value};
  }
  // The VAST time form: hours, then two-digit minutes and seconds, then optionally a point
  // and milliseconds (one to three digits, read as a decimal fraction of the second).
  const auto firstColon = text.find(':');
  if (firstColon == std::string_view::npos) return std::nullopt;
  const auto secondColon = text.find(':', firstColon + 1);
  if (secondColon == std::string_view::npos) return std::nullopt;
  const auto hours = digitsValue(text.substr(0, firstColon), 4);
  const auto minutes = digitsValue(text.substr(firstColon + 1, secondColon - firstColon - 1), 2);
  auto rest = text.substr(secondColon + 1);
  std::string_view fraction;
  if (const auto point = rest.find('.'); point != std::string_view::npos) {
    fraction = rest.substr(point + 1);
    rest = rest.substr(0, point);
    if (!digitsValue(fraction, 3)) return std::nullopt;
  }
  const auto seconds = digitsValue(rest, 2);
  if (!hours || !minutes || !seconds || rest.size() != 2 || *minutes > 59 || *seconds > 59)
    return std::nullopt;
  if (text.substr(firstColon + 1, secondColon - firstColon - 1).size() != 2) return std::nullopt;
  double value = *hours * 3600 + *minutes * 60 + *seconds;
  if (!fraction.empty())
    value += *digitsValue(fraction, 3) / std::pow(10.0, static_cast<double>(fraction.size()));
  return ProgressOffset{ProgressOffset::Seconds, value};
}

bool QUReport::firesOnAdvertTime() const {
  return IsProgressEventType() || (type_ == QNEProgressEvent && progressKind_ != kNoProgressOffset);
}

double QUReport::cuePointFromAdvert(const QUTimelineElement& advert) const {
  const double start = advert.start();
  const double end = advert.end();
  switch (type_) {
    case QNEImpressionEvent:
    case QNECreativeViewEvent:
    case QNEStartEvent:
      return start;
    case QNEFirstQuartileEvent:
      return start + 0.25 * (end - start);
    case QNEMidpointEvent:
      return start + 0.5 * (end - start);
    case QNEThirdQuartileEvent:
      return start + ((end - start) * 3) * 0.25;
    case QNECompleteEvent:
      return end;
    case QNEProgressEvent:
      if (progressKind_ == kNoProgressOffset) return -1.0;
      if (progressKind_ == ProgressOffset::Percent)
        return start + (end - start) * (progressValue_ / 100);
      return start + progressValue_;
    default:
      return -1.0;
  }
}

}  // namespace quorin
