// Classic files of the three formats written by ncgen, read back and
// compared with what netCDF-C gives for the same files.
#include <gtest/gtest.h>

#include <random>

#include "netcdf/classic/variable.hpp"
#include "netcdf/lib/open.hpp"
#include "netcdf/nc4/variables.hpp"
#include "netcdf_fixtures.hpp"

namespace netcdf {
namespace {

// One unlimited dimension with three records, which every record variable agrees on: s has 12
// values over x = 4, f has 36 over y * x = 12, and c and s1 have three entries each. The data put
// each integer type's extremes, NaN, negative zero, infinity and values near the float and double
// limits where the element-by-element comparison below sees them.
const char* kCdl = R"(netcdf base {
dimensions:
  time = UNLIMITED ;
  y = 3 ;
  x = 4 ;
  len = 5 ;
variables:
  byte b(y, x) ;
  short s(time, x) ;
  int i(y) ;
  float f(time, y, x) ;
    f:units = "K" ;
    f:scale = 1.5, 2.5 ;
  double d(y, x) ;
  char c(time, len) ;
  char name(len) ;
  short s1(time) ;
  float scalar ;
  char letter ;
  :title = "fixture" ;
  :count = 3s, 4s, 5s ;
data:
  b = -128, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 127 ;
  s = -32768, 2, 3, 4, 5, 6, 7, 32767, 9, 10, 11, 12 ;
  i = -2147483648, 0, 2147483647 ;
  f = NaNf, -0.f, 1.5f, 1e38f, -Infinityf, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
      24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35 ;
  d = 0.1, -0.2, 1e300, 4, 5, 6, 7, 8, 9, 10, 11, 12 ;
  c = "ab", "cdefg", "h" ;
  name = "xyz" ;
  s1 = 11, 12, 13 ;
  scalar = 3.25 ;
  letter = "q" ;
}
)";

// The types only the 64-bit data format holds.
const char* kCdl5 = R"(netcdf wide {
dimensions:
  time = UNLIMITED ;
  x = 4 ;
variables:
  ubyte ub(x) ;
  ushort us(x) ;
  uint ui(x) ;
  int64 i64(x) ;
  uint64 u64(time, x) ;
  :big = 9007199254740993LL ;
data:
  ub = 0, 1, 254, 255 ;
  us = 0, 1, 65534, 65535 ;
  ui = 0, 1, 4294967294, 4294967295 ;
  i64 = -9223372036854775808, 9007199254740993, -1, 9223372036854775807 ;
  u64 = 0, 1, 9007199254740993, 18446744073709551615, 5, 6, 7, 8 ;
}
)";

// One AxisSelection::all() per axis, so a read takes every element; rank 0 gives an empty
// selection, which is how scalar and letter are read.
std::vector<AxisSelection> whole(std::size_t rank) { return std::vector<AxisSelection>(rank, AxisSelection::all()); }

// Compares the open file, item by item, with what the oracle reports for the same path. It checks
// the format, then the root group, dimensions and variables in order. Char variables are read as
// texts and must be refused by the numeric read, and every other variable is read whole as
// doubles.
void expect_classic_matches_oracle(const std::filesystem::path& path, NcFormat format) {
  SCOPED_TRACE(path.string());
  auto opened = open_netcdf_file(path.string());
  // ASSERT returns from this void helper, which keeps the dereference of opened on the next line
  // from running on a failed open.
  ASSERT_TRUE(opened) << opened.error().display();
  const NcFile& file = **opened;
  EXPECT_EQ(file.format, format);
  // Every format passed here is a classic one, so classic() is dereferenced without a check.
  const NcGroup& root = file.classic()->root;
  EXPECT_EQ(root.name, "/");
  EXPECT_TRUE(root.groups.empty());
  // The oracle's dims are (name, length, unlimited) tuples, order lists variable names, and vars
  // maps each name to its dims, shape, values or texts.
  test::Oracle o = test::oracle(path);

  // Asserted rather than expected, so the indexed loop below cannot run past either list.
  ASSERT_EQ(root.dimensions.size(), o.dims.size());
  for (std::size_t i = 0; i < o.dims.size(); ++i) {
    EXPECT_EQ(root.dimensions[i].name, std::get<0>(o.dims[i]));
    EXPECT_EQ(root.dimensions[i].length, std::get<1>(o.dims[i]));
    EXPECT_EQ(root.dimensions[i].is_unlimited, std::get<2>(o.dims[i]));
  }
  // Variables are compared by position: the reader must list them in the order the oracle gives,
  // not just hold the same set.
  ASSERT_EQ(root.variables.size(), o.order.size());
  for (std::size_t k = 0; k < o.order.size(); ++k) {
    const NcVariable& v = root.variables[k];
    const test::OracleVariable& want = o.vars.at(o.order[k]);
    SCOPED_TRACE(v.name);
    EXPECT_EQ(v.name, o.order[k]);
    ASSERT_EQ(v.dimensions.size(), want.dims.size());
    for (std::size_t i = 0; i < want.dims.size(); ++i) EXPECT_EQ(v.dimensions[i].name, want.dims[i]);
    // Record status must be exactly "first dimension unlimited"; the empty() guard keeps the
    // scalars from indexing dimensions[0], and in kCdl s, f, c and s1 must come out as records.
    EXPECT_EQ(v.is_record, !v.dimensions.empty() && v.dimensions[0].is_unlimited);
    if (v.dtype.tag == NcType::Tag::Char) {
      auto texts = read_netcdf_variable_strings(file, v.name);
      ASSERT_TRUE(texts) << texts.error().display();
      EXPECT_EQ(*texts, want.texts);
      // A char variable given to the numeric read must fail with this exact message, not be
      // widened byte by byte.
      auto refused = read_netcdf_variable_slice_f64(file, v.name, whole(v.dimensions.size()));
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().display(), "type mismatch: expected numeric type, got Char");
      continue;
    }
    auto values = read_netcdf_variable_slice_f64(file, v.name, whole(v.dimensions.size()));
    ASSERT_TRUE(values) << values.error().display();
    // Index-free whole reads keep every axis, so f is expected as {3, 3, 4}.
    EXPECT_EQ(values->shape, want.shape);
    ASSERT_EQ(values->values.size(), want.values.size());
    for (std::size_t i = 0; i < want.values.size(); ++i)
      EXPECT_TRUE(test::same_double(values->values[i], want.values[i])) << i << ": " << values->values[i];
  }
}

