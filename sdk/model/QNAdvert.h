// The host application's view of one advert of an ad break: its times, properties,
// creatives and impressions.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/model/QNLinearCreative.h"
#include "sdk/model/QNNonLinearCreative.h"
#include "sdk/model/QNPricing.h"
#include "sdk/model/QNUIProperties.h"

namespace quorin {

// Impression identifier -> impression URL (absent when the report has no URL).
using QNImpressionMap = std::map<std::string, std::optional<std::string>>;

class QNAdvert {
 public:
  virtual ~QNAdvert() = default;

  virtual std::optional<std::string> advertIdentifier() const = 0;
  // Keys "sequence", "Description", "AdSystem", "Advertiser", "AdTitle", "Survey" and
  // "Extensions" (exact case). An unknown key answers the empty string; a known key whose
  // value the advert lacks answers absent.
  virtual std::optional<std::string> advertProperty(std::string_view key) const = 0;
  virtual double advertStart() const = 0;
  virtual double advertEnd() const = 0;
  virtual double advertDuration() const = 0;
  virtual std::shared_ptr<QNUIProperties> userInterfaceProperties() const = 0;
  // Absent when the advert lists no impression.
  virtual std::optional<QNImpressionMap> impressions() const = 0;
  virtual std::shared_ptr<QNPricing> advertPricing() const = 0;
  virtual std::shared_ptr<QNLinearCreative> linearCreativeElement() const = 0;
  virtual std::vector<std::shared_ptr<QNNonLinearCreative>> nonlinearCreativeElements() const = 0;
  virtual bool isFiller() const = 0;
  virtual bool isAdvertActive() const = 0;
  virtual void setAdvertActive(bool active) = 0;
};

}  // namespace quorin
