// The raw HDF5 road: datasets the NetCDF view does not list, read as
// doubles and compared with h5py; element types, first records and the
// guards against declarations the file cannot back.
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.hpp"
#include "hollowell/lib/selection.hpp"

namespace hollowell {
namespace {

using test::Query;

// Writes the named case through test::gen on every call, with no caching, and returns its path.
std::filesystem::path h5_case(const std::string& name) {
  auto path = test::scratch() / ("h5_" + name + ".nc");
  test::gen("h5 " + test::quote(path) + " " + name);
  return path;
}

// Like open_case, this returns a default GriddedFile after a non-fatal failure, so the member
// ASSERTs that follow stop the test.
GriddedFile open_or_fail(const std::filesystem::path& path) {
  auto g = open_gridded_file(path.string());
  EXPECT_TRUE(g) << g.error().display();
  return g ? *g : GriddedFile{};
}

// None of these datasets are in the NetCDF view, so each read goes through the raw HDF5 path and
// is compared with the "h5slice" oracle.
TEST(RawRoad, UnlistedDatasetsEqualH5py) {
  auto path = h5_case("plain");
  GriddedFile g = open_or_fail(path);
  ASSERT_TRUE(g.file);
  ASSERT_TRUE(g.raw_hdf5);
  // The first six queries are whole reads and the last three are slices; "/inner/deep/" checks
  // that surrounding slashes are accepted.
  std::vector<Query> queries{
      {"grid", test::whole(2)},
      {"cube", test::whole(3)},
      {"fixed", test::whole(3)},
      {"/inner/deep/", test::whole(2)},
      {"filled", test::whole(2)},
      {"be", test::whole(1)},
      {"cube", {AxisSelection::index(4), AxisSelection::range(1, 9, 3), AxisSelection::range(2, AxisSelection::kToEnd, 5)}},
      {"fixed", {AxisSelection::range(1, 5, 2), AxisSelection::index(9), AxisSelection::all()}},
      {"cube", {AxisSelection::range(5), AxisSelection::all(), AxisSelection::all()}},
  };
  auto want = test::oracle(path, queries, "h5slice");
  ASSERT_EQ(want.size(), queries.size());
  for (std::size_t i = 0; i < queries.size(); ++i) {
    SCOPED_TRACE(queries[i].name + " " + test::numpy_text(queries[i].selection));
    // The split at 6 must match how many whole-read queries lead the list above.
    auto got = i < 6 ? read_gridded_variable(g, queries[i].name)
                     : read_gridded_variable_slice(g, queries[i].name, queries[i].selection);
    ASSERT_TRUE(got) << got.error().display();
    test::expect_same_array(*got, want[i]);
    // Only the NetCDF view is described.
    EXPECT_FALSE(describe_gridded_variable(g, queries[i].name).value());
  }
  // A name unknown to both views reports plain "variable not found", for whole reads and slices
  // alike.
  auto missing = read_gridded_variable(g, "nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "variable not found: nothing");
  auto missing_slice = read_gridded_variable_slice(g, "nothing", test::whole(1));
  ASSERT_FALSE(missing_slice);
  EXPECT_EQ(missing_slice.error().display(), "variable not found: nothing");
}

TEST(RawRoad, ElementTypesAndRefusals) {
  GriddedFile g = open_or_fail(h5_case("plain"));
  ASSERT_TRUE(g.raw_hdf5);
  // 2^64, the value the u64 maximum rounds to as a double.
  const double two64 = 18446744073709551616.0;
  struct Value {
    const char* name;
    std::vector<double> values;
  };
  // Expected doubles: u64 gives 2^64 from its maximum, 2^63 exactly, and 0; i64 gives 2^53 from
  // 2^53 + 1, then -2^63 and -1. The big-endian dataset decodes to 256 and -2.
  const Value values[] = {
      {"u64", {two64, 9223372036854775808.0, 0}},
      {"i64", {9007199254740992.0, -9223372036854775808.0, -1}},
      {"u32", {2147483648.0, 4294967295.0}},
      {"be", {256, -2}},
  };
  for (const auto& v : values) {
    auto r = read_gridded_variable(g, v.name);
    ASSERT_TRUE(r) << v.name << ": " << r.error().display();
    EXPECT_EQ(r->values, v.values) << v.name;
  }
  // NaN is checked with isnan because it never equals itself, and both infinities pass through
  // unchanged.
  auto nan = read_gridded_variable(g, "nan");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(nan->values[0]));
  EXPECT_EQ(nan->values[1], INFINITY);
  EXPECT_EQ(nan->values[2], -INFINITY);

  struct Refusal {
    const char* name;
    const char* text;
  };
  // Half floats and enums are refused with the type's full rendering. The huge datasets declare
  // 10^10 values; at 8 bytes each that is 8 * 10^10 bytes, above the 4294967296-byte limit, for
  // contiguous and chunked layouts alike.
  const Refusal refusals[] = {
      {"half", "HDF5 read error: type mismatch: expected numeric type, got FloatingPoint { size: 2, byte_order: "
               "LittleEndian }"},
      {"enum", "HDF5 read error: type mismatch: expected numeric type, got Enum { base: FixedPoint { size: 1, signed: "
               "false, byte_order: LittleEndian }, members: [EnumMember { name: \"no\", value: [0] }, EnumMember { "
               "name: \"yes\", value: [1] }] }"},
      {"huge_contiguous",
       "cannot allocate 10000000000 values for array huge_contiguous: 80000000000 bytes exceed the read limit of "
       "4294967296 bytes"},
      {"huge_chunked",
       "cannot allocate 10000000000 values for array huge_chunked: 80000000000 bytes exceed the read limit of "
       "4294967296 bytes"},
  };
  for (const auto& c : refusals) {
    auto r = read_gridded_variable(g, c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().display(), c.text);
  }
  // For these two types only the kind and the message prefix are fixed.
  for (const char* name : {"words", "pair"}) {
    auto r = read_gridded_variable(g, name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind, AccessError::Kind::Hdf5);
    EXPECT_TRUE(r.error().display().starts_with("HDF5 read error: type mismatch: expected numeric type, got "));
  }
  // A part of the huge one is fine: the guard is on the result, not the
  // declaration.
  std::vector<AxisSelection> corner{AxisSelection::range(0, 2), AxisSelection::range(0, 3)};
  // The 2 x 3 corner holds 6 values, all zero.
  for (const char* name : {"huge_contiguous", "huge_chunked"}) {
    auto r = read_gridded_variable_slice(g, name, corner);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->values, std::vector<double>(6, 0.0));
  }
  // Axis numbers count index axes; the raw dataset's rank decides.
  auto bad = read_gridded_variable_slice(g, "grid", test::whole(3));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "invalid selection for grid: selection has 3 dimensions but variable has 2");
}

