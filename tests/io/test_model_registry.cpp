/*
 * Checks how ForecastModel values map to names. Variant lookup is exact and case-sensitive, so a
 * lower-case or empty name finds nothing, while identifiers form a separate lower-case, hyphenated
 * set that need not follow the variant (WrfGdex is 'wrf').
 */
#include <gtest/gtest.h>


#include "io/forecast_model.hpp"

namespace marlinth {
namespace {

TEST(ModelRegistry, VariantNames) {
  EXPECT_EQ(forecast_model_by_variant("Hrrr"), ForecastModel::Hrrr);
  EXPECT_EQ(forecast_model_by_variant("WrfGdex"), ForecastModel::WrfGdex);
  EXPECT_EQ(forecast_model_by_variant("hrrr"), std::nullopt);
  EXPECT_EQ(forecast_model_by_variant(""), std::nullopt);
}

TEST(ModelRegistry, Identifiers) {
  EXPECT_EQ(forecast_model_identifier(ForecastModel::HrrrAk), "hrrr-ak");
  EXPECT_EQ(forecast_model_identifier(ForecastModel::EcmwfOpenData), "ecmwf-open-data");
  EXPECT_EQ(forecast_model_identifier(ForecastModel::WrfGdex), "wrf");
  EXPECT_EQ(forecast_model_variant_name(ForecastModel::RrfsA), "RrfsA");
}

}  // namespace
}  // namespace marlinth
