// Root dimensions stored with length 0 take the extent the datasets using
// them agree on; files written by python3-netcdf4 and resized by h5py.
#include <gtest/gtest.h>

#include <set>

#include "fixtures.hpp"

namespace hollowell {
namespace {

// The static set means each named case is generated only once per test process: insert().second is
// true only on the first call, and later calls reopen the same file. A failed open records a
// non-fatal failure and returns a default GriddedFile, so the caller's ASSERTs on its members stop
// the test.
GriddedFile open_case(const std::string& name) {
  static std::set<std::string> made;
  auto path = test::scratch() / ("ov_" + name + ".nc");
  if (made.insert(name).second) test::gen("h5 " + test::quote(path) + " " + name);
  auto g = open_gridded_file(path.string());
  EXPECT_TRUE(g) << g.error().display();
  return g ? *g : GriddedFile{};
}

// time holds the Time length the overrides should settle on, or nullopt when the case must leave
// Time unresolved.
TEST(Overrides, TableByCase) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> time;
  };
  const Case cases[] = {
      {"agree", 5},           // T2 and XTIME both 5
      {"class1_decides", 5},  // XTIME (a time name) settles it, T2's 6 is never looked at
      {"class1_disagree", std::nullopt},
      {"class2_product", 6},  // U (other extent 4) comes before T2 (12)
      {"class2_disagree", std::nullopt},
      {"class1_zero", std::nullopt},  // the deciding group agrees on 0
      {"no_records", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GriddedFile g = open_case(c.name);
    ASSERT_TRUE(g.file && g.raw_hdf5);
    ASSERT_TRUE(g.overrides);
    // A resolved case yields exactly one table entry and an unresolved case none.
    EXPECT_EQ(g.overrides->size(), c.time ? 1u : 0u);
    if (c.time) {
      EXPECT_EQ(g.overrides->at("Time"), *c.time);
    }
    // The table is built the same from the parts.
    auto again = resolve_dimension_overrides(*g.file, g.raw_hdf5).value();
    EXPECT_EQ(again.size(), g.overrides->size());
    for (const auto& [k, v] : again) EXPECT_EQ(g.overrides->at(k), v);
    EXPECT_TRUE(resolve_dimension_overrides(*g.file, nullptr).value().empty());

    auto d = describe_gridded_variable(g, "T2").value();
    auto r = read_gridded_variable(g, "T2");
    // With Time unresolved, describe yields no descriptor and both read paths fail with
    // UnresolvedDimension.
    if (!c.time) {
      EXPECT_FALSE(d);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), "unlimited dimension Time has an unresolved zero length");
      auto first = read_variable_first_record(g, "T2");
      ASSERT_FALSE(first);
      EXPECT_EQ(first.error().kind, AccessError::Kind::UnresolvedDimension);
      continue;
    }
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->dimensions_overridden);
    EXPECT_EQ(d->dimensions[0].length, *c.time);
    EXPECT_TRUE(d->dimensions[0].is_unlimited);
    // Read from the raw dataset, with its own extents.
    ASSERT_TRUE(r) << r.error().display();
    // The raw dataset has its own real extents, so the overridden read must equal it element for
    // element.
    auto raw = read_raw_hdf5_variable_slice(g.raw_hdf5, "T2", test::whole(3));
    ASSERT_TRUE(raw);
    test::expect_same_array(*r, *raw);
    auto first = read_variable_first_record(g, "T2");
    ASSERT_TRUE(first) << first.error().display();
    // The first record drops Time and keeps the remaining [3, 4] axes.
    EXPECT_EQ(first->shape, (std::vector<std::uint64_t>{3, 4}));
    EXPECT_TRUE(std::equal(first->values.begin(), first->values.end(), raw->values.begin()));
  }
}

TEST(Overrides, WithoutTheRawFile) {
  GriddedFile g = open_case("agree");
  ASSERT_TRUE(g.raw_hdf5);
  auto hgt = describe_gridded_variable(g, "HGT").value();
  ASSERT_TRUE(hgt);
  // HGT is not marked as overridden, unlike T2 below.
  EXPECT_FALSE(hgt->dimensions_overridden);

  // This copy has raw_hdf5 cleared. T2 depends on the overridden Time, which can no longer be
  // validated, so the read fails with no cause text appended.
  GriddedFile no_raw = g;
  no_raw.raw_hdf5 = nullptr;
  auto r = read_gridded_variable(no_raw, "T2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "HDF5 read error: cannot validate overridden dimensions for dataset T2");

  // A raw file without the dataset.
  GriddedFile wrong_raw = g;
  // The raw handle comes from another case file that lacks XTIME, so the HDF5 lookup failure is
  // appended after the colon.
  wrong_raw.raw_hdf5 = open_case("class2_product").raw_hdf5;
  auto x = read_gridded_variable(wrong_raw, "XTIME");
  ASSERT_FALSE(x);
  EXPECT_TRUE(x.error().display().starts_with(
      "HDF5 read error: cannot validate overridden dimensions for dataset XTIME: "))
      << x.error().display();

  // Validation against the override first, then against the dataset.
  std::vector<AxisSelection> past{AxisSelection::index(5), AxisSelection::all(), AxisSelection::all()};
  // With an override of 5, index 5 is already refused by the override check.
  auto beyond = read_gridded_variable_slice(g, "T2", past);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().display(), "invalid selection for T2: index 5 is out of bounds for axis 0 with length 5");
  // Here index 5 passes the override of 6 but is still refused by the dataset's own length 5, with
  // the same text.
  GriddedFile longer = open_case("class2_product");  // override 6, T2 holds 5
  auto raw_check = read_gridded_variable_slice(longer, "T2", past);
  ASSERT_FALSE(raw_check);
  EXPECT_EQ(raw_check.error().display(),
            "invalid selection for T2: index 5 is out of bounds for axis 0 with length 5");
}

// An unlimited Time of length 0 takes the table's 7 and stays unlimited, and it is an error
// without a table entry. A fixed dimension of length 0 keeps 0 without error.
TEST(Overrides, ResolutionRules) {
  DimensionOverrides table;
  table["Time"] = 7;
  // Each NcDimension is built from a name, a stored length and an unlimited flag.
  const netcdf::NcDimension time{"Time", 0, true}, fixed{"z", 0, false}, y{"y", 3, false};
  auto r = resolve_dimension_length(time, table);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->length, 7u);
  EXPECT_TRUE(r->is_unlimited);
  auto unresolved = resolve_dimension_length(time, {});
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error().display(), "unlimited dimension Time has an unresolved zero length");
  auto zero = resolve_dimension_length(fixed, {});
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->length, 0u);
  std::vector<netcdf::NcDimension> dims{y, time};
  // y keeps its 3 and Time takes 7 from the table, giving [3, 7].
  auto shape = resolve_variable_shape(dims, table);
  ASSERT_TRUE(shape);
  EXPECT_EQ(*shape, (std::vector<std::uint64_t>{3, 7}));
  EXPECT_TRUE(resolve_variable_shape({}, table)->empty());
  // The check is true only when some dimension in the list meets a table entry; an empty table, an
  // empty list, or dimensions with no entry all give false.
  EXPECT_TRUE(has_overridden_dimension(dims, table));
  EXPECT_FALSE(has_overridden_dimension(dims, {}));
  EXPECT_FALSE(has_overridden_dimension({}, table));
  std::vector<netcdf::NcDimension> other{y, fixed};
  EXPECT_FALSE(has_overridden_dimension(other, table));
}

}  // namespace
}  // namespace hollowell
