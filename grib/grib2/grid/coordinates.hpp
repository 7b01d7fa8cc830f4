#pragma once
// Latitude and longitude of every point of a grid, on a sphere of radius
// 6371229 m. Point i is row j = i / nx, column k = i % nx of the grid as
// stored (a reduced grid lists its rows with pl[j] points each).
#include <cstdint>
#include <expected>
#include <vector>

#include "grib/grib2/parser/error.hpp"
#include "grib/grib2/parser/section3_grid.hpp"

namespace grib {

struct GridCoordinates {
  std::vector<double> latitudes;   // degrees
  std::vector<double> longitudes;  // degrees
};

[[nodiscard]] std::expected<GridCoordinates, GribError> grib2_grid_coordinates(const GridDefinition& grid);

// The regular latitude/longitude placement on an nx x ny lattice; also the
// first step of the rotated grid.
[[nodiscard]] std::expected<GridCoordinates, GribError> regular_lat_lon_coordinates(const GridDefinition& grid,
                                                                      std::uint32_t nx,
                                                                      std::uint32_t ny);

}  // namespace grib
