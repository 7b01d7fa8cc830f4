#pragma once
// Section 3, the grid definition: which points a field covers and how they
// are laid out. Templates 0, 1, 10, 20, 30, 40 and 90 are read in full; any
// other keeps its point counts only.
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "grib/grib2/parser/bytes.hpp"
#include "grib/grib2/parser/error.hpp"

namespace grib {

// No grid holds more points than this: neither placement nor unpacking sizes
// a list beyond it.
inline constexpr std::uint64_t kMaxGridPoints = 100'000'000;

struct GridDefinition {
  std::uint16_t template_number = 0;
  std::uint32_t points = 0;  // Section 3's own count of data points
  std::uint32_t nx = 0;      // Ni / Nx
  std::uint32_t ny = 0;      // Nj / Ny
  std::uint32_t parallels = 0;                    // template 40: N
  std::optional<std::vector<std::uint32_t>> pl;   // reduced rows: points in each
  bool is_reduced = false;
  std::uint8_t scanning_mode = 0;
  std::uint8_t projection_centre = 0;  // 0x80: south pole on the projection plane
  std::uint8_t earth_shape = 0;
  std::uint8_t resolution_flags = 0;
  // Degrees, except dx/dy (metres in 10, 20, 30; grid lengths in 90) and
  // camera_altitude (metres).
  double first_latitude = 0.0;
  double first_longitude = 0.0;
  double last_latitude = 0.0;
  double last_longitude = 0.0;
  double dx = 0.0;
  double dy = 0.0;
  double latin1 = 0.0;
  double latin2 = 0.0;
  double orientation_longitude = 0.0;
  double lad = 0.0;
  double south_pole_latitude = 0.0;
  double south_pole_longitude = 0.0;
  double rotation_angle = 0.0;
  double sub_satellite_latitude = 0.0;
  double sub_satellite_longitude = 0.0;
  double xp = 0.0;
  double yp = 0.0;
  double camera_altitude = 0.0;

  // Every field, floating-point ones exactly (a NaN never matches).
  bool operator==(const GridDefinition&) const = default;
};

// Parses one whole Section 3 (from its length field on).
[[nodiscard]] std::expected<GridDefinition, GribError> parse_grid_definition(ByteSpan section);

}  // namespace grib
