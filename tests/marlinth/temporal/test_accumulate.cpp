// Window precipitation from two cumulative artifacts: the output document
// byte for byte, the cell and station rules, the digest preimage, and every
// refusal in its order.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "marlinth/main/utc.hpp"
#include "marlinth/temporal/temporal.hpp"
#include "support/derivation_fixtures.hpp"
#include "support/numbers.hpp"

namespace marlinth {
namespace {

using test_support::make_grid;
using test_support::make_point;
using test_support::json_path;
using test_support::TempDir;


// Builds the one-member diagnostics object {"note": text}; each endpoint gets its own note, so the
// expected output can show both endpoints' provenance and the order they are listed in.
JsonValue diagnostics_note(std::string_view text) {
  JsonObject o;
  json_object_insert_string(o, "note", text);
  return JsonValue::object(std::move(o));
}

Artifact current_endpoint() {
  Artifact a = test_support::forecast_artifact("2024-05-01T01:00:00Z", 'c');
  a.lead_minutes = 60;
  a.lead_seconds = 3600;
  // terrain_m and temperature_2m are carried into the output unchanged, and so is every member
  // except the two precipitation ones.
  Point kaaa = make_point("KAAA", a.valid_time, {{"precipitation", 99.0}, {"precipitation_total", 7.5}, {"temperature_2m", 280.0}});
  kaaa.terrain_m = 1601.0;
  // KDDD's window has a time but no value yet, KEEE's neither.
  Point kddd = make_point("KDDD", a.valid_time, {{"precipitation_total", 4.0}, {"temperature_2m", 1.0}});
  // The expected artifact is a copy of this one, so these observation times and sources must pass
  // through untouched, even though the precipitation value is recomputed.
  kddd.observation_times = {{"precipitation", "2024-05-01T00:50:00Z"}, {"precipitation_total", "2024-05-01T00:51:00Z"}};
  kddd.observation_sources = {{"precipitation", "gauge"}};
  a.points = {kaaa, make_point("KBBB", a.valid_time, {{"precipitation", 1.0}, {"precipitation_total", 3.0}}),
              make_point("KCCC", a.valid_time, {{"temperature_2m", 281.0}}), kddd,
              make_point("KEEE", a.valid_time, {{"precipitation_total", 6.0}})};
  // Only the temperature grid survives as it is. The current precipitation grid (all 1) is
  // dropped, and the total grid is replaced by the 60-minute difference. The NaN and -0.0 cells
  // test the NaN and signed-zero rules.
  a.grids = {make_grid("temperature_2m", 0, {280.0, 281.0, 282.0, 283.0, 284.0, 285.0, 286.0}),
             make_grid("precipitation_total", 0, {10.0, 10.0, 12.5, kNaN, 1.0, -0.0, 3.0}),
             make_grid("precipitation", 60, {1, 1, 1, 1, 1, 1, 1})};
  // The tombstones and drops are expected in the output exactly as in the current endpoint.
  a.tombstones = {{"KAAA", "temperature_2m", "2024-05-01T00:55:00Z", "metar", "missing_or_quality_rejected"}};
  JsonObject drop;
  json_object_insert_string(drop, "reason", "outside_domain");
  json_object_insert_string(drop, "station_id", "KQQQ");
  a.drops = {JsonValue::object(std::move(drop))};
  a.diagnostics = diagnostics_note("current");
  return a;
}

// The earlier endpoint is valid exactly 60 minutes before the current one, and its digests are 64
// 'p' characters.
Artifact previous_endpoint() {
  // The blank layout stays as stored in the diagnostics.
  Artifact a = test_support::forecast_artifact("2024-05-01 00:00:00", 'p');
  // This total differs from the current total only in dx_m, so it is passed over when the pairing
  // grid is chosen. The later total, with window 30, is the partner.
  Grid other_spec = make_grid("precipitation_total", 0, {0, 0, 0, 0, 0, 0, 0});
  other_spec.spec.dx_m = 3000.0;
  a.grids = {make_grid("precipitation", 60, {5, 5, 5, 5, 5, 5, 5}), other_spec,
             make_grid("precipitation_total", 30, {10.00005, 10.001, 10.0, 1.0, kNaN, 0.0, 3.00009})};
  // Of two points of one station the later is the partner.
  a.points = {make_point("KAAA", a.valid_time, {{"precipitation_total", 100.0}}),
              make_point("KBBB", a.valid_time, {{"temperature_2m", 1.0}}),
              make_point("KAAA", a.valid_time, {{"precipitation_total", 5.0}}),
              make_point("KZZZ", a.valid_time, {{"precipitation_total", 0.0}}),
              make_point("KDDD", a.valid_time, {{"precipitation_total", 1.5}}),
              make_point("KEEE", a.valid_time, {{"precipitation_total", 1.0}})};
  a.diagnostics = diagnostics_note("previous");
  return a;
}

// The whole output document is compared byte for byte against the writer's own serialization of
// the expected artifact.
TEST(Accumulate, WritesTheWindowArtifact) {
  // Points of several valid_times keep theirs.
  for (const bool one_valid_time : {true, false}) {
    SCOPED_TRACE(one_valid_time ? "one valid_time" : "two valid_times");
    TempDir dir;
    Artifact current = current_endpoint();
    // Moving KCCC to 00:59 checks that the output keeps each point's own valid_time rather than
    // forcing the artifact's.
    if (!one_valid_time) current.points[2].valid_time = "2024-05-01T00:59:00Z";
    const Artifact previous = previous_endpoint();
    const std::string out = dir.file("window.json");
    const std::string request = R"({"action":"accumulate","current":)" +
                                json_path(test_support::write_artifact_fixture(dir, "current", current)) +
                                R"(,"previous":)" + json_path(test_support::write_artifact_fixture(dir, "previous", previous)) +
                                R"(,"window_minutes":60,"output":)" + json_path(out) + "}";
    auto receipt = run_accumulate_action(test_support::parse_json(request));
    ASSERT_TRUE(receipt) << receipt.error().display();

    // The digest preimage lists the method tag, then the current digest, then the previous digest,
    // then the window. This order is the reverse of the endpoint_sha256 list in the diagnostics.
    const std::string preimage =
        R"(["cumulative-difference-v1",")" + std::string(64, 'c') + R"(",")" + std::string(64, 'p') + R"(",60])";
    Artifact expected = current;
    expected.source_sha256 = test_support::sha256sum(dir, preimage);
    expected.points[0].values = {{"precipitation", 2.5}, {"temperature_2m", 280.0}};
    // KBBB's previous point has only a temperature and no total, so the point is left with no
    // values at all.
    expected.points[1].values = {};
    expected.points[3].values = {{"precipitation", 2.5}, {"temperature_2m", 1.0}};
    expected.points[4].values = {{"precipitation", 5.0}};
    // 10 - 10.00005 and -0 - 0 are within the tolerance and give +0.0;
    // 10 - 10.001 is a reset.
    expected.grids = {current.grids[0], make_grid("precipitation", 60, {0.0, kNaN, 2.5, kNaN, kNaN, 0.0, 0.0})};
    // accumulation_start keeps the previous valid_time in its blank layout as stored, and the
    // endpoint lists run previous then current.
    expected.diagnostics = test_support::parse_json(
        R"({"accumulation_end":"2024-05-01T01:00:00Z","accumulation_start":"2024-05-01 00:00:00",)"
        R"("accumulation_window_minutes":60,"endpoint_sha256":[")" + std::string(64, 'p') + R"(",")" +
        std::string(64, 'c') + R"("],"endpoint_temporal_provenance":[{"note":"previous"},{"note":"current"}]})");
    std::string document;
    write_artifact_json(expected, document);
    EXPECT_EQ(test_support::read_file(out), document);
    // The receipt carries the same diagnostics as the written artifact.
    EXPECT_EQ(test_support::compact(*receipt->find("diagnostics")), test_support::compact(expected.diagnostics));

