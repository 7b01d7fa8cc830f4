// The WRF frame reader on small WRF-like files written by netCDF-C: the
// forecast clock, the mass-grid fields, winds, dewpoint, precipitation with
// buckets, the reflectivity column maximum and every refusal.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "marlinth/extract/frame.hpp"
#include "marlinth/extract/wrf_frame.hpp"
#include "test_wrf_fixture.hpp"
#include "support/numbers.hpp"

namespace marlinth {
namespace {

using wrf_test::frame_request;
using wrf_test::make_wrf_files;
using wrf_test::WrfFile;


// Attribute and XTIME settings that leave only the named clock source.
const std::string kNoStart = R"("attrs":{"SIMULATION_START_DATE":null,"START_DATE":null},"xtime":null)";
// kNoStart removes both start attributes and XTIME, leaving only a request init_time. kXtimeOnly
// keeps the generator's XTIME, so the cycle must come from Times minus XTIME.
const std::string kXtimeOnly = R"("attrs":{"SIMULATION_START_DATE":null,"START_DATE":null})";

// Each file changes one thing from the generator's default: records, types, fill and missing
// values, projection, omitted inputs, buckets, a surface reflectivity field or a taller grid. Each
// must reproduce numpy's reading. expect_frame_matches also compares the sets of variable names,
// so an omitted input must remove exactly the variables numpy leaves out as well.
TEST(WrfFrame, MatchesNumpyReadingOfTheSameFile) {
  const auto dir = test_support::scratch_dir("wrf_numpy");
  const std::vector<WrfFile> files = {
      {"default.nc", "", true},
      {"records.nc", R"("times":["2024-06-01_06:00:00","2024-06-01_07:00:00","2024-06-01_08:00:00"])", true},
      {"doubles.nc", R"("types":{"T2":"f8","PSFC":"f8","XLAT":"f8","XLONG":"f8","REFL_10CM":"f8"})", true},
      {"integers.nc", R"("types":{"HGT":"i2","I_RAINNC":"i4","I_RAINC":"i1","PSFC":"i4"})", true},
      {"fills.nc",
       R"("values":{"T2":[[281.0,-9999.0]],"PSFC":[[1e20,85000.0,85100.0]]},"var_attrs":{"T2":{"_FillValue":-9999.0},
          "PSFC":{"missing_value":1e20},"REFL_10CM":{"_FillValue":-35.0}},"column":[-35.0,-35.0,-35.0,-35.0])",
       true},
      {"lambert.nc", R"("omit":["COSALPHA","SINALPHA"],"attrs":{"MAP_PROJ":1})", true},
      {"mercator.nc", R"("omit":["COSALPHA","SINALPHA"],"attrs":{"MAP_PROJ":6})", true},
      {"latlon.nc", R"("omit":["COSALPHA","SINALPHA"],"attrs":{"MAP_PROJ":0})", true},
      {"no_projection.nc", R"("omit":["COSALPHA","SINALPHA"],"attrs":{"MAP_PROJ":null})", true},
      {"one_wind.nc", R"("omit":["V10"])", true},
      {"sparse.nc", R"("omit":["HGT","Q2","RAINC","I_RAINC","REFL_10CM"])", true},
      {"no_bucket.nc", R"("attrs":{"BUCKET_MM":null})", true},
      {"zero_bucket.nc", R"("attrs":{"BUCKET_MM":0.0})", true},
      {"surface_refl.nc", R"("dims":{"REFL_10CM":["Time","south_north","west_east"]})", true},
      {"tall.nc", R"("nz":11,"nx":5,"ny":3)", true},
  };
  // All files come from one generator run, and paths keep the order of files.
  const auto paths = make_wrf_files(dir, files);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const auto frame = read_forecast_frame(path, frame_request());
    ASSERT_TRUE(frame) << frame.error().display();
    wrf_test::expect_frame_matches(*frame, wrf_test::oracle_of(path));
  }
}

