// The observe action as a whole: the order of its checks and messages, the
// archive it writes and reads, the artifact and receipt, the driver.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "marlinth/main/digest.hpp"
#include "marlinth/main/store.hpp"
#include "marlinth/observe/observe.hpp"
#include "support/run_command.hpp"
#include "support/test_files.hpp"

namespace marlinth {
namespace {

namespace fs = std::filesystem;

// The action tests share this scratch directory. Each run's out.json overwrites the previous one.
fs::path action_dir() { return test_support::scratch_dir("observe_action"); }

// The stream is a temporary, so the file is flushed and closed by the end of the statement.
void write_file(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Two AWC reports. DEN has no K prefix and must match the support's KDEN. Its obsTime, 1704110100,
// is 300 s before 12:00 (1704110400), giving 11:55. KSEA reports only a temperature.
const std::string kAwc =
    R"([{"icaoId":"DEN","lat":39.86,"lon":-104.67,"elev":1656,"obsTime":1704110100,"temp":0,"dewp":-5,"wspd":10,"wdir":270,"altim":1013.2},)"
    R"({"icaoId":"KSEA","lat":47.45,"lon":-122.31,"elev":137,"obsTime":1704110400,"temp":7}])";
// KXXX has no report, so it is expected to become the one drop.
const std::string kStations =
    R"([{"station_id":"KDEN","lat":39.86,"lon":-104.67,"elevation_m":1656},{"station_id":"KSEA","lat":47.45,"lon":-122.31,"elevation_m":137},)"
    R"({"station_id":"KXXX","lat":0,"lon":0,"elevation_m":0}])";

// A request over the AWC file with the given members added or replaced
// (a JSON object text).
JsonValue request(std::string_view extra = "{}") {
  // The input file is rewritten on every call. A test that overwrote awc.json therefore cannot
  // affect later requests.
  write_file(action_dir() / "awc.json", kAwc);
  std::string text = R"({"method_id":"scoreboard-v1","action":"observe","format":"awc_json",)"
                     R"("valid_time":"2024-01-01T12:00:00Z","stations":)";
  text += kStations;
  text += '}';
  JsonValue base = parse_json_text(text).value();
  base.as_object().insert_or_assign("input", JsonValue::string((action_dir() / "awc.json").string()));
  base.as_object().insert_or_assign("output", JsonValue::string((action_dir() / "out.json").string()));
  JsonValue changes = parse_json_text(extra).value();
  // Members of extra replace or add to the base request. The string "<drop>" instead removes the
  // member, which lets a case test an absent member.
  for (JsonMember& m : changes.as_object()) {
    if (m.value.is_string() && m.value.as_string() == "<drop>") {
      base.as_object().erase(m.name);
    } else {
      base.as_object().insert_or_assign(m.name, m.value);
    }
  }
  return base;
}

// Members as JSON text: {"key":"path",...} from (key, path) pairs, with an
// optional raw prefix of further members.
std::string with_paths(std::string raw, std::initializer_list<std::pair<std::string_view, fs::path>> paths) {
  std::string s = "{";
  s += raw;
  for (const auto& [key, path] : paths) {
    // A comma is needed only when something already follows the opening brace, whether the raw
    // prefix or an earlier pair.
    if (s.size() > 1) s += ',';
    s += '"';
    s += key;
    s += "\":";
    // Serialising each path as a JSON string escapes any quote or backslash in it.
    s += to_json_compact(JsonValue::string(path.string()));
  }
  s += '}';
  return s;
}

TEST(ObserveAction, MessagesInOrder) {
  write_file(action_dir() / "short.obs", "VKSB");
  struct Case {
    JsonValue request;
    std::string message;
  };
  // Each case must fail with exactly this message. The order of the cases follows the order of the
  // checks. Input comes before format, so dropping both reports input. Stations and grid are
  // checked before format. Format names are case-sensitive. Each reader's parse error precedes the
  // valid_time check, except for mrms, which reports a missing valid_time. The output path is
  // checked last, after the input has been read and parsed.
  const Case cases[] = {
      {JsonValue::array(), "input is required"},
      {request(R"({"input":"<drop>","format":"<drop>"})"), "input is required"},
      {request(R"({"input":7})"), "input is required"},
      {request(R"({"input":"/nonexistent/obs.json"})"), "No such file or directory"},
      {request(R"({"stations":[{"station_id":"A","lat":91,"lon":0,"elevation_m":0}],"format":"<drop>"})"),
       "station coordinates/elevations must be finite"},
      {request(R"({"grid":"cells","format":"<drop>"})"), "invalid type: string \"cells\", expected struct GridSpec"},
      {request(R"({"format":"<drop>"})"), "format is required"},
      {request(R"({"format":["awc_json"]})"), "format is required"},
      {request(R"({"format":"AWC_JSON"})"),
       "observe format must be iem_csv, awc_csv, awc_json, table, madis_netcdf, dwd_synop_geojson, archive or mrms"},
      {request(R"({"format":"madis_netcdf"})"),
       "NetCDF read error: invalid NetCDF magic bytes"},
      {request(R"({"format":"mrms"})"),
       "Parse error: non-GRIB bytes at envelope boundary 0"},
      {request(R"({"format":"mrms","valid_time":"<drop>"})"), "valid_time is required"},
      {request(with_paths(R"("format":"archive")", {{"input", action_dir() / "short.obs"}})),
       "normalized observation archive magic mismatch"},
      {request(R"({"format":"dwd_synop_geojson"})"), "DWD SYNOP requires decoded FeatureCollection"},
      {request(R"({"format":"table"})"), "observation CSV has no station header"},
      {request(R"({"valid_time":"<drop>"})"), "valid_time is required"},
      {request(R"({"valid_time":"noon"})"), "invalid UTC time noon"},
      {request(R"({"output":"<drop>"})"), "output is required"},
      {request(R"({"output":"/nonexistent/dir/out.json"})"), "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = run_observe_action(c.request);
    // The request is printed compactly so a failing case can be identified.
    ASSERT_FALSE(r) << to_json_compact(c.request);
    EXPECT_EQ(r.error().display(), c.message) << to_json_compact(c.request);
  }
}

TEST(ObserveAction, ArtifactAndReceipt) {
  // A grid of null counts as no grid. A non-string archive_output writes no archive, so the
  // receipt has no archive_path. lead_minutes is accepted.
  auto receipt = run_observe_action(request(R"({"grid":null,"archive_output":5,"lead_minutes":60})"));
  ASSERT_TRUE(receipt) << receipt.error().display();
  EXPECT_FALSE(receipt->find("archive_path"));
  // Two points (KDEN and KSEA) and one drop (KXXX).
  EXPECT_EQ(receipt->find("points")->as_u64(), 2u);
  EXPECT_EQ(receipt->find("drops")->as_u64(), 1u);

  auto artifact = read_artifact_file((action_dir() / "out.json").string());
  ASSERT_TRUE(artifact) << artifact.error().display();
  EXPECT_EQ(artifact->source_sha256, sha256_hex(kAwc));
  ASSERT_EQ(artifact->points.size(), 2u);
  const Point& den = artifact->points[0];
  EXPECT_EQ(den.station_id, "KDEN");
  EXPECT_EQ(den.observation_time, "2024-01-01T11:55:00Z");
  // 0 °C from AWC is stored as 273.15 K. The raw twin carries the same value.
  EXPECT_EQ(den.values.at("temperature_2m"), 273.15);
  EXPECT_EQ(den.values.at("temperature_2m_raw"), 273.15);
  EXPECT_EQ(den.observation_sources.at("wind_speed_10m"), "awc-metar");
  // KSEA had only a temperature: the other five variables are tombstoned.
  std::vector<std::string> retracted;
  for (const auto& t : artifact->tombstones) {
    EXPECT_EQ(t.station_id, "KSEA");
    retracted.push_back(t.variable);
  }
  EXPECT_EQ(retracted, (std::vector<std::string>{"dewpoint_2m", "pressure_surface", "u_wind_10m", "v_wind_10m",
                                                 "wind_speed_10m"}));
  ASSERT_EQ(artifact->drops.size(), 1u);
  // The drop record holds only the reason and the station id, serialised with sorted keys.
  EXPECT_EQ(to_json_compact(artifact->drops[0]), R"({"reason":"no_quality_report_in_window","station_id":"KXXX"})");
  EXPECT_EQ(artifact->diagnostics.find("normalized_reports")->as_u64(), 2u);
  EXPECT_FALSE(artifact->diagnostics.find("archive_path"));

  // "grid": null hashes like no grid; a grid changes the hash.
  auto absent = run_observe_action(request());
  ASSERT_TRUE(absent);
  // The support hash must be identical for a null grid and an absent grid, so null must not be
  // hashed as a value.
  EXPECT_EQ(absent->find("support_hash")->as_string(), receipt->find("support_hash")->as_string());
  auto gridded = run_observe_action(
      request(R"({"grid":{"south":30,"west":-110,"dlat":1,"dlon":1,"nx":3,"ny":2}})"));
  ASSERT_TRUE(gridded);
  EXPECT_NE(gridded->find("support_hash")->as_string(), receipt->find("support_hash")->as_string());

  // Empty support and an empty batch: nothing at all.
  write_file(action_dir() / "none.json", "[]");
  // A null stations member together with an empty report list is accepted, and gives zero points
  // and zero drops.
  auto none = run_observe_action(request(with_paths(R"("stations":null)", {{"input", action_dir() / "none.json"}})));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->find("points")->as_u64(), 0u);
  EXPECT_EQ(none->find("drops")->as_u64(), 0u);
}

TEST(ObserveAction, ArchiveCarriesTheFirstSourceDigest) {
  const fs::path first = action_dir() / "first.obs", second = action_dir() / "second.obs";
  // The file is removed first, so the exists check below proves that this run wrote it.
  fs::remove(first);
  // Written before the artifact, and kept when the run then fails.
  auto failed = run_observe_action(request(with_paths(R"("output":"<drop>")", {{"archive_output", first}})));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "output is required");
  ASSERT_TRUE(fs::exists(first));

  auto one = run_observe_action(request(with_paths("", {{"archive_output", first}})));
  ASSERT_TRUE(one) << one.error().display();
  const std::string digest = sha256_hex(kAwc);
  EXPECT_EQ(one->find("archive_source_sha256")->as_string(), digest);
  EXPECT_EQ(one->find("archive_reports")->as_u64(), 2u);
  // The receipt's size and digest describe the archive file exactly as it sits on disk.
  EXPECT_EQ(one->find("archive_bytes")->as_u64(), fs::file_size(first));
  EXPECT_EQ(one->find("archive_sha256")->as_string(), sha256_hex(test_support::read_file(first)));
  const std::string semantic = one->find("semantic_sha256")->as_string();

  // Reading the archive back as input and writing a second archive must keep the digest of the
  // original AWC bytes. The second archive must be byte-identical to the first.
  auto two = run_observe_action(request(with_paths(R"("format":"archive")", {{"input", first}, {"archive_output", second}})));
  ASSERT_TRUE(two) << two.error().display();
  EXPECT_EQ(two->find("archive_source_sha256")->as_string(), digest);
  // The same reports make the same artifact, whichever file they came from.
  EXPECT_EQ(two->find("semantic_sha256")->as_string(), semantic);
  EXPECT_EQ(test_support::read_file(first), test_support::read_file(second));
  auto artifact = read_artifact_file((action_dir() / "out.json").string());
  ASSERT_TRUE(artifact);
  // The artifact's source digest is that of the original AWC file, not of the archive that was
  // actually read.
  EXPECT_EQ(artifact->source_sha256, digest);
}

TEST(ObserveAction, DriverDispatches) {
  const fs::path req = action_dir() / "request.json";
  // The request is written compactly as JSON. It differs from request() only in its output path.
  write_file(req, to_json_compact(request(with_paths("", {{"output", action_dir() / "driven.json"}}))));
  std::string cmd = MARLINTH_BINARY_DIR;
  // The request path is single-quoted for the shell. The command's standard output is expected to
  // be the receipt JSON.
  cmd += "/marlinth/marlinth --request '";
  cmd += req.string();
  cmd += "'";
  const std::string out = test_support::run_command(cmd);
  auto receipt = parse_json_text(out);
  ASSERT_TRUE(receipt) << out;
  EXPECT_EQ(receipt->find("schema")->as_string(), "vesk.scoreboard.receipt.v1");
  // Besides the artifact, the driver run is expected to leave a .columns.zst file next to it.
  EXPECT_TRUE(fs::exists(action_dir() / "driven.json.columns.zst"));
}

}  // namespace
}  // namespace marlinth
