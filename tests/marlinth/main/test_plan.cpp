/*
 * Calls run_plan_action directly on parsed JSON requests and checks the plan document it both
 * writes to the request's "output" path and returns. The tests cover the exact indented layout and
 * support hash, which stations survive inventory merging, nearby-id absorption and the bbox
 * filter, and the order in which request faults are reported. They also check that a written plan,
 * named as the "stations" file of a later request, loads back through load_station_support with
 * the same hash. Every test writes into the "plan" scratch directory; the last one also reads the
 * shipped sample request from the source tree.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_files.hpp"
#include "marlinth/json/json.hpp"
#include "marlinth/main/digest.hpp"
#include "marlinth/main/plan.hpp"
#include "marlinth/main/support.hpp"
#include "support/test_json.hpp"

namespace marlinth {
namespace {

namespace fs = std::filesystem;

fs::path plan_dir() { return test_support::scratch_dir("plan"); }

using test_support::read_file;

using test_support::parse_json;

// method_id 7 is neither rejected nor copied: the result still says scoreboard-v1. EGLL (lon
// -0.45) falls east of the bbox's -100.5 and is dropped. SEA and KSEA come from a single list and
// both stay, and the missing dx_m shows up as 1000.0.
TEST(PlanAction, WritesTheIndentedDocumentAndReturnsIt) {
  const fs::path out = plan_dir() / "plan.json";
  fs::remove(out);
  const std::string request = R"({"action":"plan","method_id":7,
    "stations":[["SEA",47.46,-122.31,120],["EGLL",51.47,-0.45,25],["KSEA",47.45,-122.3,130]],
    "bbox":[-130,40,-100.5,50],
    "grid":{"south":40,"west":-130,"dlat":0.5,"dlon":0.5,"nx":3,"ny":2},
    "output":")" + out.string() + R"("})";
  auto plan = run_plan_action(parse_json(request));
  ASSERT_TRUE(plan.has_value()) << plan.error().display();

  // Hashed in declared member order, independently of the document's order.
  const std::string hash = sha256_hex(
      R"(["scoreboard-v1",[{"station_id":"KSEA","lat":47.45,"lon":-122.3,"elevation_m":130.0},)"
      R"({"station_id":"SEA","lat":47.46,"lon":-122.31,"elevation_m":120.0}],)"
      R"({"south":40.0,"west":-130.0,"dlat":0.5,"dlon":0.5,"nx":3,"ny":2,"dx_m":1000.0}])");
  const std::string expected = R"({
  "grid": {
    "dlat": 0.5,
    "dlon": 0.5,
    "dx_m": 1000.0,
    "nx": 3,
    "ny": 2,
    "south": 40.0,
    "west": -130.0
  },
  "method_id": "scoreboard-v1",
  "schema": "vesk.scoreboard.plan.v1",
  "stations": [
    {
      "elevation_m": 130.0,
      "lat": 47.45,
      "lon": -122.3,
      "station_id": "KSEA"
    },
    {
      "elevation_m": 120.0,
      "lat": 47.46,
      "lon": -122.31,
      "station_id": "SEA"
    }
  ],
  "support_hash": ")" + hash + R"("
})";
  EXPECT_EQ(read_file(out), expected);
  // The returned value serializes to the same text that was written to the file.
  EXPECT_EQ(to_json_indented(*plan), expected);
  EXPECT_EQ(*plan, parse_json(expected));
}

// The only station, at lat 0, lies outside the south 50 / north 40 bounds, so "stations" is empty.
// A null grid hashes as null, and the frozen method id is used even though the request gives none.
TEST(PlanAction, EmptySupportWithoutLattice) {
  const fs::path out = plan_dir() / "empty.json";
  auto plan = run_plan_action(parse_json(R"({"stations":[["A",0,0,0]],"bbox":[0,50,10,40],"grid":null,"output":")" +
                                    out.string() + R"("})"));
  ASSERT_TRUE(plan.has_value()) << plan.error().display();
  const std::string hash = sha256_hex(R"(["scoreboard-v1",[],null])");
  EXPECT_EQ(read_file(out), R"({
  "grid": null,
  "method_id": "scoreboard-v1",
  "schema": "vesk.scoreboard.plan.v1",
  "stations": [],
  "support_hash": ")" + hash + R"("
})");
}

// Which stations a request keeps ("id@lat" in document order), or its error.
TEST(PlanAction, StationsMergeFilterAndFailures) {
  const fs::path out = plan_dir() / "table.json";
  const std::string inventory_file = (plan_dir() / "inventory.json").string();
  // An object with a "stations" member, used below as a path entry in "station_inventories".
  std::ofstream(inventory_file) << R"({"stations":[["KSEA",47.0,0,0],["KBFI",47.5,0,0]]})";
  // The whole-world bbox, so these cases test merging alone and not filtering.
  const std::string world = R"("bbox":[-180,-90,180,90])";
  struct Case {
    std::string members;  // request members besides "output"
    std::string kept;
    std::string error;
  };
  const std::vector<Case> cases = {
      // One list: no merging, SEA and KSEA both stay.
      {R"("stations":[["SEA",47,0,0],["KSEA",47,0,0]],)" + world, "KSEA@47,SEA@47", ""},
      // Two inventories with one id: the first one merged keeps it.
      {R"("station_inventories":[[["KSEA",47,0,0]],[["KSEA",48,0,0]]],)" + world, "KSEA@47", ""},
      // SEA first, KSEA 1 km away later: one station; 20 km away: both.
      {R"("station_inventories":[[["SEA",47,0,0]],[["KSEA",47.009,0,0]]],)" + world, "SEA@47", ""},
      {R"("station_inventories":[[["SEA",47,0,0]],[["KSEA",47.18,0,0]]],)" + world, "KSEA@47.18,SEA@47", ""},
      // Within one inventory KSEA sorts first and absorbs SEA.
      {R"("station_inventories":[[["SEA",47,0,0],["KSEA",47.009,0,0]]],)" + world, "KSEA@47.009", ""},
      // A path entry, a null entry and an inline one.
      {R"("station_inventories":[")" + inventory_file + R"(",null,[["BFI",47.5,0,0],["X",1,0,0]]],)" + world,
       "KBFI@47.5,KSEA@47,X@1", ""},
      // Non-array inventories are ignored; an empty array means no stations.
      {R"("station_inventories":"x","stations":[["A",1,0,0]],)" + world, "A@1", ""},
      {R"("station_inventories":{},"stations":[["A",1,0,0]],)" + world, "A@1", ""},
      {R"("station_inventories":[],"stations":[["A",1,0,0]],)" + world, "", ""},
      {R"("station_inventories":[[["A",1,0,0]],[["B",1,0,0],["B",2,0,0]]],)" + world, "",
       "duplicate station identity in frozen support"},
      {R"("station_inventories":[[["A",91,0,0]]],)" + world, "", "station coordinates/elevations must be finite"},
      // Inclusive bounds; the antimeridian; no wrapping of longitudes.
      {R"("stations":[["A",40,-10,0],["B",39.999,0,0],["C",50,10,0],["D",50.001,0,0]],"bbox":[-10,40,10,50])",
       "A@40,C@50", ""},
      {R"("stations":[["A",0,175,0],["B",0,-175,0],["C",0,0,0],["D",0,170,0]],"bbox":[170,-10,-170,10])",
       "A@0,B@0,D@0", ""},
      {R"("stations":[["A",0,200,0],["B",0,-180,0]],"bbox":[-180,-90,180,90])", "B@0", ""},
      {R"("stations":[["A",0,0.5,0]],"bbox":[0.25,-0.5,0.75,0.5])", "A@0", ""},
      {R"("stations":[["A",0,0,0]],"bbox":[0,10,0,-10])", "", ""},
      // bbox and grid faults, in order, all before "output" is looked at.
      {R"("stations":[["A",0,0,0]])", "", "plan bbox [west,south,east,north] required"},
      {R"("bbox":{"west":0})", "", "plan bbox [west,south,east,north] required"},
      {R"("bbox":[1,2,3])", "", "plan bbox must have four bounds"},
      {R"("bbox":[1,2,3,4,5])", "", "plan bbox must have four bounds"},
      {R"("bbox":[-10,"40",10,50])", "", "bbox bound must be numeric"},
      {R"("bbox":[-10,40,10,null])", "", "bbox bound must be numeric"},
      {R"("stations":[["A",0,0,0],["A",0,0,0]],"bbox":[1])", "", "duplicate station identity in frozen support"},
      {R"("bbox":[0,0,1,1],"grid":{"south":0})", "", "missing field `west`"},
  };
  // "output" is always appended last and is valid, so each error case shows a fault found before
  // it.
  for (const auto& c : cases) {
    auto plan = run_plan_action(parse_json("{" + c.members + R"(,"output":")" + out.string() + R"("})"));
    if (!c.error.empty()) {
      ASSERT_FALSE(plan.has_value()) << c.members;
      EXPECT_EQ(plan.error().display(), c.error) << c.members;
      continue;
    }
    ASSERT_TRUE(plan.has_value()) << c.members << ": " << plan.error().display();
    std::string kept;
    // Builds "id@lat" for each kept station, in document order.
    for (const JsonValue& s : plan->find("stations")->as_array()) {
      std::string lat = format_json_f64(*s.find("lat")->number_as_f64());
      // format_json_f64 writes 47.0 as "47.0"; trimming gives "47" to match the table, while 47.18
      // stays as it is.
      if (lat.ends_with(".0")) lat.resize(lat.size() - 2);
      kept += (kept.empty() ? "" : ",") + s.find("station_id")->as_string() + "@" + lat;
    }
    EXPECT_EQ(kept, c.kept) << c.members;
  }
}

TEST(PlanAction, OutputIsCheckedLastAndWriteFailuresPassUp) {
  // The bbox is valid so the output check is reached; a non-string output reports the same message
  // as a missing one.
  auto missing = run_plan_action(parse_json(R"({"bbox":[0,0,1,1],"output":5})"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "output is required");

  // The parent directory does not exist, so the write fails and the errno text passes up
  // unchanged.
  const std::string dir_as_file = (plan_dir() / "no-such-dir" / "plan.json").string();
  auto unwritable = run_plan_action(parse_json(R"({"bbox":[0,0,1,1],"output":")" + dir_as_file + R"("})"));
  ASSERT_FALSE(unwritable.has_value());
  EXPECT_EQ(unwritable.error().display(), "No such file or directory");
}

// A plan named as the "stations" file of a later request gives back the same
// support, and so the same hash.
TEST(PlanAction, PlanDocumentServesAsFrozenSupport) {
  const fs::path out = plan_dir() / "frozen.json";
  auto plan = run_plan_action(parse_json(R"({"stations":[["B",1,2,3],["A",4,5,6.5]],"bbox":[-180,-90,180,90],
    "grid":{"south":0,"west":0,"dlat":1,"dlon":1,"nx":2,"ny":2,"dx_m":2500},"output":")" + out.string() + R"("})"));
  ASSERT_TRUE(plan.has_value()) << plan.error().display();
  // The plan's own path is given as the "stations" file, so its "stations" array is read back as
  // support.
  auto support = load_station_support(parse_json(R"({"stations":")" + out.string() + R"("})"));
  ASSERT_TRUE(support.has_value()) << support.error().display();
  ASSERT_EQ(support->size(), 2u);
  // GridSpec's fields follow the hash order south, west, dlat, dlon, nx, ny, dx_m, matching the
  // request's grid above.
  EXPECT_EQ(compute_support_hash(*support, GridSpec{0, 0, 1, 1, 2, 2, 2500}),
            plan->find("support_hash")->as_string());
}

// The shipped demo request stays a valid plan.
TEST(PlanAction, ShippedSample) {
  const fs::path samples = fs::path(MARLINTH_SOURCE_DIR) / "samples" / "plan";
  JsonValue request = parse_json(read_file(samples / "request.json"));
  // "stations" and "output" are replaced, so the run reads the shipped station file and writes
  // into scratch.
  request.as_object().insert_or_assign("stations", JsonValue::string((samples / "stations.json").string()));
  request.as_object().insert_or_assign("output", JsonValue::string((plan_dir() / "sample.json").string()));
  auto plan = run_plan_action(request);
  ASSERT_TRUE(plan.has_value()) << plan.error().display();
  std::string ids;
  for (const JsonValue& s : plan->find("stations")->as_array()) ids += s.find("station_id")->as_string() + " ";
  // The ids come back sorted, each followed by a space.
  EXPECT_EQ(ids, "KBFI KBLI KGEG KOLM KPDX KSEA KYKM ");
}

}  // namespace
}  // namespace marlinth
