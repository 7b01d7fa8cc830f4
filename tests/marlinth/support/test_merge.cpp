// Merging observation artifacts: the document byte for byte (selection,
// tombstones, carried grids, the digest of the input files), the ranking of
// candidates, the match window, and every refusal in its order.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "marlinth/main/support.hpp"
#include "marlinth/support/merge.hpp"
#include "support/derivation_fixtures.hpp"

namespace marlinth {
namespace {

using test_support::json_path;
using test_support::make_grid;
using test_support::make_point;
using test_support::TempDir;

// Stations out of id order; the merged document still lists points KAAA, KBBB, KCCC.
constexpr std::string_view kStations = R"([["KCCC",42,-103,1400],["KAAA",40,-105,1600],["KBBB",41,-104,1500]])";
// Grids whose spec differs from this lattice, like the dx_m 3000 grid below, are not carried.
constexpr std::string_view kLattice = R"({"south":40,"west":-105,"dlat":0.5,"dlon":0.5,"nx":2,"ny":1,"dx_m":2500})";

Artifact observation_artifact(std::string valid_time) {
  // A forecast fixture with its init time removed.
  Artifact a = test_support::forecast_artifact(std::move(valid_time), 'o');
  a.init_time.reset();
  return a;
}

// One observed value: a point of its own, with its time and source.
Point observation(std::string station, std::string variable, std::string time, std::string source, double value) {
  // Each point holds one value, with a one-entry time and source map, so each candidate carries
  // its own time and source.
  Point p = make_point(std::move(station), "2024-05-02T00:00:00Z", {{variable, value}});
  p.observation_times = {{variable, std::move(time)}};
  p.observation_sources = {{variable, std::move(source)}};
  return p;
}

ObservationRetraction retraction(std::string station, std::string variable, std::string time, std::string source,
                                 std::string reason = "missing_or_quality_rejected") {
  return {std::move(station), std::move(variable), std::move(time), std::move(source), std::move(reason)};
}

// Each path is quoted through json_path; the valid time is sent in space form and comes back
// canonical, and extra must be empty or begin with a comma.
std::string merge_request(const std::vector<std::string>& inputs, const std::string& out, std::string_view extra) {
  std::string list = "[";
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (i) list += ',';
    list += json_path(inputs[i]);
  }
  return R"({"action":"merge","inputs":)" + list + R"(],"stations":)" + std::string(kStations) +
         R"(,"valid_time":"2024-05-02 00:00:00","output":)" + json_path(out) + std::string(extra) + "}";
}

TEST(Merge, WritesTheMergedArtifact) {
  TempDir dir;
  Artifact a0 = observation_artifact("2024-05-02T00:00:00Z");
  // The first selected variable in name order gives the point its time:
  // dewpoint from the day before.
  a0.points = {observation("KAAA", "temperature_2m", "2024-05-02T00:05:00Z", "awc", 280.0),
               observation("KAAA", "dewpoint_2m", "2024-05-01T23:55:00Z", "awc", 270.0),
               // Outside the support: ignored, its time never parsed.
               observation("KZZZ", "temperature_2m", "garbage", "awc", 1.0)};
  // The KBBB retraction comes back with the canonical time and the default reason; the KAAA one
  // from iem stays beside the selected awc value.
  a0.tombstones = {retraction("KBBB", "temperature_2m", "2024-05-01 23:50:00", "iem", "implausible"),
                   retraction("KAAA", "temperature_2m", "2024-05-02T00:05:00Z", "iem")};
  Grid off_lattice = make_grid("reflectivity", 0, {7.0, 8.0});
  off_lattice.spec.dx_m = 3000.0;
  // Precipitation at 60 from this first input wins over the same grid in a2.
  a0.grids = {make_grid("precipitation", 60, {1.0, 2.0}), off_lattice};

  // The same instant in another layout: its grids are not carried.
  Artifact a1 = observation_artifact("2024-05-02 00:00:00");
  a1.points = {observation("KBBB", "temperature_2m", "2024-05-02T00:00:00Z", "iem", 281.0)};
  // The exact key of an earlier input's value: dropped.
  a1.tombstones = {retraction("KAAA", "temperature_2m", "2024-05-02T00:05:00Z", "awc")};
  a1.grids = {make_grid("reflectivity", 0, {5.0, 6.0})};

  Artifact a2 = observation_artifact("2024-05-02T00:00:00Z");
  // The precipitation-60 grid here repeats a0's and is dropped; precipitation-180 is new and
  // carried.
  a2.grids = {make_grid("precipitation", 60, {9.0, 9.0}), make_grid("precipitation", 180, {3.0, 4.0})};
  // No observation times or sources: the point's valid time and the legacy source.
  Point legacy = make_point("KCCC", "2024-05-02T00:03:00Z", {{"pressure_surface", 100000.0}});
  a2.points = {legacy};

  const std::vector<std::string> inputs = {test_support::write_artifact_fixture(dir, "a0", a0),
                                           test_support::write_artifact_fixture(dir, "a1", a1, true),
                                           test_support::write_artifact_fixture(dir, "a2", a2)};
  const std::string out = dir.file("merged.json");
  auto receipt = run_merge_action(test_support::parse_json(
      merge_request(inputs, out, R"(,"grid":)" + std::string(kLattice) + R"(,"lead_minutes":5)")));
  ASSERT_TRUE(receipt) << receipt.error().display();

  Artifact expected;
  expected.schema = "vesk.scoreboard.artifact.v1";
  expected.method_id = "scoreboard-v1";
  expected.valid_time = "2024-05-02T00:00:00Z";
  expected.domain = "d01";
  expected.lead_minutes = 5;
  // 5 minutes gives 300 s.
  expected.lead_seconds = 300;
  std::string digests;
  // The expected digest is the hash of the input files' digests joined in input order, so
  // repeating an input changes it.
  for (const std::string& path : inputs) digests += test_support::sha256sum_file(path);
  expected.source_sha256 = test_support::sha256sum(dir, digests);
  expected.stations = test_support::three_stations();
  // The support hash is taken over the frozen stations and the lattice spec that the carried grids
  // share.
  expected.support_hash = compute_support_hash(expected.stations, make_grid("x", 0, {0, 0}).spec);
  // Values come from a0: dewpoint 270 and temperature 280, both from awc.
  Point kaaa = make_point("KAAA", expected.valid_time, {{"dewpoint_2m", 270.0}, {"temperature_2m", 280.0}});
  kaaa.observation_time = "2024-05-01T23:55:00Z";
  kaaa.observation_times = {{"dewpoint_2m", "2024-05-01T23:55:00Z"}, {"temperature_2m", "2024-05-02T00:05:00Z"}};
  kaaa.observation_sources = {{"dewpoint_2m", "awc"}, {"temperature_2m", "awc"}};
  Point kbbb = make_point("KBBB", expected.valid_time, {{"temperature_2m", 281.0}});
  kbbb.observation_time = "2024-05-02T00:00:00Z";
  kbbb.observation_times = {{"temperature_2m", "2024-05-02T00:00:00Z"}};
  kbbb.observation_sources = {{"temperature_2m", "iem"}};
  Point kccc = make_point("KCCC", expected.valid_time, {{"pressure_surface", 100000.0}});
  kccc.observation_time = "2024-05-02T00:03:00Z";
  kccc.observation_times = {{"pressure_surface", "2024-05-02T00:03:00Z"}};
  kccc.observation_sources = {{"pressure_surface", "legacy-observation"}};
  expected.points = {kaaa, kbbb, kccc};
  // A retraction of another source than the selected value stays beside it;
  // every reason becomes the one reason, every time canonical.
  expected.tombstones = {retraction("KAAA", "temperature_2m", "2024-05-02T00:05:00Z", "iem"),
                         retraction("KBBB", "temperature_2m", "2024-05-01T23:50:00Z", "iem")};
  expected.grids = {make_grid("precipitation", 60, {1.0, 2.0}), make_grid("precipitation", 180, {3.0, 4.0})};
  expected.diagnostics = JsonValue::object();
  std::string document;
  write_artifact_json(expected, document);
  EXPECT_EQ(test_support::read_file(out), document);

  // Without "grid" nothing is carried; listing an input twice changes the
  // digest only.
  const std::string out2 = dir.file("twice.json");
  auto twice = run_merge_action(test_support::parse_json(
      merge_request({inputs[0], inputs[1], inputs[1], inputs[2]}, out2, R"(,"lead_minutes":5)")));
  ASSERT_TRUE(twice) << twice.error().display();
  const Artifact got = test_support::read_back(out2);
  EXPECT_TRUE(got.grids.empty());
  EXPECT_EQ(got.points, expected.points);
  EXPECT_EQ(got.tombstones, expected.tombstones);
  // The repeated input adds nothing to points or tombstones, since an earlier input already wins
  // every tie, yet its digest enters source_sha256.
  EXPECT_NE(got.source_sha256, expected.source_sha256);
}

TEST(Merge, CandidateRanking) {
  struct Obs {
    std::string time, source;
    double value;
  };
  struct Case {
    std::string name;
    std::vector<std::vector<Obs>> inputs;  // KAAA temperature_2m observations per input
    double value;
    std::string time, source;
  };
  const std::string at = "2024-05-02T00:00:00Z";
  // The cases show the order: smaller offset from the valid time, then earlier instant, then
  // earlier input, then byte-smaller source; a full tie keeps the first candidate seen. E.g.
  // 23:53:20 is 400 s before, 00:01:40 is 100 s after, so the later one wins.
  const std::vector<Case> cases = {
      {"same key in two inputs: the earlier input", {{{at, "awc", 1.0}}, {{at, "awc", 2.0}}}, 1.0, at, "awc"},
      {"same key twice in one input: the first point", {{{at, "awc", 1.0}, {at, "awc", 2.0}}}, 1.0, at, "awc"},
      {"300 s after and 300 s before: the earlier",
       {{{"2024-05-02T00:05:00Z", "awc", 1.0}, {"2024-05-01T23:55:00Z", "awc", 2.0}}}, 2.0, "2024-05-01T23:55:00Z", "awc"},
      {"the smaller offset beats the earlier instant",
       {{{"2024-05-01T23:53:20Z", "awc", 1.0}}, {{"2024-05-02T00:01:40Z", "awc", 2.0}}}, 2.0, "2024-05-02T00:01:40Z", "awc"},
      {"one instant, two sources, two inputs: the earlier input", {{{at, "zeta", 1.0}}, {{at, "alpha", 2.0}}}, 1.0, at, "zeta"},
      {"one instant, two sources, one input: the smaller source", {{{at, "zeta", 1.0}, {at, "alpha", 2.0}}}, 2.0, at, "alpha"},
      {"a byte prefix sorts first", {{{at, "awcx", 1.0}, {at, "awc", 2.0}}}, 2.0, at, "awc"},
      {"times compared as instants", {{{"2024-05-02T01:00:00+01:00", "b", 1.0}}, {{"2024-05-02 00:00:00", "a", 2.0}}},
       1.0, at, "b"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<std::string> paths;
    for (std::size_t k = 0; k < c.inputs.size(); ++k) {
      Artifact a = observation_artifact(at);
      for (const Obs& o : c.inputs[k]) a.points.push_back(observation("KAAA", "temperature_2m", o.time, o.source, o.value));
      // k % 2 alternates the last flag of write_artifact_fixture between inputs, so results must
      // not depend on it.
      paths.push_back(test_support::write_artifact_fixture(dir, "in" + std::to_string(k), a, k % 2 == 1));
    }
    const std::string out = dir.file("out.json");
    auto receipt = run_merge_action(test_support::parse_json(merge_request(paths, out, "")));
    ASSERT_TRUE(receipt) << c.name << ": " << receipt.error().display();
    const Artifact got = test_support::read_back(out);
    ASSERT_EQ(got.points.size(), 1u) << c.name;
    EXPECT_EQ(got.points[0].values.at("temperature_2m"), c.value) << c.name;
    EXPECT_EQ(got.points[0].observation_times.at("temperature_2m"), c.time) << c.name;
    EXPECT_EQ(got.points[0].observation_sources.at("temperature_2m"), c.source) << c.name;
  }
  // The ranking itself, field by field.
  const MergeSelection held{60, 100, 2, 1.0, "m"};
  EXPECT_TRUE(merge_candidate_is_better(59, 200, 9, "z", held));
  EXPECT_TRUE(merge_candidate_is_better(60, 99, 9, "z", held));
  EXPECT_TRUE(merge_candidate_is_better(60, 100, 1, "z", held));
  EXPECT_TRUE(merge_candidate_is_better(60, 100, 2, "l", held));
  EXPECT_FALSE(merge_candidate_is_better(60, 100, 2, "m", held));
  EXPECT_FALSE(merge_candidate_is_better(60, 100, 2, "n", held));
}

// Variables a (0 s), b (+600 s), c (-601 s), d (+900 s) and a retraction e
// (+800 s): which survive each "match_seconds".
TEST(Merge, MatchWindowOnlyFromALexicalInteger) {
  TempDir dir;
  Artifact a = observation_artifact("2024-05-02T00:00:00Z");
  a.points = {observation("KAAA", "a", "2024-05-02T00:00:00Z", "s", 1.0),
              observation("KAAA", "b", "2024-05-02T00:10:00Z", "s", 1.0),
              observation("KAAA", "c", "2024-05-01T23:49:59Z", "s", 1.0),
              observation("KAAA", "d", "2024-05-02T00:15:00Z", "s", 1.0)};
  a.tombstones = {retraction("KBBB", "e", "2024-05-02T00:13:20Z", "s")};
  const std::string input = test_support::write_artifact_fixture(dir, "in", a);
  struct Case {
    std::string member;
    std::string kept;  // selected variables, then "+e" when the tombstone stays
  };
  // Offsets are 0, +600, -601, +900 and +800 for the tombstone; without a usable window, 600 s
  // passes and 601 s does not. Only a plain integer token within the signed 64-bit range is taken:
  // 900.0, 9e2, "900", null and 2^64 - 1 all fall back, 0 keeps only the exact match, and -1 keeps
  // nothing.
  const std::vector<Case> cases = {
      {"", "ab"},
      {R"(,"match_seconds":900)", "abcd+e"},
      {R"(,"match_seconds":900.0)", "ab"},
      {R"(,"match_seconds":900.5)", "ab"},
      {R"(,"match_seconds":9e2)", "ab"},
      {R"(,"match_seconds":"900")", "ab"},
      {R"(,"match_seconds":null)", "ab"},
      {R"(,"match_seconds":18446744073709551615)", "ab"},
      {R"(,"match_seconds":9223372036854775807)", "abcd+e"},
      {R"(,"match_seconds":0)", "a"},
      {R"(,"match_seconds":-1)", ""},
  };
  for (const Case& c : cases) {
    const std::string out = dir.file("out.json");
    auto receipt = run_merge_action(test_support::parse_json(merge_request({input}, out, c.member)));
    ASSERT_TRUE(receipt) << c.member << ": " << receipt.error().display();
    const Artifact got = test_support::read_back(out);
    std::string kept;
    for (const Point& p : got.points) {
      // A point's values come out in name order, so one KAAA point gives "abcd".
      for (const auto& [name, value] : p.values) kept += name;
    }
    for (const auto& t : got.tombstones) kept += "+" + t.variable;
    EXPECT_EQ(kept, c.kept) << c.member;
  }
}

TEST(Merge, RefusalsInTheirOrder) {
  TempDir dir;
  Artifact good = observation_artifact("2024-05-02T00:00:00Z");
  good.points = {observation("KAAA", "temperature_2m", "2024-05-02T00:00:00Z", "awc", 280.0)};
  const std::string ok = json_path(test_support::write_artifact_fixture(dir, "good", good));
  Artifact method = good;
  method.method_id = "scoreboard-v2";
  const std::string other_method = json_path(test_support::write_artifact_fixture(dir, "method", method));
  Artifact bad_time = good;
  bad_time.points[0].observation_times["temperature_2m"] = "garbage";
  const std::string unparsed = json_path(test_support::write_artifact_fixture(dir, "time", bad_time));
  Artifact bad_retraction = good;
  bad_retraction.tombstones = {retraction("KZZZ", "temperature_2m", "never", "awc")};
  const std::string unparsed_outside = json_path(test_support::write_artifact_fixture(dir, "retraction", bad_retraction));
  const std::string garbage = json_path(dir.file("garbage.json"));
  // A truncated document, so reading this input fails in parsing.
  std::ofstream(dir.file("garbage.json")) << "{\"schema\":";

  const std::string rest = R"(,"stations":)" + std::string(kStations) + R"(,"valid_time":"2024-05-02T00:00:00Z")";
  const std::string out = dir.file("out.json");
  struct Case {
    std::string members;
    std::string error;
  };
  // The checks in the order the cases show: inputs array, input type, each file read in turn
  // before the next entry's type is checked, JSON parsing, at least one artifact, duplicate
  // station ids, grid type, valid time, method match, observation times (a retraction outside the
  // support is still parsed, unlike points), then output.
  const std::vector<Case> cases = {
      {R"("valid_time":"2024-05-02T00:00:00Z")", "merge inputs array required"},
      {R"("inputs":)" + ok, "merge inputs array required"},
      {R"("inputs":[5])", "merge input must be path"},
      {R"("inputs":[)" + ok + ",null]", "merge input must be path"},
      {R"("inputs":["/nonexistent/a.json",5])", "No such file or directory"},
      {R"("inputs":[)" + garbage + "]", "EOF while parsing a value at line 1 column 10"},
      {R"("inputs":[])" + rest, "merge requires at least one artifact"},
      {R"("inputs":[)" + ok + R"(],"stations":[["A",0,0,0],["A",1,1,1]])", "duplicate station identity in frozen support"},
      {R"("inputs":[)" + ok + R"(],"grid":"x")" + rest, "invalid type: string \"x\", expected struct GridSpec"},
      {R"("inputs":[)" + ok + "]", "valid_time is required"},
      {R"("inputs":[)" + ok + "," + other_method + "]" + rest, "merge method mismatch"},
      {R"("inputs":[)" + unparsed + "]" + rest, "invalid UTC time garbage"},
      {R"("inputs":[)" + unparsed_outside + "]" + rest, "invalid UTC time never"},
      {R"("inputs":[)" + ok + "]" + rest + R"(,"output":1)", "output is required"},
  };
  for (const Case& c : cases) {
    const std::string request =
        "{" + c.members + (c.members.find("output") == std::string::npos ? ",\"output\":" + json_path(out) : "") + "}";
    auto result = run_merge_action(test_support::parse_json(request));
    EXPECT_EQ(result ? std::string("success") : result.error().display(), c.error) << c.members;
    // No failing request may leave the output file behind.
    EXPECT_FALSE(std::filesystem::exists(out)) << c.members;
  }

  // An empty support keeps nothing, whatever the inputs hold.
  auto empty = run_merge_action(test_support::parse_json(
      R"({"inputs":[)" + ok + R"(],"stations":[],"valid_time":"2024-05-02T00:00:00Z","output":)" + json_path(out) + "}"));
  ASSERT_TRUE(empty) << empty.error().display();
  EXPECT_TRUE(test_support::read_back(out).points.empty());
}

}  // namespace
}  // namespace marlinth
