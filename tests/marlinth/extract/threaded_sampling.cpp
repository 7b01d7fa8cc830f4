// Station and lattice sampling run side by side over blocks; every value,
// point and drop must come out exactly as one cell at a time gives it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "marlinth/extract/sampling.hpp"

namespace marlinth {
namespace {

// A skewed 60 x 50 grid (cells are not aligned with the lattice) with NaN
// holes, so found, missing and outside cells all occur.
ForecastFrame skewed_frame(double shift, const NativeGridInterpolator* reuse = nullptr) {
  // The grid has 60 x 50 = 3000 nodes in row-major order. Latitude rises 0.1 per row plus 0.01 per
  // column, and longitude rises 0.1 per column less 0.015 per row, so rows and columns run askew
  // to any regular lattice. For example, node i = 10, j = 20 sits at latitude 32.1 and longitude
  // -99.3.
  const std::uint64_t nx = 60, ny = 50;
  NodeValues lats, lons;
  std::map<std::string, NodeValues> vars;
  for (std::uint64_t j = 0; j < ny; ++j)
    for (std::uint64_t i = 0; i < nx; ++i) {
      lats.push_back(30.0 + 0.1 * j + 0.01 * i);
      lons.push_back(-100.0 + 0.1 * i - 0.015 * j);
    }
  for (const char* name : {"temperature_2m_raw", "pressure_surface_raw", "terrain_m", "precipitation_total",
                           "reflectivity", "u_wind_10m", "v_wind_10m"}) {
    NodeValues v(nx * ny);
    // Node k holds 1 + name length + sin(0.01·k·(1 + shift)). A nonzero shift changes the phase,
    // so the previous frame differs from the current one at almost every node; with shift 0, node
    // 0 of "terrain_m" is 10.
    for (std::size_t k = 0; k < v.size(); ++k) v[k] = 1.0 + std::strlen(name) + std::sin(0.01 * k * (1 + shift));
    vars[name] = std::move(v);
  }
  // These two NaN nodes make a few cells come out missing even inside the grid.
  vars["terrain_m"][123] = std::numeric_limits<double>::quiet_NaN();
  vars["reflectivity"][700] = std::numeric_limits<double>::quiet_NaN();
  // When reuse is given, the new interpolator is built against it; the sharing case below asserts
  // that the grid really is shared.
  auto g = build_native_grid_interpolator(nx, ny, lats, lons, reuse);
  EXPECT_TRUE(g);
  return ForecastFrame{*g, "test", std::nullopt, std::nullopt, std::move(vars)};
}

// Bitwise comparison makes equal NaNs match and tells -0.0 from 0.0, so it asks for identical
// doubles rather than close ones.
bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(ThreadedSampling, LatticeMatchesCellByCell) {
  const ForecastFrame frame = skewed_frame(0);
  // A previous frame on its own tree, and one sharing the current tree.
  const ForecastFrame apart = skewed_frame(0.5), sharing = skewed_frame(0.5, &frame.interpolator);
  ASSERT_TRUE(sharing.interpolator.shares_grid_with(frame.interpolator));
  const GridSpec spec{29.9, -101.0, 0.026, 0.034, 175, 210, 1000.0};
  // There are three runs: no previous frame, a previous frame with its own interpolator, and one
  // sharing the current interpolator.
  for (const ForecastFrame* previous_frame : {static_cast<const ForecastFrame*>(nullptr), &apart, &sharing}) {
    const bool with_previous = previous_frame != nullptr;
    // Without a previous frame, no precipitation grid is produced, so binding the current frame
    // here only gives the reference something valid.
    const ForecastFrame& previous = with_previous ? *previous_frame : frame;
    Artifact a;
    sample_lattice(frame, previous_frame, true, 60, spec, a);
    const auto cells = locate_lattice_cells(frame.interpolator, spec);
    for (const Grid& g : a.grids) {
      SCOPED_TRACE(g.variable);
      ASSERT_EQ(g.values.size(), cells.size());
      std::vector<double> want;
      // Precipitation needs both frames and is checked against the window helper; every other grid
      // is resampled from the located cells, with the reflectivity flag raised only for that
      // variable.
      if (g.variable == "precipitation") {
        want = sample_lattice_window_precipitation(frame, previous, spec);
      } else {
        want = sample_lattice_field(cells, frame.variables.at(g.variable), g.variable == "reflectivity");
      }
      std::size_t differ = 0, present = 0;
      for (std::size_t k = 0; k < want.size(); ++k) {
        differ += !same(g.values[k], want[k]);
        present += std::isfinite(want[k]);
      }
      EXPECT_EQ(differ, 0u);
      // The two bounds require both kinds of result: more than 1000 finite values, and at least
      // one missing or outside cell.
      EXPECT_GT(present, 1000u);
      EXPECT_LT(present, want.size());
    }
    // The precipitation grid appears only when a previous frame exists, so there are 3 grids with
    // one and 2 without.
    EXPECT_EQ(a.grids.size(), with_previous ? 3u : 2u);
  }
}

TEST(ThreadedSampling, StationsKeepTheirOrder) {
  const ForecastFrame frame = skewed_frame(0), previous = skewed_frame(0.5);
  Artifact a;
  a.valid_time = "2026-01-01T06:00:00Z";
  // The 5000 stations run diagonally from (29.8, -101.2) to about (35.40, -94.35), starting
  // south-west of the grid's first node (30.0, -100.0), so some land outside. Elevation cycles
  // through 5 to 904.
  for (int s = 0; s < 5000; ++s) {
    std::string id(1, 'S');
    id += std::to_string(s);
    a.stations.push_back({id, 29.8 + 0.0011 * s, -101.2 + 0.00137 * s, 5.0 + (s % 900)});
  }
  // The copy is taken before sampling, so it holds the stations but no points or drops.
  Artifact one = a;
  sample_stations(frame, &previous, false, a);
  // The same, one station at a time.
  for (const Station& st : one.stations) {
    Artifact single;
    single.valid_time = one.valid_time;
    single.stations = {st};
    sample_stations(frame, &previous, false, single);
    for (auto& p : single.points) one.points.push_back(std::move(p));
    for (auto& d : single.drops) one.drops.push_back(std::move(d));
  }
  ASSERT_EQ(a.points.size(), one.points.size());
  ASSERT_EQ(a.drops.size(), one.drops.size());
  // Both lower bounds make sure that points and drops are each exercised, not just one of them.
  EXPECT_GT(a.points.size(), 100u);
  EXPECT_GT(a.drops.size(), 100u);
  for (std::size_t k = 0; k < a.points.size(); ++k) EXPECT_EQ(a.points[k], one.points[k]) << k;
  // Drops are compared through their compact JSON text, which covers every serialised field.
  for (std::size_t k = 0; k < a.drops.size(); ++k)
    EXPECT_EQ(to_json_compact(a.drops[k]), to_json_compact(one.drops[k])) << k;
}

}  // namespace
}  // namespace marlinth
