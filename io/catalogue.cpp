/*
 * Maps a field selector to the parameter triplets, units and level code it may be read from. It
 * then picks, for each such entry, the best-scoring message from a list. kCatalogue is searched in
 * order, and the first row whose field matches and whose Accepts rule takes the selector's level
 * wins; Isobaric and Hybrid rows copy the selector's level value into the code. A message is
 * matched on its triplet and its first-surface type and value, then scored by product kind plus
 * forecast time, where a lower score is better. Entries come from next_catalogue_entry and are
 * then passed to select_catalogue_messages.
 */
#include "io/catalogue.hpp"

#include <cmath>
#include <limits>

#include "base/checked.hpp"
#include "grib/grib2/parser/section4_product.hpp"

namespace marlinth {
namespace {

using K = VerticalLevelKind;
using F = CanonicalField;

// Each triplet is compared in order with a message's discipline, parameter category and parameter
// number. A message matches a list if it matches any one triplet in it.
constexpr ParameterTriplet kPressure[] = {{0, 3, 0}};
constexpr ParameterTriplet kGeopotential[] = {{0, 3, 5}};
constexpr ParameterTriplet kTemperature[] = {{0, 0, 0}};
constexpr ParameterTriplet kRelativeHumidity[] = {{0, 1, 1}};
constexpr ParameterTriplet kDewpoint[] = {{0, 0, 6}};
constexpr ParameterTriplet kMslp[] = {{0, 3, 0}, {0, 3, 1}, {0, 3, 192}, {0, 3, 198}};
constexpr ParameterTriplet kAbsoluteVorticity[] = {{0, 2, 10}};
constexpr ParameterTriplet kU[] = {{0, 2, 2}};
constexpr ParameterTriplet kV[] = {{0, 2, 3}};
constexpr ParameterTriplet kWindSpeed[] = {{0, 2, 1}};
constexpr ParameterTriplet kGust[] = {{0, 2, 22}};
constexpr ParameterTriplet kTotalCloud[] = {{0, 6, 1}};
constexpr ParameterTriplet kLowCloud[] = {{0, 6, 3}};
constexpr ParameterTriplet kMiddleCloud[] = {{0, 6, 4}};
constexpr ParameterTriplet kHighCloud[] = {{0, 6, 5}};
constexpr ParameterTriplet kPrecipitableWater[] = {{0, 1, 3}};
constexpr ParameterTriplet kPrecipitation[] = {{0, 1, 8}, {209, 6, 30}, {209, 6, 37}};
constexpr ParameterTriplet kVisibility[] = {{0, 19, 0}};
constexpr ParameterTriplet kBrightness[] = {{3, 192, 7}};
constexpr ParameterTriplet kRadar[] = {{209, 3, 57}, {0, 16, 4}, {0, 16, 195}};
constexpr ParameterTriplet kRain[] = {{0, 1, 192}, {0, 1, 33}};
constexpr ParameterTriplet kFreezingRain[] = {{0, 1, 193}, {0, 1, 34}};
constexpr ParameterTriplet kIcePellets[] = {{0, 1, 194}, {0, 1, 35}};
constexpr ParameterTriplet kSnow[] = {{0, 1, 195}, {0, 1, 36}};
constexpr ParameterTriplet kLandSea[] = {{2, 0, 0}};
constexpr ParameterTriplet kComposite[] = {{209, 10, 0}, {0, 16, 196}, {0, 16, 5}, {0, 1, 209}};
constexpr ParameterTriplet kHelicity[] = {{0, 7, 199}, {0, 7, 15}};
constexpr ParameterTriplet kSmoke[] = {{0, 20, 0}};
constexpr ParameterTriplet kColumnSmoke[] = {{0, 20, 1}};
constexpr ParameterTriplet kShortwave[] = {{0, 4, 7}, {0, 4, 192}};
constexpr ParameterTriplet kAod[] = {{0, 20, 102}};

// code leaves surface at 0; explicit_surface sets kind 7, whose surface is compared directly with
// the message's first surface type.
constexpr LevelCode code(std::uint8_t kind, std::uint16_t value = 0) { return {kind, 0, value}; }
constexpr LevelCode explicit_surface(std::uint8_t surface) { return {7, surface, 0}; }

// Example: 850 passes; 860 fails because it is not a multiple of 25; 1025 fails because it is
// above the range.
bool isobaric_supported(std::uint16_t hpa) { return hpa >= 100 && hpa <= 1000 && hpa % 25 == 0; }
bool hybrid_supported(std::uint16_t n) { return n >= 1 && n <= 50; }

struct Resolved {
  std::span<const ParameterTriplet> parameters;
  std::string_view units;
  LevelCode level;
};

// The levels a catalogue row accepts. Isobaric and Hybrid take the
// selector's level into the code; the others name one level exactly.
enum class Accepts : std::uint8_t {
  Surface,
  MeanSeaLevel,
  EntireAtmosphere,
  NominalTop,
  Isobaric,
  Hybrid,
  AboveGround,  // at `value` metres
  Altitude,     // at `value` metres
  Layer,        // from `value` to `top` metres above ground
};

// value and top are read only by the AboveGround, Altitude and Layer rules. level is the template
// code that resolve returns.
struct CatalogueRow {
  F field;
  Accepts accepts;
  std::uint16_t value;
  std::uint16_t top;
  std::span<const ParameterTriplet> parameters;
  std::string_view units;
  LevelCode level;
};

constexpr CatalogueRow row(F f, Accepts a, std::span<const ParameterTriplet> p, std::string_view units,
                           LevelCode level, std::uint16_t value = 0, std::uint16_t top = 0) {
  return {f, a, value, top, p, units, level};
}

using A = Accepts;
// These codes have value 0 as a placeholder; resolve fills in the selector's level value for
// Isobaric and Hybrid rows.
constexpr LevelCode kTakesValue3 = code(3), kTakesValue4 = code(4);

// Row order matters because resolve stops at the first row that accepts.
constexpr CatalogueRow kCatalogue[] = {
    row(F::Pressure, A::Surface, kPressure, "Pa", code(0)),
    row(F::Pressure, A::Hybrid, kPressure, "Pa", kTakesValue4),
    row(F::GeopotentialHeight, A::Surface, kGeopotential, "gpm", code(0)),
    row(F::GeopotentialHeight, A::Isobaric, kGeopotential, "gpm", kTakesValue3),
    row(F::Temperature, A::AboveGround, kTemperature, "K", code(8, 2), 2),
    row(F::Temperature, A::Isobaric, kTemperature, "K", kTakesValue3),
    row(F::RelativeHumidity, A::AboveGround, kRelativeHumidity, "%", code(8, 2), 2),
    row(F::RelativeHumidity, A::Isobaric, kRelativeHumidity, "%", kTakesValue3),
    row(F::Dewpoint, A::AboveGround, kDewpoint, "K", code(8, 2), 2),
    row(F::Dewpoint, A::Isobaric, kDewpoint, "K", kTakesValue3),
    row(F::PressureReducedToMeanSeaLevel, A::MeanSeaLevel, kMslp, "Pa", code(1)),
    row(F::AbsoluteVorticity, A::Isobaric, kAbsoluteVorticity, "s^-1", kTakesValue3),
    row(F::UWind, A::AboveGround, kU, "m/s", code(8, 10), 10),
    row(F::UWind, A::Isobaric, kU, "m/s", kTakesValue3),
    row(F::VWind, A::AboveGround, kV, "m/s", code(8, 10), 10),
    row(F::VWind, A::Isobaric, kV, "m/s", kTakesValue3),
    row(F::WindSpeed, A::AboveGround, kWindSpeed, "m/s", code(8, 10), 10),
    row(F::WindGust, A::AboveGround, kGust, "m/s", code(9, 10), 10),
    row(F::TotalCloudCover, A::EntireAtmosphere, kTotalCloud, "%", code(5)),
    row(F::LowCloudCover, A::EntireAtmosphere, kLowCloud, "%", explicit_surface(214)),
    row(F::MiddleCloudCover, A::EntireAtmosphere, kMiddleCloud, "%", explicit_surface(224)),
    row(F::HighCloudCover, A::EntireAtmosphere, kHighCloud, "%", explicit_surface(234)),
    row(F::PrecipitableWater, A::EntireAtmosphere, kPrecipitableWater, "kg/m^2", code(5)),
    row(F::TotalPrecipitation, A::Surface, kPrecipitation, "kg/m^2", code(0)),
    row(F::TotalPrecipitation, A::Altitude, kPrecipitation, "mm", code(2, 0), 0),
    row(F::ProbabilityOfPrecipitation, A::Surface, kPrecipitation, "%", code(0)),
    row(F::Visibility, A::Surface, kVisibility, "m", code(0)),
    row(F::SimulatedInfraredBrightnessTemperature, A::NominalTop, kBrightness, "K", code(6)),
    row(F::RadarReflectivity, A::Altitude, kRadar, "dBZ", code(2, 500), 500),
    row(F::RadarReflectivity, A::AboveGround, kRadar, "dBZ", code(8, 1000), 1000),
    row(F::CategoricalRain, A::Surface, kRain, "0/1", code(0)),
    row(F::CategoricalFreezingRain, A::Surface, kFreezingRain, "0/1", code(0)),
    row(F::CategoricalIcePellets, A::Surface, kIcePellets, "0/1", code(0)),
    row(F::CategoricalSnow, A::Surface, kSnow, "0/1", code(0)),
    row(F::LandSeaMask, A::Surface, kLandSea, "fraction", code(0)),
    row(F::CompositeReflectivity, A::Altitude, kComposite, "dBZ", code(2, 500), 500),
    row(F::CompositeReflectivity, A::EntireAtmosphere, kComposite, "dBZ", code(5)),
    row(F::UpdraftHelicity, A::Layer, kHelicity, "m^2/s^2", code(8, 5000), 2000, 5000),
    row(F::SmokeMassDensity, A::AboveGround, kSmoke, "kg/m^3", code(8, 8), 8),
    row(F::SmokeMassDensity, A::Hybrid, kSmoke, "kg/m^3", kTakesValue4),
    row(F::ColumnIntegratedSmoke, A::EntireAtmosphere, kColumnSmoke, "kg/m^2", code(5)),
    row(F::DownwardShortwaveRadiationFlux, A::Surface, kShortwave, "W/m^2", code(0)),
    row(F::AerosolOpticalDepth550, A::EntireAtmosphere, kAod, "1", code(5)),
};

// Fixed-height rules need exact equality with the row's value. A Layer needs both its bottom and
// top to match.
bool row_accepts(const CatalogueRow& r, const VerticalLevel& level) {
  const std::uint16_t v = level.value();
  switch (r.accepts) {
    case A::Surface: return level.kind == K::Surface;
    case A::MeanSeaLevel: return level.kind == K::MeanSeaLevel;
    case A::EntireAtmosphere: return level.kind == K::EntireAtmosphere;
    case A::NominalTop: return level.kind == K::NominalTop;
    case A::Isobaric: return level.kind == K::IsobaricHpa && isobaric_supported(v);
    case A::Hybrid: return level.kind == K::HybridLevel && hybrid_supported(v);
    case A::AboveGround: return level.kind == K::HeightAboveGroundMeters && v == r.value;
    case A::Altitude: return level.kind == K::AltitudeMeters && v == r.value;
    case A::Layer:
      return level.kind == K::HeightAboveGroundLayerMeters && level.bottom_m() == r.value && level.top_m() == r.top;
  }
  return false;
}

// Returns nullopt when no row has the selector's field or no row for it accepts the level.
std::optional<Resolved> resolve(const FieldSelector& s) {
  for (const CatalogueRow& r : kCatalogue) {
    if (r.field != s.field || !row_accepts(r, s.vertical)) continue;
    LevelCode level = r.level;
    if (r.accepts == A::Isobaric || r.accepts == A::Hybrid) level.value = s.vertical.value();
    return Resolved{r.parameters, r.units, level};
  }
  return std::nullopt;
}

// A tolerance of 0.25 absorbs float noise in stored surface values; for example, 849.8 matches
// 850.
bool value_close(double message_value, std::uint16_t wanted) {
  // NaN compares false, so it fails the test.
  return std::fabs(message_value - static_cast<double>(wanted)) < 0.25;
}

// Kind 3 divides the message value by 100 before comparing, so a stored 85000 matches level value
// 850. Kind 9 accepts surface type 1 whatever the value. Unknown kinds never match.
bool level_code_matches(LevelCode level, const CatalogueMessage& m) {
  const std::uint8_t t = m.first_surface_type;
  switch (level.kind) {
    case 0: return t == 1;
    case 1: return t == 101;
    case 2: return t == 102 && value_close(m.first_surface_value, level.value);
    case 3: return t == 100 && value_close(m.first_surface_value / 100.0, level.value);
    case 4: return t == 105 && value_close(m.first_surface_value, level.value);
    case 5: return t == 200 || t == 10;
    case 6: return t == 8;
    case 7: return t == level.surface;
    case 8: return (t == 103 || t == 118) && value_close(m.first_surface_value, level.value);
    case 9: return t == 1 || ((t == 103 || t == 118) && value_close(m.first_surface_value, level.value));
    default: return false;
  }
}

bool is_statistical_template(std::uint16_t t) { return t == 8 || t == 11 || t == 12; }

// Lower scores are preferred. For TotalPrecipitation, templates 0 and 1 score 10; statistical
// templates score 20 if derived (derived value at most 1), otherwise 0 when the accumulation
// starts at hour 0 and 2 otherwise. For most other fields, templates 5, 6, 9 and 10 are rejected
// and a derived value at most 1 scores 20. The listed fields score 0 for any other template. The
// rest score 0 for template 0, 1 for template 1 and 10 for a statistical template.
std::optional<std::uint8_t> default_product_score(CanonicalField field, const CatalogueMessage& m) {
  const std::uint16_t t = m.template_number;
  if (field == F::TotalPrecipitation) {
    if (t == 0 || t == 1) return 10;
    if (!is_statistical_template(t)) return std::nullopt;
    if (m.derived_forecast) {
      if (*m.derived_forecast <= 1) return 20;
      return std::nullopt;
    }
    const auto start = forecast_time_hours(m.time_unit, m.forecast_time);
    return start && *start == 0 ? 0 : 2;
  }
  if (field == F::ProbabilityOfPrecipitation) {
    if (t == 5 || t == 9) return 0;
    return std::nullopt;
  }
  if (field == F::DownwardShortwaveRadiationFlux) {
    if (t == 0 && !m.statistical_process) return 0;
    return std::nullopt;
  }
  if (t == 5 || t == 6 || t == 9 || t == 10) return std::nullopt;
  if (m.derived_forecast) {
    if (*m.derived_forecast <= 1) return 20;
    return std::nullopt;
  }
  switch (field) {
    case F::WindGust:
    case F::CategoricalRain:
    case F::CategoricalFreezingRain:
    case F::CategoricalIcePellets:
    case F::CategoricalSnow:
      return 0;
    default:
      break;
  }
  if (t == 0) return 0;
  if (t == 1) return 1;
  if (is_statistical_template(t)) return 10;
  return std::nullopt;
}

// Scores 0 only when the message has a derived-forecast value and that value is in the accepted
// list.
std::optional<std::uint8_t> derived_is(const CatalogueMessage& m, std::initializer_list<std::uint8_t> accepted) {
  if (!m.derived_forecast) return std::nullopt;
  for (std::uint8_t a : accepted)
    if (*m.derived_forecast == a) return 0;
  return std::nullopt;
}

// An exact percentile template with the same percentile scores 0. Otherwise the derived code
// paired by position with p scores 5; for example, p 50 needs derived code 194. Percentiles
// outside the list can only match exactly.
std::optional<std::uint8_t> percentile_score(std::uint8_t p, const CatalogueMessage& m) {
  if ((m.template_number == 6 || m.template_number == 10) && m.percentile && *m.percentile == p) return 0;
  static constexpr std::uint8_t kPercentiles[] = {5, 10, 25, 50, 75, 90, 95};
  static constexpr std::uint8_t kDerived[] = {201, 193, 202, 194, 203, 195, 204};
  for (std::size_t i = 0; i < std::size(kPercentiles); ++i)
    if (kPercentiles[i] == p) return m.derived_forecast && *m.derived_forecast == kDerived[i] ? std::optional<std::uint8_t>(5) : std::nullopt;
  return std::nullopt;
}

// The message's probability type decides which of its limits act as the greater and less bounds. A
// missing or unknown type uses both limits. The selector's lower limit must equal the greater
// bound and its upper limit the less bound, both compared in thousandths. Any selector field left
// unset accepts every message.
std::optional<std::uint8_t> probability_score(const ProbabilitySelection& s, const CatalogueMessage& m) {
  if (m.template_number != 5 && m.template_number != 9) return std::nullopt;
  if (s.probability_type && (!m.probability_type || *m.probability_type != *s.probability_type)) return std::nullopt;
  std::optional<std::int64_t> lower, upper;
  if (m.probability_lower_limit) lower = probability_limit_milli(*m.probability_lower_limit);
  if (m.probability_upper_limit) upper = probability_limit_milli(*m.probability_upper_limit);
  std::optional<std::int64_t> greater, less;
  switch (m.probability_type.value_or(255)) {
    case 0: less = lower; break;
    case 1: greater = upper; break;
    case 2: greater = lower, less = upper; break;
    case 3: greater = lower; break;
    case 4: less = upper; break;
    default: greater = lower, less = upper; break;
  }
  if (s.lower_limit_milli && (!greater || *greater != *s.lower_limit_milli)) return std::nullopt;
  if (s.upper_limit_milli && (!less || *less != *s.upper_limit_milli)) return std::nullopt;
  return 0;
}

std::optional<std::uint8_t> product_score(const FieldSelector& s, const CatalogueMessage& m) {
  switch (s.product.kind) {
    case FieldProductKind::Default: return default_product_score(s.field, m);
    case FieldProductKind::EnsembleMean: return derived_is(m, {0, 1});
    case FieldProductKind::EnsembleStandardDeviation: return derived_is(m, {2, 3});
    case FieldProductKind::EnsembleSpread: return derived_is(m, {4});
    case FieldProductKind::EnsembleMinimum: return derived_is(m, {8});
    case FieldProductKind::EnsembleMaximum: return derived_is(m, {9});
    case FieldProductKind::Percentile: return percentile_score(s.product.percentile, m);
    case FieldProductKind::Probability: return probability_score(s.product.probability, m);
  }
  return std::nullopt;
}

// Scores 0 when the forecast start equals hour. It scores 1 when start plus the time range equals
// hour; for example, start 3 plus a 3-hour range ends at 6. The range unit falls back to the
// message's time unit and must give whole hours below the limit. A saturated sum can never equal a
// 16-bit hour, so it is rejected.
std::optional<std::uint8_t> time_score(const CatalogueMessage& m, std::uint16_t hour) {
  const auto start = forecast_time_hours(m.time_unit, m.forecast_time);
  if (!start) return std::nullopt;
  if (*start == hour) return 0;
  if (!m.time_range_length) return std::nullopt;
  const auto unit_seconds = grib::time_unit_seconds(m.time_range_unit.value_or(m.time_unit));
  if (!unit_seconds) return std::nullopt;
  const std::uint64_t seconds = std::uint64_t{*m.time_range_length} * static_cast<std::uint64_t>(*unit_seconds);
  if (seconds >= 235'929'600 || seconds % 3'600 != 0) return std::nullopt;
  const std::uint32_t range_hours = static_cast<std::uint32_t>(seconds / 3'600);
  const std::uint32_t end = base::checked_add(*start, range_hours).value_or(std::numeric_limits<std::uint32_t>::max());
  if (end != hour) return std::nullopt;
  return 1;
}

}  // namespace

// Unit 0 divides by 60 and needs an exact multiple: 120 gives 2, and 90 gives nothing. Unit 1 is
// returned as is. Units 2, 10, 11 and 12 multiply by a factor and return nothing on 32-bit
// overflow. Any other unit gives nothing.
std::optional<std::uint32_t> forecast_time_hours(std::uint8_t time_unit, std::uint32_t forecast_time) {
  std::uint32_t factor;
  switch (time_unit) {
    case 0:
      if (forecast_time % 60 != 0) return std::nullopt;
      return forecast_time / 60;
    case 1: return forecast_time;
    case 2: factor = 24; break;
    case 10: factor = 3; break;
    case 11: factor = 6; break;
    case 12: factor = 12; break;
    default: return std::nullopt;
  }
  return base::checked_mul(forecast_time, factor);
}

// Rounds to thousandths, so 0.25 gives 250. NaN becomes 0, and values outside the int64 range
// clamp to its ends, which avoids an undefined conversion.
std::int64_t probability_limit_milli(double limit) {
  const double scaled = std::round(1000.0 * limit);  // halves away from zero
  if (std::isnan(scaled)) return 0;
  if (scaled >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (scaled < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(scaled);
}

// Fails with an unsupported-selector error when no catalogue row accepts the selector.
std::expected<CatalogueEntry, FieldIoError> next_catalogue_entry(const FieldSelector& selector) {
  const auto resolved = resolve(selector);
  if (!resolved) return std::unexpected(FieldIoError::unsupported_selector(selector));
  return CatalogueEntry{selector, resolved->parameters, resolved->units, resolved->level};
}

// The first triplet that matches decides the result, and the level is checked only for that
// triplet.
bool message_matches(std::span<const ParameterTriplet> parameters, LevelCode level, const CatalogueMessage& m) {
  for (const ParameterTriplet& p : parameters) {
    if (p[0] == m.discipline && p[1] == m.parameter_category && p[2] == m.parameter_number)
      return level_code_matches(level, m);
  }
  return false;
}

bool message_matches_catalogue_entry(const CatalogueEntry& entry, const CatalogueMessage& message) {
  return message_matches(entry.parameters, entry.level, message);
}

// The score is the product score plus the time score, with time 0 when no forecast hour is given.
// The largest sum is 21, which fits in uint8_t.
std::optional<std::uint8_t> catalogue_candidate_score(const CatalogueEntry& entry, const CatalogueMessage& message,
                                                      std::optional<std::uint16_t> forecast_hour) {
  if (!message_matches_catalogue_entry(entry, message)) return std::nullopt;
  const auto product = product_score(entry.selector, message);
  if (!product) return std::nullopt;
  std::uint8_t time = 0;
  if (forecast_hour) {
    const auto t = time_score(message, *forecast_hour);
    if (!t) return std::nullopt;
    time = *t;
  }
  return static_cast<std::uint8_t>(*product + time);
}

// For each entry it keeps the index of the lowest-scoring message. The strict comparison keeps the
// earliest message on a tie, and the !chosen check stops the initial best value of 0 from blocking
// the first candidate. An entry with no matching message stays nullopt. The work grows as entries
// times messages.
std::vector<std::optional<std::size_t>> select_catalogue_messages(std::span<const CatalogueEntry> entries,
                                                                  std::span<const CatalogueMessage> messages,
                                                                  std::optional<std::uint16_t> forecast_hour) {
  std::vector<std::optional<std::size_t>> chosen(entries.size());
  std::vector<std::uint8_t> best(entries.size(), 0);
  for (std::size_t m = 0; m < messages.size(); ++m) {
    for (std::size_t e = 0; e < entries.size(); ++e) {
      const auto score = catalogue_candidate_score(entries[e], messages[m], forecast_hour);
      if (!score) continue;
      if (!chosen[e] || *score < best[e]) {
        chosen[e] = m;
        best[e] = *score;
      }
    }
  }
  return chosen;
}

}  // namespace marlinth
