#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include "marlinth/extract/extract.hpp"
#include "marlinth/main/store.hpp"
#include "support/test_files.hpp"
#include "support/test_json.hpp"

namespace marlinth {
namespace {

namespace fs = std::filesystem;
using test_support::parse_json;

const std::string kScripts = std::string(MARLINTH_SOURCE_DIR) + "/tests/marlinth/extract/";

std::string make_grib(const fs::path& dir, const std::string& name, const std::string& grid, const std::string& packing,
                      const std::string& cycle, int hour, bool gzip = false) {
  const std::string out = (dir / name).string();
  const std::string cmd = std::string(MARLINTH_PYTHON) + " " + kScripts + "make_forecast_grib.py " + out + " " + grid +
                          " " + packing + " " + cycle + " " + std::to_string(hour) + (gzip ? " --gzip" : "");
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "needs python3-eccodes and python3-numpy: " << cmd;
  return out;
}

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
                          const std::string& previous = "", double tolerance = 1e-6) {
  const JsonValue request = parse_json(request_text);
  const auto receipt = run_extract_action(request);
  ASSERT_TRUE(receipt) << receipt.error().display();
  {
    std::ofstream(dir / "request.json") << request_text;
  }
  const std::string cmd = std::string(MARLINTH_PYTHON) + " " + kScripts + "extract_oracle.py " + grib + " " +
                          (dir / "request.json").string() + " " + (dir / "oracle.json").string() + " " + previous;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const JsonValue expected = parse_json(test_support::read_file(dir / "oracle.json"));
  const auto artifact = read_artifact(request.find("output")->as_string());
  ASSERT_TRUE(artifact);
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
      const double got = name == "terrain_m" ? point->terrain_m.value_or(NAN) : point->values.count(name) ? point->values.at(name) : NAN;
      const bool wind = name == "u_wind_10m" || name == "v_wind_10m";
      const double bound = tolerance * std::max(1.0, std::fabs(want));
      EXPECT_NEAR(got, want, wind ? std::max(1e-4, bound) : bound) << id << " " << name;
    }
    for (const auto& [name, v] : point->values) {
      if (name == "temperature_2m" || name == "pressure_surface" || name == "wind_speed_10m") continue;
      EXPECT_TRUE(values.find(name)) << id << " has unexpected " << name;
    }
  }
}

std::string request_for(const fs::path& dir, const std::string& input, const std::string& extra,
                        const std::string& stations = kStations) {
  return R"({"action":"extract","format":"grib","model":"Hrrr","input":")" + input +
         R"(","init_time":"2026-01-01T00:00:00Z","valid_time":"2026-01-01T06:00:00Z","stations":)" + stations +
         R"(,"output":")" + (dir / "artifact.json").string() + "\"" + extra + "}";
}

class ExtractPackings : public ::testing::TestWithParam<const char*> {};

TEST_P(ExtractPackings, LambertStationsMatchEcCodesDecode) {
  const std::string packing = GetParam();
  const auto dir = test_support::scratch_dir("extract_" + packing);
  const std::string grib = make_grib(dir, "f.grib2", "lambert", packing, "2026010100", 6);
  check_against_oracle(dir, request_for(dir, grib, R"(,"forecast_hour":6)"), grib, "", 5e-5);
}

INSTANTIATE_TEST_SUITE_P(Packings, ExtractPackings,
                         ::testing::Values("grid_simple", "grid_complex", "grid_complex_spatial_differencing",
                                           "grid_ieee", "grid_jpeg", "grid_png", "grid_ccsds"));

// Grids across the antimeridian keep their stored column order (only a
// global grid is rotated), so cells near 180 degrees join true neighbours.
TEST(ExtractAction, GridsAcrossTheAntimeridian) {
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

TEST(ExtractAction, WindowsAndCumulative) {
  const auto dir = test_support::scratch_dir("extract_windows");
  const std::string current = make_grib(dir, "f06.grib2", "latlon", "grid_simple", "2026010100", 6, true);
  const std::string previous = make_grib(dir, "f05.grib2", "latlon", "grid_simple", "2026010100", 5);
  check_against_oracle(dir, request_for(dir, current, R"(,"forecast_hour":6,"window_minutes":60)"), current);
  check_against_oracle(dir, request_for(dir, current, R"(,"forecast_hour":6,"include_cumulative":true)"), current);
  check_against_oracle(
      dir,
      request_for(dir, current, R"(,"forecast_hour":6,"window_minutes":60,"previous_input":")" + previous + "\""),
      current, previous);
  const auto artifact = read_artifact((dir / "artifact.json").string());
  ASSERT_TRUE(artifact);
  EXPECT_EQ(artifact->diagnostics.find("accumulation_start")->as_string(), "2026-01-01T05:00:00Z");
  EXPECT_NE(artifact->source_sha256, "");
}

TEST(ExtractAction, Messages) {
  const auto dir = test_support::scratch_dir("extract_messages");
  const std::string grib = make_grib(dir, "f.grib2", "latlon", "grid_simple", "2026010100", 6);
  const std::string bad_gzip = (dir / "bad.gz").string();
  std::ofstream(bad_gzip) << "\x1f\x8b garbage";
  const std::string in = R"("input":")" + grib + R"(","output":")" + (dir / "o.json").string() + "\"";
  struct Case {
    std::string request;
    std::string message;
  };
  const std::string base = R"({"action":"extract",)" + in;
  const std::string ok_times = R"(,"init_time":"2026-01-01T00:00:00Z","valid_time":"2026-01-01T06:00:00Z")";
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
  std::ofstream(broken, std::ios::binary) << std::string("GRIB\0\0\0\x02\0\0\0\0\0\0\0\x30", 16);
  std::ofstream(bad_gzip, std::ios::binary) << "\x1f\x8b garbage";
  const std::string empty = (dir / "empty.grib2").string();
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
