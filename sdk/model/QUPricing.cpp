#include "sdk/model/QUPricing.h"

#include <string>

namespace quorin {

QNEPricingModel QUPricing::stringToPricingModel(std::optional<std::string_view> text) {
  if (!text) return QNEUnknown_model;
  std::string lower(*text);
  // Only ASCII letters can lower-case onto the model texts.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "cpc") return QNECostPerClick;
  if (lower == "cpm") return QNECostPerMile;
  if (lower == "cpe") return QNECostPerEngagement;
  if (lower == "cpv") return QNE_CostPerView;
  return QNEUnknown_model;
}

}  // namespace quorin
