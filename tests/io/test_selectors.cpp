/*
 * Pins the text and comparison rules of field selectors and field errors. format_field_selector
 * writes field@level with an optional :product suffix, and debug_field_selector spells out every
 * part. field_selector_eq compares only what each level and product kind carries, and each
 * FieldIoError variant has a fixed display text.
 */
#include <gtest/gtest.h>

#include <string>

#include "io/field_error.hpp"
#include "io/field_selector.hpp"

namespace marlinth {
namespace {

using K = VerticalLevelKind;
using F = CanonicalField;

// Defaults to the plain product.
FieldSelector selector(F f, VerticalLevel v, FieldProduct p = {}) { return {f, v, p}; }
FieldProduct product(FieldProductKind k) { return {k, 0, {}}; }
FieldProduct percentile(std::uint8_t p) { return {FieldProductKind::Percentile, p, {}}; }
FieldProduct probability(ProbabilitySelection s) { return {FieldProductKind::Probability, 0, s}; }

TEST(FieldSelectorText, Table) {
  struct Case {
    FieldSelector selector;
    std::string text;
  };
  // Levels print as 2m_agl, 850hpa, 0m_msl, -10C_isotherm, hybrid_level_7 or bottom-top m_agl for
  // a layer, and valueless kinds by name; the default product adds no suffix.
  const Case cases[] = {
      {selector(F::Temperature, VerticalLevel::with_value(K::HeightAboveGroundMeters, 2)), "temperature@2m_agl"},
      {selector(F::CompositeReflectivity, VerticalLevel::of(K::EntireAtmosphere)), "composite_reflectivity@entire_atmosphere"},
      {selector(F::Temperature, VerticalLevel::with_value(K::IsobaricHpa, 850), product(FieldProductKind::EnsembleMean)),
       "temperature@850hpa:ensemble_mean"},
      {selector(F::TotalPrecipitation, VerticalLevel::of(K::Surface), percentile(90)), "total_precipitation@surface:p90"},
      {selector(F::UpdraftHelicity, VerticalLevel::layer_m(2000, 5000)), "updraft_helicity@2000-5000m_agl"},
      {selector(F::UpdraftHelicity, VerticalLevel::layer_m(0, 3000)), "updraft_helicity@0-3000m_agl"},
      {selector(F::RadarReflectivity, VerticalLevel::with_value(K::AltitudeMeters, 0)), "radar_reflectivity@0m_msl"},
      {selector(F::Temperature, VerticalLevel::isotherm_celsius(-10)), "temperature@-10C_isotherm"},
      {selector(F::Pressure, VerticalLevel::with_value(K::HybridLevel, 7)), "pressure@hybrid_level_7"},
      {selector(F::PressureReducedToMeanSeaLevel, VerticalLevel::of(K::MeanSeaLevel)),
       "pressure_reduced_to_mean_sea_level@mean_sea_level"},
      {selector(F::SimulatedInfraredBrightnessTemperature, VerticalLevel::of(K::NominalTop)),
       "simulated_infrared_brightness_temperature@nominal_top"},
      {selector(F::RadarReflectivity, VerticalLevel::of(K::ColumnMaximum)), "radar_reflectivity@column_maximum"},
      {selector(F::AerosolOpticalDepth550, VerticalLevel::of(K::EntireAtmosphere), product(FieldProductKind::EnsembleStandardDeviation)),
       "aerosol_optical_depth_550@entire_atmosphere:ensemble_stddev"},
      {selector(F::WindGust, VerticalLevel::of(K::Surface), product(FieldProductKind::EnsembleSpread)), "wind_gust@surface:ensemble_spread"},
      {selector(F::WindGust, VerticalLevel::of(K::Surface), product(FieldProductKind::EnsembleMinimum)), "wind_gust@surface:ensemble_min"},
      {selector(F::WindGust, VerticalLevel::of(K::Surface), product(FieldProductKind::EnsembleMaximum)), "wind_gust@surface:ensemble_max"},
      {selector(F::TotalPrecipitation, VerticalLevel::of(K::Surface), probability({std::nullopt, 254, std::nullopt})),
       "total_precipitation@surface:prob_gt_254m"},
      {selector(F::TotalPrecipitation, VerticalLevel::of(K::Surface), probability({1, 254, std::nullopt})),
       "total_precipitation@surface:prob_type1_gt_254m"},
      {selector(F::TotalPrecipitation, VerticalLevel::of(K::Surface), probability({std::nullopt, std::nullopt, -5})),
       "total_precipitation@surface:prob_lt_-5m"},
      {selector(F::TotalPrecipitation, VerticalLevel::of(K::Surface), probability({2, 1, 2})),
       "total_precipitation@surface:prob_type2_1m_to_2m"},
      {selector(F::TotalPrecipitation, VerticalLevel::of(K::Surface), probability({})), "total_precipitation@surface:prob_any"},
      {selector(F::TotalPrecipitation, VerticalLevel::of(K::Surface), probability({3, std::nullopt, std::nullopt})),
       "total_precipitation@surface:prob_type3_any"},
  };
  // Probability suffixes print the stored limits followed by m: gt for a lower limit only, lt for
  // an upper only, a to-range for both and any for neither, with typeN in front when a type is
  // set.
  for (const auto& c : cases) EXPECT_EQ(format_field_selector(c.selector), c.text);
}

TEST(FieldSelectorText, EveryFieldHasItsName) {
  // Names are snake_case with digits kept as written, while the variant name repeats the
  // enumerator.
  EXPECT_EQ(canonical_field_name(F::Pressure), "pressure");
  EXPECT_EQ(canonical_field_name(F::Snowfall10to1), "snowfall_10to1");
  EXPECT_EQ(canonical_field_name(F::Pm25Dry), "pm25_dry");
  EXPECT_EQ(canonical_field_name(F::AerosolOpticalDepth550), "aerosol_optical_depth_550");
  EXPECT_EQ(canonical_field_variant_name(F::AerosolOpticalDepth550), "AerosolOpticalDepth550");
}

TEST(FieldSelectorText, DebugForm) {
  // Optional parts print as Some(..) or None, and layer bounds as bottom_m and top_m.
  EXPECT_EQ(debug_field_selector(selector(F::UpdraftHelicity, VerticalLevel::layer_m(2000, 5000))),
            "FieldSelector { field: UpdraftHelicity, vertical: HeightAboveGroundLayerMeters { bottom_m: 2000, top_m: "
            "5000 }, product: Default }");
  EXPECT_EQ(debug_field_selector(selector(F::TotalPrecipitation, VerticalLevel::of(K::Surface), probability({1, 254, {}}))),
            "FieldSelector { field: TotalPrecipitation, vertical: Surface, product: "
            "Probability(ProbabilitySelection { probability_type: Some(1), lower_limit_milli: Some(254), "
            "upper_limit_milli: None }) }");
}

TEST(FieldSelectorEquality, ComparesWhatTheKindCarries) {
  // Layers differing only in their top are unequal.
  const auto layer03 = selector(F::UpdraftHelicity, VerticalLevel::layer_m(0, 3000));
  const auto layer01 = selector(F::UpdraftHelicity, VerticalLevel::layer_m(0, 1000));
  EXPECT_FALSE(field_selector_eq(layer03, layer01));
  EXPECT_TRUE(field_selector_eq(layer03, layer03));
  // A surface level carries no payload: stray words do not matter.
  FieldSelector s1 = selector(F::Pressure, VerticalLevel::of(K::Surface));
  FieldSelector s2 = s1;
  s2.vertical.words = {7, 9};
  EXPECT_TRUE(field_selector_eq(s1, s2));
  // Percentile values, product kinds and probability types all take part in equality; an unset
  // type differs from type 1.
  EXPECT_FALSE(field_selector_eq(selector(F::Pressure, VerticalLevel::of(K::Surface), percentile(50)),
                                 selector(F::Pressure, VerticalLevel::of(K::Surface), percentile(90))));
  EXPECT_FALSE(field_selector_eq(s1, selector(F::Pressure, VerticalLevel::of(K::Surface), product(FieldProductKind::EnsembleMean))));
  EXPECT_FALSE(field_selector_eq(selector(F::Pressure, VerticalLevel::of(K::Surface), probability({1, {}, {}})),
                                 selector(F::Pressure, VerticalLevel::of(K::Surface), probability({{}, {}, {}}))));
  // Wind pairing keys on level and product only.
  const auto u = selector(F::UWind, VerticalLevel::with_value(K::HeightAboveGroundMeters, 10));
  auto v = u;
  v.field = F::VWind;
  // The field is ignored, so U and V at 10 m pair, but 10 m against 10 hPa does not.
  EXPECT_TRUE(same_level_and_product(u, v));
  v.vertical = VerticalLevel::with_value(K::IsobaricHpa, 10);
  EXPECT_FALSE(same_level_and_product(u, v));
}

TEST(FieldErrors, Texts) {
  const auto rv = selector(F::RelativeVorticity, VerticalLevel::with_value(K::IsobaricHpa, 500));
  struct Case {
    FieldIoError error;
    std::string text;
  };
  // Core errors print without a prefix; wrapped grib and wrf text gets a 'grib error: ' or 'wrf
  // error: ' prefix, and wind errors name the model by its identifier.
  const Case cases[] = {
      {FieldIoError::core(FieldCoreError::grid_too_large(5001, 5000, 25005000, 25000000)),
       "grid shape nx=5001, ny=5000 has 25005000 cells; supported maximum is 25000000"},
      {FieldIoError::core(FieldCoreError::invalid_field_data_length(100, 99)),
       "invalid field data length: expected 100, got 99"},
      {FieldIoError::core(FieldCoreError::invalid_grid_shape(0, 3)), "invalid grid shape: nx=0, ny=3"},
      {FieldIoError::unsafe_wind(ForecastModel::Hrrr, "detail"), "unsafe grid-relative wind for hrrr: detail"},
      {FieldIoError::unsafe_wind(ForecastModel::HrrrAk, "x"), "unsafe grid-relative wind for hrrr-ak: x"},
      {FieldIoError::unsupported_selector(rv),
       "selector 'relative_vorticity@500hpa' is not supported by structured GRIB extraction"},
      {FieldIoError::missing_grid_coordinates(rv), "grid coordinates could not be derived for selector 'relative_vorticity@500hpa'"},
      {FieldIoError::grib("Truncated section header"), "grib error: Truncated section header"},
      {FieldIoError::wrf("WRF/GDEX NetCDF support is not available in this build"),
       "wrf error: WRF/GDEX NetCDF support is not available in this build"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

}  // namespace
}  // namespace marlinth