// Cases with an empty native_init expect a refusal and hold its exact message in source. The
// others give the init source, native start and valid time the frame must report.
TEST(WrfFrame, ForecastClock) {
  struct Case {
    std::string spec;
    std::string request;  // members added to the valid_time request
    std::string source;   // or the message
    std::string native_init = "";
    std::string valid = "2024-06-01T06:00:00Z";
  };
  const std::string valid_only = "";
  // Spaces, tabs and NULs around the start attribute are stripped, but a malformed
  // SIMULATION_START_DATE is refused rather than falling back. Only an absent or non-string one
  // falls through to START_DATE, and a present start wins even over a negative XTIME. Without a
  // start, init = Times − XTIME: 06:00 minus 90.4 minutes is 04:29:36, minus 5.5 hours is 00:30,
  // minus 0.5 seconds is 05:59:59 (rounded down), and minus 0.25 days is 00:00. Absent units are
  // accepted, but capitalised or empty units are refused.
  const Case cases[] = {
      {"", "", "SIMULATION_START_DATE", "2024-06-01T00:00:00Z"},
      {R"("attrs":{"SIMULATION_START_DATE":"2024-06-01_00:00:00   \u0000\u0000"})", "", "SIMULATION_START_DATE",
       "2024-06-01T00:00:00Z"},
      {R"("attrs":{"SIMULATION_START_DATE":"\u0000 2024-06-01_00:00:00\t\u0000"})", "", "SIMULATION_START_DATE",
       "2024-06-01T00:00:00Z"},
      {R"("attrs":{"SIMULATION_START_DATE":"garbage","START_DATE":"2024-06-01_00:00:00"})", "",
       "invalid UTC time garbage"},
      {R"("attrs":{"SIMULATION_START_DATE":null,"START_DATE":"2024-06-01_01:00:00"})", "", "START_DATE",
       "2024-06-01T01:00:00Z"},
      {R"("attrs":{"SIMULATION_START_DATE":20240601,"START_DATE":"2024-06-01_02:00:00"})", "", "START_DATE",
       "2024-06-01T02:00:00Z"},
      {R"("attrs":{"SIMULATION_START_DATE":"2024-06-01_00:00:00"},"xtime":-1.0)", "", "SIMULATION_START_DATE",
       "2024-06-01T00:00:00Z"},
      {kXtimeOnly, "", "Times minus XTIME", "2024-06-01T00:00:00Z"},
      {kXtimeOnly + R"(,"xtime_units":null)", "", "Times minus XTIME", "2024-06-01T00:00:00Z"},
      {kXtimeOnly + R"(,"xtime":90.4)", "", "Times minus XTIME", "2024-06-01T04:29:36Z"},
      {kXtimeOnly + R"(,"xtime":5.5,"xtime_units":"hours since 2024-06-01 00:00:00")", "", "Times minus XTIME",
       "2024-06-01T00:30:00Z"},
      {kXtimeOnly + R"(,"xtime":0.5,"xtime_units":"seconds")", "", "Times minus XTIME", "2024-06-01T05:59:59Z"},
      {kXtimeOnly + R"(,"xtime":0.25,"xtime_units":"days since 2024-06-01")", "", "Times minus XTIME",
       "2024-06-01T00:00:00Z"},
      {kXtimeOnly + R"(,"xtime":0.0)", "", "Times minus XTIME", "2024-06-01T06:00:00Z"},
      {kXtimeOnly + R"(,"xtime":360.0)", R"(,"init_time":"2024-06-01T00:00:00Z")", "Times minus XTIME",
       "2024-06-01T00:00:00Z"},
      {kXtimeOnly + R"(,"xtime":-1.0)", "", "WRF XTIME is missing or negative, so the forecast cycle cannot be inferred"},
      {kXtimeOnly + R"(,"xtime_units":"Minutes since 2024-06-01 00:00:00")", "",
       "WRF XTIME units cannot locate the forecast cycle"},
      {kXtimeOnly + R"(,"xtime_units":"")", "", "WRF XTIME units cannot locate the forecast cycle"},
      {kXtimeOnly + R"(,"xtime":1e30,"xtime_units":"days")", "", "WRF XTIME overflows the forecast clock"},
      // 2^63 seconds exactly, and the largest double below it.
      {kXtimeOnly + R"(,"types":{"XTIME":"f8"},"xtime":9223372036854775808.0,"xtime_units":"seconds")", "",
       "WRF XTIME overflows the forecast clock"},
      {kXtimeOnly + R"(,"types":{"XTIME":"f8"},"xtime":9223372036854774784.0,"xtime_units":"seconds")", "",
       "WRF XTIME overflows the forecast clock"},
      {kXtimeOnly + R"(,"types":{"XTIME":"f8"},"xtime":1e13,"xtime_units":"seconds")", "",
       "WRF XTIME overflows the forecast clock"},
      {kNoStart, R"(,"init_time":"2024-06-01T00:00:00Z")", "request, native start metadata absent",
       "2024-06-01T00:00:00Z"},
      {kNoStart, "",
       "WRF carries no simulation start or usable XTIME, so an unresolved latest run cannot bind a forecast cycle"},
      {kNoStart, R"(,"init_time":5)",
       "WRF carries no simulation start or usable XTIME, so an unresolved latest run cannot bind a forecast cycle"},
      {kNoStart, R"(,"init_time":"yesterday")", "invalid UTC time yesterday"},
      {"", R"(,"init_time":"2024-06-01T01:00:00Z")", "requested init_time differs from the native WRF simulation start"},
      {"", R"(,"init_time":"2024-06-01T00:00:00Z")", "SIMULATION_START_DATE", "2024-06-01T00:00:00Z"},
      {R"("times":["2024-06-01_00:00:00"])", "", "SIMULATION_START_DATE", "2024-06-01T00:00:00Z",
       "2024-06-01T00:00:00Z"},
      {R"("times":["2024-05-31_23:00:00"])", "", "native WRF valid time precedes the simulation start", "",
       "2024-05-31T23:00:00Z"},
      {R"("times":["2024-06-01_06:00:00","2024-06-01_07:00:00"])", "", "SIMULATION_START_DATE",
       "2024-06-01T00:00:00Z"},
      {R"("times":[])", "", "WRF Times is empty, so the frame cannot be placed on the forecast clock"},
      {R"("omit":["Times"])", "", "variable not found: Times"},
      {R"("times":["2024-06-01T06-00-00"])", "", "invalid UTC time 2024-06-01T06-00-00"},
      {"", "", "requested valid_time differs from WRF Times", "", "2024-06-01T07:00:00Z"},
  };
  // The cases above also show that offsets of 1e13 seconds and more, up to and past 2^63, are
  // refused as overflow, and that a non-string init_time counts as absent. A request init_time
  // must equal a native start when one exists. A valid time at the start is lead zero, while one
  // before it is refused. With several records only the first is matched, so asking for the second
  // record's hour is refused.
  const auto dir = test_support::scratch_dir("wrf_clock");
  std::vector<WrfFile> files;
  // Files are named by case index, so paths[i] belongs to cases[i].
  for (std::size_t i = 0; i < std::size(cases); ++i) files.push_back({"clock" + std::to_string(i) + ".nc", cases[i].spec});
  const auto paths = make_wrf_files(dir, files);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.spec + " " + c.request);
    const JsonValue request =
        test_support::parse_json(R"({"valid_time":")" + c.valid + "\"" + c.request + "}");
    const auto frame = read_forecast_frame(paths[i], request);
    if (c.native_init.empty()) {
      ASSERT_FALSE(frame);
      EXPECT_EQ(frame.error().display(), c.source);
      continue;
    }
    ASSERT_TRUE(frame) << frame.error().display();
    // init_time_source tells which clock source won: the start attribute, Times minus XTIME, or
    // the request.
    EXPECT_EQ(frame->init_time_source, c.source);
    EXPECT_EQ(frame->native_init_time, c.native_init);
    EXPECT_EQ(frame->valid_time, c.valid);
  }
  // On the first file, a numeric valid_time is refused just as a missing one would be.
  const auto no_valid = read_forecast_frame(paths[0], test_support::parse_json(R"({"valid_time":7})"));
  ASSERT_FALSE(no_valid);
  EXPECT_EQ(no_valid.error().display(), "valid_time is required");
}

