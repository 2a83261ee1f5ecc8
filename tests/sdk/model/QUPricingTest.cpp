/*
 * Checks that pricing model text is matched whatever its letter case but otherwise exactly, and
 * that values set on a QUPricing read back unchanged through its QNPricing base.
 */
#include "sdk/model/QUPricing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <utility>

namespace quorin {
namespace {

TEST(QUPricing, PricingModels) {
  // The text is not trimmed, so " cpm" ends as QNEUnknown_model, the same result as an empty text,
  // an absent one and a model that is not known.
  const std::pair<std::optional<std::string_view>, QNEPricingModel> cases[] = {
      {"cpc", QNECostPerClick},      {"cpm", QNECostPerMile},  {"CPM", QNECostPerMile},
      {"cPe", QNECostPerEngagement}, {"cpv", QNE_CostPerView}, {"cpa", QNEUnknown_model},
      {" cpm", QNEUnknown_model},    {"", QNEUnknown_model},   {std::nullopt, QNEUnknown_model},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(QUPricing::stringToPricingModel(text), expected) << text.value_or("(absent)");
  }
}

TEST(QUPricing, PublicViewAnswersTheFields) {
  QUPricing pricing;
  pricing.setValue(12.5f);
  pricing.setCurrency(std::string("EUR"));
  pricing.setModel(QNECostPerMile);
  const QNPricing& view = pricing;
  EXPECT_EQ(view.pricingValue(), 12.5f);
  EXPECT_EQ(view.pricingCurrency(), "EUR");
  EXPECT_EQ(view.pricingModel(), QNECostPerMile);
}

}  // namespace
}  // namespace quorin
