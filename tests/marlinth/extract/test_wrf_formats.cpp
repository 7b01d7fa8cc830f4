// One WRF-like content written in every NetCDF form netCDF-C writes (by
// python3-netcdf4 and by ncgen), with deflate, shuffle and chunking
// variants: every form gives numpy's frame and one and the same artifact.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marlinth/extract/extract.hpp"
#include "marlinth/extract/frame.hpp"
#include "marlinth/extract/wrf_frame.hpp"
#include "marlinth/main/store.hpp"
#include "test_wrf_fixture.hpp"

namespace marlinth {
namespace {

namespace fs = std::filesystem;
using wrf_test::WrfFile;

// Inside the curvilinear grid (C far above its terrain) and outside it.
const char* kWrfStations = R"([
  {"station_id":"A","lat":39.35,"lon":-105.5,"elevation_m":1650},
  {"station_id":"B","lat":39.52,"lon":-105.3,"elevation_m":1700},
  {"station_id":"C","lat":39.61,"lon":-105.62,"elevation_m":2400},
  {"station_id":"D","lat":39.25,"lon":-105.8,"elevation_m":1520},
  {"station_id":"FAR","lat":41.0,"lon":-100.0,"elevation_m":1000}])";
// A 15 x 12 lattice in steps of 0.05 by 0.06 degrees, shared by every form so that their artifacts
// can be compared as text.
const char* kLattice = R"({"south":39.2,"west":-105.9,"dlat":0.05,"dlon":0.06,"nx":15,"ny":12,"dx_m":5000})";

// The extract artifact of one file, its source digest left out (the bytes
// of every form differ).
std::string artifact_content(const fs::path& dir, const std::string& input, const std::string& previous = "") {
  // Every call writes to the same artifact.json, so each result is read back before the next call
  // overwrites it.
  const std::string output = (dir / "artifact.json").string();
  std::string request = R"({"action":"extract","input":")" + input +
                        R"(","valid_time":"2024-06-01T06:00:00Z","stations":)" + kWrfStations +
                        R"(,"grid":)" + kLattice + R"(,"include_cumulative":true,"output":")" + output + "\"";
  // The window is requested only when there is a previous file; 60 minutes matches the one hour
  // between the two files' Times in the window test.
  if (!previous.empty()) request += R"(,"window_minutes":60,"previous_input":")" + previous + "\"";
  const auto receipt = run_extract_action(test_support::parse_json(request + "}"));
  EXPECT_TRUE(receipt) << input << ": " << receipt.error().display();
  // An empty string signals failure; callers reject it with ASSERT_NE before comparing.
  if (!receipt) return "";
  auto artifact = read_artifact(output);
  EXPECT_TRUE(artifact);
  // Digests of the input bytes differ between forms of the same content, so the top-level digest
  // and both diagnostic digests are blanked. Re-serialising with write_artifact_json then gives
  // text that compares equal only if everything else matches.
  artifact->source_sha256.clear();
  JsonObject d = artifact->diagnostics.as_object();
  for (const char* digest : {"current_sha256", "previous_sha256"}) d.erase(digest);
  artifact->diagnostics = JsonValue(std::move(d));
  std::string text;
  write_artifact_json(*artifact, text);
  return text;
}

// NetCDF-4 reads need the NetCDF-4 layer of the NetCDF reader.
bool netcdf4_readable(const std::string& path) {
  const auto file = hollowell::open_gridded_file(path);
  // Only a failure whose message names missing NetCDF-4 support counts as unreadable. Any other
  // failure returns true, so the test goes on and reports it.
  return file || file.error().display().find("NetCDF-4 support not enabled") == std::string::npos;
}

const std::string kClassicForms[] = {
    R"("format":"NETCDF3_CLASSIC")",
    R"("format":"NETCDF3_64BIT_OFFSET")",
    R"("format":"NETCDF3_64BIT_DATA")",
    R"("ncgen":"nc3")",
    R"("ncgen":"nc6")",
    R"("ncgen":"nc5")",
};
const std::string kNetcdf4Forms[] = {
    R"("format":"NETCDF4")",
    R"("format":"NETCDF4_CLASSIC")",
    R"("format":"NETCDF4","deflate":4,"shuffle":true)",
    R"("format":"NETCDF4_CLASSIC","deflate":1)",
    R"("format":"NETCDF4","deflate":6,"shuffle":true,"chunks":{"REFL_10CM":[1,3,4,5],"T2":[1,6,8],"XLAT":[1,2,3]})",
    R"("format":"NETCDF4","chunks":{"REFL_10CM":[1,1,6,8],"RAINNC":[1,5,7]})",
    R"("ncgen":"nc4")",
    R"("ncgen":"nc7")",
};
// Several records, fill values and a taller column than the defaults.
const std::string kContent =
    R"("nz":7,"times":["2024-06-01_06:00:00","2024-06-01_07:00:00"],"var_attrs":{"REFL_10CM":{"_FillValue":-5.0}})";