TEST(WrfFrame, DerivedFieldsFromKnownValues) {
  const auto dir = test_support::scratch_dir("wrf_values");
  const auto paths = make_wrf_files(
      dir, {
               {"turn.nc", R"("values":{"COSALPHA":0.0,"SINALPHA":1.0,"U10":1.0,"V10":0.0})"},
               {"lambert.nc", R"("omit":["COSALPHA","SINALPHA"],"attrs":{"MAP_PROJ":1})"},
               {"mercator.nc", R"("omit":["COSALPHA","SINALPHA"],"attrs":{"MAP_PROJ":6},"values":{"U10":2.5})"},
               {"moist.nc", R"("values":{"Q2":[[0.01,0.0,-0.001]],"PSFC":[[100000.0,100000.0,100000.0,0.0]]})"},
               {"buckets.nc", R"("values":{"RAINNC":10.0,"RAINC":2.0,"I_RAINNC":1.0,"I_RAINC":0.0},
                                 "attrs":{"BUCKET_MM":100.0})"},
               {"buckets_double.nc", R"("values":{"RAINNC":10.0,"RAINC":2.0,"I_RAINNC":1.0,"I_RAINC":2.0},
                                        "attrs":{"BUCKET_MM":[50,7]})"},
               {"zero_bucket.nc", R"("values":{"RAINNC":10.0,"RAINC":2.0,"I_RAINNC":1.0},"attrs":{"BUCKET_MM":0.0})"},
               {"no_bucket.nc", R"("values":{"RAINNC":10.0,"RAINC":2.0,"I_RAINNC":1.0},"attrs":{"BUCKET_MM":null})"},
               {"convective_only.nc", R"("omit":["RAINNC"])"},
               {"column.nc", R"("column":[-30.0,-999.0,25.0,10.0],"var_attrs":{"REFL_10CM":{"_FillValue":-999.0}})"},
               {"empty_column.nc",
                R"("column":[-999.0,-999.0,-999.0,-999.0],"var_attrs":{"REFL_10CM":{"missing_value":-999.0}})"},
               {"no_terrain.nc", R"("omit":["HGT"])"},
               // NetCDF-4 volumes of floats are folded from their stored chunks:
               // a fill above every value is still no maximum.
               {"column_nc4.nc",
                R"("format":"NETCDF4","column":[-30.0,999.0,25.0,10.0],"var_attrs":{"REFL_10CM":{"_FillValue":999.0}})"},
               {"empty_column_nc4.nc", R"("format":"NETCDF4","column":[-9.0,-9.0,-9.0,-9.0],
                                          "var_attrs":{"REFL_10CM":{"missing_value":-9.0}})"},
           });
  // A failed read records a failure and returns an empty frame, so the at() calls below throw and
  // fail the test instead of reading an absent value.
  auto read = [&](std::size_t i) {
    auto frame = read_forecast_frame(paths[i], frame_request());
    EXPECT_TRUE(frame) << paths[i] << ": " << frame.error().display();
    return frame ? std::move(*frame) : ForecastFrame{};
  };
  // With COSALPHA 0 and SINALPHA 1, the grid-relative wind (1, 0) becomes earth-relative (0, 1):
  // u·cos − v·sin = 0 and u·sin + v·cos = 1.
  const ForecastFrame turn = read(0);
  EXPECT_DOUBLE_EQ(turn.variables.at("u_wind_10m")[0], 0.0);
  EXPECT_DOUBLE_EQ(turn.variables.at("v_wind_10m")[0], 1.0);
  // Without the rotation coefficients, MAP_PROJ 1 drops both wind components, while MAP_PROJ 6
  // keeps U10 as written.
  const ForecastFrame lambert = read(1);
  EXPECT_FALSE(lambert.variables.contains("u_wind_10m"));
  EXPECT_FALSE(lambert.variables.contains("v_wind_10m"));
  const ForecastFrame mercator = read(2);
  EXPECT_EQ(mercator.variables.at("u_wind_10m")[5], 2.5);

  // Q2 0.01 at 100000 Pa gives a vapour pressure e = p·q/(q + 0.622) ≈ 1582.28 Pa and a dewpoint
  // near 287.00 K. A zero or negative mixing ratio, or zero pressure, gives NaN, yet
  // mixing_ratio_2m itself is still kept.
  const ForecastFrame moist = read(3);
  const auto& td = moist.variables.at("dewpoint_2m");
  EXPECT_NEAR(td[0], 287.00, 0.005);
  EXPECT_TRUE(std::isnan(td[1]));  // no vapour
  EXPECT_TRUE(std::isnan(td[2]));  // negative mixing ratio
  EXPECT_TRUE(std::isnan(td[3]));  // no pressure
  EXPECT_TRUE(moist.variables.contains("mixing_ratio_2m"));
  const double e = 100000.0 * 0.01 / (0.01 + 0.622);
  EXPECT_NEAR(e, 1582.28, 0.005);

  // The total is RAINNC + RAINC plus each bucket count times BUCKET_MM: 10 + 2 + 1·100 = 112. With
  // [50, 7] the first element is used: 10 + 2 + 1·50 + 2·50 = 162.
  EXPECT_EQ(read(4).variables.at("precipitation_total")[7], 112.0);
  EXPECT_EQ(read(5).variables.at("precipitation_total")[7], 162.0);
  // A zero or absent BUCKET_MM ignores the bucket counts, leaving 10 + 2. Without RAINNC there is
  // no total at all, even though RAINC is present.
  EXPECT_EQ(read(6).variables.at("precipitation_total")[7], 12.0);
  EXPECT_EQ(read(7).variables.at("precipitation_total")[7], 12.0);
  EXPECT_FALSE(read(8).variables.contains("precipitation_total"));

  // The column maximum skips the fill value: −30, 25 and 10 give 25. A column holding only fill or
  // missing_value gives −inf, not NaN.
  EXPECT_EQ(read(9).variables.at("reflectivity")[11], 25.0);
  EXPECT_EQ(read(10).variables.at("reflectivity")[11], -kInf);
  // Omitting HGT removes terrain_m rather than failing the read.
  EXPECT_FALSE(read(11).variables.contains("terrain_m"));
  // The NetCDF-4 files repeat this through chunk folding, where a fill of 999, larger than every
  // real value, must still not become the maximum.
  EXPECT_EQ(read(12).variables.at("reflectivity")[11], 25.0);
  EXPECT_EQ(read(13).variables.at("reflectivity")[11], -kInf);
}

