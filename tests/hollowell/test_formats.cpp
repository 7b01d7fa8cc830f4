// One CDL written by ncgen in all five formats (NetCDF-4 also deflated,
// shuffled and chunked) reads the same everywhere and as numpy gives it;
// variable descriptors and attribute values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "fixtures.hpp"

namespace hollowell {
namespace {

using test::Query;

// Builds the CDL text for the "five" dataset. With storage_options set, chunking, deflate,
// shuffle, endianness and storage attributes are appended while the variables section is still
// open, so they attach to the variables declared above.
std::string frame_cdl(bool storage_options) {
  std::string cdl = R"(netcdf five {
dimensions:
  Time = UNLIMITED ;
  bottom_top = 4 ;
  south_north = 30 ;
  west_east = 40 ;
variables:
  float T2(Time, south_north, west_east) ;
    T2:units = "K" ;
    T2:_FillValue = -999.f ;
    T2:missing_value = 1.e+20f, 3.f ;
  float REFL(Time, bottom_top, south_north, west_east) ;
  short PSFC(Time, south_north, west_east) ;
  double XLAT(south_north, west_east) ;
  int LU(south_north, west_east) ;
  byte MASK(south_north, west_east) ;
  float XTIME(Time) ;
  double scalar ;
  :MAP_PROJ = 1 ;
  :TITLE = "five formats" ;
  :DX = 3000.f ;
)";
  // This must stay before the "data:" line added below, because special attributes belong in the
  // variables section.
  if (storage_options)
    cdl += R"(  T2:_ChunkSizes = 1, 7, 9 ;
  T2:_DeflateLevel = 4 ;
  T2:_Shuffle = "true" ;
  REFL:_ChunkSizes = 1, 2, 30, 40 ;
  REFL:_DeflateLevel = 1 ;
  PSFC:_Endianness = "big" ;
  PSFC:_ChunkSizes = 2, 30, 10 ;
  XLAT:_Storage = "contiguous" ;
  LU:_DeflateLevel = 9 ;
  LU:_Shuffle = "true" ;
)";
  cdl += "data:\n";
  // Appends "  name = v0, v1, ... ;" by calling f for i from 0 to n-1. n must equal the variable's
  // element count; T2 gets 3 * 30 * 40 = 3600 values, so the unlimited Time ends with 3 records.
  auto list = [&](const char* name, int n, auto f) {
    cdl += "  ";
    cdl += name;
    cdl += " = ";
    for (int i = 0; i < n; ++i) {
      if (i) cdl += ", ";
      cdl += f(i);
    }
    cdl += " ;\n";
  };
  // The values cycle every 977 elements in steps of 0.25 from 250. For example, i = 977 gives 250
  // again, and i = 4 gives 251.
  list("T2", 3 * 1200, [](int i) { return std::to_string(250 + (i % 977) * 0.25); });
  // The values are multiples of 0.0625 between -20 and 42.4375, which float holds exactly, so
  // every format stores identical bits.
  list("REFL", 3 * 4800, [](int i) { return std::to_string((i * 7 % 1000) * 0.0625 - 20); });
  // The result stays in short range: i = 0 gives -32768 and i = 1 gives -32737.
  list("PSFC", 3 * 1200, [](int i) { return std::to_string(i * 31 % 65536 - 32768); });
  list("XLAT", 1200, [](int i) { return std::to_string(20 + i * 0.5); });
  // LU runs from -100000 to -99977, outside short range, so it exercises a full int.
  list("LU", 1200, [](int i) { return std::to_string(i % 24 - 100000); });
  list("MASK", 1200, [](int i) { return std::to_string(i % 3 - 1); });
  // XTIME holds 0, 60 and 120.
  list("XTIME", 3, [](int i) { return std::to_string(60 * i); });
  cdl += "  scalar = -0.5 ;\n}\n";
  return cdl;
}

// Each name is paired with its rank, and test::whole(rank) builds the whole-array selection; the
// scalar has rank 0.
const std::vector<std::pair<std::string, std::size_t>> kVariables{
    {"T2", 3}, {"REFL", 4}, {"PSFC", 3}, {"XLAT", 2}, {"LU", 2}, {"MASK", 2}, {"XTIME", 1}, {"scalar", 0}};

