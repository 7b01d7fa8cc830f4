// The display texts of the access layer's errors.
#include <gtest/gtest.h>

#include "hollowell/lib/error.hpp"
#include "hollowell/lib/selection.hpp"

namespace hollowell {
namespace {

// Each case pairs one way of building an AccessError with its exact display text: NetCDF-wrapped
// errors take the prefix "NetCDF read error: ", HDF5 ones "HDF5 read error: ", and the rest carry
// no prefix, so an empty name still leaves the text ending in ": ".
TEST(AccessErrorText, EveryKind) {
  // Shared by the shape-overflow and record-axis cases, both of which render it in brackets as
  // "[10, 20]".
  const std::vector<std::uint64_t> shape{10, 20};
  struct Case {
    AccessError error;
    const char* text;
  };
  // An empty shape renders as "[]", and overridden_dimensions_error appends the inner HDF5 text
  // after a colon.
  const Case cases[] = {
      {AccessError::from_netcdf(netcdf::NcError::variable_not_found("T2")), "NetCDF read error: variable not found: T2"},
      {AccessError::from_netcdf(netcdf::NcError::invalid_magic()), "NetCDF read error: invalid NetCDF magic bytes"},
      {AccessError::hdf5("dataset not found: /x"), "HDF5 read error: dataset not found: /x"},
      {AccessError::from_hdf5(hdf5::Hdf5Error::type_mismatch("numeric type", "String")),
       "HDF5 read error: type mismatch: expected numeric type, got String"},
      {AccessError::variable_not_found("T2"), "variable not found: T2"},
      {AccessError::variable_not_found(""), "variable not found: "},
      {AccessError::dimension_too_large("Time", 7), "dimension size for Time exceeds usize: 7"},
      {AccessError::unresolved_dimension("Time"), "unlimited dimension Time has an unresolved zero length"},
      {shape_overflow_error("T2", shape), "array shape for T2 overflows its element count: [10, 20]"},
      {shape_overflow_error("T2", {}), "array shape for T2 overflows its element count: []"},
      {AccessError::allocation("T2", 5, "result byte size exceeds addressable allocation"),
       "cannot allocate 5 values for array T2: result byte size exceeds addressable allocation"},
      {AccessError::invalid_selection("T2", "axis 0 has a zero slice step"),
       "invalid selection for T2: axis 0 has a zero slice step"},
      {AccessError::unproven_record_axis("T2", shape),
       "cannot select a record from T2 with shape [10, 20]: no explicit leading time axis"},
      {overridden_dimensions_error("T2", hdf5::Hdf5Error::with_text(hdf5::Hdf5Error::Kind::DatasetNotFound, "T2")),
       "HDF5 read error: cannot validate overridden dimensions for dataset T2: dataset not found: T2"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
  // format_access_error is held to the same text as display(), checked on the first case only.
  EXPECT_EQ(format_access_error(cases[0].error), cases[0].text);
}

// The wrapped NcError is kept whole: the text is the prefix plus the inner display, and the netcdf
// member still reports the inner Hdf5 kind.
TEST(AccessErrorText, NetcdfTravelsWhole) {
  auto inner = netcdf::NcError::from_hdf5(hdf5::Hdf5Error::invalid_data("x"));
  auto e = AccessError::from_netcdf(inner);
  EXPECT_EQ(e.kind, AccessError::Kind::Netcdf);
  EXPECT_EQ(e.display(), "NetCDF read error: " + inner.display());
  EXPECT_EQ(e.netcdf.kind, netcdf::NcError::Kind::Hdf5);
}

// An error built from an Hdf5Error keeps it in hdf5_error with its kind, while one built from
// plain text has no hdf5_error.
TEST(AccessErrorText, Hdf5TravelsWhole) {
  const auto e =
      overridden_dimensions_error("T2", hdf5::Hdf5Error::with_text(hdf5::Hdf5Error::Kind::DatasetNotFound, "T2"));
  EXPECT_EQ(e.kind, AccessError::Kind::Hdf5);
  ASSERT_TRUE(e.hdf5_error);
  EXPECT_EQ(e.hdf5_error->kind, hdf5::Hdf5Error::Kind::DatasetNotFound);
  EXPECT_FALSE(AccessError::hdf5("dataset not found: /x").hdf5_error);
}

}  // namespace
}  // namespace hollowell