    const Artifact back = test_support::read_back(out);
    ASSERT_EQ(back.grids.size(), 2u);
    // Cells 0 and 5 must be +0.0 with all bits zero. EXPECT_EQ on doubles would also accept -0.0,
    // so the bits are compared instead.
    for (double cell : {back.grids[1].values[0], back.grids[1].values[5]}) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(cell), 0u);
    }
  }
}

// The digest names the endpoints by their stored digests, so document and
// sidecar inputs give the same artifact; the second key names are used when
// the first are not texts.
TEST(Accumulate, SidecarInputsAndSecondKeyNames) {
  TempDir dir;
  const std::string cur_doc = test_support::write_artifact_fixture(dir, "current", current_endpoint());
  const std::string prev_doc = test_support::write_artifact_fixture(dir, "previous", previous_endpoint());
  // Each run writes its own output file and returns the receipt's content_sha256, or an empty
  // string on failure. Equal results therefore mean identical artifacts.
  auto run = [&](const std::string& members, const std::string& name) {
    const std::string request = "{" + members + R"(,"window_minutes":60,"output":)" + json_path(dir.file(name)) + "}";
    auto receipt = run_accumulate_action(test_support::parse_json(request));
    EXPECT_TRUE(receipt) << members << ": " << receipt.error().display();
    return receipt ? test_support::compact(*receipt->find("content_sha256")) : std::string();
  };
  const std::string from_documents =
      run(R"("current":)" + json_path(cur_doc) + R"(,"previous":)" + json_path(prev_doc), "a.json");
  // Each endpoint is read from the ".columns.zst" sidecar written next to its document.
  EXPECT_EQ(run(R"("current":)" + json_path(cur_doc + ".columns.zst") + R"(,"previous":)" +
                    json_path(prev_doc + ".columns.zst"),
                "b.json"),
            from_documents);
  // "current" is not a text, so "next_input" is used; "previous" is null, so "input" is used. The
  // run also mixes one document input with one sidecar input.
  EXPECT_EQ(run(R"("current":5,"next_input":)" + json_path(cur_doc) + R"(,"previous":null,"input":)" +
                    json_path(prev_doc + ".columns.zst"),
                "c.json"),
            from_documents);
  // "current" wins over "next_input" when both are texts.
  EXPECT_EQ(run(R"("current":)" + json_path(cur_doc) + R"(,"next_input":"/nonexistent","previous":)" + json_path(prev_doc) +
                    R"(,"input":"/nonexistent")",
                "d.json"),
            from_documents);
}

