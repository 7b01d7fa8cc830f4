// The DWD SYNOP GeoJSON reader: entry order, sensor-height context, wind,
// station identifiers, time checks, messages and the inflation bound.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "marlinth/observe/observe.hpp"
#include "support/test_files.hpp"

namespace marlinth {
namespace {

// Builds one `data_N` property member. The value is spliced in as raw JSON text, so callers can
// pass numbers, `null` or quoted strings. The unit member is left out when `unit` is empty.
std::string entry(int n, std::string shortname, std::string value, std::string unit = "") {
  std::string s = "\"data_" + std::to_string(n) + "\":{\"shortname\":\"" + shortname + "\",\"value\":" + value;
  if (!unit.empty()) s += ",\"unit\":\"" + unit + "\"";
  return s + "}";
}

// Sets 2024-01-01 12:00 with block 10 and station 384. `ReportAndDiagnostics` expects these to
// yield time 1704110400 and id `DWD_SYNOP_10384`.
const std::string kTime = entry(1, "year", "2024") + "," + entry(2, "month", "1") + "," + entry(3, "day", "1") + "," +
                          entry(4, "hour", "12") + "," + entry(5, "minute", "0") + "," + entry(6, "blockNumber", "10") +
                          "," + entry(7, "stationNumber", "384");

// Coordinates are read as [longitude, latitude, elevation]: the default [13.4,52.5,48] becomes
// `Station{..., 52.5, 13.4, 48}`. `properties` must be comma-joined members without the
// surrounding braces.
std::string feature(std::string properties, std::string coordinates = "[13.4,52.5,48]") {
  return R"({"type":"Feature","geometry":{"type":"Point","coordinates":)" + coordinates + R"(},"properties":{)" +
         properties + "}}";
}

// Joins features with commas and no leading separator, so an empty vector yields `"features":[]`.
std::string collection(std::vector<std::string> features) {
  std::string s = R"({"type":"FeatureCollection","features":[)";
  for (std::size_t i = 0; i < features.size(); ++i) s += (i ? "," : "") + features[i];
  return s + "]}";
}

struct Read {
  std::vector<Report> reports;
  JsonValue diagnostics;
};

// A failed read records a test failure and returns an empty `Read`. The caller's size assertion
// then stops the test instead of indexing into nothing.
Read read(std::string_view text) {
  auto batch = read_dwd_synop_geojson_observations(text);
  EXPECT_TRUE(batch) << batch.error().display();
  Read out;
  if (batch) {
    for (std::size_t i = 0; i < batch->reports.size(); ++i) out.reports.push_back(batch->report(i));
    out.diagnostics = batch->diagnostics;
  }
  return out;
}

// Dereferences the lookup without a check, so the key must be present in the diagnostics object.
std::uint64_t counter(const Read& r, std::string_view key) { return r.diagnostics.find(key)->as_u64(); }

// A 2 m height entry comes before the temperature and dewpoint, so both map to `_2m` keys.
// Pressure needs no height context and is kept regardless.
TEST(DwdSynopReader, ReportAndDiagnostics) {
  const Read r = read(collection({feature(kTime + "," + entry(20, "heightOfSensorAboveLocalGroundOrDeckOfMarinePlatform", "2", "m") +
                                          "," + entry(21, "airTemperature", "285.2", "K") + "," +
                                          entry(22, "dewpointTemperature", "280.1", "K") + "," +
                                          entry(23, "nonCoordinatePressure", "100500", "Pa"))}));
  ASSERT_EQ(r.reports.size(), 1u);
  const Report& rep = r.reports[0];
  EXPECT_EQ(rep.station, (Station{"DWD_SYNOP_10384", 52.5, 13.4, 48}));
  // 1704110400 is 2024-01-01T12:00:00Z in Unix seconds, built from `kTime`.
  EXPECT_EQ(rep.t, 1704110400);
  EXPECT_EQ(rep.source, "dwd-synop-germany");
  EXPECT_EQ(rep.values, (std::map<std::string, double>{
                            {"dewpoint_2m", 280.1}, {"pressure_surface", 100500}, {"temperature_2m", 285.2}}));
  EXPECT_TRUE(rep.rejected.empty());
  const JsonObject& d = r.diagnostics.as_object();
  // The nine members are `scope`, `source`, `attribution`, `license_url` and the five counters
  // checked below.
  EXPECT_EQ(d.size(), 9u);
  EXPECT_EQ(d.find("scope")->as_string(), "German DWD decoded SYNOP bulletins only");
  EXPECT_EQ(d.find("source")->as_string(), "dwd-synop-germany");
  EXPECT_TRUE(d.find("attribution")->is_string() && d.find("license_url")->is_string());
  EXPECT_EQ(counter(r, "features"), 1u);
  EXPECT_EQ(counter(r, "invalid_metadata_features"), 0u);
  EXPECT_EQ(counter(r, "unsupported_sensor_height_fields"), 0u);
  EXPECT_EQ(counter(r, "temperature_height_required_m"), 2u);
  EXPECT_EQ(counter(r, "wind_height_required_m"), 10u);
}

TEST(DwdSynopReader, SensorHeightContext) {
  const std::string h = "heightOfSensorAboveLocalGroundOrDeckOfMarinePlatform";
  struct Case {
    const char* name;
    std::string entries;
    std::map<std::string, double> values;
    std::set<std::string> rejected;
    std::uint64_t unsupported;
  };
  // 2.005 m is accepted but 2.02 m is not, so the height tolerance lies between 0.005 and 0.02 m.
  // A centimetre unit, a height that arrives after the value, a Celsius unit and a non-finite
  // height all reject the temperature. Wind components are u = -speed·sin(dir) and v =
  // -speed·cos(dir). At 90° that gives u = -5 and a tiny negative v; at 0° it gives u = -0.0 and v
  // = -5. Speed 80 and direction 400 are value-range rejections, so they count as 0 unsupported.
  // At 2 m, wind speed and direction count 2: one for each field read without a 10 m height. For
  // temperature the first finite value wins, but a later wind speed replaces an earlier one.
  const Case cases[] = {
      {"2.005 m", entry(20, h, "2.005", "m") + "," + entry(21, "airTemperature", "285.2", "K"), {{"temperature_2m", 285.2}}, {}, 0},
      {"2.02 m", entry(20, h, "2.02", "m") + "," + entry(21, "airTemperature", "285.2", "K"), {}, {"temperature_2m"}, 1},
      {"cm", entry(20, h, "200", "cm") + "," + entry(21, "airTemperature", "285.2", "K"), {}, {"temperature_2m"}, 1},
      {"before any height", entry(21, "airTemperature", "285.2", "K") + "," + entry(22, h, "2", "m"), {}, {"temperature_2m"}, 1},
      {"Celsius", entry(20, h, "2", "m") + "," + entry(21, "airTemperature", "12", "C"), {}, {"temperature_2m"}, 1},
      {"first finite wins", entry(20, h, "2", "m") + "," + entry(21, "airTemperature", "null", "K") + "," +
                                entry(22, "airTemperature", "281", "K") + "," + entry(23, "airTemperature", "282", "K"),
       {{"temperature_2m", 281}}, {}, 0},
      {"wind 90 deg", entry(20, h, "10", "m") + "," + entry(21, "windSpeed", "5", "m/s") + "," + entry(22, "windDirection", "90", "deg"),
       {{"u_wind_10m", -5}, {"v_wind_10m", -5 * std::cos(90 * 0.017453292519943295)}, {"wind_speed_10m", 5}}, {}, 0},
      {"wind 0 degree", entry(20, h, "10", "m") + "," + entry(21, "windSpeed", "5", "m/s") + "," + entry(22, "windDirection", "0", "degree"),
       {{"u_wind_10m", -0.0}, {"v_wind_10m", -5}, {"wind_speed_10m", 5}}, {}, 0},
      {"speed 80", entry(20, h, "10", "m") + "," + entry(21, "windSpeed", "80", "m/s") + "," + entry(22, "windDirection", "90", "deg"),
       {}, {"u_wind_10m", "v_wind_10m", "wind_speed_10m"}, 0},
      {"knots", entry(20, h, "10", "m") + "," + entry(21, "windSpeed", "5", "kt"), {}, {"u_wind_10m", "v_wind_10m", "wind_speed_10m"}, 1},
      {"direction 400", entry(20, h, "10", "m") + "," + entry(21, "windSpeed", "5", "m/s") + "," + entry(22, "windDirection", "400", "deg"),
       {{"wind_speed_10m", 5}}, {"u_wind_10m", "v_wind_10m"}, 0},
      {"wind at 2 m", entry(20, h, "2", "m") + "," + entry(21, "windSpeed", "5", "m/s") + "," + entry(22, "windDirection", "9", "deg"),
       {}, {"u_wind_10m", "v_wind_10m", "wind_speed_10m"}, 2},
      {"later speed replaces", entry(20, h, "10", "m") + "," + entry(21, "windSpeed", "5", "m/s") + "," + entry(22, "windSpeed", "6", "m/s"),
       {{"wind_speed_10m", 6}}, {"u_wind_10m", "v_wind_10m"}, 0},
      {"hPa", entry(21, "nonCoordinatePressure", "1005", "hPa"), {}, {"pressure_surface"}, 0},
      {"non-finite height unsets", entry(20, h, "2", "m") + "," + entry(21, h, "\"x\"", "m") + "," + entry(22, "airTemperature", "285", "K"),
       {}, {"temperature_2m"}, 1},
  };
  // Each case is one feature with the `kTime` metadata put in front of the case's entries.
  for (const auto& c : cases) {
    const Read r = read(collection({feature(kTime + "," + c.entries)}));
    ASSERT_EQ(r.reports.size(), 1u) << c.name;
    EXPECT_EQ(r.reports[0].values, c.values) << c.name;
    // `EXPECT_EQ` treats -0.0 and 0.0 as equal, so the sign of each expected value is checked
    // separately. This pins down, for example, u = -0.0 for a wind from 0°.
    for (const auto& [k, v] : c.values) {
      EXPECT_EQ(std::signbit(r.reports[0].values.at(k)), std::signbit(v)) << c.name << " " << k;
    }
    EXPECT_EQ(r.reports[0].rejected, c.rejected) << c.name;
    EXPECT_EQ(counter(r, "unsupported_sensor_height_fields"), c.unsupported) << c.name;
  }
}

TEST(DwdSynopReader, EntryOrder) {
  const std::string h = "heightOfSensorAboveLocalGroundOrDeckOfMarinePlatform";
  // Walked as 2, 7, 9, 10: height 2 m first, then the temperature, then a
  // height of 5 m that would set the later one aside.
  auto member = [](std::string name, std::string shortname, std::string value, std::string unit) {
    return "\"" + name + "\":{\"shortname\":\"" + shortname + "\",\"value\":" + value + ",\"unit\":\"" + unit + "\"}";
  };
  // `data_+2` and `data_007` are read as 2 and 7. The suffix 18446744073709551616 is 2^64, one
  // past the largest `uint64`. Per the comment above, this member and those with `x`, `-1`, `+` or
  // an empty suffix are not walked.
  const std::string props = kTime + "," + member("data_10", "dewpointTemperature", "280", "K") + "," +
                            member("data_9", h, "5", "m") + "," + member("data_+2", h, "2", "m") + "," +
                            member("data_007", "airTemperature", "285", "K") + "," + member("data_x", h, "9", "m") + "," +
                            member("data_-1", h, "9", "m") + "," + member("data_+", h, "9", "m") + "," +
                            member("data_", h, "9", "m") + "," +
                            member("data_18446744073709551616", h, "9", "m");
  const Read r = read(collection({feature(props)}));
  ASSERT_EQ(r.reports.size(), 1u);
  // The temperature is kept because the 2 m height is in force when entry 7 is reached. Walked in
  // text order, entry 10 would come first with no height in force.
  EXPECT_EQ(r.reports[0].values, (std::map<std::string, double>{{"temperature_2m", 285}}));
  // The dewpoint follows the 5 m height from entry 9, so it is rejected and counted once as an
  // unsupported field.
  EXPECT_EQ(r.reports[0].rejected, (std::set<std::string>{"dewpoint_2m"}));
  EXPECT_EQ(counter(r, "unsupported_sensor_height_fields"), 1u);
}

// 2024 is a leap year, so 29 February is a valid date. 23:59 on that day is 1709251140.
TEST(DwdSynopReader, IdentifiersTimesAndPositions) {
  const std::string date = entry(1, "year", "2024") + "," + entry(2, "month", "2") + "," + entry(3, "day", "29") + "," +
                           entry(4, "hour", "23") + "," + entry(5, "minute", "59");
  const std::string blocks = entry(6, "blockNumber", "1") + "," + entry(7, "stationNumber", "5");
  struct Case {
    const char* name;
    std::string properties;
    std::string coordinates;
    std::string id;  // empty: invalid
  };
  // The WIGOS identifier is trimmed of ASCII spaces and U+3000, and the hyphen becomes `_`. The
  // non-ASCII é becomes a single `_`. A blank WIGOS identifier falls back to the zero-padded block
  // and station numbers, and with neither present the feature is invalid. Latitude 90 and
  // elevation 10000 are inclusive limits, and longitude -360 is accepted. Hour 24, 31 February and
  // a minute written as 30.0 all make the feature invalid. A repeated minute is ignored, so the
  // first one stands.
  const Case cases[] = {
      {"padded numbers", date + "," + blocks, "[13,52,48]", "DWD_SYNOP_01005"},
      {"wigos trimmed", date + "," + entry(8, "wigosLocalIdentifierCharacter", "\"  ab-12 \\u3000\""), "[13,52,48]",
       "DWD_SYNOP_ab_12"},
      {"wigos non-ascii", date + "," + entry(8, "wigosLocalIdentifierCharacter", "\"\\u00e9x\""), "[13,52,48]", "DWD_SYNOP__x"},
      {"wigos blank falls back", date + "," + blocks + "," + entry(8, "wigosLocalIdentifierCharacter", "\"  \""), "[13,52,48]",
       "DWD_SYNOP_01005"},
      {"wigos blank, no numbers", date + "," + entry(8, "wigosLocalIdentifierCharacter", "\"  \""), "[13,52,48]", ""},
      {"latitude 90, elevation 10000", date + "," + blocks, "[-360,90,10000]", "DWD_SYNOP_01005"},
      {"latitude 90.5", date + "," + blocks, "[13,90.5,48]", ""},
      {"elevation 10000.5", date + "," + blocks, "[13,52,10000.5]", ""},
      {"two coordinates", date + "," + blocks, "[13,52]", ""},
      {"text coordinate", date + "," + blocks, "[13,\"52\",48]", ""},
      {"no entries", "\"other\":1", "[13,52,48]", ""},
      {"hour 24", entry(1, "year", "2024") + "," + entry(2, "month", "2") + "," + entry(3, "day", "1") + "," +
                      entry(4, "hour", "24") + "," + entry(5, "minute", "0") + "," + blocks,
       "[13,52,48]", ""},
      {"31 February", entry(1, "year", "2024") + "," + entry(2, "month", "2") + "," + entry(3, "day", "31") + "," +
                          entry(4, "hour", "0") + "," + entry(5, "minute", "0") + "," + blocks,
       "[13,52,48]", ""},
      {"minute 30.0", entry(1, "year", "2024") + "," + entry(2, "month", "2") + "," + entry(3, "day", "1") + "," +
                          entry(4, "hour", "0") + "," + entry(5, "minute", "30.0") + "," + blocks,
       "[13,52,48]", ""},
      {"second minute ignored", date + "," + blocks + "," + entry(9, "minute", "\"x\""), "[13,52,48]", "DWD_SYNOP_01005"},
  };
  for (const auto& c : cases) {
    const Read r = read(collection({feature(c.properties, c.coordinates)}));
    // A bad feature is counted and dropped rather than failing the whole read.
    EXPECT_EQ(counter(r, "invalid_metadata_features"), c.id.empty() ? 1u : 0u) << c.name;
    if (c.id.empty()) {
      EXPECT_TRUE(r.reports.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(r.reports.size(), 1u) << c.name;
    EXPECT_EQ(r.reports[0].station.station_id, c.id) << c.name;
    EXPECT_EQ(r.reports[0].t, 1709251140) << c.name;  // 2024-02-29T23:59:00Z
  }
}

// The top level must be an object typed `FeatureCollection`, `features` must be an array, and each
// feature's `properties` must be an object.
TEST(DwdSynopReader, Messages) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {R"({"features":[]})", "DWD SYNOP requires decoded FeatureCollection"},
      {R"({"type":"Feature","features":[]})", "DWD SYNOP requires decoded FeatureCollection"},
      {R"([])", "DWD SYNOP requires decoded FeatureCollection"},
      {R"({"type":"FeatureCollection","features":{}})", "DWD SYNOP features missing"},
      {R"({"type":"FeatureCollection"})", "DWD SYNOP features missing"},
      {collection({R"({"geometry":{"coordinates":[1,2,3]}})"}), "DWD SYNOP properties missing"},
      {collection({R"({"geometry":{"coordinates":[1,2,3]},"properties":[]})"}), "DWD SYNOP properties missing"},
  };
  for (const auto& c : cases) {
    auto r = read_dwd_synop_geojson_observations(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().display(), c.message) << c.text;
  }
  // Unusable position first: counted, not an error.
  const Read r = read(collection({R"({"geometry":{"coordinates":[1,2]}})", "7"}));
  EXPECT_EQ(counter(r, "features"), 2u);
  EXPECT_EQ(counter(r, "invalid_metadata_features"), 2u);
  EXPECT_EQ(counter(read(collection({})), "features"), 0u);
  // Text after the JSON value makes the read fail.
  EXPECT_FALSE(read_dwd_synop_geojson_observations(R"({"type":"FeatureCollection","features":[]} x)"));
}

// A document inflating to exactly the bound is read; one byte more is not,
// and a bomb far beyond it is refused without inflating it all.
TEST(DwdSynopReader, InflationBound) {
  namespace fs = std::filesystem;
  const fs::path dir = test_support::scratch_dir("observe_dwd_gzip");
  // Writes a gzip file whose decompressed size is exactly `argv[2]` bytes: the empty collection
  // padded with trailing spaces in 1 MiB blocks.
  const std::string script = R"(
import gzip, sys
doc = b'{"type":"FeatureCollection","features":[]}'
size = int(sys.argv[2])
with gzip.open(sys.argv[1], 'wb', compresslevel=1) as f:
    f.write(doc)
    left = size - len(doc)
    block = b' ' * (1 << 20)
    while left > 0:
        n = min(left, len(block))
        f.write(block[:n])
        left -= n
)";
  {
    std::ofstream(dir / "make.py") << script;
  }
  // Runs the script with the configured interpreter, quoting both paths, and returns the
  // compressed bytes.
  auto make = [&](const char* name, std::uint64_t size) {
    const std::string cmd = std::string(MARLINTH_PYTHON) + " '" + (dir / "make.py").string() + "' '" +
                            (dir / name).string() + "' " + std::to_string(size);
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return test_support::read_file(dir / name);
  };
  // 134217728 is 2^27 bytes (128 MiB), the decompressed size accepted here; `over` is one byte
  // more.
  const std::string exact = make("exact.gz", 134217728), over = make("over.gz", 134217729);
  // 32 members of the oversized one: 4 GiB in about 19 MB.
  std::string bomb;
  // Concatenated gzip members form one multi-member stream of 32 × (128 MiB + 1 byte) of
  // decompressed data.
  for (int i = 0; i < 32; ++i) bomb += over;
  // The same entry point takes gzip bytes as well as plain JSON text.
  const Read ok = read(exact);
  EXPECT_EQ(counter(ok, "features"), 0u);
  // `bomb` is non-const, so its address is cast so that both list elements share the type `const
  // std::string*`.
  for (const std::string* bytes : {&over, static_cast<const std::string*>(&bomb)}) {
    auto r = read_dwd_synop_geojson_observations(*bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "DWD SYNOP archive exceeds bounded expansion");
  }
  // Half of a valid gzip stream must fail with the truncation message, not be read as a shorter
  // document.
  auto cut = read_dwd_synop_geojson_observations(exact.substr(0, exact.size() / 2));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().display(), "truncated gzip data");
}

}  // namespace
}  // namespace marlinth