TEST(FiveFormats, IdenticalArrays) {
  struct Form {
    const char* kind;
    bool options;
  };
  // The nc4 and nc7 kinds appear twice, once plain and once with storage options, and the other
  // kinds are written plain only.
  const Form forms[] = {{"nc3", false}, {"nc6", false}, {"nc5", false}, {"nc4", false},
                        {"nc7", false}, {"nc4", true},  {"nc7", true}};
  std::vector<Query> queries;
  for (const auto& [name, rank] : kVariables) queries.push_back({name, test::whole(rank)});
  // REFL slice: record 2 with the Time axis dropped, levels 1 and 3, rows 3, 8, 13, 18, 23 and 28,
  // and every third column from 0 to 39 (14 columns).
  queries.push_back({"REFL", {AxisSelection::index(2), AxisSelection::range(1, 4, 2), AxisSelection::range(3, 29, 5),
                              AxisSelection::range(0, AxisSelection::kToEnd, 3)}});
  queries.push_back({"T2", {AxisSelection::range(1), AxisSelection::index(29), AxisSelection::range(39)}});
  // The plain nc3 file is the one reference every form is compared against.
  auto reference_path = test::ncgen(frame_cdl(false), "nc3", "five");
  auto want = test::oracle(reference_path, queries);
  ASSERT_EQ(want.size(), queries.size());
  for (const auto& f : forms) {
    SCOPED_TRACE(std::string(f.kind) + (f.options ? " with storage options" : ""));
    auto path = test::ncgen(frame_cdl(f.options), f.kind, f.options ? "five_opts" : "five");
    auto g = open_gridded_file(path.string());
    ASSERT_TRUE(g) << g.error().display();
    // Only the nc4 and nc7 forms open with a raw HDF5 handle.
    EXPECT_EQ(static_cast<bool>(g->raw_hdf5), f.kind == std::string("nc4") || f.kind == std::string("nc7"));
    for (std::size_t i = 0; i < queries.size(); ++i) {
      SCOPED_TRACE(queries[i].name + " " + test::numpy_text(queries[i].selection));
      // The first kVariables.size() queries are whole reads; the two added after them go through
      // the slice reader.
      auto got = i < kVariables.size() ? read_gridded_variable(*g, queries[i].name)
                                       : read_gridded_variable_slice(*g, queries[i].name, queries[i].selection);
      ASSERT_TRUE(got) << got.error().display();
      test::expect_same_array(*got, want[i]);
    }
    // Dropping the leading Time axis leaves [4, 30, 40]. Those 4800 values must equal the start of
    // the whole REFL read in want[1], since Time is the outermost axis.
    auto first = read_variable_first_record(*g, "REFL");
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(first->shape, (std::vector<std::uint64_t>{4, 30, 40}));
    EXPECT_TRUE(std::equal(first->values.begin(), first->values.end(), want[1].values.begin()));

    auto d = describe_gridded_variable(*g, "T2").value();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->name, "T2");
    ASSERT_EQ(d->dimensions.size(), 3u);
    EXPECT_EQ(d->dimensions[0].name, "Time");
    EXPECT_EQ(d->dimensions[0].length, 3u);
    EXPECT_EQ(d->element_type, 4);  // Float
    ASSERT_GE(d->attributes.size(), 3u);
    EXPECT_EQ(d->attributes[0].name, "units");
    EXPECT_EQ(std::get<std::string>(d->attributes[0].value), "K");
    // Attributes come in declaration order. For missing_value only the first value counts, and
    // 1e20f is compared after float rounding, not as the double 1e20.
    EXPECT_EQ(attribute_first_value_f64(d->attributes[1].value), -999.0);
    EXPECT_EQ(attribute_first_value_f64(d->attributes[2].value), 1e20f);
    auto proj = find_global_attribute(*g, "MAP_PROJ").value();
    ASSERT_TRUE(proj);
    EXPECT_EQ(attribute_first_value_f64(proj->value), 1.0);
    // Leading and trailing slashes are ignored by the lookup. A string attribute has no numeric
    // first value.
    auto title = find_global_attribute(*g, "/TITLE/").value();
    ASSERT_TRUE(title);
    EXPECT_EQ(title->name, "TITLE");
    EXPECT_FALSE(attribute_first_value_f64(title->value));
    // The names "" and "/" find nothing rather than fail, and "map_proj" misses because lookup is
    // case-sensitive.
    EXPECT_FALSE(find_global_attribute(*g, "").value());
    EXPECT_FALSE(find_global_attribute(*g, "/").value());
    EXPECT_FALSE(find_global_attribute(*g, "map_proj").value());
    auto scalar = describe_gridded_variable(*g, "/scalar/").value();
    ASSERT_TRUE(scalar);
    EXPECT_TRUE(scalar->dimensions.empty());
    EXPECT_FALSE(scalar->dimensions_overridden);
    EXPECT_FALSE(describe_gridded_variable(*g, "").value());
    EXPECT_FALSE(describe_gridded_variable(*g, "//").value());
    EXPECT_FALSE(describe_gridded_variable(*g, "t2").value());
  }
}