// Each current total pairs with the first previous total on the same spec. Both therefore subtract
// the 1s, giving 2 - 1 = 1 and 3 - 1 = 2, and the previous 0s are never used.
TEST(Accumulate, TwoTotalsOnOneSpecPairWithTheFirstPreviousMatch) {
  TempDir dir;
  Artifact current = current_endpoint();
  current.grids = {make_grid("precipitation_total", 0, {2, 2, 2, 2, 2, 2, 2}),
                   make_grid("precipitation_total", 0, {3, 3, 3, 3, 3, 3, 3})};
  Artifact previous = previous_endpoint();
  previous.grids = {make_grid("precipitation_total", 0, {1, 1, 1, 1, 1, 1, 1}),
                    make_grid("precipitation_total", 0, {0, 0, 0, 0, 0, 0, 0})};
  const std::string out = dir.file("two.json");
  const std::string request = R"({"current":)" + json_path(test_support::write_artifact_fixture(dir, "c", current)) +
                              R"(,"previous":)" + json_path(test_support::write_artifact_fixture(dir, "p", previous)) +
                              R"(,"window_minutes":60,"output":)" + json_path(out) + "}";
  auto receipt = run_accumulate_action(test_support::parse_json(request));
  ASSERT_TRUE(receipt) << receipt.error().display();
  const Artifact back = test_support::read_back(out);
  ASSERT_EQ(back.grids.size(), 2u);
  EXPECT_EQ(back.grids[0].values, std::vector<double>(7, 1.0));
  EXPECT_EQ(back.grids[1].values, std::vector<double>(7, 2.0));
}

