// The artifact reader: one crafted file per failure it can report, and how
// payload values land in the artifact.
#include <gtest/gtest.h>

#include "marlinth/main/detail/store.hpp"
#include "store_test_support.hpp"

namespace marlinth {
namespace {

using namespace store_test;

// One point without values and a 1 x 2 grid: the payload is one value of
// column "t" and then two cells.
Artifact small_artifact() {
  Artifact a = sample_artifact();
  a.points = {make_point("P", {})};
  a.grids.resize(1);
  a.grids[0].spec.nx = 1;
  a.grids[0].spec.ny = 2;
  a.grids[0].values.clear();
  return a;
}

std::string small_metadata() { return columnar_metadata_json(small_artifact(), {"t"}); }
const std::string kSmallPayload = doubles_le({1.0, 2.0, 3.0});

std::string json_error_of(std::string_view text) { return parse_json_text(text).error().display(); }

std::string with_metadata_length(std::string file, std::uint64_t m) {
  const std::string le = u64_le(m);
  file.replace(8, 8, le);
  return file;
}

// The read with the points as a table gives what the record read gives,
// failures and their messages included.
void expect_table_read_agrees(const std::string& path, const std::string& name) {
  auto records = read_artifact_file(path);
  auto tabled = read_artifact_file_as_table(path);
  ASSERT_EQ(tabled.has_value(), records.has_value()) << name;
  if (!records) {
    EXPECT_EQ(tabled.error().display(), records.error().display()) << name;
    return;
  }
  Artifact a = std::move(tabled->artifact);
  if (tabled->table) {
    EXPECT_TRUE(a.points.empty()) << name;
    a.points = tabled->table->to_points();
  }
  SCOPED_TRACE(name);
  expect_same_artifact(a, *records);
}

TEST(ArtifactReader, EachFailureHasItsOwnMessage) {
  const std::string good = sidecar_from(small_metadata(), kSmallPayload);
  const std::string meta_frame = frame(small_metadata());
  const std::string payload_frame = frame(kSmallPayload);

  Artifact two_grids = small_artifact();
  two_grids.grids.push_back(two_grids.grids[0]);
  two_grids.grids[1].spec.nx = std::uint64_t{1} << 33;
  two_grids.grids[1].spec.ny = std::uint64_t{1} << 31;
  Artifact huge_grid = small_artifact();
  huge_grid.grids[0].spec.nx = std::uint64_t{1} << 31;
  huge_grid.grids[0].spec.ny = std::uint64_t{1} << 31;

  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"empty file is a document", "", json_error_of("")},
      {"short file is a document", "VKSBCOL", json_error_of("VKSBCOL")},
      {"magic differing in one byte", "VKSBCOL2" + good.substr(8), json_error_of("VKSBCOL2")},
      {"header cut", "VKSBCOL1" + std::string(7, '\0'), "columnar artifact header is truncated"},
      {"metadata length one past the file", with_metadata_length(good, good.size() - 15),
       "columnar metadata length exceeds artifact bytes"},
      {"metadata length to the end leaves no payload frame",
       sidecar_from_regions(meta_frame, "").substr(0, 16) + meta_frame, "incomplete frame"},
      {"metadata not zstd", sidecar_from_regions("not zstd data", payload_frame), "Unknown frame descriptor"},
      {"metadata frame cut", sidecar_from_regions(meta_frame.substr(0, meta_frame.size() - 1), payload_frame),
       "incomplete frame"},
      {"metadata not JSON", sidecar_from("{\"artifact\":", kSmallPayload), json_error_of("{\"artifact\":")},
      {"metadata not an object", sidecar_from("[1]", kSmallPayload), "invalid type: null, expected struct Artifact"},
      {"metadata without artifact", sidecar_from("{\"columns\":[]}", kSmallPayload),
       "invalid type: null, expected struct Artifact"},
      {"artifact read before columns", sidecar_from("{\"artifact\":1,\"columns\":2}", kSmallPayload),
       "invalid type: integer `1`, expected struct Artifact"},
      {"metadata without columns",
       sidecar_from(small_metadata().substr(0, small_metadata().find(",\"columns\"")) + "}", kSmallPayload),
       "invalid type: null, expected a sequence"},
      {"columns not texts", sidecar_from(columnar_metadata_json(small_artifact(), {}).replace(
                                             columnar_metadata_json(small_artifact(), {}).find("\"columns\":[]"),
                                             12, "\"columns\":[5]"),
                                         kSmallPayload),
       "invalid type: integer `5`, expected a string"},
      {"payload not zstd", sidecar_from_regions(meta_frame, "garbage!"), "Unknown frame descriptor"},
      {"payload frame cut", sidecar_from_regions(meta_frame, payload_frame.substr(0, payload_frame.size() - 2)),
       "incomplete frame"},
      {"payload one value short", sidecar_from(small_metadata(), doubles_le({1.0, 2.0})),
       "columnar data is truncated"},
      {"payload ends inside a value", sidecar_from(small_metadata(), kSmallPayload.substr(0, 21)),
       "columnar data is truncated"},
      {"payload one value long", sidecar_from(small_metadata(), kSmallPayload + doubles_le({4.0})),
       "columnar payload has unexplained trailing bytes"},
      {"payload three bytes long", sidecar_from(small_metadata(), kSmallPayload + "abc"),
       "columnar payload has unexplained trailing bytes"},
      {"second grid overflows after the first is read",
       sidecar_from(columnar_metadata_json(two_grids, {"t"}), doubles_le({1.0, 2.0, 3.0, 4.0, 5.0})),
       "columnar grid size overflow"},
      {"grid larger than the payload holds",
       sidecar_from(columnar_metadata_json(huge_grid, {"t"}), kSmallPayload), "columnar data is truncated"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.file("case");
    spit(path, c.bytes);
    auto r = read_artifact_file(path);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().display(), c.message) << c.name;
    expect_table_read_agrees(path, c.name);
  }
  auto missing = read_artifact_file(dir.file("no-such-file"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(std::holds_alternative<base::FsError>(missing.error().lower()));

  // Metadata is one generic value: of a repeated member the later stands,
  // and members the reader does not know are ignored.
  const std::string metadata = small_metadata();
  spit(dir.file("repeated"), sidecar_from("{\"artifact\":1,\"columns\":7,\"extra\":[{}]," + metadata.substr(1),
                                          kSmallPayload));
  auto repeated = read_artifact_file(dir.file("repeated"));
  ASSERT_TRUE(repeated) << repeated.error().display();
  EXPECT_EQ(repeated->grids[0].values, (std::vector<double>{2.0, 3.0}));
  expect_table_read_agrees(dir.file("repeated"), "repeated");

  spit(dir.file("good"), good);
  auto ok = read_artifact_file(dir.file("good"));
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(ok->points[0].values, (std::map<std::string, double>{{"t", 1.0}}));
  EXPECT_EQ(ok->grids[0].values, (std::vector<double>{2.0, 3.0}));
  expect_table_read_agrees(dir.file("good"), "good");
}

TEST(ArtifactReader, PayloadValuesLandWhereTheMetadataSays) {
  Artifact a = small_artifact();
  a.points = {make_point("P", {{"kept", 9.0}, {"t", 7.0}}), make_point("Q", {})};
  a.grids[0].values = {0.5};  // cells already in the metadata come first
  a.grids[0].spec.ny = 1;
  const double inf = std::numeric_limits<double>::infinity();
  // "t" twice: a later finite value wins, a later non-finite one leaves the
  // earlier in place; NaN and infinities are missing; -0.0 stays -0.0.
  const std::string payload = doubles_le({kNaN, -0.0, 1.5, inf, -inf, 5e-324, 42.0});
  std::string metadata = columnar_metadata_json(a, {"t", "u", "t"});
  // Keep the metadata's own point values: the writer would empty them.
  const std::string empty_values = "\"values\":{}}";
  metadata.replace(metadata.find(empty_values), empty_values.size(), "\"values\":{\"kept\":9.0,\"t\":7.0}}");
  metadata.replace(metadata.find("\"values\":[]"), 11, "\"values\":[0.5]");
  // A region may hold several frames back to back.
  const std::string payload_region = frame(payload.substr(0, 20)) + frame(payload.substr(20));
  ScratchDir dir;
  spit(dir.file("s"), sidecar_from_regions(frame(metadata), payload_region));
  auto r = read_artifact_file(dir.file("s"));
  ASSERT_TRUE(r) << r.error().display();
  // t: P NaN (keeps 7.0), Q -0.0; u: P 1.5, Q inf (absent); t again: P -inf
  // (keeps 7.0), Q 5e-324 (replaces -0.0); then the one new grid cell.
  EXPECT_EQ(r->points[0].values, (std::map<std::string, double>{{"kept", 9.0}, {"t", 7.0}, {"u", 1.5}}));
  EXPECT_EQ(r->points[1].values, (std::map<std::string, double>{{"t", 5e-324}}));
  ASSERT_EQ(r->grids[0].values.size(), 2u);
  EXPECT_EQ(r->grids[0].values[0], 0.5);
  EXPECT_EQ(r->grids[0].values[1], 42.0);
  expect_table_read_agrees(dir.file("s"), "values in the metadata, columns repeated");

  // Points without values of their own and columns in ascending order take
  // the same values (t: P NaN, Q 1.0; u: P inf, Q -0.0; v: P 2.5, Q -inf).
  Artifact b = small_artifact();
  b.points = {make_point("P", {}), make_point("Q", {})};
  b.grids.clear();
  spit(dir.file("b"), sidecar_from(columnar_metadata_json(b, {"t", "u", "v"}),
                                   doubles_le({kNaN, 1.0, inf, -0.0, 2.5, -inf})));
  auto br = read_artifact_file(dir.file("b"));
  ASSERT_TRUE(br) << br.error().display();
  EXPECT_EQ(br->points[0].values, (std::map<std::string, double>{{"v", 2.5}}));
  EXPECT_EQ(br->points[1].values, (std::map<std::string, double>{{"t", 1.0}, {"u", -0.0}}));
  EXPECT_TRUE(same_bits(br->points[1].values.at("u"), -0.0));
  expect_table_read_agrees(dir.file("b"), "no values of their own");

  // -0.0 survives bit for bit.
  Artifact z = small_artifact();
  z.grids.clear();
  spit(dir.file("z"), sidecar_from(columnar_metadata_json(z, {"t"}), doubles_le({-0.0})));
  auto zr = read_artifact_file(dir.file("z"));
  ASSERT_TRUE(zr) << zr.error().display();
  EXPECT_TRUE(same_bits(zr->points[0].values.at("t"), -0.0));
  expect_table_read_agrees(dir.file("z"), "-0.0");

  // No points, no grids, no columns, an empty payload: nothing to read.
  Artifact none = small_artifact();
  none.points.clear();
  none.grids.clear();
  spit(dir.file("none"), sidecar_from(columnar_metadata_json(none, {}), ""));
  EXPECT_TRUE(read_artifact_file(dir.file("none")));
  expect_table_read_agrees(dir.file("none"), "nothing");

  // A document is read as written, leading and trailing blanks allowed.
  std::string doc;
  write_artifact_json(sample_artifact(), doc);
  spit(dir.file("doc"), " \r\n\t" + doc + "\n ");
  auto d = read_artifact_file(dir.file("doc"));
  ASSERT_TRUE(d) << d.error().display();
  expect_same_artifact(*d, sample_artifact());
  expect_table_read_agrees(dir.file("doc"), "document");
}

// The table read cuts the long lists out of the metadata by a scan of its
// brackets and quotes and reads their elements apart; texts that could
// mislead such a scan, or that it must leave to the reader, read as the
// record read reads them.
TEST(ArtifactReader, TheTableReadTakesAnyMetadataTextAsTheRecordReadDoes) {
  Artifact a = small_artifact();
  a.points = {make_point("P", {}), make_point("Q", {})};
  // No columns: a payload sized for the points would catch a wrong count of
  // them by itself.
  const std::string payload = doubles_le({3.0, 4.0});
  const std::string base = columnar_metadata_json(a, {});
  auto edited = [&](std::string_view from, std::string_view to, std::size_t count = 1) {
    std::string text = base;
    std::size_t at = 0;
    for (std::size_t k = 0; k < count; ++k) {
      at = text.find(from, at);
      EXPECT_NE(at, std::string::npos) << from;
      if (at == std::string::npos) break;
      text.replace(at, from.size(), to);
      at += to.size();
    }
    return text;
  };
  const std::string points = "\"points\":[";
  const std::string deep = std::string(70, '[') + std::string(70, ']');
  const std::string too_deep = std::string(130, '[') + std::string(130, ']');
  // `direct`: the table route reads it itself rather than leaving it to the
  // record route.
  struct Case {
    const char* name;
    std::string metadata;
    bool direct;
  };
  const std::vector<Case> cases = {
      {"as written", base, true},
      {"quotes and backslashes in an id", edited("\"station_id\":\"P\"", R"("station_id":"P\"],[{\\")"), true},
      {"brackets, commas and list names in strings and unknown members",
       edited("\"station_id\":\"Q\"", R"("zz":[{"a":[1,2]},"]\",[","\"points\":["],"station_id":"Q")"), true},
      {"lists of the same names deeper down", edited("\"diagnostics\":{",
                                                     R"("diagnostics":{"points":[1,2,3],"stations":[{}],)"), true},
      {"an escaped list name", edited(points, "\"p\\u006fints\":["), true},
      {"an escaped list name beside a list of points deeper down", [&] {
         std::string text = edited(points, "\"p\\u006fints\":[");
         const std::size_t at = text.find("\"diagnostics\":{") + 15;
         const std::size_t first = base.find(points) + points.size();
         return text.insert(at, "\"points\":[" + base.substr(first, base.find("}}", base.find("\"values\"", first)) + 2 - first) + "],");
       }(), true},
      {"a repeated list", edited(points, "\"points\":[]," + points), false},
      {"blanks around elements", edited("},{", " } ,\n\t{ ", 3), true},
      {"a trailing comma", edited("}],\"schema\"", "},],\"schema\""), false},
      {"an empty element", edited(points, points + ","), false},
      {"nesting the scan leaves to the reader", edited("\"station_id\":\"Q\"", "\"zz\":" + deep + ",\"station_id\":\"Q\""), true},
      {"nesting beyond the reader", edited("\"station_id\":\"Q\"", "\"zz\":" + too_deep + ",\"station_id\":\"Q\""), false},
      {"a station without its latitude", edited("\"lat\":", "\"latitude_not\":"), false},
      {"a point of another valid_time", edited("2024-05-01T12:00:00Z\",\"values\"", "2024-05-01T13:00:00Z\",\"values\""), false},
      {"an unclosed list", base.substr(0, base.find(points) + points.size() + 3), false},
      {"an unclosed string", base.substr(0, base.find(points) + points.size() + 5), false},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.file("m");
    const std::string bytes = sidecar_from(c.metadata, payload);
    spit(path, bytes);
    expect_table_read_agrees(path, c.name);
    EXPECT_EQ(store_detail::read_sidecar_by_table_route(bytes).has_value(), c.direct) << c.name;
  }
}

TEST(ArtifactReader, TheTableReadHoldsEveryPointAsTheRecordReadDoes) {
  // Times and sources on names with and without values, names only some
  // points have, a point without values, and, for the last case, points of
  // two valid_times, which one table cannot hold.
  Artifact a = sample_artifact();
  Point extra = make_point("KQQ", {{"aaa_first", 1.0}, {"zz_last", -2.5}});
  extra.observation_times = {{"aaa_first", "2024-05-01T11:40:00Z"}, {"mm_time_only", "2024-05-01T11:41:00Z"}};
  extra.observation_sources = {{"mm_time_only", "synop"}, {"nn_source_only", "metar"}};
  extra.observation_time = "2024-05-01T11:40:00Z";
  a.points.push_back(extra);
  a.points.push_back(make_point("KEMPTY", {}));
  a.points.push_back(make_point("KABC", {{"temperature_2m", 1.0}}));  // a repeated station
  Artifact mixed = a;
  mixed.points[1].valid_time = "2024-05-01T13:00:00Z";

  ScratchDir dir;
  for (const auto& [name, artifact] : {std::pair<std::string, const Artifact*>{"one valid_time", &a},
                                       {"two valid_times", &mixed}}) {
    const std::string path = dir.file("t.json");
    auto written = write_artifact_files(*artifact, path);
    ASSERT_TRUE(written) << written.error().display();
    for (const std::string& file : {path, columnar_sidecar_path(path)}) {
      expect_table_read_agrees(file, name + " " + file);
      auto tabled = read_artifact_file_as_table(file);
      ASSERT_TRUE(tabled);
      EXPECT_EQ(tabled->table.has_value(), artifact == &a) << name;
      if (file != path) {
        EXPECT_EQ(store_detail::read_sidecar_by_table_route(slurp(file)).has_value(), artifact == &a) << name;
      }
    }
  }
}

TEST(ArtifactReader, PayloadCursor) {
  const std::string payload = doubles_le({1.25}) + "abc";
  std::uint64_t cursor = 0;
  auto v = read_payload_f64(payload, cursor);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, 1.25);
  EXPECT_EQ(cursor, 8u);
  auto short_read = read_payload_f64(payload, cursor);
  ASSERT_FALSE(short_read);
  EXPECT_EQ(short_read.error().display(), "columnar data is truncated");
  EXPECT_EQ(cursor, 8u);
  cursor = UINT64_MAX - 7;
  auto overflow = read_payload_f64(payload, cursor);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().display(), "column offset overflow");
  EXPECT_EQ(cursor, UINT64_MAX - 7);
}

}  // namespace
}  // namespace marlinth
