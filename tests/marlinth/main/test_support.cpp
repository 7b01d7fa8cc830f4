/*
 * Tests how station support is loaded from request JSON, how the support hash is formed, and the
 * SHA-256 helpers. Station lists can come inline or from a file path, and two readers must agree
 * on them: a direct reader and a value-tree reader. The loader is checked for output order, for
 * what it accepts and for its exact error texts. The support hash is checked against Python's
 * hashlib run over the exact canonical text, and then shown to change with each part of the
 * support. Every scratch file goes into one shared directory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_command.hpp"
#include "support/test_files.hpp"
#include "marlinth/json/json.hpp"
#include "marlinth/main/digest.hpp"
#include "marlinth/main/support.hpp"
#include "support/test_json.hpp"

namespace marlinth {
namespace {

namespace fs = std::filesystem;

// Every test in this file writes into this one directory, so two writes under the same name
// replace each other.
fs::path support_dir() { return test_support::scratch_dir("support"); }

std::string write_scratch(const std::string& name, const std::string& text) {
  const fs::path p = support_dir() / name;
  // The stream is opened in binary so no newline translation touches the bytes. The temporary
  // ofstream closes and flushes at the end of this statement, before the path is returned and
  // read.
  std::ofstream(p, std::ios::binary) << text;
  return p.string();
}

using test_support::parse_json;

// Joins ids with commas in vector order, so {B, A} gives "B,A" and an empty vector gives "". One
// string comparison then checks both membership and order.
std::string ids(const std::vector<Station>& stations) {
  std::string out;
  for (const auto& s : stations) out += (out.empty() ? "" : ",") + s.station_id;
  return out;
}

// A stations file read straight into stations gives what the value tree
// gives, bit for bit; whatever it declines (other shapes, any failure,
// numbers the tree holds as null) is left to the tree.
TEST(LoadStationSupport, DirectReadAgreesWithTree) {
  // direct is whether stations_direct should accept the text. When it is false, the case only
  // checks that the direct reader declines.
  struct Case {
    std::string text;
    bool direct;
  };
  // The accepted cases mix object keys (station_id/id/icaoId, lat/latitude), row arrays, integers
  // beyond int64 range, signed zeros and unrelated members. The declined ones are the object
  // wrapper, a repeated key, a latitude that overflows, a missing elevation, trailing text and a
  // bare number.
  const Case cases[] = {
      {R"([{"station_id":"B","lat":1.5,"lon":-0.0,"elevation_m":-0},{"id":"A","latitude":2,"longitude":3,"elevation_m":4}])", true},
      {R"( [["C",1e2,18446744073709551616,-9223372036854775808]] )", true},
      {R"([{"icaoId":"D","lat":1,"lon":2,"elevation_m":3,"other":[{"x":null}]}])", true},
      {R"([])", true},
      {R"({"stations":[["E",1,2,3]]})", false},           // the object form
      {R"([{"station_id":"F","lat":1,"lat":2,"lon":3,"elevation_m":4}])", false},  // a repeated name
      {R"([{"station_id":"G","lat":1e999,"lon":0,"elevation_m":0}])", false},
      {R"([{"station_id":"H","lat":1,"lon":2}])", false},
      {R"([["I",1,2,3]] x)", false},
      {"7", false},
  };
  for (const Case& c : cases) {
    // A nullopt result means the direct reader declined. The tree reader is only consulted for
    // texts the direct reader accepted, and it must succeed on them too.
    const auto direct = support_detail::stations_direct(c.text);
    EXPECT_EQ(direct.has_value(), c.direct) << c.text;
    if (!direct) continue;
    const auto tree = support_detail::stations_by_tree(c.text);
    ASSERT_TRUE(tree && *tree) << c.text;
    ASSERT_EQ((*tree)->size(), direct->size()) << c.text;
    for (std::size_t i = 0; i < direct->size(); ++i) {
      const Station &a = (*direct)[i], &b = (**tree)[i];
      EXPECT_EQ(a.station_id, b.station_id) << c.text;
      // EXPECT_EQ on doubles treats -0.0 and 0.0 as equal. Only these signbit checks catch a lost
      // sign, such as the first case's "lon":-0.0 or its integer "elevation_m":-0.
      EXPECT_EQ(std::signbit(a.lon), std::signbit(b.lon)) << c.text;
      EXPECT_EQ(std::signbit(a.elevation_m), std::signbit(b.elevation_m)) << c.text;
      EXPECT_EQ(a, b) << c.text;
    }
  }
}

// Each scratch file is one shape a "stations" path may name: a list, a plan-like object, an empty
// list, an absent or null member, null, a number, a bare string, a nested path string, two
// top-level values, and a file that does not exist.
TEST(LoadStationSupport, FormsOrderAndRefusals) {
  const std::string array_file = write_scratch("list.json", R"( [["B",1,2,3],{"id":"A","latitude":1,"lon":2,"elevation_m":3}] )");
  const std::string plan_file = write_scratch("plan.json", R"({"schema":"x","stations":[{"station_id":"Z","lat":0,"lon":0,"elevation_m":0}]})");
  const std::string write_empty = write_scratch("empty.json", "[]");
  const std::string no_member = write_scratch("nomember.json", R"({"grid":null})");
  const std::string null_member = write_scratch("nullmember.json", R"({"stations":null})");
  const std::string null_file = write_scratch("null.json", "null");
  const std::string number_file = write_scratch("seven.json", "7");
  const std::string string_file = write_scratch("string.json", R"("list.json")");
  const std::string nested_path = write_scratch("nested.json", R"({"stations":"list.json"})");
  const std::string two_values = write_scratch("two.json", "[] []");
  const std::string missing = (support_dir() / "does-not-exist.json").string();

  struct Case {
    std::string request;
    std::string ids;    // expected ids in order, when it loads
    std::string error;  // expected display text, when it fails
  };
  // Empty ids with an empty error mean a load with no stations. Loaded ids come back in byte order
  // ("KSEA,SEA,Z,a": upper case sorts first). Longitudes of 400 and -720 load, but latitudes past
  // ±90 get the finite message. A file holding a bare string loads empty, while a file whose
  // "stations" is itself a path fails. With latitude 95 the duplicate message is the one reported.
  const std::vector<Case> cases = {
      {R"({})", "", ""},
      {R"({"stations":null})", "", ""},
      {R"([1,2])", "", ""},
      {R"({"stations":[]})", "", ""},
      {R"({"stations":[["B",0,0,0],["A",0,0,0],["C",0,0,0]]})", "A,B,C", ""},
      {R"({"stations":[["a",0,0,0],["Z",0,0,0],["SEA",0,0,0],["KSEA",0,0,0]]})", "KSEA,SEA,Z,a", ""},
      {R"({"stations":[["N",90,0,0],["S",-90,400,0],["W",0,-720,0]]})", "N,S,W", ""},
      {R"({"stations":")" + array_file + R"("})", "A,B", ""},
      {R"({"stations":")" + plan_file + R"("})", "Z", ""},
      {R"({"stations":")" + write_empty + R"("})", "", ""},
      {R"({"stations":")" + no_member + R"("})", "", ""},
      {R"({"stations":")" + null_member + R"("})", "", ""},
      {R"({"stations":")" + null_file + R"("})", "", ""},
      {R"({"stations":")" + number_file + R"("})", "", ""},
      {R"({"stations":")" + string_file + R"("})", "", ""},
      {R"({"stations":")" + nested_path + R"("})", "", R"(invalid type: string "list.json", expected a sequence)"},
      {R"({"stations":true})", "", "invalid type: boolean `true`, expected a sequence"},
      {R"({"stations":3})", "", "invalid type: integer `3`, expected a sequence"},
      {R"({"stations":{}})", "", "invalid type: map, expected a sequence"},
      {R"({"stations":")" + two_values + R"("})", "", "trailing characters at line 1 column 4"},
      {R"({"stations":")" + missing + R"("})", "", "No such file or directory"},
      {R"({"stations":[["SEA",0,0,0],["SEA",1,1,1]]})", "", "duplicate station identity in frozen support"},
      {R"({"stations":[["SEA",95,0,0],["SEA",1,1,1]]})", "", "duplicate station identity in frozen support"},
      {R"({"stations":[["A",90.5,0,0]]})", "", "station coordinates/elevations must be finite"},
      {R"({"stations":[["A",-90.5,0,0]]})", "", "station coordinates/elevations must be finite"},
  };
  for (const auto& c : cases) {
    auto got = load_station_support(parse_json(c.request));
    if (c.error.empty()) {
      // The streamed operands are evaluated only when the assertion fails, so got.error() is never
      // called on a successful result.
      ASSERT_TRUE(got.has_value()) << c.request << ": " << got.error().display();
      EXPECT_EQ(ids(*got), c.ids) << c.request;
    } else {
      ASSERT_FALSE(got.has_value()) << c.request;
      EXPECT_EQ(got.error().display(), c.error) << c.request;
    }
  }
}

TEST(ComputeSupportHash, MatchesIndependentDigestsOfTheSupportText) {
  struct Case {
    std::vector<Station> stations;
    std::optional<GridSpec> grid;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt, R"(["scoreboard-v1",[],null])"},
      {{{"KSEA", 47.45, -122.3, 130.0}}, std::nullopt,
       R"(["scoreboard-v1",[{"station_id":"KSEA","lat":47.45,"lon":-122.3,"elevation_m":130.0}],null])"},
      {{{"SEA", 1, 2, 3}, {"KSEA", 4, 5, 6}}, std::nullopt,
       R"(["scoreboard-v1",[{"station_id":"KSEA","lat":4.0,"lon":5.0,"elevation_m":6.0},)"
       R"({"station_id":"SEA","lat":1.0,"lon":2.0,"elevation_m":3.0}],null])"},
      {{}, GridSpec{40, -10, 0.25, 0.5, 300, 2, 1000},
       R"(["scoreboard-v1",[],{"south":40.0,"west":-10.0,"dlat":0.25,"dlon":0.5,"nx":300,"ny":2,"dx_m":1000.0}])"},
      {{{"n", -0.0, 1.5e-7, 1e16}, {"o", 0.00001, 1e-6, 1.2345678901234568e17}}, std::nullopt,
       R"(["scoreboard-v1",[{"station_id":"n","lat":-0.0,"lon":1.5e-7,"elevation_m":1e16},)"
       R"({"station_id":"o","lat":0.00001,"lon":1e-6,"elevation_m":1.2345678901234568e17}],null])"},
      {{{"a\"b\\c\x01\t\n\b\f\r\x1f\xc3\xa9", 0, 0, 0}}, std::nullopt,
       R"(["scoreboard-v1",[{"station_id":"a\"b\\c\u0001\t\n\b\f\r\u001f)" "\xc3\xa9" R"(","lat":0.0,"lon":0.0,"elevation_m":0.0}],null])"},
  };
  // ["scoreboard-v1",[],null] is 25 bytes long, so an edit that changes this literal's length
  // fails here, before any hashing.
  ASSERT_EQ(cases[0].text.size(), 25u);

  // The oracle: Python's hashlib over the same preimages, one per line.
  std::string lines;
  // Each preimage is hex-encoded on a line of its own, so no byte inside a preimage can break the
  // line framing on the Python side.
  for (const auto& c : cases) {
    for (unsigned char ch : c.text) {
      char hex[3];
      // %02x of an unsigned char gives exactly two lower-case digits, which is what bytes.fromhex
      // expects.
      std::snprintf(hex, sizeof hex, "%02x", ch);
      lines += hex;
    }
    lines += '\n';
  }
  const std::string input = write_scratch("preimages.hex", lines);
  // The Python program reads the file named by argv[1] and prints one lower-case hex digest per
  // line, in case order.
  const std::string cmd = std::string(MARLINTH_PYTHON) +
                          " -c 'import hashlib,sys\nfor l in open(sys.argv[1]): "
                          "print(hashlib.sha256(bytes.fromhex(l.strip())).hexdigest())' " + input;
  std::istringstream digests(test_support::run_command(cmd));

  // support_text must build the exact preimage, and both compute_support_hash and sha256_hex of
  // that text must match Python. This tells a wrong text apart from a wrong digest.
  for (const auto& c : cases) {
    std::string expected;
    // The test stops if Python printed fewer lines than there are cases.
    ASSERT_TRUE(std::getline(digests, expected));
    EXPECT_EQ(support_text(c.stations, c.grid), c.text);
    EXPECT_EQ(compute_support_hash(c.stations, c.grid), expected) << c.text;
    EXPECT_EQ(sha256_hex(c.text), expected);
  }
}

TEST(ComputeSupportHash, ChangesWithEveryPartOfTheSupport) {
  const std::vector<Station> base = {{"A", 1.0, 2.0, 3.0}, {"B", 4.0, 5.0, 6.0}};
  const GridSpec grid{40, -10, 0.25, 0.5, 300, 2, 1000};
  const std::string h = compute_support_hash(base, grid);
  // Swapping the two stations leaves the hash unchanged, because the support text sorts stations
  // by id.
  EXPECT_EQ(compute_support_hash({base[1], base[0]}, grid), h);

  auto bump_lat = base;
  // nextafter moves lat by one ulp, the smallest possible change, so the hash must follow every
  // bit of the coordinate.
  bump_lat[0].lat = std::nextafter(1.0, 2.0);
  auto other_id = base;
  other_id[1].station_id = "C";
  GridSpec other_grid = grid;
  other_grid.nx = 301;
  // Each variant changes exactly one part: a latitude, an id, the grid's nx, or the grid's
  // presence. Every one must hash differently from h.
  for (const std::string& other : {compute_support_hash(bump_lat, grid), compute_support_hash(other_id, grid),
                                   compute_support_hash(base, other_grid), compute_support_hash(base, std::nullopt)}) {
    EXPECT_NE(other, h);
  }
}

TEST(Sha256Hex, PublishedDigestsAndStreaming) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 streamed;
  // "abc" is fed in pieces, including an empty update, and must give the one-shot digest.
  streamed.update("a");
  streamed.update("");
  streamed.update("bc");
  EXPECT_EQ(streamed.finish_hex(), sha256_hex("abc"));
}

}  // namespace
}  // namespace marlinth
