// ecCodes as the oracle: fields it packed in each of its packings (simple,
// complex, spatial differencing, IEEE, JPEG 2000, PNG, CCSDS; bitmaps,
// constant fields, many bit counts) decode to the values it reads back.
// The fixtures are written at test time by tests/grib/unpack_fixtures.py.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "grib/grib2/parser/messages.hpp"
#include "grib/grib2/unpack/unpack.hpp"
#include "support/test_files.hpp"

namespace grib {
namespace {

// Runs a Python script once to write ecCodes-packed GRIB2 fixtures and their expected values into
// a scratch directory, then checks the decoder against them. fixtures() builds this shared state
// lazily on its first call. If the script fails, the message goes into failure instead of
// aborting, and each test asserts failure is empty before reading any file. load_field parses a
// case's .grib2 file and expects exactly one message; expected_values reads the matching .f64 file
// as raw doubles.
struct Fixtures {
  std::filesystem::path dir;
  std::vector<std::string> cases;
  std::string failure;
};

const Fixtures& fixtures() {
  // A static local is initialised only once, so the script runs at most once per test process,
  // whichever test calls first.
  static const Fixtures f = [] {
    Fixtures out;
    out.dir = test_support::scratch_dir("grib_unpack_oracle");
    const std::string cmd = std::string(MARLINTH_PYTHON) + " " + MARLINTH_SOURCE_DIR +
                            "/tests/grib/unpack_fixtures.py " + out.dir.string() + " 2>&1";
    // A nonzero exit status leaves cases empty, and failure holds the text each test reports.
    if (std::system(cmd.c_str()) != 0) {
      out.failure = "unpack_fixtures.py failed: it needs python3-eccodes and numpy (scripts/install-deps)";
      return out;
    }
    std::ifstream list(out.dir / "cases.txt");
    // Each non-blank line is one case's base name, shared by its .grib2 and .f64 files.
    for (std::string line; std::getline(list, line);)
      if (!line.empty()) out.cases.push_back(line);
    return out;
  }();
  return f;
}

Grib2Field load_field(const std::string& name) {
  const std::string bytes = test_support::read_file(fixtures().dir / (name + ".grib2"));
  auto fields = parse_grib2_messages(
      ByteSpan(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_TRUE(fields.has_value()) << (fields ? "" : fields.error().display());
  EXPECT_EQ(fields ? fields->size() : 0u, 1u);
  // On a parse failure or an empty result, a default field comes back so the caller reaches its
  // own asserts; the EXPECTs above have already logged the failure.
  return fields && !fields->empty() ? (*fields)[0] : Grib2Field{};
}

std::vector<double> expected_values(const std::string& name) {
  const std::string bytes = test_support::read_file(fixtures().dir / (name + ".f64"));
  // A trailing partial double is dropped by the division, and memcpy keeps host byte order.
  std::vector<double> values(bytes.size() / 8);
  std::memcpy(values.data(), bytes.data(), values.size() * 8);
  return values;
}

// ecCodes computes 10^-D its own way; allow the last bit or two of it.
void expect_same_values(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  std::size_t wrong = 0;
  // At most five mismatches are reported per case.
  for (std::size_t i = 0; i < got.size() && wrong < 5; ++i) {
    const bool same = std::isnan(want[i]) ? std::isnan(got[i])
                                          : std::abs(got[i] - want[i]) <= 4e-15 * std::max(1.0, std::abs(want[i]));
    if (!same) {
      ++wrong;
      ADD_FAILURE() << "value " << i << ": got " << got[i] << ", ecCodes " << want[i];
    }
  }
}

TEST(UnpackOracle, EveryEcCodesPackingDecodesToEcCodesValues) {
  ASSERT_TRUE(fixtures().failure.empty()) << fixtures().failure;
  // Fewer than 50 listed cases fails the test.
  ASSERT_GE(fixtures().cases.size(), 50u);
  for (const std::string& name : fixtures().cases) {
    SCOPED_TRACE(name);
    const Grib2Field field = load_field(name);
    auto values = unpack_grib2_data(field);
    ASSERT_TRUE(values.has_value()) << values.error().display();
    expect_same_values(*values, expected_values(name));
  }
}

TEST(UnpackOracle, RowsScanningNorthwardsAreFlippedToSouthFirst) {
  ASSERT_TRUE(fixtures().failure.empty()) << fixtures().failure;
  const Grib2Field field = load_field("simple_north_up");
  ASSERT_TRUE(field.grid.scanning_mode & 0x40);
  auto values = decode_grib2_field_values(field);
  ASSERT_TRUE(values.has_value()) << values.error().display();
  std::vector<double> want = expected_values("simple_north_up");
  // The .f64 values are in stored order, so flipping them gives what the decode should return when
  // bit 0x40 is set.
  flip_grid_rows(want, field.grid.nx, field.grid.ny);
  expect_same_values(*values, want);
  // Without the flag nothing moves.
  const Grib2Field plain = load_field("simple_12");
  auto stored = decode_grib2_field_values(plain);
  ASSERT_TRUE(stored.has_value());
  expect_same_values(*stored, expected_values("simple_12"));
}

}  // namespace
}  // namespace grib
