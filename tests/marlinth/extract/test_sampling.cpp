/*
 * Checks how station points, drops and lattice grids are sampled from forecast frames. frame_with
 * builds a 3 x 3 frame through build_native_grid_interpolator, and with_stations gives an Artifact
 * holding a valid time and stations. sample_stations or sample_lattice then append points, drops
 * and grids to that artifact for the assertions. The cases cover terrain adjustment and its limit,
 * missing model terrain, window precipitation against a previous frame (possibly on another grid),
 * and reflectivity averaged in linear units.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "marlinth/extract/sampling.hpp"
#include "support/numbers.hpp"

namespace marlinth {
namespace {

// 3 x 3 nodes at latitudes 0, 1, 2 and longitudes 10, 11, 12.
ForecastFrame frame_with(std::map<std::string, NodeValues> variables) {
  // Rows run over latitude and columns over longitude, so node 3·j + i sits at latitude j and
  // longitude 10 + i; node 4 is the centre at (1, 11).
  NodeValues lats, lons;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) lats.push_back(j), lons.push_back(10 + i);
  auto g = build_native_grid_interpolator(3, 3, lats, lons);
  EXPECT_TRUE(g);
  return ForecastFrame{*g, "test", std::nullopt, std::nullopt, std::move(variables)};
}

NodeValues fill(double v) { return NodeValues(9, v); }

Artifact with_stations(std::vector<Station> stations) {
  Artifact a;
  a.valid_time = "2026-01-01T06:00:00Z";
  a.stations = std::move(stations);
  return a;
}

std::string drop_text(const Artifact& a, std::size_t i) { return to_json_compact(a.drops.at(i)); }

TEST(StationSampling, TerrainAdjustmentAndDrops) {
  auto frame = frame_with({{"temperature_2m_raw", fill(288.15)},
                           {"pressure_surface_raw", fill(100000.0)},
                           {"terrain_m", fill(100.0)},
                           {"mixing_ratio_2m", fill(0.01)},
                           {"precipitation_total", fill(3.0)},
                           {"u_wind_10m", fill(3.0)},
                           {"v_wind_10m", fill(4.0)}});
  // A, B and C share one point above 100 m of model terrain, so their elevation differences are
  // 100, 500 and 500.001 m. D, at latitude 5, lies beyond the grid's 0 to 2.
  auto a = with_stations({{"A", 0.5, 10.5, 200.0},
                          {"B", 0.5, 10.5, 600.0},
                          {"C", 0.5, 10.5, 600.001},
                          {"D", 5.0, 10.5, 0.0}});
  sample_stations(frame, nullptr, false, a);
  ASSERT_EQ(a.points.size(), 3u);
  const Point& pa = a.points[0];
  // A's temperature drops 6.5 K per km over 100 m: 288.15 − 0.65 = 287.5.
  EXPECT_NEAR(pa.values.at("temperature_2m"), 287.5, 1e-9);
  // Pressure follows the hypsometric relation. It uses g·dz = 9.80665 · 100 = 980.665, the dry-air
  // gas constant 287.05, and the mean of the raw and adjusted temperatures, (288.15 + 287.5) / 2 =
  // 287.825.
  EXPECT_NEAR(pa.values.at("pressure_surface"), 100000.0 * std::exp(-980.665 / (287.825 * 287.05)), 1e-6);
  // Components 3 and 4 give a speed of √(9 + 16) = 5.
  EXPECT_NEAR(pa.values.at("wind_speed_10m"), 5.0, 1e-12);
  EXPECT_EQ(pa.terrain_m, 100.0);
  // Without the cumulative flag precipitation_total is left out. mixing_ratio_2m and terrain_m are
  // not copied into values; terrain is reported through terrain_m instead.
  EXPECT_FALSE(pa.values.contains("precipitation_total"));
  EXPECT_FALSE(pa.values.contains("mixing_ratio_2m"));
  EXPECT_FALSE(pa.values.contains("terrain_m"));
  EXPECT_TRUE(a.points[1].values.contains("temperature_2m"));  // |dz| = 500 adjusts
  EXPECT_FALSE(a.points[2].values.contains("temperature_2m"));
  EXPECT_TRUE(a.points[2].values.contains("temperature_2m_raw"));
  // Drops follow station order: first C's adjusted-only notice, then D, which gets no point at
  // all.
  ASSERT_EQ(a.drops.size(), 2u);
  EXPECT_NEAR(a.drops[0].find("elevation_difference_m")->as_f64(), 500.001, 1e-9);
  // Searched as a substring because this drop also carries elevation_difference_m before these two
  // keys.
  EXPECT_NE(drop_text(a, 0).find(R"("reason":"terrain_mismatch_adjusted_only","station_id":"C"})"), std::string::npos);
  EXPECT_EQ(drop_text(a, 1), R"({"reason":"outside_domain","station_id":"D"})");

  auto cumulative = with_stations({{"A", 0.5, 10.5, 200.0}});
  sample_stations(frame, nullptr, true, cumulative);
  EXPECT_EQ(cumulative.points[0].values.at("precipitation_total"), 3.0);
}

TEST(StationSampling, MissingTerrainCorner) {
  auto terrain = fill(0.0);
  // A NaN at the centre node touches both stations' cells. A's corners are nodes 0, 1, 3, 4 and
  // B's are 4, 5, 7, 8, so neither station can adjust and both keep only the raw temperature.
  terrain[4] = kNaN;
  auto frame = frame_with({{"temperature_2m_raw", fill(280.0)}, {"terrain_m", terrain}});
  auto a = with_stations({{"A", 0.5, 10.5, 0.0}, {"B", 1.5, 11.5, 0.0}});
  sample_stations(frame, nullptr, false, a);
  ASSERT_EQ(a.points.size(), 2u);
  EXPECT_FALSE(a.points[0].terrain_m);
  EXPECT_FALSE(a.points[0].values.contains("temperature_2m"));
  EXPECT_EQ(a.points[0].values.at("temperature_2m_raw"), 280.0);
  EXPECT_EQ(drop_text(a, 0), R"({"reason":"missing_model_terrain_adjusted_only","station_id":"A"})");
  EXPECT_EQ(drop_text(a, 1), R"({"reason":"missing_model_terrain_adjusted_only","station_id":"B"})");
}

TEST(StationSampling, WindowPrecipitation) {
  auto current = frame_with({{"precipitation_total", fill(10.0)}, {"terrain_m", fill(0.0)}});
  struct Case {
    double previous;
    std::optional<double> expected;
  };
  // The current total is 10. A previous 7.5 gives 2.5. A previous 10.00005 is a decrease small
  // enough to count as 0. A previous 10.001 is refused as a real decrease. Equal totals give 0.
  const Case cases[] = {{7.5, 2.5}, {10.00005, 0.0}, {10.001, std::nullopt}, {10.0, 0.0}};
  for (const auto& c : cases) {
    auto previous = frame_with({{"precipitation_total", fill(c.previous)}});
    const auto p = interval_precipitation_at(current, previous, 0.5, 10.5);
    EXPECT_EQ(p.has_value(), c.expected.has_value()) << c.previous;
    if (p && c.expected) {
      EXPECT_NEAR(*p, *c.expected, 1e-12);
    }
  }
  // A previous frame on another grid still gives a value where both cover the point.
  NodeValues lats = {0, 0, 3, 3}, lons = {9, 13, 9, 13};
  auto other = build_native_grid_interpolator(2, 2, lats, lons);
  ASSERT_TRUE(other);
  ForecastFrame previous{*other, "test", {}, {}, {{"precipitation_total", {1, 1, 1, 1}}}};
  EXPECT_NEAR(*interval_precipitation_at(current, previous, 1.0, 11.0), 9.0, 1e-12);
  EXPECT_FALSE(interval_precipitation_at(current, previous, 2.5, 12.9));  // outside the current grid
}

TEST(StationSampling, ReflectivityIsAveragedLinearly) {
  NodeValues dbz = fill(-20.0);
  // Stores dBZ as linear reflectivity 10^(dBZ/10). That is the form corner_sample averages, with
  // its flag set, before converting back.
  auto linear = [](NodeValues v) {
    for (double& x : v) x = std::pow(10.0, x / 10.0);
    return v;
  };
  auto frame = frame_with({{"reflectivity", linear(dbz)}});
  const auto cell = locate_bilinear_cell(frame.interpolator, 0.5, 10.5);
  EXPECT_NEAR(*corner_sample(cell, frame.variables["reflectivity"], true), -20.0, 1e-9);
  // Corners 0 dBZ (row 0) and 20 dBZ (row 1) with equal weights.
  NodeValues mixed = {0, 0, 0, 20, 20, 20, 20, 20, 20};
  auto f2 = frame_with({{"reflectivity", linear(mixed)}});
  EXPECT_NEAR(*corner_sample(cell, f2.variables["reflectivity"], true), 10 * std::log10(50.5), 1e-9);
  // No echo anywhere: no sample.
  auto f3 = frame_with({{"reflectivity", fill(0.0)}});
  // All-zero linear values have no finite logarithm, so corner_sample returns nothing.
  EXPECT_FALSE(corner_sample(cell, f3.variables["reflectivity"], true));
}

TEST(LatticeSampling, GridsAndMissingCells) {
  auto frame = frame_with({{"reflectivity", fill(100.0)},
                           {"precipitation", fill(1.5)},
                           {"precipitation_total", fill(4.0)},
                           {"temperature_2m_raw", fill(280.0)}});
  // Three columns of two rows start at (0.5, 10.5) with one-degree steps. The third column, at
  // longitude 12.5, is past the grid's 12. Value 4 is row 1, column 1, at (1.5, 11.5).
  GridSpec spec{0.5, 10.5, 1.0, 1.0, 3, 2, 1000.0};  // the third column lies outside
  Artifact a;
  sample_lattice(frame, nullptr, false, 60, spec, a);
  // Only precipitation and reflectivity are gridded, in that order. Precipitation carries the
  // requested 60-minute window and reflectivity none.
  ASSERT_EQ(a.grids.size(), 2u);
  EXPECT_EQ(a.grids[0].variable, "precipitation");
  EXPECT_EQ(a.grids[0].window_minutes, 60u);
  EXPECT_EQ(a.grids[1].variable, "reflectivity");
  EXPECT_EQ(a.grids[1].window_minutes, 0u);
  // A linear 100 everywhere gives 10·log10(100) = 20 dBZ.
  EXPECT_NEAR(a.grids[1].values[0], 20.0, 1e-9);
  EXPECT_TRUE(std::isnan(a.grids[0].values[2]));
  EXPECT_EQ(a.grids[0].values[4], 1.5);

  Artifact b;
  // A lattice with zero columns still lists every grid, each with empty values; the cumulative
  // flag adds precipitation_total as the third.
  sample_lattice(frame, nullptr, true, 0, GridSpec{0, 10, 1, 1, 0, 5, 1000.0}, b);
  ASSERT_EQ(b.grids.size(), 3u);
  EXPECT_EQ(b.grids[2].variable, "precipitation_total");
  for (const auto& g : b.grids) EXPECT_TRUE(g.values.empty());

  // With a previous frame the precipitation grid is the window difference.
  auto previous = frame_with({{"precipitation_total", fill(1.0)}});
  Artifact c;
  sample_lattice(frame, &previous, false, 30, spec, c);
  EXPECT_EQ(c.grids[0].variable, "precipitation");
  // With a previous frame the window is 4.0 − 1.0 = 3.0, replacing the frame's own precipitation
  // field of 1.5.
  EXPECT_NEAR(c.grids[0].values[0], 3.0, 1e-12);
  EXPECT_EQ(c.grids[0].window_minutes, 30u);
}

}  // namespace
}  // namespace marlinth
