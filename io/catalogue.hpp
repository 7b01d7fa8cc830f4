#pragma once
// The field catalogue: what a GRIB2 message must carry to serve a canonical
// selector, and the choice of one message per selector.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "io/field_error.hpp"
#include "io/field_selector.hpp"

namespace marlinth {

// (discipline, parameter category, parameter number)
using ParameterTriplet = std::array<std::uint8_t, 3>;

// Condition on the first fixed surface. Packed as kind | surface << 8 |
// value << 16.
struct LevelCode {
  std::uint8_t kind = 0;      // 0..9, see level_code_matches
  std::uint8_t surface = 0;   // explicit fixed-surface type, kind 7 only
  std::uint16_t value = 0;    // level number compared with the message

  constexpr std::uint32_t packed() const {
    return std::uint32_t{kind} | std::uint32_t{surface} << 8 | std::uint32_t{value} << 16;
  }
  bool operator==(const LevelCode&) const = default;
};

struct CatalogueEntry {
  FieldSelector selector;
  std::span<const ParameterTriplet> parameters;  // constant table, never empty
  std::string_view units;                        // constant table
  LevelCode level;
};

// What the catalogue reads of one GRIB2 field: its discipline and the
// product definition fields that matching looks at.
struct CatalogueMessage {
  std::uint8_t discipline = 0;
  std::uint16_t template_number = 0;
  std::uint8_t parameter_category = 0;
  std::uint8_t parameter_number = 0;
  std::uint8_t first_surface_type = 0;
  double first_surface_value = 0.0;
  std::uint8_t time_unit = 0;
  std::uint32_t forecast_time = 0;
  std::optional<std::uint8_t> statistical_process;
  std::optional<std::uint8_t> time_range_unit;
  std::optional<std::uint32_t> time_range_length;
  std::optional<std::uint8_t> derived_forecast;
  std::optional<std::uint8_t> percentile;
  std::optional<std::uint8_t> probability_type;
  std::optional<double> probability_lower_limit;
  std::optional<double> probability_upper_limit;
};

// Resolves one selector by its field and level; the product is matched later.
[[nodiscard]] std::expected<CatalogueEntry, FieldIoError> next_catalogue_entry(const FieldSelector& selector);

// The parameter and level test alone.
bool message_matches_catalogue_entry(const CatalogueEntry& entry, const CatalogueMessage& message);
bool message_matches(std::span<const ParameterTriplet> parameters, LevelCode level, const CatalogueMessage& message);

// Absent when the message does not serve the entry; otherwise its score,
// lower is better (product score + time score).
std::optional<std::uint8_t> catalogue_candidate_score(const CatalogueEntry& entry, const CatalogueMessage& message,
                                                      std::optional<std::uint16_t> forecast_hour);

// For every entry the index of the chosen message, or none. On equal scores
// the earlier message stays.
std::vector<std::optional<std::size_t>> select_catalogue_messages(std::span<const CatalogueEntry> entries,
                                                                  std::span<const CatalogueMessage> messages,
                                                                  std::optional<std::uint16_t> forecast_hour);

// forecast_time in whole hours by its unit; none for units without a fixed
// hour length, minutes that are not whole hours, or overflow.
std::optional<std::uint32_t> forecast_time_hours(std::uint8_t time_unit, std::uint32_t forecast_time);

// round(1000 * limit), halves away from zero, NaN as 0, saturating.
std::int64_t probability_limit_milli(double limit);

}  // namespace marlinth
