#pragma once
// Section 4, the product definition: what a field is (parameter, level,
// time, ensemble/probability/statistical qualifiers).
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "grib/grib2/parser/bytes.hpp"
#include "grib/grib2/parser/error.hpp"

namespace grib {

// Whole seconds since 1970-01-01T00:00:00Z, proleptic Gregorian, no leap seconds.
using UtcSeconds = std::int64_t;

struct AerosolInterval {
  std::uint8_t interval_type = 0;
  std::optional<double> first;
  std::optional<double> second;
  bool operator==(const AerosolInterval&) const = default;
};

struct ProductDefinition {
  std::uint16_t template_number = 0;
  std::uint8_t parameter_category = 0;
  std::uint8_t parameter_number = 0;
  std::uint8_t generating_process_type = 0;
  std::uint8_t background_process = 0;
  std::uint8_t generating_process = 0;
  std::uint8_t time_unit = 0;
  std::uint32_t forecast_time = 0;
  std::uint8_t first_surface_type = 0;
  double first_surface_value = 0.0;
  std::uint8_t second_surface_type = 255;
  double second_surface_value = 0.0;
  std::vector<double> vertical_coordinates;
  std::optional<UtcSeconds> interval_end;
  std::optional<std::uint8_t> statistical_process;
  std::optional<std::uint8_t> time_range_unit;
  std::optional<std::uint32_t> time_range_length;
  std::optional<std::uint8_t> ensemble_type;
  std::optional<std::uint8_t> perturbation_number;
  std::optional<std::uint8_t> ensemble_size;
  std::optional<std::uint8_t> derived_forecast;
  std::optional<std::uint8_t> percentile;
  std::optional<std::uint8_t> probability_number;
  std::optional<std::uint8_t> probability_count;
  std::optional<std::uint8_t> probability_type;
  std::optional<double> probability_lower_limit;
  std::optional<double> probability_upper_limit;
  std::optional<std::uint16_t> constituent_type;
  std::optional<std::uint16_t> aerosol_type;
  std::optional<AerosolInterval> aerosol_size;
  std::optional<AerosolInterval> optical_wavelength;

  bool operator==(const ProductDefinition&) const = default;
};

// Parses one whole Section 4 (from its length field on).
[[nodiscard]] std::expected<ProductDefinition, GribError> parse_product_definition(ByteSpan section);

// Absent when the scale byte is 255 or the value is all ones; else
// value x 10^-scale with the scale read as sign and magnitude.
[[nodiscard]] std::expected<std::optional<double>, GribError> parse_scaled_optional(ByteSpan section,
                                                                      std::size_t scale_offset,
                                                                      std::size_t value_offset);

// Seconds in one unit of a time range or forecast time (minute, hour, day,
// 3, 6 and 12 hours, second); nullopt for units of no fixed length.
constexpr std::optional<std::int64_t> time_unit_seconds(std::uint8_t unit) {
  switch (unit) {
    case 0: return 60;
    case 1: return 3'600;
    case 2: return 86'400;
    case 10: return 10'800;
    case 11: return 21'600;
    case 12: return 43'200;
    case 13: return 1;
    default: return std::nullopt;
  }
}

}  // namespace grib