// nc3, nc6 and nc5 give the classic, 64-bit offset and 64-bit data formats; the wide file holds
// unsigned and 64-bit types and exists only as nc5.
TEST(ClassicRead, EveryFormatAndTypeReadsAsNetcdfCGivesIt) {
  expect_classic_matches_oracle(test::ncgen(kCdl, "nc3", "base"), NcFormat::Classic);
  expect_classic_matches_oracle(test::ncgen(kCdl, "nc6", "base"), NcFormat::Offset64);
  expect_classic_matches_oracle(test::ncgen(kCdl, "nc5", "base"), NcFormat::Data64);
  expect_classic_matches_oracle(test::ncgen(kCdl5, "nc5", "wide"), NcFormat::Data64);
}

TEST(ClassicRead, AttributesKeepTheirTypesAndValues) {
  auto file = open_netcdf_file(test::ncgen(kCdl5, "nc5", "wide").string());
  ASSERT_TRUE(file);
  const NcGroup& root = (*file)->classic()->root;
  const NcAttribute* big = find_group_attribute_by_path(root, "big");
  ASSERT_NE(big, nullptr);
  // 9007199254740993 is 2^53 + 1, which no double can hold, so equality shows the attribute kept
  // its int64 type.
  EXPECT_EQ(std::get<std::vector<std::int64_t>>(big->value), std::vector<std::int64_t>{9007199254740993LL});

  auto base = open_netcdf_file(test::ncgen(kCdl, "nc6", "base").string());
  ASSERT_TRUE(base);
  const NcGroup& r = (*base)->classic()->root;
  // Attribute lookup takes a bare name and a name with a leading slash alike; the returned
  // pointers are used without a null check.
  EXPECT_EQ(std::get<std::string>(find_group_attribute_by_path(r, "title")->value), "fixture");
  // The s suffix makes count a short attribute, so it must come back as int16 values.
  EXPECT_EQ(std::get<std::vector<std::int16_t>>(find_group_attribute_by_path(r, "/count")->value),
            (std::vector<std::int16_t>{3, 4, 5}));
  const NcVariable* f = find_group_variable_by_path(r, "f");
  ASSERT_NE(f, nullptr);
  // Attributes keep their order within the variable: units first, then scale, whose untyped
  // literals are expected as doubles.
  ASSERT_EQ(f->attributes.size(), 2u);
  EXPECT_EQ(f->attributes[0].name, "units");
  EXPECT_EQ(std::get<std::string>(f->attributes[0].value), "K");
  EXPECT_EQ(std::get<std::vector<double>>(f->attributes[1].value), (std::vector<double>{1.5, 2.5}));
}

TEST(ClassicRead, MappedAndOwnedBytesGiveTheSameValues) {
  auto path = test::ncgen(kCdl, "nc3", "base");
  std::string raw = test_support::read_file(path);
  auto mapped = open_netcdf_file(path.string());
  // The same bytes handed over as a span, to compare the reader's in-memory path with the
  // path-based open.
  auto owned = open_netcdf_bytes({reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()});
  ASSERT_TRUE(mapped && owned);
  // Record variables (f, s), a fixed one (d) and a rank-0 one (scalar), so each layout is read
  // from both sources.
  for (const char* name : {"f", "s", "d", "scalar"}) {
    // The rank is taken from the mapped file only; both sources are the same bytes, so it fits
    // both reads.
    const NcVariable* v = find_group_variable_by_path((*mapped)->classic()->root, name);
    auto a = read_netcdf_variable_slice_f64(**mapped, name, whole(v->dimensions.size()));
    auto b = read_netcdf_variable_slice_f64(**owned, name, whole(v->dimensions.size()));
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->values.size(), b->values.size());
    for (std::size_t i = 0; i < a->values.size(); ++i) EXPECT_TRUE(test::same_double(a->values[i], b->values[i]));
  }
}

