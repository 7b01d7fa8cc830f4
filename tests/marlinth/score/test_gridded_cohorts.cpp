// Gridded cohorts: coverage of every cohort, unavailable cohorts, and which
// thresholds and scales give fractions skill or a below-resolution entry.
#include <gtest/gtest.h>

#include <cmath>

#include "marlinth/score/stages.hpp"

namespace marlinth {
namespace {

// Every grid from this helper fills all nx*ny cells with value except cell 0, which is 0.0, so
// cell 0 falls below any positive threshold while the other cells share one value; coverage still
// counts cell 0 as a sample.
Grid grid(std::string variable, std::uint32_t window, const GridSpec& spec, double value) {
  Grid g{spec, std::move(variable), window, std::vector<double>(spec.nx * spec.ny, value)};
  g.values[0] = 0.0;  // one dry cell
  return g;
}

std::vector<std::string> states(const JsonArray& summary) {
  std::vector<std::string> out;
  for (const JsonValue& e : summary) {
    std::string s = e.find("variable")->as_string();
    if (const JsonValue* state = e.find("state")) s.append(":").append(state->as_string());
    if (const JsonValue* scale = e.find("scale_km")) s.append("@").append(to_json_compact(*scale));
    if (e.find("vesk_fss")) s += ":fss";
    out.push_back(s);
  }
  return out;
}

TEST(GriddedCohorts, CoverageAndUnavailableCohorts) {
  // A 4 by 3 lattice gives 12 cells per grid, which is the sample count in every nonzero coverage
  // field below.
  const GridSpec spec{40.0, -100.0, 0.01, 0.01, 4, 3, 1000.0};
  ScoreInputs in;
  // The forecast has precipitation at windows 30 and 60, reflectivity at 0 and a
  // precipitation_total grid. Observations have no reflectivity, and the forecast has no
  // 180-minute precipitation. The expected coverage has no row for precipitation_total.
  in.forecast.grids = {grid("reflectivity", 0, spec, 35.0), grid("precipitation", 60, spec, 2.0),
                       grid("precipitation_total", 360, spec, 9.0), grid("precipitation", 30, spec, 1.0)};
  in.observations.grids = {grid("precipitation", 60, spec, 1.0), grid("precipitation", 180, spec, 1.0),
                           grid("precipitation", 30, spec, 1.0)};
  in.baseline = Artifact{};
  in.baseline->grids = {grid("precipitation", 60, spec, 3.0), grid("reflectivity", 0, spec, 30.0)};
  // Making one baseline cell NaN in the 60-minute precipitation cohort lowers that cohort's
  // baselineSamples from 12 to 11.
  in.baseline->grids[0].values[5] = std::nan("");

  ScoreCollections out;
  ASSERT_TRUE(score_gridded_cohorts(*parse_json_text(R"({"scales_km":[]})"), in, out));
  std::vector<std::string> coverage;
  // The rows come out with precipitation in ascending window order (30, 60, 180) and then
  // reflectivity. Each side counts 0 for a cohort it lacks.
  for (const JsonValue& e : out.coverage_by_variable) coverage.push_back(to_json_compact(e));
  EXPECT_EQ(coverage, (std::vector<std::string>{
                          R"({"baselineSamples":0,"forecastSamples":12,"observationSamples":12,"variable":"precipitation","windowMinutes":30})",
                          R"({"baselineSamples":11,"forecastSamples":12,"observationSamples":12,"variable":"precipitation","windowMinutes":60})",
                          R"({"baselineSamples":0,"forecastSamples":0,"observationSamples":12,"variable":"precipitation","windowMinutes":180})",
                          R"({"baselineSamples":12,"forecastSamples":12,"observationSamples":0,"variable":"reflectivity","windowMinutes":0})",
                      }));
  // The totals are sums over the coverage rows: forecast 12+12+0+12 = 36, baseline 0+11+0+12 = 23
  // and observations 12+12+12+0 = 36.
  EXPECT_EQ(out.forecast_samples, 36u);
  EXPECT_EQ(out.baseline_samples, 23u);
  EXPECT_EQ(out.observation_samples, 36u);

  const std::vector<std::string> got = states(out.summary);
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0], "reflectivity:observation_variable_unavailable");
  EXPECT_EQ(got[1], "precipitation");  // continuous, then one categorical entry per threshold
  EXPECT_EQ(got.back(), "precipitation:baseline_variable_unavailable");
  // The eight entries are one reflectivity unavailable entry, the 60-minute continuous entry, five
  // categorical entries and one precipitation cohort that the baseline lacks. That cohort adds no
  // pairs and no comparison sample.
  EXPECT_EQ(got.size(), 1 + 1 + 5 + 1u);
  EXPECT_EQ(to_json_compact(out.summary[0]),
            R"({"state":"observation_variable_unavailable","variable":"reflectivity","window_minutes":0})");
  // The baseline's missing cell is outside the mask.
  EXPECT_EQ(out.summary[1].find("valid_cells")->as_u64(), 11u);
  EXPECT_EQ(out.summary[1].find("missing_cells")->as_u64(), 1u);
  // Three continuous rows and two categorical rows per threshold, no fss row.
  EXPECT_EQ(out.pairs.size(), 3 + 2 * 5u);
  // Only the 60-minute precipitation cohort is compared. Its validity mask has one entry per
  // lattice cell, so its size is 12 even though only 11 cells are valid.
  ASSERT_EQ(out.comparison_samples.size(), 1u);
  EXPECT_EQ(std::get<GriddedSample>(out.comparison_samples[0]).valid.size(), 12u);
}

