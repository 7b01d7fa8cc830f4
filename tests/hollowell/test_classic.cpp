// The classic road: whole, sliced, blocked and first-record reads of files
// written by ncgen and python3-netcdf4, against numpy's slices of them.
#include <gtest/gtest.h>

#include <random>

#include "fixtures.hpp"

namespace hollowell {
namespace {

using test::Query;

// The CDL ends at "T2 = ", so frame_cdl appends T2's values directly and then the other variables'
// data.
const char* kCdl = R"(netcdf frame {
dimensions:
  Time = UNLIMITED ;
  level = 3 ;
  south_north = 10 ;
  west_east = 20 ;
variables:
  float T2(Time, south_north, west_east) ;
    T2:units = "K" ;
    T2:_FillValue = -999.f ;
  short P(level, south_north, west_east) ;
  double XLAT(south_north, west_east) ;
  int ids(south_north) ;
  byte flags(Time, west_east) ;
  double scalar ;
  char title(west_east) ;
  :MAP_PROJ = 1 ;
data:
  T2 = )";

std::string frame_cdl() {
  std::string cdl = kCdl;
  // Joins n generated items with ", " and ends the list with " ;" and a newline, as CDL data
  // needs.
  auto list = [](int n, auto f) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      if (i) s += ", ";
      s += f(i);
    }
    s += " ;\n";
    return s;
  };
  // 800 values are 4 records of 10 × 20, which makes the unlimited Time dimension 4 long.
  cdl += list(4 * 200, [](int i) { return std::to_string(250 + i * 0.125) + "f"; });
  // 600 = 3 × 10 × 20 values. The modulo and the shift by 32768 keep each value within short
  // range.
  cdl += "  P = " + list(600, [](int i) { return std::to_string(i * 37 % 65536 - 32768); });
  cdl += "  XLAT = " + list(200, [](int i) { return std::to_string(30.0 + i / 7.0); });
  cdl += "  ids = " + list(10, [](int i) { return std::to_string(i * 1000003 - 5000000); });
  cdl += "  flags = " + list(80, [](int i) { return std::to_string(i % 256 - 128); });
  cdl += "  scalar = 3.25 ;\n  title = \"frame\" ;\n}\n";
  return cdl;
}

// Random selections of every variable of rank >= 1, with index axes,
// steps, stops past the end and empty ranges.
std::vector<Query> random_queries(const std::vector<std::pair<std::string, std::vector<std::uint64_t>>>& vars,
                                  int per_variable, unsigned seed) {
  // Indexes come up about one axis in four. A start of len gives an empty range, and a stop may be
  // open or run past the end. Steps range from 1 to 4.
  std::mt19937_64 rng(seed);
  std::vector<Query> out;
  for (const auto& [name, shape] : vars)
    for (int k = 0; k < per_variable; ++k) {
      Query q{name, {}};
      for (std::uint64_t len : shape) {
        if (rng() % 4 == 0) {
          q.selection.push_back(AxisSelection::index(rng() % len));
          continue;
        }
        std::uint64_t start = rng() % (len + 1);
        std::uint64_t stop = rng() % 3 == 0 ? AxisSelection::kToEnd : start + rng() % (len + 2);
        std::uint64_t step = 1 + rng() % 4;
        q.selection.push_back(AxisSelection::range(start, stop, step));
      }
      out.push_back(std::move(q));
    }
  return out;
}

// Each test below runs once per ncgen kind listed at the instantiation.
class ClassicFormats : public ::testing::TestWithParam<const char*> {};

TEST_P(ClassicFormats, ReadsEqualNumpy) {
  auto path = test::ncgen(frame_cdl(), GetParam(), "frame");
  auto handle = open_gridded_file(path.string());
  ASSERT_TRUE(handle) << handle.error().display();
  EXPECT_EQ(handle->path, path.string());
  EXPECT_FALSE(handle->raw_hdf5);
  EXPECT_TRUE(handle->overrides->empty());

  std::vector<Query> queries;
  const std::vector<std::pair<std::string, std::vector<std::uint64_t>>> vars{
      {"T2", {4, 10, 20}}, {"P", {3, 10, 20}}, {"XLAT", {10, 20}}, {"ids", {10}}, {"flags", {4, 20}}};
  // The whole-variable queries come first, then the scalar at index vars.size(), then the random
  // slices.
  for (const auto& [name, shape] : vars) queries.push_back({name, test::whole(shape.size())});
  queries.push_back({"scalar", {}});
  auto randoms = random_queries(vars, 12, 11);
  queries.insert(queries.end(), randoms.begin(), randoms.end());
  auto want = test::oracle(path, queries);
  ASSERT_EQ(want.size(), queries.size());
  for (std::size_t i = 0; i < queries.size(); ++i) {
    SCOPED_TRACE(queries[i].name + " " + test::numpy_text(queries[i].selection));
    // The first vars.size() + 1 queries (whole arrays and the scalar) use the whole-variable read;
    // the rest use the slice read.
    auto got = i <= vars.size() ? read_gridded_variable(*handle, queries[i].name)
                                : read_gridded_variable_slice(*handle, queries[i].name, queries[i].selection);
    ASSERT_TRUE(got) << got.error().display();
    test::expect_same_array(*got, want[i]);
  }

  // The same bytes held in memory read the same.
  auto bytes = test_support::read_file(path);
  // An in-memory open has no path.
  auto held = open_gridded_bytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(held) << held.error().display();
  EXPECT_FALSE(held->path);
  EXPECT_FALSE(held->raw_hdf5);
  auto again = read_gridded_variable(*held, "T2");
  ASSERT_TRUE(again);
  // want[0] is the oracle's whole T2.
  test::expect_same_array(*again, want[0]);
}