TEST(WrfFrame, Refusals) {
  struct Case {
    std::string spec;
    std::string message;
  };
  const std::string narrow = R"("extra_dims":{"narrow":5,"two":2})";
  // Moves one variable onto Time × narrow × west_east, so its row count of 5 differs from the mass
  // grid's.
  auto on_narrow = [&](const std::string& name) {
    return narrow + R"(,"dims":{")" + name + R"(":["Time","narrow","west_east"]})";
  };
  // Each mass-grid input placed off the grid is refused by name, and a misplaced COSALPHA gets the
  // rotation message. Extra or missing axes give the single 2-D record message, except Time ×
  // west_east, which has the right rank and fails the grid check instead. A reflectivity volume
  // without a leading Time axis is refused with its stored shape. A single column (nx 1) cannot be
  // interpolated, and a fill value in XLONG makes a coordinate non-finite.
  const Case cases[] = {
      {on_narrow("T2"), "T2 is not on the mass grid"},
      {on_narrow("Q2"), "Q2 is not on the mass grid"},
      {on_narrow("HGT"), "HGT is not on the mass grid"},
      {narrow + R"(,"dims":{"T2":["Time","south_north","narrow"]})", "T2 is not on the mass grid"},
      {on_narrow("RAINNC"), "RAINNC is not on the mass grid"},
      {on_narrow("RAINC"), "RAINC is not on the mass grid"},
      {on_narrow("I_RAINNC"), "I_RAINNC is not on the mass grid"},
      {on_narrow("I_RAINC"), "I_RAINC is not on the mass grid"},
      {on_narrow("COSALPHA"), "wind rotation coefficients differ from mass grid"},
      {narrow + R"(,"dims":{"XLAT":["Time","two","south_north","west_east"]})", "XLAT is not a single 2-D record"},
      {narrow + R"(,"dims":{"T2":["west_east"]})", "T2 is not a single 2-D record"},
      {narrow + R"(,"dims":{"T2":["Time","west_east"]})", "T2 is not on the mass grid"},
      {narrow + R"(,"dims":{"REFL_10CM":["Time","bottom_top","narrow","west_east"]})",
       "reflectivity volume shape mismatch"},
      {narrow + R"(,"dims":{"REFL_10CM":["bottom_top","south_north","west_east"]})",
       "cannot select a record from REFL_10CM with shape [4, 6, 8]: no explicit leading time axis"},
      {R"("omit":["XLAT"])", "variable not found: XLAT"},
      {R"("omit":["XLONG"])", "variable not found: XLONG"},
      {R"("nx":1)", "bilinear interpolation requires a rectangular grid with at least 2 x 2 cells"},
      {R"("values":{"XLONG":[[-105.0,1e30]]},"types":{"XLONG":"f8"},"var_attrs":{"XLONG":{"_FillValue":1e30}})",
       "nonfinite native grid coordinates"},
  };
  const auto dir = test_support::scratch_dir("wrf_refusals");
  std::vector<WrfFile> files;
  for (std::size_t i = 0; i < std::size(cases); ++i) files.push_back({"bad" + std::to_string(i) + ".nc", cases[i].spec});
  const auto paths = make_wrf_files(dir, files);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].spec);
    const auto frame = read_forecast_frame(paths[i], frame_request());
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error().display(), cases[i].message);
  }
  // Buckets on another grid are never read while BUCKET_MM leaves them out.
  const std::string quiet = make_wrf_files(dir, {{"quiet.nc", on_narrow("I_RAINNC") + R"(,"attrs":{"BUCKET_MM":0})"}})[0];
  EXPECT_TRUE(read_forecast_frame(quiet, frame_request()));
}