// Each case is built to pass every check before the one it fails, so the list also fixes the order
// of the checks.
TEST(Accumulate, RefusalsInTheirOrder) {
  TempDir dir;
  auto write = [&](const std::string& name, const Artifact& a) {
    return json_path(test_support::write_artifact_fixture(dir, name, a));
  };
  const std::string cur = write("cur", current_endpoint());
  const std::string prev = write("prev", previous_endpoint());
  Artifact other_cycle = previous_endpoint();
  // Only init_time changes, which trips the shared endpoint check.
  other_cycle.init_time = "2024-04-30T18:00:00Z";
  const std::string other = write("other", other_cycle);
  Artifact no_grid = current_endpoint();
  no_grid.grids.clear();
  const std::string bare = write("bare", no_grid);
  Artifact no_total = previous_endpoint();
  // Removing the matching total leaves only the dx_m = 3000 total, which is on another spec.
  no_total.grids.erase(no_total.grids.begin() + 2);
  const std::string untotalled = write("untotalled", no_total);
  Artifact short_total = previous_endpoint();
  short_total.grids[2].values.pop_back();
  // This artifact is written with the document fixture writer, because its total grid is one cell
  // short.
  const std::string shortened = json_path(test_support::write_document_fixture(dir, "short", short_total));
  // A window of 2^32 minutes: only endpoints some 8,166 years apart span it.
  Artifact far_end = current_endpoint(), far_start = previous_endpoint();
  // Both cycles are cleared so that the shared endpoint check passes for the far-apart pair.
  far_end.init_time.reset();
  far_start.init_time.reset();
  far_end.valid_time = "9000-01-01T00:00:00Z";
  // 257,698,037,760 seconds is 2^32 × 60, so the two endpoints span exactly 2^32 minutes. That
  // leaves only the 32-bit limit to refuse the request.
  far_start.valid_time = *format_utc_time(*parse_utc_time(far_end.valid_time) - 257'698'037'760);
  const std::string far_cur = write("far_cur", far_end), far_prev = write("far_prev", far_start);

  const std::string span = "cumulative endpoints do not span the exact requested precipitation window";
  const std::string window = "accumulate window_minutes required";
  const std::string out = dir.file("out.json");
  const std::string both = R"("current":)" + cur + R"(,"previous":)" + prev;
  struct Case {
    std::string members;
    std::string error;
  };
  // The current endpoint is resolved and read before the previous one is looked at, so an
  // unreadable current wins over a non-text previous. The endpoint check comes before window
  // parsing. Only a non-negative integer literal that fits in 64 bits parses as a window, and 0,
  // 30, 2^64 - 1 or swapped endpoints fail the span check. A non-text output is refused last.
  const std::vector<Case> cases = {
      {R"("output":")" + out + "\"", "current endpoint is required"},
      {R"("current":5,"next_input":null,"previous":)" + prev, "current endpoint is required"},
      {R"("current":)" + cur, "previous endpoint is required"},
      {R"("current":"/nonexistent/a.json","previous":7)", "No such file or directory"},
      {R"("current":)" + cur + R"(,"previous":)" + other + R"(,"window_minutes":"x")",
       "temporal endpoints differ in method, cycle or frozen support"},
      {both, window},
      {both + R"(,"window_minutes":60.0)", window},
      {both + R"(,"window_minutes":6e1)", window},
      {both + R"(,"window_minutes":"60")", window},
      {both + R"(,"window_minutes":-60)", window},
      {both + R"(,"window_minutes":18446744073709551616)", window},
      {both + R"(,"window_minutes":0)", span},
      {both + R"(,"window_minutes":30)", span},
      {both + R"(,"window_minutes":18446744073709551615)", span},
      {R"("current":)" + prev + R"(,"previous":)" + cur + R"(,"window_minutes":60)", span},
      {R"("current":)" + bare + R"(,"previous":)" + prev + R"(,"window_minutes":60)",
       "current cumulative precipitation grid absent; extract with include_cumulative=true"},
      {R"("current":)" + cur + R"(,"previous":)" + untotalled + R"(,"window_minutes":60)",
       "previous cumulative precipitation grid absent or different"},
      {R"("current":)" + cur + R"(,"previous":)" + shortened + R"(,"window_minutes":60)",
       "cumulative precipitation endpoint grid lengths differ"},
      {R"("current":)" + far_cur + R"(,"previous":)" + far_prev + R"(,"window_minutes":4294967296)",
       "accumulate window_minutes exceeds a grid's 32-bit window"},
      {both + R"(,"window_minutes":60,"output":7)", "output is required"},
  };
  // A case that names no "output" gets `out` appended. In every case that file must not exist
  // afterwards.
  for (const Case& c : cases) {
    const std::string request = "{" + c.members + (c.members.find("output") == std::string::npos
                                                        ? R"(,"output":")" + out + "\""
                                                        : std::string()) + "}";
    auto result = run_accumulate_action(test_support::parse_json(request));
    EXPECT_EQ(result ? std::string("success") : result.error().display(), c.error) << c.members;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.members;
  }
}

}  // namespace
}  // namespace marlinth
