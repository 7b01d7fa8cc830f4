// A NetCDF-4 WRF file copied in part, or with a byte changed in a late
// variable's object header: extract stops on one line naming the real
// cause and writes nothing, with or without init_time in the request.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/damaged_files.hpp"
#include "test_wrf_fixture.hpp"

namespace marlinth {
namespace {

namespace fs = std::filesystem;

// Writes one extract request beside the output, named from the output's file name so each form and
// init_time pairing keeps its own request, and returns the request path. init_time is optional so
// that both ways of placing the frame on the forecast clock meet the damage.
std::string damaged_extract_request(const fs::path& dir, const fs::path& input, const fs::path& output,
                                    bool init_time) {
  const fs::path request = dir / (output.filename().string() + ".request.json");
  std::ofstream(request) << R"({"method_id":"scoreboard-v1","action":"extract","format":"wrf","input":")"
                         << input.string() << R"(","valid_time":"2024-06-01T06:00:00Z",)"
                         << (init_time ? R"("init_time":"2024-06-01T00:00:00Z",)" : "")
                         << R"("stations":[{"station_id":"A","lat":39.35,"lon":-105.5,"elevation_m":1650}],)"
                         << R"("grid":{"south":39.2,"west":-105.9,"dlat":0.05,"dlon":0.06,"nx":15,"ny":12,"dx_m":5000},)"
                         << R"("output":")" << output.string() << "\"}";
  return request.string();
}

TEST(WrfDamaged, CutAndDamagedFilesAreRefusedForWhatTheyAre) {
  const fs::path dir = test_support::scratch_dir("wrf_damaged");
  const fs::path whole =
      wrf_test::make_wrf(dir, "whole.nc", R"("format":"NETCDF4","deflate":4,"shuffle":true,"nz":7,)"
                                          R"("times":["2024-06-01_06:00:00","2024-06-01_07:00:00"])");
  const std::uint64_t size = fs::file_size(whole);
  // Four cuts, at a tenth, at half, at 97 percent and at all but the last byte. Then come two
  // full-size copies with one header byte changed in the named variable; their zero length marks
  // them as damaged rather than cut.
  const test_support::BrokenForm forms[] = {
      {"cut10", size / 10, ""},        {"cut50", size / 2, ""},  {"cut97", size * 97 / 100, ""},
      {"cut_last_byte", size - 1, ""}, {"damaged_t2", 0, "T2"}, {"damaged_refl", 0, "REFL_10CM"},
  };
  for (const auto& form : forms) {
    const fs::path input = dir / (form.name + ".nc");
    test_support::write_broken_copy(whole, input, form);
    // Cut, the open refuses it; damaged, the first lookup.
    const std::string message =
        (form.cut ? "HDF5 error: " : "NetCDF read error: HDF5 error: ") + test_support::hdf5_fault_text(form, size);
    for (bool init_time : {true, false}) {
      SCOPED_TRACE(form.name + (init_time ? " with init_time" : " without init_time"));
      // Separate outputs per init_time let expect_refused_without_artifact check that this very
      // run wrote nothing.
      const fs::path output = dir / (form.name + (init_time ? "_init" : "") + ".json");
      test_support::expect_refused_without_artifact(damaged_extract_request(dir, input, output, init_time), output,
                                                    message);
    }
  }
  const fs::path output = dir / "whole.json";
  // The intact file under the same request succeeds and writes both the JSON artifact and its
  // .columns.zst companion, so the refusals above come from the damage alone.
  const auto run = test_support::run_marlinth(damaged_extract_request(dir, whole, output, false));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(output));
  EXPECT_TRUE(fs::exists(output.string() + ".columns.zst"));
}

}  // namespace
}  // namespace marlinth
