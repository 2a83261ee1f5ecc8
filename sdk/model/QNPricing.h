// The host application's view of an advert's pricing.
#pragma once

#include <optional>
#include <string>

#include "sdk/model/QNEPricingModel.h"

namespace quorin {

class QNPricing {
 public:
  virtual ~QNPricing() = default;

  virtual float pricingValue() const = 0;
  virtual std::optional<std::string> pricingCurrency() const = 0;
  virtual QNEPricingModel pricingModel() const = 0;
};

}  // namespace quorin