// The descriptors are taken inside a block and checked after the GriddedFile is gone; each one
// carries non-null file and raw_hdf5 handles of its own.
TEST(Descriptors, OutliveTheHandleAndSeeGroups) {
  const char* cdl = R"(netcdf groups {
dimensions:
  x = 2 ;
variables:
  ubyte top(x) ;
    top:b = -1b ;
    top:s = -2s, 5s ;
    top:i = -3 ;
    top:f = NaNf ;
    top:d = 0.1 ;
    top:ub = 255ub ;
    top:us = 65535us ;
    top:ui = 4294967295u ;
    top:i64 = 9007199254740993LL ;
    top:u64 = 18446744073709551615ULL ;
    top:c = "12" ;
    string top:str = "3" ;
data:
  top = 1, 2 ;
group: inner {
  variables:
    int64 v(x) ;
  :where = "inner" ;
  data:
    v = 9007199254740993, -9223372036854775808 ;
}
}
)";
  auto path = test::ncgen(cdl, "nc4", "groups");
  // These are declared outside the block so they are still in use after g is destroyed at the
  // closing brace.
  std::optional<VariableDescriptor> top, inner;
  {
    auto g = open_gridded_file(path.string());
    ASSERT_TRUE(g) << g.error().display();
    top = describe_gridded_variable(*g, "top").value();
    // A group path without a leading slash is accepted, and the descriptor's name is the last
    // component only.
    inner = describe_gridded_variable(*g, "inner/v").value();
    auto where = find_global_attribute(*g, "inner/where").value();
    ASSERT_TRUE(where);
    EXPECT_EQ(where->name, "where");
    auto v = read_gridded_variable(*g, "/inner/v");
    ASSERT_TRUE(v) << v.error().display();
    // Int64 values are converted to double: 9007199254740993 (2^53 + 1) becomes 9007199254740992,
    // while -2^63 is exact.
    EXPECT_EQ(v->values, (std::vector<double>{9007199254740992.0, -9223372036854775808.0}));
  }
  ASSERT_TRUE(top && inner);
  EXPECT_EQ(inner->name, "v");
  EXPECT_EQ(inner->element_type, 9);  // Int64
  EXPECT_EQ(top->element_type, 6);    // UByte
  EXPECT_TRUE(top->file && top->raw_hdf5);
  struct Expect {
    const char* name;
    std::optional<double> value;
  };
  // The u64 maximum rounds up to 2^64 and the i64 value to 2^53. Char and string attributes give
  // nullopt, and NaN relies on same_double because NaN never equals itself.
  const Expect expects[] = {
      {"b", -1.0}, {"s", -2.0}, {"i", -3.0}, {"f", NAN}, {"d", 0.1}, {"ub", 255.0}, {"us", 65535.0},
      {"ui", 4294967295.0}, {"i64", 9007199254740992.0}, {"u64", 18446744073709551616.0}, {"c", std::nullopt},
      {"str", std::nullopt},
  };
  ASSERT_EQ(top->attributes.size(), std::size(expects));
  for (std::size_t i = 0; i < std::size(expects); ++i) {
    SCOPED_TRACE(expects[i].name);
    // Attributes are found by name, so this check does not depend on their order.
    auto at = std::find_if(top->attributes.begin(), top->attributes.end(),
                           [&](const netcdf::NcAttribute& a) { return a.name == expects[i].name; });
    ASSERT_NE(at, top->attributes.end());
    auto got = attribute_first_value_f64(at->value);
    ASSERT_EQ(got.has_value(), expects[i].value.has_value());
    if (got) {
      EXPECT_TRUE(test::same_double(*got, *expects[i].value));
    }
  }
  // An empty numeric vector gives nullopt, and a vector with several values gives its first one.
  EXPECT_FALSE(attribute_first_value_f64(netcdf::NcAttributeValue{std::vector<std::int16_t>{}}));
  EXPECT_EQ(attribute_first_value_f64(netcdf::NcAttributeValue{std::vector<double>{2.5, 7}}), 2.5);
}

}  // namespace
}  // namespace hollowell
