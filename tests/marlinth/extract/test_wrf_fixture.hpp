#pragma once
// WRF-like NetCDF files written at test time by netCDF-C (make_wrf_netcdf.py)
// and the frame a numpy reading of the same file expects.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "marlinth/extract/frame.hpp"
#include "support/test_files.hpp"
#include "support/test_json.hpp"

namespace marlinth::wrf_test {

namespace fs = std::filesystem;

struct WrfFile {
  std::string name;
  std::string spec;  // a JSON object without its braces; may be empty
  bool oracle = false;
};

// Writes every file in one run of the generator: DIR/NAME and, with
// `oracle`, the frame numpy expects as DIR/NAME.json. Gives the paths.
inline std::vector<std::string> make_wrf_files(const fs::path& dir, const std::vector<WrfFile>& files) {
  std::string list = "[";
  std::vector<std::string> paths;
  for (const WrfFile& f : files) {
    const std::string out = (dir / f.name).string();
    paths.push_back(out);
    if (list.size() > 1) list += ",";
    list += R"({"out":")" + out + "\"" + (f.oracle ? R"(,"oracle":")" + out + ".json\"" : std::string()) +
            (f.spec.empty() ? "" : "," + f.spec) + "}";
  }
  list += "]";
  const fs::path specs = dir / "specs.json";
  std::ofstream(specs) << list;
  const std::string cmd = std::string(MARLINTH_PYTHON) + " " + MARLINTH_SOURCE_DIR +
                          "/tests/marlinth/extract/make_wrf_netcdf.py " + specs.string();
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "needs python3-netcdf4, python3-numpy and netcdf-bin: " << cmd;
  return paths;
}

inline std::string make_wrf(const fs::path& dir, const std::string& name, const std::string& spec,
                            bool oracle = false) {
  return make_wrf_files(dir, {{name, spec, oracle}}).front();
}

inline JsonValue oracle_of(const std::string& path) {
  return test_support::parse_json(test_support::read_file(path + ".json"));
}

inline JsonValue frame_request(const std::string& extra = "") {
  return test_support::parse_json(R"({"valid_time":"2024-06-01T06:00:00Z")" + extra + "}");
}

// Every frame variable against numpy's, node by node: null is NaN, "-inf"
// a column without any finite value.
inline void expect_frame_matches(const ForecastFrame& frame, const JsonValue& numpy) {
  for (const auto& [axis, nodes] : {std::pair{"lat", frame.interpolator.latitudes()},
                                    std::pair{"lon", frame.interpolator.longitudes()}}) {
    const auto& expected = numpy.find(axis)->as_array();
    ASSERT_EQ(nodes.size(), expected.size()) << axis;
    for (std::size_t k = 0; k < nodes.size(); ++k) EXPECT_EQ(nodes[k], *expected[k].number_as_f64()) << axis << k;
  }
  const JsonValue& oracle = *numpy.find("variables");
  std::set<std::string> want, got;
  for (const auto& [name, values] : oracle.as_object()) want.insert(name);
  for (const auto& [name, values] : frame.variables) got.insert(name);
  EXPECT_EQ(got, want);
  for (const auto& [name, values] : oracle.as_object()) {
    auto it = frame.variables.find(name);
    if (it == frame.variables.end()) continue;
    const auto& expected = values.as_array();
    ASSERT_EQ(it->second.size(), expected.size()) << name;
    for (std::size_t k = 0; k < expected.size(); ++k) {
      const double v = it->second[k];
      if (expected[k].is_null()) {
        EXPECT_TRUE(std::isnan(v)) << name << "[" << k << "] = " << v;
      } else if (expected[k].is_string()) {
        EXPECT_EQ(v, -std::numeric_limits<double>::infinity()) << name << "[" << k << "]";
      } else {
        const double e = *expected[k].number_as_f64();
        EXPECT_NEAR(v, e, 1e-12 * std::max(1.0, std::fabs(e))) << name << "[" << k << "]";
      }
    }
  }
}

}  // namespace marlinth::wrf_test
