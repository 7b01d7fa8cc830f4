/*
 * Tests the native grid helpers: new_lat_lon_grid's shape and size checks, orient_rows reordering
 * values by a scanning-mode byte, and normalise_longitudes with apply_row_shifts.
 * normalise_longitudes folds longitudes into -180..180 in place and returns a rotation per row;
 * for a row covering the full circle, apply_row_shifts must apply that rotation to every data
 * array so values stay with their coordinates.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "io/native_grid.hpp"

namespace marlinth {
namespace {

TEST(NativeGrid, NewLatLonGridLimits) {
  // Zero columns is an invalid shape, and 5001 × 5000 = 25005000 cells exceeds the 25000000 cap;
  // coordinate arrays of 3 and 4 entries for a 2×2 grid are also reported as an invalid shape.
  EXPECT_EQ(new_lat_lon_grid(0, 3, {}, {}).error().display(), "invalid grid shape: nx=0, ny=3");
  EXPECT_EQ(new_lat_lon_grid(5001, 5000, {}, {}).error().display(),
            "grid shape nx=5001, ny=5000 has 25005000 cells; supported maximum is 25000000");
  EXPECT_EQ(new_lat_lon_grid(2, 2, {0, 0, 0}, {0, 0, 0, 0}).error().display(), "invalid grid shape: nx=2, ny=2");
  EXPECT_TRUE(new_lat_lon_grid(2, 1, {0, 0}, {0, 1}));
}

// Row r, column i holds 10 r + i: reversals and flips are visible by value.
TEST(NativeGrid, OrientRowsPerScanningMode) {
  struct Case {
    std::uint8_t mode;
    std::vector<int> expected;
  };
  // In these cases 0x80 reverses each row, 0x40 reverses the row order, 0x10 reverses every odd
  // row, and 0x20 leaves this grid unchanged.
  const Case cases[] = {
      {0x00, {0, 1, 2, 10, 11, 12}},
      {0x80, {2, 1, 0, 12, 11, 10}},
      {0x40, {10, 11, 12, 0, 1, 2}},
      {0x50, {12, 11, 10, 0, 1, 2}},  // odd row reversed, then rows flipped
      {0x90, {2, 1, 0, 10, 11, 12}},  // even rows run -i, odd rows +i
      {0x20, {0, 1, 2, 10, 11, 12}},
  };
  for (const auto& c : cases) {
    std::vector<int> v = {0, 1, 2, 10, 11, 12};
    orient_rows(std::span<int>(v), 3, 2, c.mode);
    EXPECT_EQ(v, c.expected) << int(c.mode);
  }
}

TEST(NativeGrid, GlobalGridIsRotatedAfterItsFall) {
  // A 0.25-degree global grid: 1440 columns from 0 to 359.75 in each of three rows.
  const std::size_t nx = 1440, ny = 3;
  std::vector<double> lats(nx * ny), lons(nx * ny);
  for (std::size_t r = 0; r < ny; ++r)
    for (std::size_t i = 0; i < nx; ++i) lats[r * nx + i] = 10.0 * r, lons[r * nx + i] = 0.25 * i;
  const auto shifts = normalise_longitudes(lats, lons, nx, ny);
  for (std::size_t r = 0; r < ny; ++r) {
    // Old column 721 holds 180.25, which folds to -179.75 and becomes first; old column 0 lands at
    // 1440 - 721 = 719, and old column 720 (180.0) stays 180 as the last.
    EXPECT_EQ(shifts[r], 721u);
    EXPECT_EQ(lons[r * nx], -179.75);
    EXPECT_EQ(lons[r * nx + 718], -0.25);
    EXPECT_EQ(lons[r * nx + 719], 0.0);
    EXPECT_EQ(lons[r * nx + nx - 1], 180.0);
    EXPECT_EQ(lats[r * nx + 5], 10.0 * r);
  }
  std::vector<int> values(nx * ny);
  std::iota(values.begin(), values.end(), 0);
  // Each row's data is rotated by the same 721, so row 1 starts with value nx + 721.
  apply_row_shifts(std::span<int>(values), nx, shifts);
  EXPECT_EQ(values[0], 721);
  EXPECT_EQ(values[719], 0);
  EXPECT_EQ(values[nx], static_cast<int>(nx + 721));
}

TEST(NativeGrid, OtherGridsKeepTheirColumnOrder) {
  // Every case here must return zero shifts; only the longitudes are folded.
  auto run = [](std::size_t nx, std::size_t ny, std::vector<double> lons) {
    std::vector<double> lats(lons.size(), 0.0);
    const auto shifts = normalise_longitudes(lats, lons, nx, ny);
    for (std::size_t s : shifts) EXPECT_EQ(s, 0u);
    return lons;
  };
  // Regional 230..300 folds to -130..-60.
  EXPECT_EQ(run(3, 1, {230, 265, 300}), (std::vector<double>{-130, -95, -60}));
  // Regional across 180: one shared fall, but the circle is not closed.
  EXPECT_EQ(run(4, 2, {170, 180, 190, 200, 170, 180, 190, 200}),
            (std::vector<double>{170, 180, -170, -160, 170, 180, -170, -160}));
  // Projected rows falling at different columns.
  EXPECT_EQ(run(3, 2, {175, 179, 183, 178, 182, 186}), (std::vector<double>{175, 179, -177, 178, -178, -174}));
  // A row falling twice.
  run(4, 1, {100, 200, 100, 200});
  // Already -180..180.
  EXPECT_EQ(run(4, 1, {-135, -45, 45, 135}), (std::vector<double>{-135, -45, 45, 135}));
}

}  // namespace
}  // namespace marlinth
