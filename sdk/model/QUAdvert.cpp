#include "sdk/model/QUAdvert.h"

#include <array>
#include <utility>

#include "sdk/model/QUDescriptionText.h"

namespace quorin {

namespace {

bool sameText(const std::optional<std::string>& text, std::string_view other) {
  return text && *text == other;
}

}  // namespace

QUAdvert::Reports QUAdvert::eventsForEventType(QNETrackingEvent type,
                                               std::optional<std::string_view> creativeId) const {
  Reports result;
  // The type of the names without a trigger: such reports are never requested.
  if (type == QNEGeneralTrackingEvent) return result;
  if (linearCreative_) {
    for (const auto& report : linearCreative_->trackingEvents()) {
      if (report && report->type() == type) result.push_back(report);
    }
  }
  if (!creativeId) return result;
  for (const auto& creative : nonlinearCreatives_) {
    if (!creative || !sameText(creative->creativeId(), *creativeId) || creative->inactive())
      continue;
    for (const auto& report : creative->trackingEvents()) {
      if (report && report->type() == type) result.push_back(report);
    }
  }
  return result;
}

std::optional<QUAdvert::Reports> QUAdvert::clickReportsForIcon(std::int64_t iconIdentifier) const {
  if (!linearCreative_) return std::nullopt;
  return linearCreative_->clickReportsForIcon(iconIdentifier);
}

std::optional<QUAdvert::Reports> QUAdvert::viewReportsForIcon(std::int64_t iconIdentifier) const {
  if (!linearCreative_) return std::nullopt;
  return linearCreative_->viewReportsForIcon(iconIdentifier);
}

std::shared_ptr<QUIcon> QUAdvert::iconWithIdentifier(std::int64_t iconIdentifier) const {
  if (!linearCreative_) return nullptr;
  return linearCreative_->iconWithIdentifier(iconIdentifier);
}

std::shared_ptr<QUCreative> QUAdvert::nonlinearCreativeWithIdentifier(
    std::string_view identifier) const {
  for (const auto& creative : nonlinearCreatives_) {
    if (creative && sameText(creative->nonlinearIdentifier(), identifier)) return creative;
  }
  return nullptr;
}

bool QUAdvert::nonLinearResourcesHaveBeenLoaded() const {
  for (const auto& creative : nonlinearCreatives_) {
    if (creative && !creative->resourceIsLoaded()) return false;
  }
  return true;
}

std::shared_ptr<QUTimelineMarker> QUAdvert::firstTrackingMarker() const {
  return trackingMarkers_.empty() ? nullptr : trackingMarkers_.front();
}

std::optional<std::string> QUAdvert::advertProperty(std::string_view key) const {
  const std::array<std::pair<std::string_view, const std::optional<std::string>*>, 7> properties = {
      {
          {"sequence", &sequence_},
          {"Description", &desc()},
          {"AdSystem", &adSystem_},
          {"Advertiser", &advertiser_},
          {"AdTitle", &adTitle_},
          {"Survey", &survey_},
          {"Extensions", &extensionData_},
      }};
  for (const auto& [name, value] : properties) {
    if (name == key) return *value;
  }
  return std::string();
}

std::optional<QNImpressionMap> QUAdvert::impressions() const {
  if (impressionIds_.empty()) return std::nullopt;
  const auto marker = firstTrackingMarker();
  const Reports noReports;
  const Reports& reports = marker ? marker->trackingEvents() : noReports;
  QNImpressionMap map;
  for (std::size_t i = 0; i < impressionIds_.size(); ++i) {
    std::optional<std::string> url;
    if (i < reports.size() && reports[i]) url = reports[i]->source();
    map.emplace(impressionIds_[i], std::move(url));
  }
  return map;
}

std::vector<std::shared_ptr<QNNonLinearCreative>> QUAdvert::nonlinearCreativeElements() const {
  return {nonlinearCreatives_.begin(), nonlinearCreatives_.end()};
}

std::string QUAdvert::toString() const {
  using namespace description;
  if (isFiller_) {
    const double duration = linearCreative_ ? linearCreative_->minimumDuration() : 0.0;
    return "\n-----\nAdvert\n-----\n - Filler duration:" + fixed(duration) + "\n";
  }

  std::string text =
      "\n-----\nAdvert\n-----\n - id:" + object(identifier()) + "(" + object(quAdId_) + ")";
  text += labelled(" sequence:", sequence_);
  text += labelled(" AdTitle:", adTitle_);
  text += labelled(" Description:", desc());
  text += labelled(" AdSystem:", adSystem_);
  text += labelled(" Advertiser:", advertiser_);
  text += labelled(" Survey:", survey_);
  if (pricing_) {
    text += " Pricing:" + fixed(pricing_->value()) + "(" + object(pricing_->currency()) + "," +
            std::string(pricingModelName(pricing_->model())) + ")";
  } else {
    text += " ";
  }
  text += labelled("\n - ExtensionData:", extensionData_);

  text += "\n";
  if (const auto marker = firstTrackingMarker()) {
    text += "*Impression(s) - \n";
    for (const auto& report : marker->trackingEvents()) {
      if (report) text += " - Url:" + object(report->source()) + "\n";
    }
  }

  text += "\n*MediaFiles - \n";
  for (const auto& [bitrate, url] : mediaFiles_) {
    text += " - bitrate:" + integer(bitrate) + " Url:" + url + "\n";
  }

  text += "\n";
  text += linearCreative_ ? linearCreative_->toString() : std::string(kNullText);
  for (const auto& creative : nonlinearCreatives_) {
    if (creative) text.append("\n").append(creative->toString());
  }
  text += "\n";
  return text;
}

}  // namespace quorin
