/*
 * Builds size-checked latitude/longitude grids and refuses scanning layouts whose values cannot be
 * matched to coordinates. It also folds longitudes above 180 down by 360 and rotates each row of a
 * globe-wrapping grid so the row begins just after its fall. normalise_longitudes returns the
 * per-row shifts it applied to the coordinates. Values must receive the same shifts through
 * apply_row_shifts to stay aligned with them.
 */
#include "io/native_grid.hpp"

#include <cmath>
#include <optional>
#include <string>

#include "base/checked.hpp"
#include "grib/grib2/parser/error.hpp"

namespace marlinth {
namespace {

// The forward step from a to b, wrapped into [0, 360).
double forward_step(double a, double b) {
  // fmod keeps the sign of b - a, so a negative remainder is lifted by 360: from 350 to 10 gives
  // -340, then 20.
  double d = std::fmod(b - a, 360.0);
  if (d < 0.0) d += 360.0;
  return d;
}

// Whether every row falls exactly once, all at the same column, and closes
// the circle; the column of the fall when so.
std::optional<std::size_t> global_fall_column(std::span<const double> lons, std::size_t nx, std::size_t ny) {
  // A single column cannot show a fall, so such a grid is never treated as wrapping.
  if (nx < 2) return std::nullopt;
  std::optional<std::size_t> shared;
  for (std::size_t r = 0; r < ny; ++r) {
    const double* row = lons.data() + r * nx;
    std::optional<std::size_t> fall;
    double largest = 0.0;
    for (std::size_t i = 1; i < nx; ++i) {
      // A fall is a longitude lower than its western neighbour. After folding, 180.0 followed by
      // 180.25 becomes 180.0 then -179.75.
      if (row[i] < row[i - 1]) {
        if (fall) return std::nullopt;
        fall = i;
      }
      // largest is the widest forward step inside the row, the bound that the closing step from
      // the last column back to the first is checked against.
      largest = std::max(largest, forward_step(row[i - 1], row[i]));
    }
    // A row with no fall, or with its fall at a different column than earlier rows, means the grid
    // is not a full wrap.
    if (!fall || (shared && *shared != *fall)) return std::nullopt;
    shared = fall;
    // Rounding of the stored increments may leave the closing step a hair
    // longer than the others.
    if (forward_step(row[nx - 1], row[0]) > largest + 1e-6) return std::nullopt;
  }
  return shared;
}

}  // namespace

std::expected<LatLonGrid, FieldCoreError> new_lat_lon_grid(std::size_t nx, std::size_t ny,
                                                           std::vector<float> latitudes,
                                                           std::vector<float> longitudes) {
  const auto product = base::checked_mul(nx, ny);
  // checked_mul catches nx * ny overflowing size_t before the size limit is compared; a zero
  // dimension is refused as a shape error too.
  if (nx == 0 || ny == 0 || !product) return std::unexpected(FieldCoreError::invalid_grid_shape(nx, ny));
  const std::size_t cells = *product;
  if (cells > kMaxCatalogueGridCells)
    return std::unexpected(FieldCoreError::grid_too_large(nx, ny, cells, kMaxCatalogueGridCells));
  if (latitudes.size() != cells || longitudes.size() != cells)
    return std::unexpected(FieldCoreError::invalid_grid_shape(nx, ny));
  return LatLonGrid{std::move(latitudes), std::move(longitudes), nx, ny, false};
}

std::expected<void, FieldIoError> check_scan_alignable(const grib::GridDefinition& grid) {
  const std::uint8_t s = grid.scanning_mode;
  // Column-consecutive storage is refused for every grid template, before the template is looked
  // at.
  if (s & 0x20)
    return std::unexpected(FieldIoError::grib(
        grib::GribError::unpack("scanning mode " + std::to_string(s) +
                                " stores points consecutively along columns; its values cannot be aligned "
                                "with the grid coordinates")));
  // Only templates 0, 1 and 40 on a non-reduced grid need the increment: a -i scan with two or
  // more columns must carry a finite dx above zero.
  const bool regular = grid.template_number == 0 || grid.template_number == 1 || grid.template_number == 40;
  if (!grid.is_reduced && regular && (s & 0x80) && grid.nx >= 2 && !(std::isfinite(grid.dx) && grid.dx > 0.0))
    return std::unexpected(FieldIoError::grib(
        grib::GribError::unpack("grid scanned in the -i direction carries no longitude increment; its values "
                                "cannot be aligned with the grid coordinates")));
  return {};
}

std::vector<std::size_t> normalise_longitudes(std::span<double> latitudes, std::span<double> longitudes,
                                              std::size_t nx, std::size_t ny) {
  std::vector<std::size_t> shifts(ny, 0);
  // Spans of the wrong size leave the coordinates untouched and report all-zero shifts.
  if (longitudes.size() != nx * ny || latitudes.size() != nx * ny) return shifts;
  // Folding comes before the fall search, so a 0..360 globe shows its fall where 180 turns into
  // -180.
  for (double& lon : longitudes)
    if (lon > 180.0) lon -= 360.0;
  const auto fall = global_fall_column(longitudes, nx, ny);
  if (!fall) return shifts;
  for (std::size_t r = 0; r < ny; ++r) {
    // std::rotate moves the fall column to the front: with nx 4 and fall 2, row [a,b,c,d] becomes
    // [c,d,a,b], and shifts[r] records 2.
    std::rotate(latitudes.begin() + r * nx, latitudes.begin() + r * nx + *fall, latitudes.begin() + (r + 1) * nx);
    std::rotate(longitudes.begin() + r * nx, longitudes.begin() + r * nx + *fall, longitudes.begin() + (r + 1) * nx);
    shifts[r] = *fall;
  }
  return shifts;
}

}  // namespace marlinth