TEST_P(ClassicFormats, FirstRecordsAndShapes) {
  auto path = test::ncgen(frame_cdl(), GetParam(), "frame");
  auto handle = open_gridded_file(path.string());
  ASSERT_TRUE(handle) << handle.error().display();
  auto t2 = read_variable_first_record(*handle, "T2");
  ASSERT_TRUE(t2) << t2.error().display();
  EXPECT_EQ(t2->shape, (std::vector<std::uint64_t>{10, 20}));
  ASSERT_EQ(t2->values.size(), 200u);
  EXPECT_EQ(t2->values[0], 250.0);
  // Index 199 is the last of the first 200 values, 250 + 199 × 0.125 = 274.875.
  EXPECT_EQ(t2->values[199], 250 + 199 * 0.125);

  // Rank below 3: whole, whatever the names.
  auto flags = read_variable_first_record(*handle, "flags");
  ASSERT_TRUE(flags);
  EXPECT_EQ(flags->shape, (std::vector<std::uint64_t>{4, 20}));
  auto scalar = read_variable_first_record(*handle, "scalar");
  ASSERT_TRUE(scalar);
  EXPECT_TRUE(scalar->shape.empty());
  EXPECT_EQ(scalar->values, std::vector<double>{3.25});

  auto p = read_variable_first_record(*handle, "P");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kind, AccessError::Kind::UnprovenRecordAxis);
  // P leads with level, not Time, so no record axis is proven and the read is refused.
  EXPECT_EQ(p.error().display(), "cannot select a record from P with shape [3, 10, 20]: no explicit leading time axis");

  auto missing = read_variable_first_record(*handle, "Q2");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "variable not found: Q2");

  // Index axes leave the shape; an empty range reads nothing.
  std::vector<AxisSelection> row{AxisSelection::index(3), AxisSelection::all()};
  auto r = read_gridded_variable_slice(*handle, "XLAT", row);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->shape, std::vector<std::uint64_t>{20});
  auto xlat = read_gridded_variable(*handle, "XLAT");
  ASSERT_TRUE(xlat);
  // Row 3 of a 10 × 20 array starts at flat index 3 × 20 = 60.
  EXPECT_TRUE(std::equal(r->values.begin(), r->values.end(), xlat->values.begin() + 60));
  std::vector<AxisSelection> empty{AxisSelection::range(10), AxisSelection::all()};
  auto e = read_gridded_variable_slice(*handle, "XLAT", empty);
  ASSERT_TRUE(e);
  // range(10) on an axis of length 10 is empty but keeps the axis, as length 0.
  EXPECT_EQ(e->shape, (std::vector<std::uint64_t>{0, 20}));
  EXPECT_TRUE(e->values.empty());
  // Moves the values out of the result.
  auto values = take_array_values(std::move(*t2));
  EXPECT_EQ(values.size(), 200u);
}

TEST_P(ClassicFormats, ErrorsOfTheClassicRoad) {
  auto path = test::ncgen(frame_cdl(), GetParam(), "frame");
  auto handle = open_gridded_file(path.string());
  ASSERT_TRUE(handle);
  struct Case {
    const char* name;
    std::vector<AxisSelection> selection;
    const char* text;
  };
  const Case cases[] = {
      {"T3", {}, "variable not found: T3"},
      {"XLAT", {AxisSelection::all()}, "invalid selection for XLAT: selection has 1 dimensions but variable has 2"},
      {"XLAT", {AxisSelection::index(10), AxisSelection::all()},
       "invalid selection for XLAT: index 10 is out of bounds for axis 0 with length 10"},
      {"XLAT", {AxisSelection::index(0), AxisSelection::range(0, 5, 0)},
       "invalid selection for XLAT: axis 1 has a zero slice step"},
      {"XLAT", {AxisSelection::index(0), AxisSelection::range(21)},
       "invalid selection for XLAT: slice start 21 is out of bounds for axis 1 with length 20"},
      {"title", {AxisSelection::all()}, "NetCDF read error: type mismatch: expected numeric type, got Char"},
  };
  for (const auto& c : cases) {
    auto r = read_gridded_variable_slice(*handle, c.name, c.selection);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().display(), c.text);
  }
  // A missing file fails at open, with the Netcdf error kind.
  auto open = open_gridded_file((test::scratch() / "absent.nc").string());
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().kind, AccessError::Kind::Netcdf);
}