TEST(WrfFrame, FilesThatAreNotNetcdf) {
  const auto dir = test_support::scratch_dir("wrf_not_netcdf");
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;
  };
  // Text and a two-byte file fail the magic check. A classic header with version byte 7 gets its
  // own version message, and a short header that is not NetCDF fails the magic check as well.
  const Case cases[] = {
      {"text.nc", "Times,T2\n2024,280\n", "invalid NetCDF magic bytes"},
      {"short.nc", "CD", "invalid NetCDF magic bytes"},
      {"version7.nc", std::string("CDF\x07\0\0\0\0", 8), "unsupported NetCDF format version 7"},
      {"hdf5ish.nc", std::string("\x89HDF\r\n", 6), "invalid NetCDF magic bytes"},
  };
  for (const auto& c : cases) {
    // Binary mode keeps every byte, including newlines and NULs, exactly as given.
    std::ofstream(dir / c.name, std::ios::binary) << c.bytes;
    const auto frame = read_forecast_frame((dir / c.name).string(), frame_request());
    ASSERT_FALSE(frame) << c.name;
    EXPECT_EQ(frame.error().display(), c.message) << c.name;
  }
  const auto missing = read_forecast_frame((dir / "absent.nc").string(), frame_request());
  ASSERT_FALSE(missing);
  // A missing file surfaces the system's not-found text, checked as a substring because the
  // message carries more around it.
  EXPECT_NE(missing.error().display().find("No such file"), std::string::npos) << missing.error().display();
}