TEST(GriddedCohorts, BelowResolutionAtCoarseSpacing) {
  // 0.25 degrees: cells of about 27.8 km, so only 50 km is above resolution.
  const GridSpec spec{30.0, -100.0, 0.25, 0.25, 6, 5, 25000.0};
  ScoreInputs in;
  in.forecast.grids = {grid("reflectivity", 0, spec, 35.0)};
  in.observations.grids = {grid("reflectivity", 0, spec, 25.0)};
  ScoreCollections out;
  ASSERT_TRUE(score_gridded_cohorts(*parse_json_text(R"({"thresholds":[30]})"), in, out));
  // The two plain entries are the continuous entry and the categorical entry for the single
  // threshold 30. The four scales below the row height get a below_lattice_resolution entry, and
  // only 50 km gets an FSS entry.
  EXPECT_EQ(states(out.summary),
            (std::vector<std::string>{"reflectivity", "reflectivity",
                                      "reflectivity:below_lattice_resolution@1.0",
                                      "reflectivity:below_lattice_resolution@3.0",
                                      "reflectivity:below_lattice_resolution@10.0",
                                      "reflectivity:below_lattice_resolution@25.0", "reflectivity@50.0:fss"}));
  // hy is the north-south row height in metres: the latitude spacing in radians times the Earth
  // radius, about 27,798 m for 0.25 degrees. Because EXPECT_EQ compares exactly, the code must
  // compute the height with the same factors.
  const double hy = std::fabs(0.25 * 0.017453292519943295) * 6371008.8;
  EXPECT_EQ(*out.summary[2].find("largest_pixel_width_m")->number_as_f64(), hy);
  // 50 km over 27.8 km rows: half-height round(0.4) = 0, a box of one row.
  const JsonValue& fss_entry = out.summary[6];
  EXPECT_EQ(*fss_entry.find("actual_box_height_m")->number_as_f64(), hy);
  // No baseline is given, so the FSS entry still has the key, but its value is null.
  EXPECT_TRUE(fss_entry.find("baseline_fss")->is_null());
  const JsonValue& row = out.pairs.back();
  EXPECT_EQ(row.find("metric")->as_string(), "fss");
  EXPECT_EQ(*row.find("windowHeightKm")->number_as_f64(), hy / 1000.0);
  EXPECT_EQ(row.find("units")->as_string(), "1");
  // The pairs are three continuous rows, two categorical rows for the one threshold and a single
  // fss row for 50 km.
  EXPECT_EQ(out.pairs.size(), 3 + 2 + 1u);
}

TEST(GriddedCohorts, TwoForecastGridsOfOneCohortAreBothScored) {
  const GridSpec spec{40.0, -100.0, 0.01, 0.01, 3, 3, 1000.0};
  ScoreInputs in;
  // Two forecast grids share the cohort (precipitation, 60). Neither replaces the other: each grid
  // is paired with the one observed grid.
  in.forecast.grids = {grid("precipitation", 60, spec, 2.0), grid("precipitation", 60, spec, 7.0)};
  in.observations.grids = {grid("precipitation", 60, spec, 1.0)};
  ScoreCollections out;
  ASSERT_TRUE(score_gridded_cohorts(*parse_json_text(R"({"thresholds":[5],"scales_km":[10]})"), in, out));
  EXPECT_EQ(out.coverage_by_variable.size(), 1u);
  EXPECT_EQ(out.comparison_samples.size(), 2u);
  // Each forecast grid adds 3 continuous rows, 2 categorical rows for threshold 5 and 1 fss row
  // for 10 km. Six rows per grid gives 12.
  EXPECT_EQ(out.pairs.size(), 2 * (3 + 2 + 1u));
}

}  // namespace
}  // namespace marlinth
