// An advert's pricing: value, currency and model.
// Plain value holder; filled by the VAST reader before its advert is handed over.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sdk/model/QNPricing.h"

namespace quorin {

class QUPricing : public QNPricing {
 public:
  QUPricing() = default;

  // "cpc", "cpm", "cpe", "cpv" in any letter case; anything else, or nothing, is the
  // unknown model.
  static QNEPricingModel stringToPricingModel(std::optional<std::string_view> text);

  float value() const { return value_; }
  void setValue(float value) { value_ = value; }
  const std::optional<std::string>& currency() const { return currency_; }
  void setCurrency(std::optional<std::string> currency) { currency_ = std::move(currency); }
  QNEPricingModel model() const { return model_; }
  void setModel(QNEPricingModel model) { model_ = model; }

  // QNPricing
  float pricingValue() const override { return value_; }
  std::optional<std::string> pricingCurrency() const override { return currency_; }
  QNEPricingModel pricingModel() const override { return model_; }

 private:
  float value_ = 0.0f;
  std::optional<std::string> currency_;
  QNEPricingModel model_ = QNECostPerClick;
};

}  // namespace quorin
