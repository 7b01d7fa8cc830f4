/*
 * Formats field selectors in two ways: a compact name such as temperature@500hpa:ensemble_mean,
 * and a debug form that spells out enum variant names and payloads. Both read name tables indexed
 * by an enum's integer value, so each table's order must follow its enum's declaration order.
 * same_level_and_product compares two selectors while ignoring their field.
 */
#include "io/field_selector.hpp"

#include <fmt/format.h>

namespace marlinth {
namespace {

struct FieldNames {
  std::string_view variant;
  std::string_view name;
};

// Indexed by CanonicalField's value; each row gives the variant spelling for debug output and the
// lower-case name used in selectors.
constexpr FieldNames kFieldNames[] = {
    {"Pressure", "pressure"},
    {"GeopotentialHeight", "geopotential_height"},
    {"Temperature", "temperature"},
    {"RelativeHumidity", "relative_humidity"},
    {"Dewpoint", "dewpoint"},
    {"PressureReducedToMeanSeaLevel", "pressure_reduced_to_mean_sea_level"},
    {"AbsoluteVorticity", "absolute_vorticity"},
    {"RelativeVorticity", "relative_vorticity"},
    {"UWind", "u_wind"},
    {"VWind", "v_wind"},
    {"WindSpeed", "wind_speed"},
    {"WindGust", "wind_gust"},
    {"TotalCloudCover", "total_cloud_cover"},
    {"LowCloudCover", "low_cloud_cover"},
    {"MiddleCloudCover", "middle_cloud_cover"},
    {"HighCloudCover", "high_cloud_cover"},
    {"PrecipitableWater", "precipitable_water"},
    {"TotalPrecipitation", "total_precipitation"},
    {"ModelSnowfall", "model_snowfall"},
    {"Snowfall10to1", "snowfall_10to1"},
    {"SnowfallKuchera", "snowfall_kuchera"},
    {"ProbabilityOfPrecipitation", "probability_of_precipitation"},
    {"Visibility", "visibility"},
    {"SimulatedInfraredBrightnessTemperature", "simulated_infrared_brightness_temperature"},
    {"RadarReflectivity", "radar_reflectivity"},
    {"LightningFlashDensity", "lightning_flash_density"},
    {"CategoricalRain", "categorical_rain"},
    {"CategoricalFreezingRain", "categorical_freezing_rain"},
    {"CategoricalIcePellets", "categorical_ice_pellets"},
    {"CategoricalSnow", "categorical_snow"},
    {"LandSeaMask", "land_sea_mask"},
    {"CompositeReflectivity", "composite_reflectivity"},
    {"UpdraftHelicity", "updraft_helicity"},
    {"SmokeMassDensity", "smoke_mass_density"},
    {"ColumnIntegratedSmoke", "column_integrated_smoke"},
    {"DownwardShortwaveRadiationFlux", "downward_shortwave_radiation_flux"},
    {"CloudWaterMixingRatio", "cloud_water_mixing_ratio"},
    {"RainWaterMixingRatio", "rain_water_mixing_ratio"},
    {"CloudIceMixingRatio", "cloud_ice_mixing_ratio"},
    {"SnowMixingRatio", "snow_mixing_ratio"},
    {"GraupelMixingRatio", "graupel_mixing_ratio"},
    {"SupercooledLiquidWaterPath", "supercooled_liquid_water_path"},
    {"Pm25Dry", "pm25_dry"},
    {"DustMassConcentration", "dust_mass_concentration"},
    {"OzoneConcentration", "ozone_concentration"},
    {"AerosolOpticalDepth550", "aerosol_optical_depth_550"},
};

// Indexed by VerticalLevelKind's value; only debug_level reads it.
constexpr std::string_view kLevelVariants[] = {
    "Surface",     "MeanSeaLevel",     "AltitudeMeters",   "HeightAboveGroundMeters",
    "HeightAboveGroundLayerMeters", "HybridLevel", "IsobaricHpa", "EntireAtmosphere",
    "NominalTop",  "IsothermCelsius",  "ColumnMaximum",
};

// Indexed by FieldProductKind's value for debug_product.
constexpr std::string_view kProductVariants[] = {
    "Default",         "EnsembleMean",    "EnsembleStandardDeviation", "EnsembleSpread",
    "EnsembleMinimum", "EnsembleMaximum", "Percentile",                "Probability",
};

// Values are widened to int64 so a uint8 prints as a number, not a character: 5 gives Some(5) and
// absent gives None.
template <class T>
std::string debug_optional(const std::optional<T>& v) {
  if (!v) return "None";
  return fmt::format("Some({})", static_cast<std::int64_t>(*v));
}

std::string debug_level(const VerticalLevel& level) {
  const std::string_view variant = kLevelVariants[static_cast<std::size_t>(level.kind)];
  // The payload word count picks the form. No payload prints the bare variant, two words print a
  // bottom and top layer, and any other count prints a single value, read through celsius() for
  // isotherms.
  switch (vertical_level_payload_words(level.kind)) {
    case 0: return std::string(variant);
    case 2: return fmt::format("{} {{ bottom_m: {}, top_m: {} }}", variant, level.bottom_m(), level.top_m());
    default:
      if (level.kind == VerticalLevelKind::IsothermCelsius) return fmt::format("{}({})", variant, level.celsius());
      return fmt::format("{}({})", variant, level.value());
  }
}

std::string debug_product(const FieldProduct& product) {
  const std::string_view variant = kProductVariants[static_cast<std::size_t>(product.kind)];
  // Only Percentile and Probability carry data; every other product prints its bare variant name.
  if (product.kind == FieldProductKind::Percentile) return fmt::format("{}({})", variant, product.percentile);
  if (product.kind == FieldProductKind::Probability) {
    const ProbabilitySelection& p = product.probability;
    return fmt::format(
        "{}(ProbabilitySelection {{ probability_type: {}, lower_limit_milli: {}, upper_limit_milli: {} }})",
        variant, debug_optional(p.probability_type), debug_optional(p.lower_limit_milli),
        debug_optional(p.upper_limit_milli));
  }
  return std::string(variant);
}

}  // namespace

std::string_view canonical_field_name(CanonicalField field) {
  // field must be a declared CanonicalField value, because it indexes kFieldNames directly.
  return kFieldNames[static_cast<std::size_t>(field)].name;
}

std::string_view canonical_field_variant_name(CanonicalField field) {
  return kFieldNames[static_cast<std::size_t>(field)].variant;
}

std::string format_vertical_level(const VerticalLevel& level) {
  // Levels with values embed them with a unit suffix: isobaric 500 gives 500hpa, and a height
  // layer from 0 to 3000 gives 0-3000m_agl.
  switch (level.kind) {
    case VerticalLevelKind::Surface: return "surface";
    case VerticalLevelKind::MeanSeaLevel: return "mean_sea_level";
    case VerticalLevelKind::AltitudeMeters: return fmt::format("{}m_msl", level.value());
    case VerticalLevelKind::HeightAboveGroundMeters: return fmt::format("{}m_agl", level.value());
    case VerticalLevelKind::HeightAboveGroundLayerMeters:
      return fmt::format("{}-{}m_agl", level.bottom_m(), level.top_m());
    case VerticalLevelKind::HybridLevel: return fmt::format("hybrid_level_{}", level.value());
    case VerticalLevelKind::IsobaricHpa: return fmt::format("{}hpa", level.value());
    case VerticalLevelKind::EntireAtmosphere: return "entire_atmosphere";
    case VerticalLevelKind::NominalTop: return "nominal_top";
    case VerticalLevelKind::IsothermCelsius: return fmt::format("{}C_isotherm", level.celsius());
    case VerticalLevelKind::ColumnMaximum: return "column_maximum";
  }
  return {};
}

std::string format_field_product(const FieldProduct& product) {
  switch (product.kind) {
    // Default gives empty text; format_field_selector skips the Default product, so it never
    // appends this.
    case FieldProductKind::Default: return {};
    case FieldProductKind::EnsembleMean: return "ensemble_mean";
    case FieldProductKind::EnsembleStandardDeviation: return "ensemble_stddev";
    case FieldProductKind::EnsembleSpread: return "ensemble_spread";
    case FieldProductKind::EnsembleMinimum: return "ensemble_min";
    case FieldProductKind::EnsembleMaximum: return "ensemble_max";
    case FieldProductKind::Percentile: return fmt::format("p{}", product.percentile);
    case FieldProductKind::Probability: {
      const ProbabilitySelection& p = product.probability;
      // The type prefix appears only when a probability type is set. The limits choose the form:
      // lower 254 alone gives prob_gt_254m, or prob_type1_gt_254m with type 1. Lower 0 and upper
      // 254 give prob_0m_to_254m, and no limits give prob_any.
      const std::string type =
          p.probability_type ? fmt::format("type{}_", *p.probability_type) : std::string();
      if (p.lower_limit_milli && p.upper_limit_milli)
        return fmt::format("prob_{}{}m_to_{}m", type, *p.lower_limit_milli, *p.upper_limit_milli);
      if (p.lower_limit_milli) return fmt::format("prob_{}gt_{}m", type, *p.lower_limit_milli);
      if (p.upper_limit_milli) return fmt::format("prob_{}lt_{}m", type, *p.upper_limit_milli);
      return fmt::format("prob_{}any", type);
    }
  }
  return {};
}

std::string format_field_selector(const FieldSelector& selector) {
  // Field and level are always joined by @, and the product follows a colon only when it is not
  // Default, as in temperature@2m_agl or temperature@500hpa:p90.
  std::string text = fmt::format("{}@{}", canonical_field_name(selector.field), format_vertical_level(selector.vertical));
  if (selector.product.kind != FieldProductKind::Default) {
    text += ':';
    text += format_field_product(selector.product);
  }
  return text;
}

std::string debug_field_selector(const FieldSelector& selector) {
  // Uses variant names rather than the compact names, with payloads from debug_level and
  // debug_product.
  return fmt::format("FieldSelector {{ field: {}, vertical: {}, product: {} }}",
                     canonical_field_variant_name(selector.field), debug_level(selector.vertical),
                     debug_product(selector.product));
}

bool same_level_and_product(const FieldSelector& a, const FieldSelector& b) {
  // A copy of b takes a's field, so field_selector_eq then compares only level and product; u_wind
  // and v_wind at 10 m with the default product compare equal.
  FieldSelector b_as_a = b;
  b_as_a.field = a.field;
  return field_selector_eq(a, b_as_a);
}

}  // namespace marlinth
