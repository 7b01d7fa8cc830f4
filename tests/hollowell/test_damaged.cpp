// Cut and damaged NetCDF-4 files: refused at the open or by every lookup
// with the HDF5 reader's own failure, never read as files without the
// objects they could not read.
#include <gtest/gtest.h>

#include <regex>

#include "fixtures.hpp"
#include "support/damaged_files.hpp"

namespace hollowell {
namespace {

const char* kDamagedCdl = R"(netcdf whole {
dimensions:
  x = 3 ;
variables:
  float a(x) ;
  float z(x) ;
  :title = "whole" ;
data:
  a = 1, 2, 3 ;
  z = 4, 5, 6 ;
group: g {
  variables:
    int w(x) ;
  data:
    w = 7, 8, 9 ;
  }
}
)";

TEST(DamagedFiles, CutFilesAreRefusedAtTheOpen) {
  const auto whole = test::ncgen(kDamagedCdl, "nc4", "whole");
  const auto size = std::filesystem::file_size(whole);
  const auto cut = test::scratch() / "cut.nc";
  for (const std::uint64_t length : {size - 1, size / 2, std::uint64_t{600}}) {
    SCOPED_TRACE(length);
    test_support::write_cut_copy(whole, cut, length);
    const std::string text = "NetCDF read error: HDF5 error: truncated file: " + std::to_string(length) +
                             " bytes of the " + std::to_string(size) + " its superblock states";
    auto by_path = open_gridded_file(cut.string());
    ASSERT_FALSE(by_path);
    EXPECT_EQ(by_path.error().display(), text);
    const std::string bytes = test_support::read_file(cut);
    auto in_memory = open_gridded_bytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_FALSE(in_memory);
    EXPECT_EQ(in_memory.error().display(), text);
  }
}

// The header of a late variable, or of one in a child group, fails its
// checksum: every lookup names that object, on every call, where the whole
// file answers and a plain HDF5 file still has its names absent.
TEST(DamagedFiles, EveryLookupNamesTheObjectThatCannotBeRead) {
  const auto whole = test::ncgen(kDamagedCdl, "nc4", "whole");
  for (const std::string object : {"z", "g/w"}) {
    SCOPED_TRACE(object);
    const auto damaged = test::scratch() / "damaged.nc";
    test_support::write_damaged_copy(whole, damaged, object);
    auto g = open_gridded_file(damaged.string());
    ASSERT_TRUE(g) << g.error().display();
    const std::regex text("NetCDF read error: HDF5 error: /" + object +
                          ": checksum mismatch: expected 0x[0-9a-f]{8}, got 0x[0-9a-f]{8}");
    auto expect_refused = [&](const AccessError& e, const char* what) {
      EXPECT_TRUE(std::regex_match(e.display(), text)) << what << ": " << e.display();
      ASSERT_EQ(e.kind, AccessError::Kind::Netcdf) << what;
      const hdf5::Hdf5Error* cause = e.netcdf.hdf5_failure();
      ASSERT_NE(cause, nullptr) << what;
      ASSERT_NE(cause->source(), nullptr) << what;
      EXPECT_EQ(cause->source()->kind, hdf5::Hdf5Error::Kind::ChecksumMismatch) << what;
    };
    for (int call = 0; call < 2; ++call) {
      for (const char* name : {"a", "z", "g/w", "absent"}) {
        auto d = describe_gridded_variable(*g, name);
        ASSERT_FALSE(d) << name;
        expect_refused(d.error(), name);
        auto has = has_gridded_variable(*g, name);
        ASSERT_FALSE(has) << name;
        expect_refused(has.error(), name);
      }
      for (const char* name : {"title", "absent"}) {
        auto a = find_global_attribute(*g, name);
        ASSERT_FALSE(a) << name;
        expect_refused(a.error(), name);
      }
      // The raw opening could read "a"; the file is refused all the same.
      auto whole_read = read_gridded_variable(*g, "a");
      ASSERT_FALSE(whole_read);
      expect_refused(whole_read.error(), "read");
      auto slice = read_gridded_variable_slice(*g, "a", test::whole(1));
      ASSERT_FALSE(slice);
      expect_refused(slice.error(), "slice");
      auto first = read_variable_first_record(*g, "a");
      ASSERT_FALSE(first);
      expect_refused(first.error(), "first record");
    }
  }
  auto intact = open_gridded_file(whole.string());
  ASSERT_TRUE(intact);
  EXPECT_TRUE(describe_gridded_variable(*intact, "g/w").value());
  EXPECT_FALSE(describe_gridded_variable(*intact, "absent").value());
  EXPECT_EQ(has_gridded_variable(*intact, "z"), true);
  EXPECT_EQ(has_gridded_variable(*intact, "absent"), false);
  EXPECT_TRUE(find_global_attribute(*intact, "title").value());
  EXPECT_FALSE(find_global_attribute(*intact, "absent").value());
}

}  // namespace
}  // namespace hollowell
