// The pricing model of an advert, as the host application receives it.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorin {

enum QNEPricingModel : std::int64_t {
  QNECostPerClick = 0,
  QNECostPerMile = 1,
  QNECostPerEngagement = 2,
  QNE_CostPerView = 3,
  QNEUnknown_model = 100,
};

// The constant name of a model; every value outside the table reads as the unknown model.
inline constexpr std::string_view pricingModelName(QNEPricingModel model) {
  switch (model) {
    case QNECostPerClick:
      return "QNECostPerClick";
    case QNECostPerMile:
      return "QNECostPerMile";
    case QNECostPerEngagement:
      return "QNECostPerEngagement";
    case QNE_CostPerView:
      return "QNE_CostPerView";
    default:
      return "QNEUnknown_model";
  }
}

}  // namespace quorin
