/*
 * Runs the extract action end to end on GRIB files built by a Python helper script and compares
 * the station values and lattice cells in the written artifact with an independent Python oracle
 * that decodes with ecCodes. It covers each packing, grids across the antimeridian, every scan
 * order of one field, global seams, precipitation windows, request error messages and the kinds of
 * the lower errors. Each test works in its own scratch directory. Files are built first, then
 * run_extract_action writes the artifact, and read_artifact loads it back for checking.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include "io/extraction.hpp"
#include "marlinth/extract/extract.hpp"
#include "marlinth/main/store.hpp"
#include "support/test_files.hpp"
#include "support/test_json.hpp"

namespace marlinth {
namespace {

namespace fs = std::filesystem;
using test_support::parse_json;

// Directory that holds make_forecast_grib.py and the oracle scripts.
const std::string kScripts = std::string(MARLINTH_SOURCE_DIR) + "/tests/marlinth/extract/";

// Arguments are passed to the script by position; --gzip and --scan are added only when asked for.
// The path is returned even if the script fails, so a failed build shows up again when the file is
// read.
std::string make_grib(const fs::path& dir, const std::string& name, const std::string& grid, const std::string& packing,
                      const std::string& cycle, int hour, bool gzip = false, const std::string& scan = "") {
  const std::string out = (dir / name).string();
  const std::string cmd = std::string(MARLINTH_PYTHON) + " " + kScripts + "make_forecast_grib.py " + out + " " + grid +
                          " " + packing + " " + cycle + " " + std::to_string(hour) + (gzip ? " --gzip" : "") +
                          (scan.empty() ? "" : " --scan=" + scan);
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "needs python3-eccodes and python3-numpy: " << cmd;
  return out;
}

// Stations A to D lie close together; in the scan test the first four count as inside the domain,
// and FAR is listed last.
const char* kStations = R"([
  {"station_id":"A","lat":35.1166,"lon":-99.6948,"elevation_m":450},
  {"station_id":"B","lat":37.75,"lon":-100.72,"elevation_m":800},
  {"station_id":"C","lat":33.72,"lon":-99.6,"elevation_m":300},
  {"station_id":"D","lat":36.2,"lon":-94.3,"elevation_m":200},
  {"station_id":"FAR","lat":10.0,"lon":0.0,"elevation_m":0}])";

// Runs extract and checks every station value against the oracle's.
// The product places projected grids with its own formulas and keeps
// coordinates in single precision; ecCodes' points differ by metres, which
// moves a sample by a few parts in 10^5.
void check_against_oracle(const fs::path& dir, const std::string& request_text, const std::string& grib,
                          const std::string& previous = "", double tolerance = 1e-6,
                          const std::string& oracle = "extract_oracle.py") {
  // The action runs before the oracle, so the artifact already exists when the oracle's
  // expectations are compared with it.
  const JsonValue request = parse_json(request_text);
  const auto receipt = run_extract_action(request);
  ASSERT_TRUE(receipt) << receipt.error().display();
  {
    // The braces close the request file before the oracle script reads it.
    std::ofstream(dir / "request.json") << request_text;
  }
  const std::string cmd = std::string(MARLINTH_PYTHON) + " " + kScripts + oracle + " " + grib + " " +
                          (dir / "request.json").string() + " " + (dir / "oracle.json").string() + " " + previous;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const JsonValue expected = parse_json(test_support::read_file(dir / "oracle.json"));
  const auto artifact = read_artifact(request.find("output")->as_string());
  ASSERT_TRUE(artifact);
  // The oracle maps each station id to its expected values, or to null when the station must give
  // no point at all.
  for (const auto& [id, values] : expected.as_object()) {
    const Point* point = nullptr;
    for (const Point& p : artifact->points)
      if (p.station_id == id) point = &p;
    if (values.is_null()) {
      EXPECT_FALSE(point) << id;
      continue;
    }
    ASSERT_TRUE(point) << id;
    for (const auto& [name, v] : values.as_object()) {
      const double want = *v.number_as_f64();
      // A quantity absent from the artifact reads as NaN, which fails EXPECT_NEAR against any
      // finite expectation.
      const double got = name == "terrain_m" ? point->terrain_m.value_or(NAN) : point->values.count(name) ? point->values.at(name) : NAN;
      const bool wind = name == "u_wind_10m" || name == "v_wind_10m";
      // The bound is relative with a floor of 1: with a tolerance of 5e-5, an expected 101325
      // allows about 5.07, while an expected 0.3 allows 5e-5. The wind components also get an
      // absolute floor of 1e-4.
      const double bound = tolerance * std::max(1.0, std::fabs(want));
      EXPECT_NEAR(got, want, wind ? std::max(1e-4, bound) : bound) << id << " " << name;
    }
    for (const auto& [name, v] : point->values) {
      // These three names may appear in the artifact without an oracle entry; any other extra
      // quantity fails the test.
      if (name == "temperature_2m" || name == "pressure_surface" || name == "wind_speed_10m") continue;
      EXPECT_TRUE(values.find(name)) << id << " has unexpected " << name;
    }
  }
}

// Fixes the model to Hrrr, the times to 00Z and 06Z, and the output to artifact.json in dir. The
// extra text is appended as it stands, so it must begin with a comma.
std::string request_for(const fs::path& dir, const std::string& input, const std::string& extra,
                        const std::string& stations = kStations) {
  return R"({"action":"extract","format":"grib","model":"Hrrr","input":")" + input +
         R"(","init_time":"2026-01-01T00:00:00Z","valid_time":"2026-01-01T06:00:00Z","stations":)" + stations +
         R"(,"output":")" + (dir / "artifact.json").string() + "\"" + extra + "}";
}

// Each parameter is a packing name passed straight to the GRIB script.
class ExtractPackings : public ::testing::TestWithParam<const char*> {};

TEST_P(ExtractPackings, LambertStationsMatchEcCodesDecode) {
  const std::string packing = GetParam();
  const auto dir = test_support::scratch_dir("extract_" + packing);
  const std::string grib = make_grib(dir, "f.grib2", "lambert", packing, "2026010100", 6);
  // A tolerance of 5e-5 covers the metre-scale placement differences of a projected grid described
  // above check_against_oracle.
  check_against_oracle(dir, request_for(dir, grib, R"(,"forecast_hour":6)"), grib, "", 5e-5);
}

INSTANTIATE_TEST_SUITE_P(Packings, ExtractPackings,
                         ::testing::Values("grid_simple", "grid_complex", "grid_complex_spatial_differencing",
                                           "grid_ieee", "grid_jpeg", "grid_png", "grid_ccsds"));

// Grids across the antimeridian keep their stored column order (only a
// global grid is rotated), so cells near 180 degrees join true neighbours.
TEST(ExtractAction, GridsAcrossTheAntimeridian) {
  // Tolerance defaults to 5e-5; the polar case loosens it to 2e-4.
  struct Case {
    const char* grid;
    const char* stations;
    double tolerance = 5e-5;
  };
  const Case cases[] = {
      {"latlon_cross", R"([{"station_id":"E","lat":55.1,"lon":179.9,"elevation_m":0},
                            {"station_id":"W","lat":55.3,"lon":-179.8,"elevation_m":0},
                            {"station_id":"X","lat":58.2,"lon":-170.3,"elevation_m":0},
                            {"station_id":"OUT","lat":55.0,"lon":0.0,"elevation_m":0}])"},
      {"polar", R"([{"station_id":"E","lat":84.2,"lon":179.7,"elevation_m":0},
                     {"station_id":"W","lat":83.1,"lon":-178.2,"elevation_m":0},
                     {"station_id":"X","lat":86.0,"lon":150.0,"elevation_m":0}])",
       2e-4},
      {"global", R"([{"station_id":"E","lat":1.1,"lon":179.9,"elevation_m":0},
                      {"station_id":"W","lat":-0.3,"lon":-179.7,"elevation_m":0},
                      {"station_id":"Z","lat":0.7,"lon":0.1,"elevation_m":0}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grid);
    const auto dir = test_support::scratch_dir(std::string("extract_am_") + c.grid);
    const std::string grib = make_grib(dir, "f.grib2", c.grid, "grid_simple", "2026010100", 6);
    check_against_oracle(dir, request_for(dir, grib, R"(,"forecast_hour":6)", c.stations), grib, "", c.tolerance);
  }
}

// Stored in any scan, a field is placed where it lies: the artifacts of the
// same field in other scans hold the same points, drops and lattice cells.
// A projected file's first point moves to another corner and is rounded to
// micro-degrees there (centimetres), so its samples agree to that; regular
// grids agree bit for bit.
TEST(ExtractAction, EveryScanPlacesTheSameField) {
  // inside counts the leading stations expected to give points; lattice is the JSON of the
  // requested verification grid.
  struct Case {
    const char* grid;
    std::vector<const char*> scans;
    std::string stations;
    std::size_t inside;  // the stations listed first
    std::string lattice;
    double tolerance;
  };
  const Case cases[] = {
      {"lambert", {"0x40", "0x00", "0x80", "0xC0"}, kStations, 4,
       R"({"south":31,"west":-106,"dlat":1,"dlon":1.5,"nx":10,"ny":10})", 1e-6},
      {"polar", {"0x40", "0x00"},
       R"([{"station_id":"E","lat":84.2,"lon":179.7,"elevation_m":0},
           {"station_id":"W","lat":83.1,"lon":-178.2,"elevation_m":0},
           {"station_id":"X","lat":86.0,"lon":150.0,"elevation_m":0},
           {"station_id":"Y","lat":85.0,"lon":60.0,"elevation_m":0},
           {"station_id":"OUT","lat":60.0,"lon":0.0,"elevation_m":0}])",
       4, R"({"south":78,"west":-180,"dlat":2,"dlon":30,"nx":12,"ny":6})", 1e-6},
      {"mercator", {"0x40", "0x00"},
       R"([{"station_id":"M1","lat":12.0,"lon":-105.0,"elevation_m":0},
           {"station_id":"M2","lat":15.5,"lon":-100.2,"elevation_m":0},
           {"station_id":"M3","lat":18.0,"lon":-97.0,"elevation_m":0},
           {"station_id":"OUT","lat":25.0,"lon":-100.0,"elevation_m":0}])",
       3, R"({"south":9,"west":-111,"dlat":1,"dlon":1.5,"nx":11,"ny":11})", 1e-6},
      {"latlon", {"0x00", "0x40", "0x80"}, kStations, 4,
       R"({"south":29,"west":-111,"dlat":1,"dlon":2,"nx":12,"ny":13})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grid);
    const auto dir = test_support::scratch_dir(std::string("extract_scan_") + c.grid);
    std::vector<Artifact> artifacts;
    // One file and one artifact are made per scan; the first scan listed is the reference the
    // others are compared with.
    for (const char* scan : c.scans) {
      SCOPED_TRACE(scan);
      const std::string grib =
          make_grib(dir, std::string("f") + scan + ".grib2", c.grid, "grid_simple", "2026010100", 6, false, scan);
      const std::string output = (dir / (std::string("a") + scan + ".json")).string();
      const std::string request = R"({"action":"extract","format":"grib","model":"Hrrr","input":")" + grib +
                                  R"(","init_time":"2026-01-01T00:00:00Z","valid_time":"2026-01-01T06:00:00Z",)" +
                                  R"("forecast_hour":6,"stations":)" + c.stations + R"(,"grid":)" + c.lattice +
                                  R"(,"output":")" + output + R"("})";
      const auto receipt = run_extract_action(parse_json(request));
      ASSERT_TRUE(receipt) << receipt.error().display();
      auto artifact = read_artifact(output);
      ASSERT_TRUE(artifact) << artifact.error().display();
      artifacts.push_back(std::move(*artifact));
    }
    const Artifact& want = artifacts.front();
    // Only the stations inside give points; the rest are outside_domain.
    ASSERT_EQ(want.points.size(), c.inside);
    ASSERT_EQ(want.grids.size(), 1u);
    std::size_t present = 0;
    // Between a quarter of the lattice cells and all but one must be finite, so the lattice
    // reaches both inside and outside the field.
    for (double v : want.grids[0].values) present += std::isfinite(v);
    EXPECT_GT(present, want.grids[0].values.size() / 4);
    EXPECT_LT(present, want.grids[0].values.size());
    for (std::size_t k = 1; k < artifacts.size(); ++k) {
      SCOPED_TRACE(c.scans[k]);
      const Artifact& got = artifacts[k];
      // A different source hash shows that each scan really wrote a different file.
      EXPECT_NE(got.source_sha256, want.source_sha256);
      ASSERT_EQ(got.drops.size(), want.drops.size());
      for (std::size_t d = 0; d < want.drops.size(); ++d) {
        const JsonValue &a = got.drops[d], &b = want.drops[d];
        EXPECT_EQ(a.find("station_id")->as_string(), b.find("station_id")->as_string());
        EXPECT_EQ(a.find("reason")->as_string(), b.find("reason")->as_string());
        const JsonValue *da = a.find("elevation_difference_m"), *db = b.find("elevation_difference_m");
        ASSERT_EQ(da != nullptr, db != nullptr);
        if (db) {
          const double want_dz = *db->number_as_f64();
          EXPECT_NEAR(*da->number_as_f64(), want_dz, c.tolerance * std::max(1.0, std::fabs(want_dz)));
        }
      }
      ASSERT_EQ(got.points.size(), want.points.size());
      for (std::size_t p = 0; p < want.points.size(); ++p) {
        const Point &a = got.points[p], &b = want.points[p];
        EXPECT_EQ(a.station_id, b.station_id);
        // A tolerance of 0 (the regular latlon case) demands whole points that are equal, bit for
        // bit.
        if (c.tolerance == 0) {
          EXPECT_EQ(a, b) << b.station_id;
          continue;
        }
        ASSERT_EQ(a.values.size(), b.values.size()) << b.station_id;
        for (const auto& [name, v] : b.values)
          EXPECT_NEAR(a.values.at(name), v, c.tolerance * std::max(1.0, std::fabs(v))) << b.station_id << " " << name;
        ASSERT_EQ(a.terrain_m.has_value(), b.terrain_m.has_value());
        if (b.terrain_m) {
          EXPECT_NEAR(*a.terrain_m, *b.terrain_m, c.tolerance * std::fabs(*b.terrain_m));
        }
      }
      ASSERT_EQ(got.grids.size(), 1u);
      const auto &a = got.grids[0].values, &b = want.grids[0].values;
      ASSERT_EQ(a.size(), b.size());
      for (std::size_t i = 0; i < b.size(); ++i) {
        // Finite and missing cells must line up cell by cell before any values are compared.
        ASSERT_EQ(std::isfinite(a[i]), std::isfinite(b[i])) << "cell " << i;
        if (!std::isfinite(b[i])) continue;
        if (c.tolerance == 0) {
          EXPECT_EQ(a[i], b[i]) << "cell " << i;
        } else {
          EXPECT_NEAR(a[i], b[i], c.tolerance * std::max(1.0, std::fabs(b[i]))) << "cell " << i;
        }
      }
    }
  }
}

// A global grid closes its seam: targets just east and west of 180 degrees,
// on 0 and on the rows beside the poles sample as on the periodic grid, at
// stations and lattice cells alike. A regional grid across 180 degrees gains
// no cell from its last column back to its first.
TEST(ExtractAction, GlobalGridsSampleAcrossTheSeam) {
  // The rows nearest the poles come last: 89 degrees on the 1 degree grid,
  // 89.75 on the 0.25 degree grid.
  const auto stations = [](const std::string& pole) {
    // W2's longitude of 180.6 lies past 180. The N and S stations sit on the rows nearest each
    // pole, taken from pole.
    return R"([
    {"station_id":"E1","lat":0.3,"lon":179.9,"elevation_m":0},
    {"station_id":"E2","lat":-17.3,"lon":180.0,"elevation_m":0},
    {"station_id":"MATEI","lat":-16.69,"lon":-179.877,"elevation_m":0},
    {"station_id":"W1","lat":45.6,"lon":-179.99,"elevation_m":0},
    {"station_id":"W2","lat":-60.2,"lon":180.6,"elevation_m":0},
    {"station_id":"Z1","lat":51.48,"lon":0.0,"elevation_m":0},
    {"station_id":"Z2","lat":-33.9,"lon":-0.1,"elevation_m":0},
    {"station_id":"N1","lat":)" + pole + R"(,"lon":179.6,"elevation_m":0},
    {"station_id":"N2","lat":)" + pole + R"(,"lon":-179.8,"elevation_m":0},
    {"station_id":"N3","lat":)" + pole + R"(,"lon":0.0,"elevation_m":0},
    {"station_id":"S1","lat":-)" + pole + R"(,"lon":-179.7,"elevation_m":0},
    {"station_id":"S2","lat":-)" + pole + R"(,"lon":179.95,"elevation_m":0}])";
  };
  // Columns run from 178.2 to 182.6 in 0.4 degree steps, crossing 180; rows run from -88.5 to 82.5
  // (-88.5 + 18 * 9.5).
  const std::string lattice = R"({"south":-88.5,"west":178.2,"dlat":9.5,"dlon":0.4,"nx":12,"ny":19})";
  const std::pair<const char*, const char*> grids[] = {{"global1", "89.0"}, {"global025", "89.75"}};
  for (const auto& [grid, pole] : grids) {
    SCOPED_TRACE(grid);
    const auto dir = test_support::scratch_dir(std::string("extract_seam_") + grid);
    const std::string grib = make_grib(dir, "f.grib2", grid, "grid_simple", "2026010100", 6);
    const std::string request = request_for(dir, grib, R"(,"forecast_hour":6,"grid":)" + lattice, stations(pole));
    // seam_oracle.py also writes oracle.lattice.json with the expected lattice cells; the 1e-9
    // tolerance leaves room only for rounding.
    check_against_oracle(dir, request, grib, "", 1e-9, "seam_oracle.py");
    const auto artifact = read_artifact((dir / "artifact.json").string());
    ASSERT_TRUE(artifact);
    // Every one of the 12 stations, including those beside the poles and on 180, must give a
    // point.
    EXPECT_EQ(artifact->points.size(), 12u);
    const JsonValue want = parse_json(test_support::read_file(dir / "oracle.lattice.json"));
    ASSERT_EQ(artifact->grids.size(), 1u);
    const std::vector<double>& got = artifact->grids[0].values;
    ASSERT_EQ(got.size(), want.as_array().size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      const double w = *want.as_array()[i].number_as_f64();
      EXPECT_NEAR(got[i], w, 1e-9 * std::fabs(w)) << "cell " << i;
    }
  }
  const auto dir = test_support::scratch_dir("extract_seam_regional");
  // Extraction is called directly here to read the grid's periodic flag: it should be true for
  // both global files and false for latlon_cross.
  for (const char* grid : {"global", "global1", "latlon_cross"}) {
    const auto bytes = test_support::read_file(make_grib(dir, std::string(grid) + ".grib2", grid, "grid_simple",
                                                         "2026010100", 6));
    const std::vector<FieldSelector> selectors = {
        {CanonicalField::Temperature, VerticalLevel::with_value(VerticalLevelKind::HeightAboveGroundMeters, 2), {}}};
    const auto got = extract_structured_grib_fields(
        ForecastModel::Hrrr, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), selectors,
        6);
    ASSERT_TRUE(got) << got.error().display();
    ASSERT_EQ(got->grids.size(), 1u);
    EXPECT_EQ(got->grids[0].periodic, std::string_view(grid) != "latlon_cross") << grid;
  }
}

TEST(ExtractAction, WindowsAndCumulative) {
  const auto dir = test_support::scratch_dir("extract_windows");
  // The current file is gzipped at hour 6 and the previous one is plain at hour 5, so both input
  // paths are exercised.
  const std::string current = make_grib(dir, "f06.grib2", "latlon", "grid_simple", "2026010100", 6, true);
  const std::string previous = make_grib(dir, "f05.grib2", "latlon", "grid_simple", "2026010100", 5);
  // All three runs write the same artifact.json, so only the last run, the one with
  // previous_input, is read afterwards.
  check_against_oracle(dir, request_for(dir, current, R"(,"forecast_hour":6,"window_minutes":60)"), current);
  check_against_oracle(dir, request_for(dir, current, R"(,"forecast_hour":6,"include_cumulative":true)"), current);
  check_against_oracle(
      dir,
      request_for(dir, current, R"(,"forecast_hour":6,"window_minutes":60,"previous_input":")" + previous + "\""),
      current, previous);
  const auto artifact = read_artifact((dir / "artifact.json").string());
  ASSERT_TRUE(artifact);
  // 05:00 is the 06:00 valid time less the 60 minute window.
  EXPECT_EQ(artifact->diagnostics.find("accumulation_start")->as_string(), "2026-01-01T05:00:00Z");
  EXPECT_NE(artifact->source_sha256, "");
}

TEST(ExtractAction, Messages) {
  const auto dir = test_support::scratch_dir("extract_messages");
  const std::string grib = make_grib(dir, "f.grib2", "latlon", "grid_simple", "2026010100", 6);
  const std::string bad_gzip = (dir / "bad.gz").string();
  // Gzip magic bytes followed by text that is not a valid stream.
  std::ofstream(bad_gzip) << "\x1f\x8b garbage";
  const std::string in = R"("input":")" + grib + R"(","output":")" + (dir / "o.json").string() + "\"";
  struct Case {
    std::string request;
    std::string message;
  };
  const std::string base = R"({"action":"extract",)" + in;
  const std::string ok_times = R"(,"init_time":"2026-01-01T00:00:00Z","valid_time":"2026-01-01T06:00:00Z")";
  // A request without a format is read as NetCDF. Format and model names are matched
  // case-sensitively. 4294967296 is one more than the largest 32-bit unsigned value. 480 minutes
  // back from hour 6 would begin 2 hours before the cycle. 2001 by 2000 is 4,002,000 cells. Output
  // is checked only after the other fields pass.
  const Case cases[] = {
      {R"({"action":"extract"})", "input is required"},
      {base + R"(,"format":"GRIB")" + ok_times + "}", "extract format must be wrf or grib"},
      {base + ok_times + "}", "invalid NetCDF magic bytes"},
      {base + R"(,"format":"grib","valid_time":"2026-01-01T06:00:00Z"})", "init_time is required"},
      {base + R"(,"format":"grib","model":"hrrr")" + ok_times + "}",
       "GRIB model must name a registry model, for example Hrrr, Gfs, Rap, Nam"},
      {base + R"(,"format":"grib","model":"WrfGdex")" + ok_times + "}",
       "wrf error: WRF/GDEX NetCDF support is not available in this build"},
      {base + R"(,"format":"grib","model":"Hrrr","init_time":"2026-01-01T06:00:00Z","valid_time":"2026-01-01T06:00:00Z"})",
       "GRIB reference cycle differs from requested init_time"},
      {base + R"(,"format":"grib","model":"Hrrr","init_time":"2026-01-01T00:00:00Z","valid_time":"2026-01-01T05:00:00Z"})",
       "surface GRIB valid time 2026-01-01T06:00:00Z differs from requested 2026-01-01T05:00:00Z"},
      {base + R"(,"format":"grib","model":"Hrrr","window_minutes":4294967296)" + ok_times + "}",
       "window_minutes exceeds 4294967295"},
      {base + R"(,"format":"grib","model":"Hrrr","previous_input":"x","window_minutes":-60)" + ok_times + "}",
       "previous_input requires exact window_minutes"},
      {base + R"(,"format":"grib","model":"Hrrr","previous_input":"x","window_minutes":480,"forecast_hour":6)" + ok_times + "}",
       "precipitation interval precedes cycle"},
      {base + R"(,"format":"grib","model":"Hrrr","grid":{"south":0,"west":0,"dlat":1,"dlon":1,"nx":2001,"ny":2000})" + ok_times + "}",
       "requested verification grid exceeds 4 million cells"},
      {R"({"action":"extract","input":")" + grib + R"(","format":"grib","model":"Hrrr")" + ok_times + "}", "output is required"},
      {R"({"action":"extract","input":")" + bad_gzip + R"(","format":"grib","model":"Hrrr")" + ok_times + "}",
       "corrupt gzip data: unknown compression method"},
  };
  // Every case must fail with exactly the expected display text.
  for (const auto& c : cases) {
    const auto r = run_extract_action(parse_json(c.request));
    ASSERT_FALSE(r) << c.request;
    EXPECT_EQ(r.error().display(), c.message) << c.request;
  }
}

// The lower error reaches the caller as itself, so a caller can ask for its kind.
TEST(ExtractAction, LowerErrorsKeepTheirKind) {
  const auto dir = test_support::scratch_dir("extract_lower_kinds");
  const std::string broken = (dir / "broken.grib2").string(), bad_gzip = (dir / "bad.gz").string();
  // A 16-byte input that the test expects the GRIB parser to reject with the Parse kind.
  std::ofstream(broken, std::ios::binary) << std::string("GRIB\0\0\0\x02\0\0\0\0\0\0\0\x30", 16);
  std::ofstream(bad_gzip, std::ios::binary) << "\x1f\x8b garbage";
  const std::string empty = (dir / "empty.grib2").string();
  // An empty file, read under the WrfGdex model, is expected to fail with FieldIoError of kind
  // Wrf.
  std::ofstream(empty, std::ios::binary).flush();
  const std::string times = R"(,"init_time":"2026-01-01T00:00:00Z","valid_time":"2026-01-01T06:00:00Z")";
  auto run = [&](const std::string& input, const std::string& model) {
    return run_extract_action(parse_json(R"({"action":"extract","format":"grib","model":")" + model +
                                         R"(","input":")" + input + R"(","output":")" + (dir / "o.json").string() +
                                         "\"" + times + "}"));
  };
  const auto grib = run(broken, "Hrrr");
  ASSERT_FALSE(grib);
  const auto* parse = std::get_if<grib::GribError>(&grib.error().lower());
  ASSERT_NE(parse, nullptr) << grib.error().display();
  EXPECT_EQ(parse->kind, grib::GribError::Kind::Parse);

  const auto gzip = run(bad_gzip, "Hrrr");
  ASSERT_FALSE(gzip);
  const auto* corrupt = std::get_if<base::GzipError>(&gzip.error().lower());
  ASSERT_NE(corrupt, nullptr) << gzip.error().display();
  EXPECT_EQ(corrupt->kind, base::GzipError::Kind::Corrupt);

  // A path that does not exist should surface as a file-system error.
  const auto missing = run((dir / "absent.grib2").string(), "Hrrr");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(std::holds_alternative<base::FsError>(missing.error().lower())) << missing.error().display();

  const auto wrf = run(empty, "WrfGdex");
  ASSERT_FALSE(wrf);
  const auto* field = std::get_if<FieldIoError>(&wrf.error().lower());
  ASSERT_NE(field, nullptr) << wrf.error().display();
  EXPECT_EQ(field->kind, FieldIoError::Kind::Wrf);
}

}  // namespace
}  // namespace marlinth