// Three classic kinds, by ncgen's -k names.
INSTANTIATE_TEST_SUITE_P(Kinds, ClassicFormats, ::testing::Values("nc3", "nc6", "nc5"));

// A classic header counts its records: none is a length, unlike a NetCDF-4
// unlimited dimension stored as 0 that no dataset extent resolves.
TEST(ClassicRecords, NoRecordsReadAsEmpty) {
  // recNum has no records in any of the files built below.
  const char* cdl = "netcdf empty {\ndimensions:\n  recNum = UNLIMITED ;\n  n = 4 ;\n"
                    "variables:\n  float t(recNum) ;\n  double x(recNum, n) ;\n}\n";
  for (const char* kind : {"nc3", "nc6", "nc5"}) {
    auto handle = open_gridded_file(test::ncgen(cdl, kind, "empty").string());
    ASSERT_TRUE(handle) << handle.error().display();
    auto t = read_gridded_variable(*handle, "t");
    ASSERT_TRUE(t) << kind << ": " << t.error().display();
    EXPECT_EQ(t->shape, (std::vector<std::uint64_t>{0}));
    EXPECT_TRUE(t->values.empty());
    auto x = read_gridded_variable(*handle, "x");
    ASSERT_TRUE(x) << kind << ": " << x.error().display();
    EXPECT_EQ(x->shape, (std::vector<std::uint64_t>{0, 4}));
    auto d = describe_gridded_variable(*handle, "x").value();
    ASSERT_TRUE(d);
    // The described dimension reports the record count, 0.
    EXPECT_EQ(d->dimensions[0].length, 0u);
  }
  auto nc4 = open_gridded_file(test::ncgen(cdl, "nc4", "empty").string());
  ASSERT_TRUE(nc4) << nc4.error().display();
  auto t = read_gridded_variable(*nc4, "t");
  ASSERT_FALSE(t);
  // The same CDL as NetCDF-4 stores the unlimited length as 0 with nothing to resolve it, so the
  // read fails.
  EXPECT_EQ(t.error().display(), "unlimited dimension recNum has an unresolved zero length");
}

TEST(ClassicBlocks, AroundTheBudgetEqualNumpy) {
  auto path = test::scratch() / "big_classic.nc";
  test::gen("big " + test::quote(path) + " NETCDF3_64BIT_OFFSET");
  auto handle = open_gridded_file(path.string());
  ASSERT_TRUE(handle) << handle.error().display();
  std::vector<Query> queries{
      {"exact", test::whole(2)},  // 1,048,576: one call
      {"over", test::whole(2)},   // 1,048,577: blocks
      {"over", {AxisSelection::range(1, AxisSelection::kToEnd, 1), AxisSelection::range(5, 61000, 1)}},
      {"flat", {AxisSelection::range(3, AxisSelection::kToEnd, 3)}},
      {"over", {AxisSelection::range(0, 17, 2), AxisSelection::all()}},
  };
  // One random query for each variable, seeded apart from the classic suite.
  auto randoms = random_queries({{"exact", {1024, 1024}}, {"over", {17, 61681}}}, 1, 5);
  queries.insert(queries.end(), randoms.begin(), randoms.end());
  auto want = test::oracle(path, queries);
  ASSERT_EQ(want.size(), queries.size());
  for (std::size_t i = 0; i < queries.size(); ++i) {
    SCOPED_TRACE(queries[i].name + " " + test::numpy_text(queries[i].selection));
    auto got = read_gridded_variable_slice(*handle, queries[i].name, queries[i].selection);
    ASSERT_TRUE(got) << got.error().display();
    test::expect_same_array(*got, want[i]);
  }
}

// Headers whose dimensions promise far more data than the file holds.
TEST(ClassicBlocks, HugeDeclarationsAreRefusedBeforeAllocating) {
  struct Case {
    const char* version;
    const char* spec;
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"2", "y=100000,x=100000;v:float:y.x", "v",
       "NetCDF read error: invalid data: variable 'v' slice data extends beyond file"},
      {"5", "y=1073741824,x=1073741824;v:byte:y.x", "v",
       "cannot allocate 1152921504606846976 values for array v: result byte size exceeds addressable allocation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    auto path = test::scratch() / (std::string("huge_") + c.version + ".nc");
    test::gen("classic-header " + test::quote(path) + " " + c.version + " '" + c.spec + "'");
    // The file stays under 4096 bytes, so its data cannot back the declared shapes.
    EXPECT_LT(std::filesystem::file_size(path), 4096u);
    auto handle = open_gridded_file(path.string());
    ASSERT_TRUE(handle) << handle.error().display();
    auto r = read_gridded_variable(*handle, c.name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.text);
  }
}

}  // namespace
}  // namespace hollowell
