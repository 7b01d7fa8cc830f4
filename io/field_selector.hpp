#pragma once
// A canonical field request: which quantity, at which level, with which
// product. Levels are whole numbers held as 16-bit words, never floats, so
// that equality is exact.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marlinth {

enum class CanonicalField : std::uint8_t {
  Pressure,
  GeopotentialHeight,
  Temperature,
  RelativeHumidity,
  Dewpoint,
  PressureReducedToMeanSeaLevel,
  AbsoluteVorticity,
  RelativeVorticity,
  UWind,
  VWind,
  WindSpeed,
  WindGust,
  TotalCloudCover,
  LowCloudCover,
  MiddleCloudCover,
  HighCloudCover,
  PrecipitableWater,
  TotalPrecipitation,
  ModelSnowfall,
  Snowfall10to1,
  SnowfallKuchera,
  ProbabilityOfPrecipitation,
  Visibility,
  SimulatedInfraredBrightnessTemperature,
  RadarReflectivity,
  LightningFlashDensity,
  CategoricalRain,
  CategoricalFreezingRain,
  CategoricalIcePellets,
  CategoricalSnow,
  LandSeaMask,
  CompositeReflectivity,
  UpdraftHelicity,
  SmokeMassDensity,
  ColumnIntegratedSmoke,
  DownwardShortwaveRadiationFlux,
  CloudWaterMixingRatio,
  RainWaterMixingRatio,
  CloudIceMixingRatio,
  SnowMixingRatio,
  GraupelMixingRatio,
  SupercooledLiquidWaterPath,
  Pm25Dry,
  DustMassConcentration,
  OzoneConcentration,
  AerosolOpticalDepth550,
};

enum class VerticalLevelKind : std::uint16_t {
  Surface = 0,
  MeanSeaLevel = 1,
  AltitudeMeters = 2,
  HeightAboveGroundMeters = 3,
  HeightAboveGroundLayerMeters = 4,
  HybridLevel = 5,
  IsobaricHpa = 6,
  EntireAtmosphere = 7,
  NominalTop = 8,
  IsothermCelsius = 9,
  ColumnMaximum = 10,
};

// Number of payload words a level kind carries (0, 1 or 2).
constexpr int vertical_level_payload_words(VerticalLevelKind kind) {
  switch (kind) {
    case VerticalLevelKind::AltitudeMeters:
    case VerticalLevelKind::HeightAboveGroundMeters:
    case VerticalLevelKind::HybridLevel:
    case VerticalLevelKind::IsobaricHpa:
    case VerticalLevelKind::IsothermCelsius:
      return 1;
    case VerticalLevelKind::HeightAboveGroundLayerMeters:
      return 2;
    default:
      return 0;
  }
}

// words[0] is the single value (the isotherm's signed degrees stored as their
// 16-bit pattern) or bottom_m; words[1] is top_m. Unused words stay 0.
struct VerticalLevel {
  VerticalLevelKind kind = VerticalLevelKind::Surface;
  std::array<std::uint16_t, 2> words{};

  static constexpr VerticalLevel of(VerticalLevelKind kind) { return {kind, {}}; }
  static constexpr VerticalLevel with_value(VerticalLevelKind kind, std::uint16_t value) {
    return {kind, {value, 0}};
  }
  static constexpr VerticalLevel isotherm_celsius(std::int16_t celsius) {
    return {VerticalLevelKind::IsothermCelsius, {static_cast<std::uint16_t>(celsius), 0}};
  }
  static constexpr VerticalLevel layer_m(std::uint16_t bottom_m, std::uint16_t top_m) {
    return {VerticalLevelKind::HeightAboveGroundLayerMeters, {bottom_m, top_m}};
  }
  constexpr std::uint16_t value() const { return words[0]; }
  constexpr std::int16_t celsius() const { return static_cast<std::int16_t>(words[0]); }
  constexpr std::uint16_t bottom_m() const { return words[0]; }
  constexpr std::uint16_t top_m() const { return words[1]; }
};

enum class FieldProductKind : std::uint8_t {
  Default,
  EnsembleMean,
  EnsembleStandardDeviation,
  EnsembleSpread,
  EnsembleMinimum,
  EnsembleMaximum,
  Percentile,
  Probability,
};

struct ProbabilitySelection {
  std::optional<std::uint8_t> probability_type;
  std::optional<std::int64_t> lower_limit_milli;
  std::optional<std::int64_t> upper_limit_milli;
  bool operator==(const ProbabilitySelection&) const = default;
};

// percentile is read only for Percentile, probability only for Probability.
struct FieldProduct {
  FieldProductKind kind = FieldProductKind::Default;
  std::uint8_t percentile = 0;
  ProbabilitySelection probability;
};

struct FieldSelector {
  CanonicalField field = CanonicalField::Pressure;
  VerticalLevel vertical;
  FieldProduct product;
};

// Exact equality of field, level kind with the words that kind carries, and
// product kind with the payload that kind carries.
constexpr bool field_selector_eq(const FieldSelector& a, const FieldSelector& b) {
  if (a.field != b.field) return false;
  if (a.vertical.kind != b.vertical.kind) return false;
  const int words = vertical_level_payload_words(a.vertical.kind);
  for (int i = 0; i < words; ++i)
    if (a.vertical.words[i] != b.vertical.words[i]) return false;
  if (a.product.kind != b.product.kind) return false;
  if (a.product.kind == FieldProductKind::Percentile) return a.product.percentile == b.product.percentile;
  if (a.product.kind == FieldProductKind::Probability) return a.product.probability == b.product.probability;
  return true;
}

// The snake_case name of the text form.
std::string_view canonical_field_name(CanonicalField field);
// The variant name of the debug form.
std::string_view canonical_field_variant_name(CanonicalField field);
std::string format_vertical_level(const VerticalLevel& level);
// "" for Default, else "ensemble_mean", "p90", "prob_gt_254m", ...
std::string format_field_product(const FieldProduct& product);
// "temperature@2m_agl", or "temperature@850hpa:ensemble_mean" with a product.
std::string format_field_selector(const FieldSelector& selector);
// FieldSelector { field: Temperature, vertical: ..., product: ... }
std::string debug_field_selector(const FieldSelector& selector);

// The level and product of two selectors compared as field_selector_eq
// compares them: the key of wind pairing.
bool same_level_and_product(const FieldSelector& a, const FieldSelector& b);

}  // namespace marlinth
