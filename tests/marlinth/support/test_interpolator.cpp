/*
 * Tests the bilinear interpolator built from per-node latitude and longitude arrays: which inputs
 * construction refuses and in what order, how locate_bilinear_cell picks a cell and its weights on
 * nodes, edges and boundaries, how longitudes wrap across the antimeridian and a periodic seam,
 * and when two interpolators share a grid. A Lambert conformal grid checks that the inverse
 * bilinear map recovers known cells and weights, and an external scipy run checks interpolated
 * values. Nodes are row-major, index j * nx + i; a located cell gives corners k, k + 1, k + nx, k
 * + nx + 1 with weights (1 - s)(1 - t), s(1 - t), (1 - s)t, st.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "marlinth/support/interpolator.hpp"
#include "support/test_files.hpp"
#include "support/numbers.hpp"

namespace marlinth {
namespace {

// Degrees to radians, π / 180.
constexpr double kDeg = 0.017453292519943295;

// A regular grid, rows from south to north, lat0 + j*dlat, lon0 + i*dlon.
NativeGridInterpolator regular(std::uint64_t nx, std::uint64_t ny, double lat0, double lon0, double dlat, double dlon) {
  NodeValues lats, lons;
  for (std::uint64_t j = 0; j < ny; ++j)
    for (std::uint64_t i = 0; i < nx; ++i) {
      lats.push_back(lat0 + static_cast<double>(j) * dlat);
      lons.push_back(lon0 + static_cast<double>(i) * dlon);
    }
  // Node (i, j) sits at index j * nx + i, so corner 0 of any cell is its south-west node.
  auto g = build_native_grid_interpolator(nx, ny, std::move(lats), std::move(lons));
  EXPECT_TRUE(g);
  return *g;
}

TEST(NativeGridInterpolator, ConstructionRefusals) {
  const std::string shape = "bilinear interpolation requires a rectangular grid with at least 2 x 2 cells";
  struct Case {
    std::uint64_t nx, ny;
    NodeValues lats, lons;
    std::string message;
  };
  // The refusals: nx or ny below 2, arrays whose length is not nx * ny, a 2^33 × 2^33 shape whose
  // node count does not fit in 64 bits, then non-finite coordinates; the NaN on the 1 × 4 grid
  // still gives the shape message.
  const Case cases[] = {
      {1, 4, {0, 1, 2, 3}, {0, 0, 0, 0}, shape},
      {4, 1, {0, 1, 2, 3}, {0, 0, 0, 0}, shape},
      {1, 4, {0, kNaN, 2, 3}, {0, 0, 0, 0}, shape},  // the shape is checked first
      {2, 2, {0, 1, 2}, {0, 0, 0, 0}, shape},
      {2, 2, {0, 1, 2, 3}, {0, 0, 0}, shape},
      {std::uint64_t{1} << 33, std::uint64_t{1} << 33, {0, 1, 2, 3}, {0, 0, 0, 0}, shape},
      {2, 2, {0, 0, 1, kNaN}, {0, 1, 0, 1}, "nonfinite native grid coordinates"},
      {2, 2, {0, 0, 1, 1}, {0, INFINITY, 0, 1}, "nonfinite native grid coordinates"},
  };
  for (const auto& c : cases) {
    auto g = build_native_grid_interpolator(c.nx, c.ny, c.lats, c.lons);
    ASSERT_FALSE(g) << c.nx << "x" << c.ny;
    EXPECT_EQ(g.error().display(), c.message);
  }
}

TEST(NativeGridInterpolator, GoldenWeightsNodesAndEdges) {
  const auto unit = regular(2, 2, 0, 0, 1, 1);
  // At lat 0.25, lon 0.75 on the unit cell, t = 0.25 and s = 0.75: (1 - s)(1 - t) = 0.1875, s(1 -
  // t) = 0.5625, (1 - s)t = 0.0625, st = 0.1875.
  const auto cell = locate_bilinear_cell(unit, 0.25, 0.75);
  ASSERT_TRUE(cell.found);
  EXPECT_EQ(cell.corners, (std::array<std::uint64_t, 4>{0, 1, 2, 3}));
  const double golden[] = {0.1875, 0.5625, 0.0625, 0.1875};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(cell.weights[i], golden[i], 1e-15);

  const auto g = regular(3, 3, 0, 0, 1, 1);
  // On the centre node (1, 1): the cell with the lowest row, then column.
  const auto node = locate_bilinear_cell(g, 1, 1);
  ASSERT_TRUE(node.found);
  EXPECT_EQ(node.corners[0], 0u);
  EXPECT_NEAR(node.weights[3], 1.0, 1e-12);
  // On the edge between the cells of rows 0 and 1 at column 1.
  const auto edge = locate_bilinear_cell(g, 1.0, 1.5);
  ASSERT_TRUE(edge.found);
  EXPECT_EQ(edge.corners[0], 1u);
  EXPECT_NEAR(edge.weights[2] + edge.weights[3], 1.0, 1e-12);
  // A nearest node in the last row gives only cells of row ny - 2.
  const auto top = locate_bilinear_cell(g, 2.0, 0.25);
  ASSERT_TRUE(top.found);
  EXPECT_EQ(top.corners[0], 3u);
}

TEST(NativeGridInterpolator, ToleranceAtTheBoundary) {
  const auto g = regular(2, 2, 0, 0, 1, 1);
  struct Case {
    double lat, lon;
    bool found;
  };
  // On this unit cell a target up to about 1e-7 outside an edge is still accepted, 1.1e-7 is not,
  // and accepted targets still get non-negative weights summing to 1; NaN or infinite coordinates
  // are never found.
  const Case cases[] = {
      {0.5, -0.5e-7, true}, {0.5, -2e-7, false}, {0.5, 1 + 0.5e-7, true}, {0.5, 1 + 2e-7, false},
      {-0.5e-7, 0.5, true}, {-2e-7, 0.5, false}, {1 + 0.9e-7, 0.5, true}, {1 + 1.1e-7, 0.5, false},
      {kNaN, 0.5, false},   {0.5, INFINITY, false},
  };
  for (const auto& c : cases) {
    const auto cell = locate_bilinear_cell(g, c.lat, c.lon);
    EXPECT_EQ(cell.found, c.found) << c.lat << "," << c.lon;
    if (cell.found) {
      double sum = 0;
      for (double w : cell.weights) {
        sum += w;
        EXPECT_GE(w, 0.0);
      }
      EXPECT_NEAR(sum, 1.0, 1e-15);
    }
  }
}

TEST(NativeGridInterpolator, AntimeridianAndLongitudeRanges) {
  // 350..370 and 179..181 written as 179, -179.
  const auto a = regular(3, 2, 10, 350, 1, 10);
  // -5, 355 and 715 are all 355 modulo 360: in the 350–360 cell s = 0.5, and lat 10.5 gives t =
  // 0.5, so weight 1 is s(1 - t) = 0.25.
  for (double lon : {-5.0, 355.0, 715.0}) {
    const auto cell = locate_bilinear_cell(a, 10.5, lon);
    ASSERT_TRUE(cell.found) << lon;
    EXPECT_EQ(cell.corners[0], 0u);
    EXPECT_NEAR(cell.weights[1], 0.25, 1e-9);
  }
  NodeValues lats = {0, 0, 1, 1}, lons = {179, -179, 179, -179};
  auto b = build_native_grid_interpolator(2, 2, lats, lons);
  ASSERT_TRUE(b);
  for (double lon : {180.0, -180.0}) {
    const auto cell = locate_bilinear_cell(*b, 0.5, lon);
    ASSERT_TRUE(cell.found) << lon;
    // 180 and -180 both lie midway across the 179 to 181 cell, and lat 0.5 is midway up, so every
    // weight is 0.25.
    for (double w : cell.weights) EXPECT_NEAR(w, 0.25, 1e-9);
  }
  // Half a world away the wrapped corners would seem to surround the target.
  EXPECT_FALSE(locate_bilinear_cell(*b, 0.5, 0.0).found);
}

TEST(NativeGridInterpolator, SharesAnIdenticalGrid) {
  const auto a = regular(4, 3, 0, 0, 1, 1);
  NodeValues lats(a.latitudes().begin(), a.latitudes().end());
  NodeValues lons(a.longitudes().begin(), a.longitudes().end());
  // Passing an existing interpolator lets the new one share its grid when coordinates match; a
  // 1e-9 change to one longitude still builds but no longer shares.
  auto same = build_native_grid_interpolator(4, 3, lats, lons, &a);
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->shares_grid_with(a));
  lons[5] += 1e-9;
  auto moved = build_native_grid_interpolator(4, 3, lats, lons, &a);
  ASSERT_TRUE(moved);
  EXPECT_FALSE(moved->shares_grid_with(a));
}

// Columns -175, -165, ..., 175: a periodic grid also holds the strip from
// its last column to its first; the same nodes left open do not, and a
// target an inner cell holds gets the same cell and weights either way.
TEST(NativeGridInterpolator, PeriodicGridClosesItsSeam) {
  // 36 columns at 10° from -175 to 175 and three rows at -10, 0 and 10.
  const std::uint64_t nx = 36, ny = 3;
  NodeValues lats, lons;
  for (std::uint64_t j = 0; j < ny; ++j)
    for (std::uint64_t i = 0; i < nx; ++i) {
      lats.push_back(-10.0 + 10.0 * static_cast<double>(j));
      lons.push_back(-175.0 + 10.0 * static_cast<double>(i));
    }
  auto open = build_native_grid_interpolator(nx, ny, lats, lons);
  auto periodic = build_native_grid_interpolator(nx, ny, lats, lons, &*open, GridColumns::Periodic);
  ASSERT_TRUE(open && periodic);
  // Same coordinates but a different column mode, so the periodic interpolator does not share the
  // open one's grid.
  EXPECT_FALSE(periodic->shares_grid_with(*open));
  struct Case {
    double lat, lon;
    std::uint64_t row;
    double s, t;
  };
  // s runs from column 35 (175) to column 0 (-175, that is 185).
  const Case seam[] = {{-7.5, 177.5, 0, 0.25, 0.25}, {2.5, -177.5, 1, 0.75, 0.25}, {0.0, 180.0, 0, 0.5, 1.0},
                       {-2.5, 176.0, 0, 0.1, 0.75},  {5.0, -179.0, 1, 0.6, 0.5}};
  for (const auto& c : seam) {
    SCOPED_TRACE(c.lon);
    const auto cell = locate_bilinear_cell(*periodic, c.lat, c.lon);
    ASSERT_TRUE(cell.found);
    const std::uint64_t last = c.row * nx + nx - 1, first = c.row * nx;
    EXPECT_EQ(cell.corners, (std::array<std::uint64_t, 4>{last, first, last + nx, first + nx}));
    const double w[4] = {(1 - c.s) * (1 - c.t), c.s * (1 - c.t), (1 - c.s) * c.t, c.s * c.t};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(cell.weights[i], w[i], 1e-12);
    EXPECT_FALSE(locate_bilinear_cell(*open, c.lat, c.lon).found);
  }
  // Inside the inner cells both interpolators must agree exactly, corners and weights alike.
  for (double lon : {-175.0, -170.3, 0.0, 174.9, 175.0}) {
    const auto a = locate_bilinear_cell(*open, 3.0, lon), b = locate_bilinear_cell(*periodic, 3.0, lon);
    ASSERT_TRUE(a.found && b.found) << lon;
    EXPECT_EQ(a.corners, b.corners) << lon;
    EXPECT_EQ(a.weights, b.weights) << lon;
  }
  // Lat 12 lies north of the last row at 10, so even the seam cannot hold it.
  EXPECT_FALSE(locate_bilinear_cell(*periodic, 12.0, 180.0).found);
}

// A Lambert conformal grid on the sphere; targets made by the forward
// bilinear map of a known cell and (s, t) must come back to that cell and
// those weights.
TEST(NativeGridInterpolator, InverseBilinearOnLambertGrid) {
  // A tangent cone at 38.5°N with central meridian 97.5°W on a sphere of radius R; F and rho give
  // the cone's radius for a latitude.
  const double lat1 = 38.5 * kDeg, lon0 = -97.5 * kDeg;
  const double n = std::sin(lat1);
  const double F = std::cos(lat1) * std::pow(std::tan(M_PI / 4 + lat1 / 2), n) / n;
  const double R = 6371229.0;
  auto rho = [&](double phi) { return R * F / std::pow(std::tan(M_PI / 4 + phi / 2), n); };
  const double rho0 = rho(lat1);
  const std::uint64_t nx = 60, ny = 40;
  const double dx = 30000.0;
  // South-west corner at 25N, 120W.
  const double phi1 = 25 * kDeg, lam1 = -120 * kDeg;
  // The south-west node's projected x, y; nodes step 30 km from there in both directions.
  const double x0 = rho(phi1) * std::sin(n * (lam1 - lon0));
  const double y0 = rho0 - rho(phi1) * std::cos(n * (lam1 - lon0));
  NodeValues lats, lons;
  for (std::uint64_t j = 0; j < ny; ++j)
    for (std::uint64_t i = 0; i < nx; ++i) {
      const double x = x0 + static_cast<double>(i) * dx, y = y0 + static_cast<double>(j) * dx;
      // r takes the sign of n, which is positive for this northern tangent latitude.
      const double r = std::copysign(std::hypot(x, rho0 - y), n);
      const double theta = std::atan2(x, rho0 - y);
      // Inverse projection turns each node's projected x, y back into latitude and longitude, so
      // the grid is curved in lat/lon.
      lats.push_back((2 * std::atan(std::pow(R * F / r, 1 / n)) - M_PI / 2) / kDeg);
      lons.push_back((lon0 + theta / n) / kDeg);
    }
  auto g = build_native_grid_interpolator(nx, ny, lats, lons);
  ASSERT_TRUE(g);
  // Fixed seeds keep the 500 trials reproducible; s and t stay in 0.02–0.98 so no target lies on a
  // shared edge where a neighbouring cell could claim it.
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::uint64_t> ri(0, ny - 2), ci(0, nx - 2);
  std::uniform_real_distribution<double> u(0.02, 0.98);
  for (int trial = 0; trial < 500; ++trial) {
    const std::uint64_t r = ri(rng), c = ci(rng);
    const double s = u(rng), t = u(rng);
    const std::uint64_t k = r * nx + c;
    const std::uint64_t ks[4] = {k, k + 1, k + nx, k + nx + 1};
    const double w[4] = {(1 - s) * (1 - t), s * (1 - t), (1 - s) * t, s * t};
    double lat = 0, lon = 0;
    // The target is the forward bilinear blend of the cell's node coordinates in degrees, which
    // the locator must invert to the same cell and weights within 1e-9.
    for (int i = 0; i < 4; ++i) lat += w[i] * lats[ks[i]], lon += w[i] * lons[ks[i]];
    const auto cell = locate_bilinear_cell(*g, lat, lon);
    ASSERT_TRUE(cell.found) << trial;
    EXPECT_EQ(cell.corners[0], k) << trial;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(cell.weights[i], w[i], 1e-9) << trial;
  }
  // 10°N lies south of the grid's 25°N corner; 80°E is far outside its longitudes.
  EXPECT_FALSE(locate_bilinear_cell(*g, 10.0, -100.0).found);
  EXPECT_FALSE(locate_bilinear_cell(*g, 40.0, 80.0).found);
}

// scipy's RegularGridInterpolator on the same field and targets.
TEST(NativeGridInterpolator, AgreesWithScipyOnRegularGrid) {
  const std::uint64_t nx = 37, ny = 23;
  const double lat0 = 20.0, lon0 = -130.0, dlat = 0.75, dlon = 1.25;
  const auto g = regular(nx, ny, lat0, lon0, dlat, dlon);
  std::vector<double> field(nx * ny);
  for (std::uint64_t k = 0; k < field.size(); ++k) {
    const double lat = g.latitudes()[k], lon = g.longitudes()[k];
    // A smooth field with a lat·lon cross term, so a bilinear result on a cell is not trivially
    // exact.
    field[k] = std::sin(lat * 0.3) * 10 + std::cos(lon * 0.2) * 5 + 0.01 * lat * lon;
  }
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> ulat(lat0, lat0 + dlat * (ny - 1)), ulon(lon0, lon0 + dlon * (nx - 1));
  std::vector<std::pair<double, double>> targets;
  for (int i = 0; i < 400; ++i) targets.emplace_back(ulat(rng), ulon(rng));

  const auto dir = test_support::scratch_dir("interpolator_scipy");
  {
    std::ofstream f(dir / "input.txt");
    // Seventeen significant digits let every double be read back unchanged by the script.
    f.precision(17);
    f << nx << " " << ny << " " << lat0 << " " << lon0 << " " << dlat << " " << dlon << "\n";
    for (double v : field) f << v << "\n";
    for (auto [a, b] : targets) f << a << " " << b << "\n";
  }
  // Values are reshaped to (ny, nx), matching the row-major node order, and
  // RegularGridInterpolator is linear by default, i.e. bilinear here.
  const std::string script = R"PY(
import sys, numpy as np
from scipy.interpolate import RegularGridInterpolator
d = sys.argv[1]
lines = open(d + '/input.txt').read().split('\n')
nx, ny = int(lines[0].split()[0]), int(lines[0].split()[1])
lat0, lon0, dlat, dlon = map(float, lines[0].split()[2:])
vals = np.array([float(x) for x in lines[1:1 + nx * ny]]).reshape(ny, nx)
pts = np.array([[float(v) for v in l.split()] for l in lines[1 + nx * ny:] if l.strip()])
interp = RegularGridInterpolator((lat0 + dlat * np.arange(ny), lon0 + dlon * np.arange(nx)), vals)
np.savetxt(d + '/output.txt', interp(pts), fmt='%.17g')
)PY";
  {
    std::ofstream f(dir / "oracle.py");
    f << script;
  }
  const std::string cmd = std::string(MARLINTH_PYTHON) + " " + (dir / "oracle.py").string() + " " + dir.string();
  // A non-zero exit status of the command fails the test.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "needs python3-scipy and python3-numpy";
  std::ifstream out(dir / "output.txt");
  for (std::size_t i = 0; i < targets.size(); ++i) {
    double expected;
    ASSERT_TRUE(out >> expected);
    const auto cell = locate_bilinear_cell(g, targets[i].first, targets[i].second);
    ASSERT_TRUE(cell.found) << i;
    double mine = 0;
    // The interpolated value is the weighted sum of the four corner values.
    for (int c = 0; c < 4; ++c) mine += field[cell.corners[c]] * cell.weights[c];
    EXPECT_NEAR(mine, expected, 1e-9) << i;
  }
}

}  // namespace
}  // namespace marlinth