// Random selections against the same cut made from netCDF-C's whole array,
// read as an array and appended after what a vector holds, into room
// reserved for them or not.
TEST(ClassicRead, RandomSelectionsEqualSlicingTheWholeArray) {
  // A fixed seed makes every failing selection repeat on the next run.
  std::mt19937_64 rng(7);
  for (const char* kind : {"nc3", "nc6", "nc5"}) {
    auto path = test::ncgen(kCdl, kind, "base");
    auto file = open_netcdf_file(path.string());
    ASSERT_TRUE(file);
    test::Oracle o = test::oracle(path);
    for (const char* name : {"f", "s", "d", "b", "s1"}) {
      const test::OracleVariable& want = o.vars.at(name);
      const auto& shape = want.shape;
      for (int round = 0; round < 40; ++round) {
        std::vector<AxisSelection> sel;
        for (auto extent : shape) {
          // One axis in four takes a single index, which removes that axis from the result shape;
          // the extent check keeps the modulo from dividing by zero.
          if (rng() % 4 == 0 && extent > 0) {
            sel.push_back(AxisSelection::index(rng() % extent));
          } else {
            // A start equal to the extent and a stop of extent + 1 are both drawn, so empty and
            // past-the-end ranges are exercised; a third of stops are kToEnd, and steps run from 1
            // to 3.
            std::uint64_t start = rng() % (extent + 1);
            std::uint64_t stop = rng() % 3 == 0 ? AxisSelection::kToEnd : rng() % (extent + 2);
            sel.push_back(AxisSelection::range(start, stop, 1 + rng() % 3));
          }
        }
        // Expected: walk every coordinate of the cut in row-major order.
        std::vector<std::vector<std::uint64_t>> coords;
        std::vector<std::uint64_t> want_shape;
        for (std::size_t a = 0; a < shape.size(); ++a) {
          std::vector<std::uint64_t> c;
          if (!sel[a].is_range) {
            c.push_back(sel[a].start);
          } else {
            // The stop is clamped to the extent so kToEnd and overshooting stops end at the array
            // edge; for extent 4, start 1, kToEnd and step 2 the coordinates are 1 and 3 and the
            // shape entry is 2.
            std::uint64_t end = std::min(sel[a].stop, shape[a]);
            for (std::uint64_t p = sel[a].start; p < end; p += sel[a].step) c.push_back(p);
            want_shape.push_back(c.size());
          }
          coords.push_back(c);
        }
        std::vector<double> expected;
        std::vector<std::size_t> at(shape.size(), 0);
        bool empty = false;
        // An axis with no coordinates leaves nothing to read; want_shape still carries its 0, so
        // the read must report the empty shape.
        for (const auto& c : coords) empty = empty || c.empty();
        while (!empty) {
          std::uint64_t flat = 0;
          // Row-major flattening: in f of shape {3, 3, 4}, coordinates (1, 2, 3) give (1 * 3 + 2)
          // * 4 + 3 = 23.
          for (std::size_t a = 0; a < shape.size(); ++a) flat = flat * shape[a] + coords[a][at[a]];
          expected.push_back(want.values[flat]);
          std::size_t a = shape.size();
          while (a > 0 && ++at[a - 1] == coords[a - 1].size()) at[--a] = 0;
          if (a == 0) break;
        }
        auto got = read_netcdf_variable_slice_f64(**file, name, sel);
        ASSERT_TRUE(got) << got.error().display();
        EXPECT_EQ(got->shape, want_shape);
        ASSERT_EQ(got->values.size(), expected.size()) << name;
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(test::same_double(got->values[i], expected[i]));
        // Two markers that the append must leave untouched at the front.
        hdf5::ArrayValues<double> appended{-1.0, -2.0};
        if (round % 2 == 1) {
          // Room that already holds a marker: the read grows into it without
          // setting anything first, so a value it does not write shows.
          appended.resize(2 + expected.size(), -1.25e300);
          appended.resize(2);
        }
        // The append returns only the shape; the values land after what the container already
        // holds.
        auto appended_shape = append_classic_variable_slice_f64(**file, name, sel, appended);
        ASSERT_TRUE(appended_shape) << appended_shape.error().display();
        EXPECT_EQ(*appended_shape, want_shape);
        // The container must grow by exactly the selected count, no more and no less.
        ASSERT_EQ(appended.size(), 2 + expected.size()) << name;
        EXPECT_EQ(appended[0], -1.0);
        EXPECT_EQ(appended[1], -2.0);
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(test::same_double(appended[2 + i], expected[i]));
      }
    }
  }
}

}  // namespace
}  // namespace netcdf