void check_forms(const std::string& group, const std::string forms[], std::size_t count) {
  const auto dir = test_support::scratch_dir(group);
  // reference.nc carries the content with no format key, so the generator's default form is the
  // baseline that every other form's artifact must equal.
  std::vector<WrfFile> files = {{"reference.nc", kContent, true}};
  for (std::size_t i = 0; i < count; ++i) files.push_back({"form" + std::to_string(i) + ".nc", forms[i] + "," + kContent, true});
  const auto paths = wrf_test::make_wrf_files(dir, files);
  // The last form is probed, so the whole group is skipped when this build cannot open NetCDF-4.
  if (!netcdf4_readable(paths.back())) GTEST_SKIP() << "the NetCDF reader of this build does not open NetCDF-4";
  const std::string reference = artifact_content(dir, paths[0]);
  ASSERT_NE(reference, "");
  for (std::size_t i = 1; i < paths.size(); ++i) {
    SCOPED_TRACE(files[i].spec);
    // Each form must match its own numpy oracle node by node and also yield the reference artifact
    // text.
    const auto frame = read_forecast_frame(paths[i], wrf_test::frame_request());
    ASSERT_TRUE(frame) << frame.error().display();
    wrf_test::expect_frame_matches(*frame, wrf_test::oracle_of(paths[i]));
    EXPECT_EQ(artifact_content(dir, paths[i]), reference);
    // The volume folded in small bands gives the same maximum.
    auto file = hollowell::open_gridded_file(paths[i]);
    ASSERT_TRUE(file);
    // 48 equals the 6 x 8 nodes of one level of the default grid, the shape [4, 6, 8] seen in the
    // refusal tests. Bands of 1, 20, 48 and 100 therefore cut the 7-level volume on and off level
    // boundaries. Both layers of the result must be present, and the folded maximum must equal the
    // frame's reflectivity exactly.
    for (std::uint64_t band : {1, 20, 48, 100}) {
      const auto maximum = reflectivity_column_maximum(*file, 48, band);
      ASSERT_TRUE(maximum && *maximum) << band;
      EXPECT_EQ(**maximum, frame->variables.at("reflectivity")) << band;
    }
  }
}

TEST(WrfFormats, ClassicFormsGiveOneArtifact) { check_forms("wrf_forms_classic", kClassicForms, std::size(kClassicForms)); }

TEST(WrfFormats, Netcdf4FormsGiveTheClassicArtifact) {
  check_forms("wrf_forms_netcdf4", kNetcdf4Forms, std::size(kNetcdf4Forms));
}

// A previous frame for the window; lattice, stations and drops as the
// extract action makes them from a WRF frame.
TEST(WrfFormats, WindowPrecipitationFromAPreviousFile) {
  // f06 holds RAINNC 5, RAINC 1 and one bucket. f05, an hour earlier with XTIME 300 minutes, holds
  // 2, 0.5 and one bucket.
  const auto dir = test_support::scratch_dir("wrf_window");
  const auto paths = wrf_test::make_wrf_files(
      dir, {{"f06.nc", R"("values":{"RAINNC":5.0,"RAINC":1.0,"I_RAINNC":1.0,"I_RAINC":0.0})"},
            {"f05.nc", R"("times":["2024-06-01_05:00:00"],"xtime":300.0,"values":{"RAINNC":2.0,"RAINC":0.5,"I_RAINNC":1.0,"I_RAINC":0.0})"}});
  const std::string content = artifact_content(dir, paths[0], paths[1]);
  ASSERT_NE(content, "");
  const auto artifact = parse_artifact_json_text(content);
  ASSERT_TRUE(artifact);
  EXPECT_EQ(artifact->init_time, "2024-06-01T00:00:00Z");
  // 360 minutes is six hours from the native simulation start to the valid time.
  EXPECT_EQ(artifact->lead_minutes, 360u);
  // The window starts at the previous file's time, not at the simulation start.
  EXPECT_EQ(artifact->diagnostics.find("accumulation_start")->as_string(), "2024-06-01T05:00:00Z");
  EXPECT_EQ(artifact->diagnostics.find("init_time_source")->as_string(), "SIMULATION_START_DATE");
  std::size_t inside = 0;
  for (const Point& p : artifact->points) {
    ASSERT_TRUE(p.values.contains("precipitation")) << p.station_id;
    // A total of 106 = 5 + 1 + 1·100 implies a 100 mm bucket, and the previous total 2 + 0.5 + 100
    // = 102.5 leaves a window of 106 − 102.5 = 3.5 at every station.
    EXPECT_NEAR(p.values.at("precipitation"), 3.5, 1e-9) << p.station_id;
    EXPECT_NEAR(p.values.at("precipitation_total"), 106.0, 1e-9) << p.station_id;
    ++inside;
  }
  // Only the four in-domain stations get points; FAR must instead appear among the drops as
  // outside_domain.
  EXPECT_EQ(inside, 4u);
  bool far_dropped = false;
  for (const JsonValue& d : artifact->drops)
    far_dropped |= d.find("station_id")->as_string() == "FAR" && d.find("reason")->as_string() == "outside_domain";
  EXPECT_TRUE(far_dropped);
  bool window_grid = false;
  for (const Grid& g : artifact->grids) window_grid |= g.variable == "precipitation" && g.window_minutes == 60;
  EXPECT_TRUE(window_grid);
}

}  // namespace
}  // namespace marlinth