TEST(WrfFrame, BandedColumnMaximumEqualsTheWholeVolume) {
  const auto dir = test_support::scratch_dir("wrf_bands");
  const std::string path = make_wrf_files(
      dir, {{"volume.nc", R"("nz":9,"nx":7,"ny":5,"var_attrs":{"REFL_10CM":{"_FillValue":-5.0}},
                             "times":["2024-06-01_06:00:00","2024-06-01_07:00:00"])", true}})[0];
  auto file = hollowell::open_gridded_file(path);
  ASSERT_TRUE(file);
  const auto numpy = wrf_test::oracle_of(path);
  const auto& expected = numpy.find("variables")->find("reflectivity")->as_array();
  // One level, several, all levels, part of a level, a row at a time.
  for (std::uint64_t band : {1, 7, 34, 35, 36, 70, 315, 1000}) {
    SCOPED_TRACE(band);
    const auto maximum = reflectivity_column_maximum(*file, 35, band);
    ASSERT_TRUE(maximum) << maximum.error().display();
    // The result nests two layers, and both must be present before the sizes are compared.
    ASSERT_TRUE(*maximum);
    ASSERT_EQ((*maximum)->size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k)
      EXPECT_EQ((**maximum)[k], expected[k].is_string() ? -kInf : *expected[k].number_as_f64()) << k;
  }
}

}  // namespace
}  // namespace marlinth
