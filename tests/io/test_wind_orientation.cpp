/*
 * Checks that grid-relative wind pairs are turned to earth-relative using a per-point (cos, sin)
 * orientation derived from a lat/lon grid, that badly paired winds are refused with exact
 * messages, and that a point with no usable tangent along i is refused. The helpers build
 * height-above-ground wind selectors, small grids turned by a chosen angle, and a NativeGridCache
 * whose slot numbers follow the order of the grids given. Orientation is read from a cache slot's
 * grid, and orient_grid_relative_winds then rewrites the field values in place for the slots it is
 * asked to handle.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "io/wind_orientation.hpp"

namespace marlinth {
namespace {

using K = VerticalLevelKind;

// Builds a wind selector at m metres above ground; the default of 10 is what shows as "10m_agl" in
// the expected messages.
FieldSelector wind(CanonicalField f, std::uint16_t m = 10) {
  return {f, VerticalLevel::with_value(K::HeightAboveGroundMeters, m), {}};
}

// Points are stored row by row (index r*nx+i), 0.1 degrees apart along i and along rows. Longitude
// steps are divided by cos 40° so that east and north steps cover about the same distance near
// 40N. Example at 30°: one step along i adds 0.05° of latitude and about 0.113° of longitude,
// which is 30° north of east.
LatLonGrid regular_grid(std::size_t nx, std::size_t ny, float rotate_deg = 0) {
  LatLonGrid g;
  g.nx = nx, g.ny = ny;
  for (std::size_t r = 0; r < ny; ++r)
    for (std::size_t i = 0; i < nx; ++i) {
      // A small grid turned by rotate_deg about its first point.
      const double a = rotate_deg * M_PI / 180;
      const double x = static_cast<double>(i) * 0.1, y = static_cast<double>(r) * 0.1;
      g.latitudes.push_back(static_cast<float>(40 + x * std::sin(a) + y * std::cos(a)));
      g.longitudes.push_back(static_cast<float>(-100 + (x * std::cos(a) - y * std::sin(a)) / std::cos(40 * M_PI / 180)));
    }
  return g;
}

// Slot numbers follow the order of the vector, so the first grid is slot 0 and the second is slot
// 1; the grids are moved into the cache.
NativeGridCache cache_of(std::vector<LatLonGrid> grids) {
  NativeGridCache cache;
  for (auto& g : grids) cache.add({grib::GridDefinition{}, std::move(g), {}});
  return cache;
}

// Each orientation entry should be (cos 30°, sin 30°); the 2e-3 tolerance absorbs float
// coordinates and the fixed cos 40° scale across rows.
TEST(WindOrientation, TurnsComponentsByTheGridAngle) {
  const auto cache = cache_of({regular_grid(4, 3, 30)});
  const auto o = grid_orientation(cache.slots()[0].grid);
  ASSERT_TRUE(o);
  for (const auto& cs : *o) {
    EXPECT_NEAR(cs[0], std::cos(30 * M_PI / 180), 2e-3);
    EXPECT_NEAR(cs[1], std::sin(30 * M_PI / 180), 2e-3);
  }
  // Twelve values match the 4x3 grid; a unit u with zero v should come out as (cos, sin) of the
  // point's angle.
  std::vector<ExtractedGribField> fields = {
      {wind(CanonicalField::UWind), "m/s", std::vector<float>(12, 1.0f), 0},
      {wind(CanonicalField::VWind), "m/s", std::vector<float>(12, 0.0f), 0},
  };
  // Only u is missing at point 5, yet both outputs are expected to be NaN there, so a missing
  // component spoils the whole pair.
  fields[0].values[5] = std::numeric_limits<float>::quiet_NaN();
  ASSERT_TRUE(orient_grid_relative_winds(ForecastModel::Hrrr, fields, {0}, cache));
  // A unit wind along +i points 30 degrees north of east.
  EXPECT_NEAR(fields[0].values[0], (*o)[0][0], 1e-6);
  EXPECT_NEAR(fields[1].values[0], (*o)[0][1], 1e-6);
  EXPECT_TRUE(std::isnan(fields[0].values[5]));
  EXPECT_TRUE(std::isnan(fields[1].values[5]));
}

// The two grids are identical, so "different native grids" is judged by slot number, not by
// coordinates.
TEST(WindOrientation, PairingFailures) {
  const auto cache = cache_of({regular_grid(3, 2), regular_grid(3, 2)});
  auto field = [](FieldSelector s, std::size_t slot, std::size_t n = 6) {
    return ExtractedGribField{s, "m/s", std::vector<float>(n, 1.0f), slot};
  };
  const auto u = wind(CanonicalField::UWind), v = wind(CanonicalField::VWind);
  struct Case {
    std::vector<ExtractedGribField> fields;
    std::string message;
  };
  const std::string prefix = "unsafe grid-relative wind for hrrr: ";
  // In the last case the three lengths read as u values, v values and grid points: 6, 5 and 6.
  const Case cases[] = {
      {{field(u, 0)}, prefix + "selector 'u_wind@10m_agl' cannot be normalized without its matching 'v_wind@10m_agl' component"},
      {{field(v, 0)}, prefix + "selector 'v_wind@10m_agl' cannot be normalized without its matching 'u_wind@10m_agl' component"},
      {{field(u, 0), field(u, 0)}, prefix + "duplicate canonical selector 'u_wind@10m_agl'"},
      {{field(u, 0), field(v, 1)}, prefix + "wind pair 'u_wind@10m_agl' and 'v_wind@10m_agl' use different native grids"},
      {{field(u, 0), field(v, 0, 5)}, prefix + "wind pair for 'u_wind@10m_agl' has inconsistent value/grid lengths (6, 5, 6)"},
  };
  for (const auto& c : cases) {
    auto fields = c.fields;
    const auto r = orient_grid_relative_winds(ForecastModel::Hrrr, fields, {0, 1}, cache);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().display(), c.message);
  }
  // Winds of another level pair among themselves; a slot outside the set is left alone.
  std::vector<ExtractedGribField> fields = {field(u, 0), field(wind(CanonicalField::VWind, 80), 0), field(u, 1)};
  EXPECT_FALSE(orient_grid_relative_winds(ForecastModel::Hrrr, fields, {1}, cache));
  EXPECT_TRUE(orient_grid_relative_winds(ForecastModel::Hrrr, fields, {}, cache));
}

// Row 1 (indices 3 to 5 when nx is 3) is collapsed onto a single coordinate, so the step along i
// at row 1, column 0 has zero length.
TEST(WindOrientation, DegeneratePointIsRefused) {
  LatLonGrid g = regular_grid(3, 2);
  for (std::size_t i = 0; i < 3; ++i) g.latitudes[3 + i] = 40.2f, g.longitudes[3 + i] = -100.0f;
  const auto o = grid_orientation(g);
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error(), "normalized grid has no finite positive-i tangent at row 1, column 0");
}

}  // namespace
}  // namespace marlinth
