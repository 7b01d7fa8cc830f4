// The MRMS reader on products that ecCodes writes at test time: alignment
// of values and coordinates in both row orders, the missing-value mapping,
// reflectivity averaged as linear Z, the time, variable, window and
// coverage checks in order, gzip input, and the action's grid artifact.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "base/try.hpp"
#include "marlinth/main/digest.hpp"
#include "marlinth/main/store.hpp"
#include "marlinth/observe/observe.hpp"
#include "support/test_files.hpp"
#include "support/test_json.hpp"

namespace marlinth {
namespace {

namespace fs = std::filesystem;

// Every test in this file writes its generated products, and the action's input and output files,
// into this one scratch directory.
fs::path mrms_dir() { return test_support::scratch_dir("observe_mrms"); }

// The bytes of products made by the generator, one per settings text, in
// one run of it.
std::vector<std::string> products(const std::vector<std::string>& settings) {
  // The counter keeps going across calls, so each product made by the test binary gets its own
  // file name and a later batch never overwrites files an earlier test still reads. All products
  // of one call come from a single run of the generator. Each settings text follows its output
  // path and is wrapped in single quotes, so the shell passes the JSON as one argument.
  static int serial = 0;
  std::string command = std::string(MARLINTH_PYTHON) + " " + MARLINTH_SOURCE_DIR +
                        "/tests/marlinth/observe/make_mrms_grib.py";
  std::vector<fs::path> paths;
  for (const std::string& s : settings) {
    char name[32];
    std::snprintf(name, sizeof name, "p%d.grib2", serial++);
    paths.push_back(mrms_dir() / name);
    command += ' ';
    command += paths.back().string();
    command += " '";
    command += s;
    command += '\'';
  }
  // A failing generator run is recorded but does not stop the test; the output files are still
  // read afterwards.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<std::string> out;
  for (const fs::path& p : paths) out.push_back(test_support::read_file(p));
  return out;
}

// Makes a batch of one product through the same generator run.
std::string product(const std::string& settings) { return products({settings}).front(); }

// The native grid of the generator: 6 x 5 nodes, 1 degree, from 30N 100W.
constexpr const char* kLattice = R"("grid":{"south":30.5,"west":-99.5,"dlat":0.5,"dlon":0.5,"nx":7,"ny":5})";

// The members text is wrapped in braces to form the request object, so callers pass
// comma-separated members without the outer braces.
JsonValue mrms_request(const std::string& members) { return test_support::parse_json("{" + members + "}"); }

// The default precipitation request asks for the 60-minute window. The extra text is appended
// after the grid member, so it must begin with a comma.
std::string precipitation(const std::string& extra = "") {
  return std::string(R"("variable":"precipitation","window_minutes":60,)") + kLattice + extra;
}
// Like precipitation(), but with no window member. The duration check shown in MessagesInOrder
// still applies to reflectivity when a window is given.
std::string reflectivity(const std::string& extra = "") {
  return std::string(R"("variable":"reflectivity",)") + kLattice + extra;
}

// Only the valid time is filled in. The reader compares the product's nominal time with it and
// appends its grid to this artifact.
Artifact header(std::string valid_time = "2024-06-01T12:00:00Z") {
  Artifact a;
  a.valid_time = std::move(valid_time);
  return a;
}

// On success the reader must have appended exactly one grid, and that grid is returned.
[[nodiscard]] std::expected<Grid, ScoreboardError> read(const std::string& members, const std::string& bytes,
                                          std::string valid_time = "2024-06-01T12:00:00Z") {
  Artifact a = header(std::move(valid_time));
  // TRY_VOID returns the reader's error at once. The grid count below is therefore checked only
  // for successful reads.
  TRY_VOID(read_mrms_observation_grid(mrms_request(members), bytes, a));
  EXPECT_EQ(a.grids.size(), 1u);
  return a.grids.back();
}

// The generator's default field is linear in latitude and longitude, so averaging its nodes with
// weights gives back the field itself at any lattice cell. Worked example: at 30.5N 99.5W the
// value is 1 + 0.5 + 2*0.5 = 2.5. The 0.02 tolerance below leaves room only for the encoded
// precision.
double linear(double lat, double lon) { return 1 + (lat - 30) + 2 * (lon + 100); }

TEST(MrmsReader, LinearFieldSampledAtTheLatticeInBothRowOrders) {
  const std::string accumulation = R"({"template":8,"range_unit":1,"range_length":1)";
  // In GRIB2 scanning mode, 64 sets the flag for rows running south to north, while 0 means north
  // to south. Both products must yield row j = 0 at the south edge.
  const auto made = products({accumulation + R"(,"scan":0})", accumulation + R"(,"scan":64})"});
  for (int which = 0; which < 2; ++which) {
    const char* scan = which ? "64" : "0";
    const std::string& bytes = made[static_cast<std::size_t>(which)];
    auto grid = read(precipitation(), bytes);
    ASSERT_TRUE(grid) << grid.error().display();
    EXPECT_EQ(grid->variable, "precipitation");
    EXPECT_EQ(grid->window_minutes, 60u);
    EXPECT_EQ(grid->spec.nx, 7u);
    ASSERT_EQ(grid->values.size(), 35u);
    // Output is row-major, with the south row first: index j*7+i is latitude 30.5+0.5j and
    // longitude -99.5+0.5i.
    for (std::uint64_t j = 0; j < 5; ++j) {
      for (std::uint64_t i = 0; i < 7; ++i) {
        const double v = grid->values[j * 7 + i];
        const double lat = 30.5 + 0.5 * static_cast<double>(j), lon = -99.5 + 0.5 * static_cast<double>(i);
        EXPECT_NEAR(v, linear(lat, lon), 0.02) << "scan " << scan << " cell " << j << "," << i;
      }
    }
  }
}

// The only difference between the two products is the gzip setting. The reader must detect
// compression from the bytes alone, since the request is the same.
TEST(MrmsReader, GzipInputGivesTheSameGrid) {
  const auto made = products({R"({"template":8,"scan":64})", R"({"template":8,"scan":64,"gzip":true})"});
  // Unequal bytes show that the second input really is compressed, so the comparison that follows
  // is not trivially true.
  ASSERT_NE(made[0], made[1]);
  auto plain = read(precipitation(), made[0]);
  auto packed = read(precipitation(), made[1]);
  ASSERT_TRUE(plain && packed);
  ASSERT_EQ(plain->values.size(), packed->values.size());
  // The values must be exactly equal, not just close: decompression may not change a single value.
  for (std::size_t k = 0; k < plain->values.size(); ++k) EXPECT_EQ(plain->values[k], packed->values[k]);
}

TEST(MrmsReader, MissingValueMapping) {
  struct Case {
    const char* variable;
    double encoded;
    double expected;  // NaN for missing
  };
  // A NaN expectation means every cell must be NaN. Otherwise every cell must equal the expected
  // value within 1e-9.
  const double nan = std::nan("");
  // Each product is a constant field, so every cell shows how that one encoded value is mapped.
  // For precipitation, negatives and 1e20 become missing while 0 is kept. For reflectivity, -999
  // becomes missing, -99 and -90 both read as -35, and -89.5 passes through unchanged.
  const Case cases[] = {
      {"precipitation", -3, nan},  {"precipitation", 0, 0},       {"precipitation", 1e20, nan},
      {"precipitation", 2.5, 2.5}, {"reflectivity", -999, nan},   {"reflectivity", -99, -35},
      {"reflectivity", -90, -35},  {"reflectivity", -89.5, -89.5}, {"reflectivity", 42, 42},
  };
  std::vector<std::string> settings;
  for (const Case& c : cases) {
    char text[160];
    // %.17g prints enough digits for the double to round-trip exactly. The generator therefore
    // encodes the case's exact value.
    std::snprintf(text, sizeof text, R"({"template":8,"field":"constant","constant":%.17g})", c.encoded);
    settings.emplace_back(text);
  }
  // All nine products come from one generator run and line up with the cases by index.
  const std::vector<std::string> made = products(settings);
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    const bool rain = std::string(c.variable) == "precipitation";
    // These products are accumulations, template 8. The reflectivity request therefore states the
    // same 60 minutes that precipitation() asks for, so that the duration check accepts them.
    auto grid = read(rain ? precipitation() : reflectivity(R"(,"window_minutes":60)"), made[k]);
    ASSERT_TRUE(grid) << grid.error().display();
    for (double v : grid->values) {
      if (std::isnan(c.expected)) {
        EXPECT_TRUE(std::isnan(v)) << c.variable << " " << c.encoded << " gave " << v;
      } else {
        EXPECT_NEAR(v, c.expected, 1e-9) << c.variable << " " << c.encoded;
      }
    }
  }
}

TEST(MrmsReader, ReflectivityAveragesLinearZAndMissingCornersSpread) {
  // Columns alternate 20 and 30 dBZ; the lattice cell midway between four
  // nodes averages 10^2 and 10^3, not the dBZ values.
  std::string values = "[";
  // k % 6 is the node's column in the 6-wide native grid. Even columns get 20 dBZ and odd columns
  // get 30 dBZ, so each row alternates 20, 30, 20 and so on.
  for (int k = 0; k < 30; ++k) values += std::string(k ? "," : "") + ((k % 6) % 2 ? "30" : "20");
  values += "]";
  auto grid = read(reflectivity(), product(R"({"values":)" + values + "}"));
  ASSERT_TRUE(grid) << grid.error().display();
  // Worked example: 20 dBZ is 10^2 and 30 dBZ is 10^3 in linear Z. Their mean is 550, which gives
  // 10*log10(550) ≈ 27.40 dBZ, whereas averaging in dBZ would give 25.
  EXPECT_NEAR(grid->values[0], 10 * std::log10((100.0 + 1000.0) / 2), 0.01);  // 30.5N 99.5W
  // Lattice row 1, column 1 is 31N 99W, which falls exactly on a node in the 30 dBZ column. No
  // neighbour contributes there.
  EXPECT_NEAR(grid->values[1 * 7 + 1], 30, 1e-9);  // on the node of 30 dBZ at 31N 99W

  // The node at 31N 98W cleared by the bitmap: each cell touching it is
  // missing, whatever its weight; a cell beside it is not.
  auto holed = read(precipitation(), product(R"({"template":8,"missing":[20]})"));
  ASSERT_TRUE(holed) << holed.error().display();
  EXPECT_TRUE(std::isnan(holed->values[1 * 7 + 3]));   // 31N 98W itself
  EXPECT_TRUE(std::isnan(holed->values[0 * 7 + 2]));   // 30.5N 98.5W, weight 1/4
  // Cell 0, at 30.5N 99.5W, averages only nodes at 100W and 99W. The cleared node at 98W has no
  // weight there, so the linear value survives.
  EXPECT_NEAR(holed->values[0 * 7 + 0], linear(30.5, -99.5), 0.02);
}

// The request runs from 32N to 35N and from 97W to 94W, partly beyond the native grid. It is still
// accepted, and all 4 x 4 cells are returned.
TEST(MrmsReader, LatticeBeyondCoverageKeepsEveryCell) {
  auto grid = read(R"("variable":"precipitation","window_minutes":60,)"
                   R"("grid":{"south":32,"west":-97,"dlat":1,"dlon":1,"nx":4,"ny":4})",
                   product(R"({"template":8})"));
  ASSERT_TRUE(grid) << grid.error().display();
  ASSERT_EQ(grid->values.size(), 16u);
  // 32N 97W lies on a native node: 1 + 2 + 2*3 = 9.
  EXPECT_NEAR(grid->values[0], linear(32, -97), 0.02);
  EXPECT_TRUE(std::isnan(grid->values[3 * 4 + 3]));  // 35N 94W, past the last row and column
}

// A zero count in either direction is not an error. It gives an empty values vector.
TEST(MrmsReader, EmptyLatticeGivesAnEmptyGrid) {
  for (const char* grid : {R"({"south":30,"west":-100,"dlat":1,"dlon":1,"nx":0,"ny":3})",
                           R"({"south":30,"west":-100,"dlat":1,"dlon":1,"nx":3,"ny":0})"}) {
    // "{}" asks the generator for its defaults, which are not template 8 and so have no
    // statistical range. The reflectivity request has no window to check against.
    auto g = read(std::string(R"("variable":"reflectivity","grid":)") + grid, product("{}"));
    ASSERT_TRUE(g) << g.error().display();
    EXPECT_TRUE(g->values.empty());
  }
}

TEST(MrmsReader, MessagesInOrder) {
  // Time range unit codes 0, 1 and 13 are minute, hour and second in GRIB2 code table 4.4. The
  // minutes, hourly and seconds products therefore each encode 60 minutes. For from_octet18, the
  // range unit is the GRIB2 missing code 255, and the request for 360 minutes is accepted with
  // "unit" 1 and length 6.
  const std::vector<std::string> made = products({
      "{}",
      R"({"template":8,"range_unit":1,"range_length":1})",
      R"({"template":8,"range_unit":0,"range_length":60})",
      R"({"template":8,"range_unit":13,"range_length":3600})",
      R"({"template":8,"range_unit":3,"range_length":7})",
      R"({"template":8,"unit":1,"range_unit":255,"range_length":6})",
      R"({"count":2})",
      R"({"time":1202})",  // 12:02, 120 s after the valid time
  });
  const std::string &analysis = made[0], &hourly = made[1], &minutes = made[2], &seconds = made[3],
                    &months = made[4], &from_octet18 = made[5], &two = made[6], &late = made[7];
  struct Case {
    std::string members;
    const std::string* bytes;
    std::string message;  // empty: accepted
    std::string valid_time = "2024-06-01T12:00:00Z";
  };
  // not_gzip begins with the two gzip magic bytes. It is treated as gzip, and its error comes from
  // decompression rather than from the GRIB2 envelope.
  const std::string empty, one_byte = "\x1f", not_gzip = "\x1f\x8b not a stream";
  // Each message must be the first check that fails for that case. A case that trips two checks
  // shows which check runs first. For example, 4000000 x 1 stays within the cell limit and then
  // fails on coverage. 4294967296 squared is 2^64, which would wrap to 0 in 64-bit arithmetic, yet
  // the limit error is still expected. Cases with match_seconds 121 and a valid time of 11:59:59
  // show that the window is inclusive. The match_seconds of 600.5, -1 and 2^63 do not widen it.
  const Case cases[] = {
      {reflectivity(), &empty, "MRMS observation object must contain exactly one registered product"},
      {reflectivity(), &two, "MRMS observation object must contain exactly one registered product"},
      {reflectivity(), &analysis, "invalid UTC time noon", "noon"},
      {reflectivity(), &late, ""},
      {reflectivity(), &late, "MRMS nominal time 2024-06-01T12:02:00Z outside requested match window",
       "2024-06-01T11:59:59Z"},
      {reflectivity(R"(,"match_seconds":600.5)"), &late,
       "MRMS nominal time 2024-06-01T12:02:00Z outside requested match window", "2024-06-01T11:59:59Z"},
      {reflectivity(R"(,"match_seconds":121)"), &late, "", "2024-06-01T11:59:59Z"},
      {reflectivity(R"(,"match_seconds":-1)"), &analysis,
       "MRMS nominal time 2024-06-01T12:00:00Z outside requested match window"},
      {reflectivity(R"(,"match_seconds":9223372036854775808)"), &late,
       "MRMS nominal time 2024-06-01T12:02:00Z outside requested match window", "2024-06-01T11:59:59Z"},
      {kLattice, &analysis, "variable is required"},
      {std::string(R"("variable":7,)") + kLattice, &analysis, "variable is required"},
      {std::string(R"("variable":"Precipitation",)") + kLattice, &analysis,
       "MRMS variable must be precipitation or reflectivity"},
      {std::string(R"("variable":"precipitation",)") + kLattice, &hourly,
       "MRMS QPE window must be the registered 60 or 360 minutes"},
      {precipitation(R"(,"window_minutes":-60)"), &hourly,
       "MRMS QPE window must be the registered 60 or 360 minutes"},
      // Never taken modulo 2^32: this would be 60.
      {precipitation(R"(,"window_minutes":4294967356)"), &hourly, "window_minutes exceeds 4294967295"},
      {reflectivity(R"(,"window_minutes":4294967296)"), &analysis, "window_minutes exceeds 4294967295"},
      {reflectivity(R"(,"window_minutes":4294967295)"), &analysis, ""},
      {precipitation(), &hourly, ""},
      {precipitation(R"(,"window_minutes":360)"), &hourly,
       "MRMS encoded accumulation duration differs from requested window"},
      {reflectivity(R"(,"window_minutes":30)"), &hourly,
       "MRMS encoded accumulation duration differs from requested window"},
      {precipitation(), &minutes, ""},
      {precipitation(), &seconds, ""},
      {precipitation(), &months, ""},
      {precipitation(R"(,"window_minutes":360)"), &from_octet18, ""},
      {precipitation(), &analysis, ""},  // no statistical range: no duration check
      {R"("variable":"reflectivity")", &analysis, "invalid type: null, expected struct GridSpec"},
      {R"("variable":"reflectivity","grid":{"south":30,"west":-100,"dlat":1,"dlon":1,"nx":2000,"ny":2001})",
       &analysis, "requested verification grid exceeds 4 million cells"},
      {R"("variable":"reflectivity","grid":{"south":50,"west":-100,"dlat":1,"dlon":1,"nx":4000000,"ny":1})",
       &analysis, "verification region outside MRMS coverage"},  // passes the limit, then fails elsewhere
      {R"("variable":"reflectivity","grid":{"south":30,"west":-100,"dlat":1,"dlon":1,)"
       R"("nx":4294967296,"ny":4294967296})",
       &analysis, "requested verification grid exceeds 4 million cells"},
      {R"("variable":"reflectivity","grid":{"south":31,"west":260,"dlat":1,"dlon":1,"nx":2,"ny":2})", &analysis,
       "verification region outside MRMS coverage"},
      {R"("variable":"reflectivity","grid":{"south":31,"west":-100,"dlat":1,"dlon":1,"nx":2,"ny":2})", &analysis,
       ""},
      {R"("variable":"reflectivity","grid":{"south":31.2,"west":-98.8,"dlat":0.5,"dlon":0.5,"nx":1,"ny":1})",
       &analysis, "verification region outside MRMS coverage"},
      {R"("variable":"reflectivity","grid":{"south":50,"west":-100,"dlat":1,"dlon":1,"nx":3,"ny":3})",
       &analysis, "verification region outside MRMS coverage"},
      {reflectivity(), &one_byte, "Parse error: truncated GRIB2 envelope at byte 0"},
      {reflectivity(), &not_gzip, "<gzip>"},
  };
  // Each case gets a fresh artifact, so a grid left by one case cannot hide another case's
  // failure.
  for (const Case& c : cases) {
    Artifact a = header(c.valid_time);
    auto r = read_mrms_observation_grid(mrms_request(c.members), *c.bytes, a);
    if (c.message.empty()) {
      EXPECT_TRUE(r) << c.members << ": " << r.error().display();
      EXPECT_EQ(a.grids.size(), 1u) << c.members;
    } else {
      ASSERT_FALSE(r) << c.members;
      // The gzip error's text comes from the decompressor, so only its error type is checked.
      if (c.message != "<gzip>") {
        EXPECT_EQ(r.error().display(), c.message) << c.members;
      } else {
        EXPECT_TRUE(std::holds_alternative<base::GzipError>(r.error().lower())) << r.error().display();
      }
      // A rejected product must leave the artifact without any grid.
      EXPECT_TRUE(a.grids.empty()) << c.members;
    }
  }
}

TEST(MrmsReader, ObserveActionWritesTheGridArtifact) {
  const std::string bytes = product(R"({"template":8,"gzip":true})");
  // The .gz name is paired with gzip bytes. Decompression is still decided by the reader, as in
  // GzipInputGivesTheSameGrid.
  const fs::path input = mrms_dir() / "qpe.grib2.gz", output = mrms_dir() / "qpe.json";
  std::ofstream(input, std::ios::binary) << bytes;
  JsonValue req = mrms_request(std::string(R"("method_id":"scoreboard-v1","action":"observe","format":"mrms",)") +
                          R"("valid_time":"2024-06-01T12:00:00Z","archive_output":"/nonexistent/a.obs",)" +
                          R"("stations":[{"station_id":"KDEN","lat":39.86,"lon":-104.67,"elevation_m":1656}],)" +
                          precipitation());
  // Scratch paths are inserted as JSON string values rather than spliced into the text, so no
  // escaping is needed.
  req.as_object().insert_or_assign("input", JsonValue::string(input.string()));
  req.as_object().insert_or_assign("output", JsonValue::string(output.string()));
  auto receipt = run_observe_action(req);
  ASSERT_TRUE(receipt) << receipt.error().display();
  auto artifact = read_artifact_file(output.string());
  ASSERT_TRUE(artifact) << artifact.error().display();
  // The digest covers the file's bytes as written, which are gzip-compressed, not the decompressed
  // product.
  EXPECT_EQ(artifact->source_sha256, sha256_hex(bytes));
  ASSERT_EQ(artifact->stations.size(), 1u);
  // The station list is kept in the artifact, but an MRMS run yields no station points, only the
  // grid.
  EXPECT_TRUE(artifact->points.empty());
  ASSERT_EQ(artifact->grids.size(), 1u);
  EXPECT_EQ(artifact->grids[0].variable, "precipitation");
  EXPECT_NEAR(artifact->grids[0].values[0], linear(30.5, -99.5), 0.02);
  // archive_output names an unwritable path. The run still succeeds, and nothing is created there.
  EXPECT_FALSE(fs::exists("/nonexistent/a.obs"));
}

}  // namespace
}  // namespace marlinth