TEST(RawRoad, FirstRecords) {
  GriddedFile g = open_or_fail(h5_case("plain"));
  struct Case {
    const char* name;
    std::vector<std::uint64_t> shape;
    const char* error;
  };
  // The unlimited leading axis is dropped, a leading axis of length 1 stays, and rank 2 comes back
  // whole. Two unlimited axes or a fixed leading axis are refused, and a leading length of 0 fails
  // on index 0.
  const Case cases[] = {
      {"cube", {10, 20}, nullptr},           // unlimited leading axis only
      {"one", {1, 10, 20}, nullptr},         // length 1 kept
      {"grid", {4, 5}, nullptr},             // rank 2: whole
      {"twounl", {}, "cannot select a record from twounl with shape [5, 10, 20]: no explicit leading time axis"},
      {"fixed", {}, "cannot select a record from fixed with shape [5, 10, 20]: no explicit leading time axis"},
      {"empty", {}, "invalid selection for empty: index 0 is out of bounds for axis 0 with length 0"},
      {"absent", {}, "variable not found: absent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_variable_first_record(g, c.name);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->shape, c.shape);
  }
  // The first record must match the start of the whole array, since the dropped axis is outermost.
  auto whole = read_gridded_variable(g, "cube");
  auto first = read_variable_first_record(g, "cube");
  ASSERT_TRUE(whole && first);
  EXPECT_TRUE(std::equal(first->values.begin(), first->values.end(), whole->values.begin()));
}

// The names are matched case-insensitively; "timestamp", "xtimes" and "Tim" are rejected.
TEST(RawRoad, TimeAxisNames) {
  for (const char* yes : {"t", "Time", "TIME", "Times", "XTIME", "valid_time", "Forecast_Time", "time_counter", "time_"})
    EXPECT_TRUE(is_time_axis_name(yes)) << yes;
  for (const char* no : {"timestamp", "ti", "record", "", "xtimes", "Tim"}) EXPECT_FALSE(is_time_axis_name(no)) << no;
  // Index 0 on the first axis and full ranges on every other axis.
  auto sel = first_record_selection(3);
  ASSERT_EQ(sel.size(), 3u);
  EXPECT_FALSE(sel[0].is_range);
  EXPECT_EQ(sel[0].start, 0u);
  EXPECT_TRUE(sel[1].is_range && sel[2].is_range);
}

// Both views of one file, and a handle assembled from two files so that the
// NetCDF read and the raw read can fail or succeed independently.
TEST(FallbackMatrix, WhoAnswers) {
  // The char variable grid shares its name with a numeric raw dataset in the plain case, so each
  // view can be made to answer in turn.
  const char* cdl = R"(netcdf view {
dimensions:
  y = 4 ;
  x = 5 ;
variables:
  char grid(y, x) ;
  float only(x) ;
data:
  grid = "abcde", "fghij", "klmno", "pqrst" ;
  only = 1, 2, 3, 4, 5 ;
}
)";
  auto plain = h5_case("plain");
  GriddedFile raw_only = open_or_fail(plain);
  // The reference for grid is the raw read of the plain file.
  auto want_grid = read_gridded_variable(raw_only, "grid");
  ASSERT_TRUE(want_grid);
  for (const char* kind : {"nc3", "nc4"}) {
    SCOPED_TRACE(kind);
    GriddedFile g = open_or_fail(test::ncgen(cdl, kind, "view"));
    ASSERT_TRUE(g.file);
    // Alone, the NetCDF view refuses the char data: nc3 reports Char and nc4 reports String.
    auto alone = read_gridded_variable(g, "grid");
    ASSERT_FALSE(alone);  // its own error when the raw read fails too
    EXPECT_EQ(alone.error().kind, AccessError::Kind::Netcdf);
    EXPECT_EQ(alone.error().display(), "NetCDF read error: type mismatch: expected numeric type, got " +
                                           std::string(kind == std::string("nc3") ? "Char" : "String"));
    // Borrowing the plain file's raw handle lets the raw dataset answer when the NetCDF read
    // fails.
    g.raw_hdf5 = raw_only.raw_hdf5;
    auto rescued = read_gridded_variable(g, "grid");  // the raw dataset answers
    ASSERT_TRUE(rescued) << rescued.error().display();
    test::expect_same_array(*rescued, *want_grid);
    auto listed = read_gridded_variable(g, "only");  // a good NetCDF read wins
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->values, (std::vector<double>{1, 2, 3, 4, 5}));
    auto unlisted = read_gridded_variable(g, "cube");  // unknown name: raw
    ASSERT_TRUE(unlisted);
    EXPECT_EQ(unlisted->shape, (std::vector<std::uint64_t>{5, 10, 20}));
    // The first validation has no fallback.
    auto bad = read_gridded_variable_slice(g, "grid", test::whole(3));
    ASSERT_FALSE(bad);
    // The rank check refuses before any fallback, so the result is an InvalidSelection rather than
    // a raw read.
    EXPECT_EQ(bad.error().kind, AccessError::Kind::InvalidSelection);
  }
}

}  // namespace
}  // namespace hollowell
