#pragma once
// Native grids of catalogued fields: coordinates in the values' own order,
// rows running west to east and south to north, and the longitude layout
// made continuous where a grid wraps the whole globe.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "grib/grib2/parser/section3_grid.hpp"
#include "io/field_error.hpp"

namespace marlinth {

inline constexpr std::size_t kMaxCatalogueGridCells = 25'000'000;

struct LatLonGrid {
  std::vector<float> latitudes;   // degrees, nx * ny, row-major
  std::vector<float> longitudes;  // degrees, same order
  std::size_t nx = 0;
  std::size_t ny = 0;
  // Rotated as a global grid: the last column of every row borders the
  // first across the seam.
  bool periodic = false;
};

// Takes the lists over; nx, ny >= 1, nx * ny <= 25,000,000 and both lists of
// nx * ny values.
[[nodiscard]] std::expected<LatLonGrid, FieldCoreError> new_lat_lon_grid(std::size_t nx, std::size_t ny,
                                                           std::vector<float> latitudes,
                                                           std::vector<float> longitudes);

// Refuses layouts whose coordinates cannot be lined up with the values:
// points consecutive along columns (bit 0x20), or a regular grid scanned -i
// without an increment to step by. Point placement steps from the first
// point in the scan's own directions, so the increments are taken as stored.
[[nodiscard]] std::expected<void, FieldIoError> check_scan_alignable(const grib::GridDefinition& grid);

// Rows reversed where the scanning mode runs them -i (bit 0x80, or bit 0x10
// on odd rows), then the row order flipped when rows run south to north
// (bit 0x40). Values and coordinates go through the same steps.
template <class T>
void orient_rows(std::span<T> values, std::size_t nx, std::size_t ny, std::uint8_t scanning_mode) {
  if (values.size() != nx * ny || nx == 0) return;
  const bool minus_i = scanning_mode & 0x80, boustrophedon = scanning_mode & 0x10;
  if (!(scanning_mode & 0x20) && (minus_i || boustrophedon)) {
    for (std::size_t r = 0; r < ny; ++r) {
      const bool odd = r % 2 == 1;
      if (minus_i != (boustrophedon && odd)) {
        T* row = values.data() + r * nx;
        for (std::size_t a = 0, b = nx - 1; a < b; ++a, --b) std::swap(row[a], row[b]);
      }
    }
  }
  if (scanning_mode & 0x40) {
    for (std::size_t a = 0, b = ny - 1; a < b && ny > 0; ++a, --b)
      for (std::size_t i = 0; i < nx; ++i) std::swap(values[a * nx + i], values[b * nx + i]);
  }
}

// Folds longitudes above 180 by 360. A grid that wraps the whole globe, every
// row falling once at one shared column and closing the circle from its last
// column back to its first, is rotated so rows start after the fall; its
// per-row shifts are returned. Any other grid keeps its stored column order
// (shifts all 0): rotating rows of a regional or projected grid that crosses
// the antimeridian would join nodes that are not neighbours.
std::vector<std::size_t> normalise_longitudes(std::span<double> latitudes, std::span<double> longitudes,
                                              std::size_t nx, std::size_t ny);

// Rotates row r left by shifts[r], as its coordinates were.
template <class T>
void apply_row_shifts(std::span<T> values, std::size_t nx, std::span<const std::size_t> shifts) {
  for (std::size_t r = 0; r < shifts.size(); ++r) {
    if (shifts[r] == 0) continue;
    T* row = values.data() + r * nx;
    std::rotate(row, row + shifts[r], row + nx);
  }
}

}  // namespace marlinth
