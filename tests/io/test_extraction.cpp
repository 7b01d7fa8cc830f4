/*
 * Tests extract_structured_grib_fields end to end on real GRIB2 bytes. A helper writes a small
 * file with the eccodes Python bindings: two messages, each one constant value on a 4×3 grid. The
 * NBM path turns them into 10 m u and v winds, while the HRRR path finds nothing usable in the
 * same bytes. Selectors the input cannot satisfy go to missing rather than failing the call, and
 * the refusal cases check the error texts and how a decoder error is wrapped.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "io/extraction.hpp"
#include "support/test_files.hpp"

namespace marlinth {
namespace {

using K = VerticalLevelKind;

// A 10 m above-ground selector with the default product.
FieldSelector at10(CanonicalField f) { return {f, VerticalLevel::with_value(K::HeightAboveGroundMeters, 10), {}}; }

// 10 m wind speed 10 m/s from 270 degrees on a small regular grid.
std::vector<std::uint8_t> speed_and_direction_file() {
  // The script and its output go to a scratch directory, and the interpreter comes from
  // MARLINTH_PYTHON.
  const auto dir = test_support::scratch_dir("io_extraction");
  // Parameter number 1 carries 10.0 and number 0 carries 270.0 at every point, 10 m above ground,
  // on longitudes 260 to 263 and latitudes 42 down to 40, packed at 16 bits per value.
  const std::string script = R"PY(
import sys, eccodes as ec, numpy as np
out = open(sys.argv[1], 'wb')
for number, value in ((1, 10.0), (0, 270.0)):
    h = ec.codes_grib_new_from_samples('GRIB2')
    for k, v in [('Ni', 4), ('Nj', 3), ('latitudeOfFirstGridPointInDegrees', 42.0),
                 ('latitudeOfLastGridPointInDegrees', 40.0), ('longitudeOfFirstGridPointInDegrees', 260.0),
                 ('longitudeOfLastGridPointInDegrees', 263.0), ('iDirectionIncrementInDegrees', 1.0),
                 ('jDirectionIncrementInDegrees', 1.0), ('discipline', 0), ('parameterCategory', 2),
                 ('parameterNumber', number), ('typeOfFirstFixedSurface', 103),
                 ('scaleFactorOfFirstFixedSurface', 0), ('scaledValueOfFirstFixedSurface', 10)]:
        ec.codes_set(h, k, v)
    ec.codes_set(h, 'bitsPerValue', 16)
    ec.codes_set_values(h, np.full(12, value))
    ec.codes_write(h, out)
)PY";
  std::ofstream(dir / "make.py") << script;
  const std::string cmd = std::string(MARLINTH_PYTHON) + " " + (dir / "make.py").string() + " " + (dir / "w.grib2").string();
  // A non-zero exit fails the test with a hint about the Python module it needs.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "needs python3-eccodes";
  const std::string bytes = test_support::read_file(dir / "w.grib2");
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

TEST(StructuredExtraction, NbmDerivesTenMetreWinds) {
  const auto bytes = speed_and_direction_file();
  const FieldSelector t2{CanonicalField::Temperature, VerticalLevel::with_value(K::HeightAboveGroundMeters, 2), {}};
  const std::vector<FieldSelector> selectors = {t2, at10(CanonicalField::UWind), at10(CanonicalField::VWind)};
  auto nbm = extract_structured_grib_fields(ForecastModel::Nbm, bytes, selectors, std::nullopt);
  ASSERT_TRUE(nbm) << nbm.error().display();
  // Only the two wind selectors are produced; temperature, absent from the file, is listed as
  // missing instead.
  ASSERT_EQ(nbm->fields.size(), 2u);
  EXPECT_TRUE(field_selector_eq(nbm->fields[0].selector, at10(CanonicalField::UWind)));
  EXPECT_EQ(nbm->fields[0].units, "m/s");
  EXPECT_EQ(nbm->fields[1].units, "m/s");
  // 10 m/s from 270 degrees gives u = 10 and v = 0, within 1e-4 after 16-bit packing.
  for (float u : nbm->fields[0].values) EXPECT_NEAR(u, 10.0f, 1e-4);
  for (float v : nbm->fields[1].values) EXPECT_NEAR(v, 0.0f, 1e-4);
  ASSERT_EQ(nbm->missing.size(), 1u);
  EXPECT_TRUE(field_selector_eq(nbm->missing[0], t2));
  // Rows come out north to south, longitudes folded.
  EXPECT_EQ(nbm->grids[0].latitudes[0], 42.0f);
  // 260 degrees east folds to 260 - 360 = -100.
  EXPECT_EQ(nbm->grids[0].longitudes[0], -100.0f);

  auto hrrr = extract_structured_grib_fields(ForecastModel::Hrrr, bytes, selectors, std::nullopt);
  ASSERT_TRUE(hrrr);
  // For HRRR the same messages yield no fields, so all three selectors end up missing.
  EXPECT_TRUE(hrrr->fields.empty());
  EXPECT_EQ(hrrr->missing.size(), 3u);
}

TEST(StructuredExtraction, Refusals) {
  const std::vector<FieldSelector> rv = {{CanonicalField::RelativeVorticity, VerticalLevel::with_value(K::IsobaricHpa, 500), {}}};
  // The WRF/GDEX model is refused with a build-support error, here given empty bytes.
  EXPECT_EQ(extract_structured_grib_fields(ForecastModel::WrfGdex, {}, rv, std::nullopt).error().display(),
            "wrf error: WRF/GDEX NetCDF support is not available in this build");
  const std::vector<std::uint8_t> junk = {'n', 'o', 't', ' ', 'g', 'r', 'i', 'b'};
  // Non-GRIB bytes fail in parsing even though the selector is unsupported; with empty bytes,
  // below, the unsupported selector is what gets reported.
  const auto bad = extract_structured_grib_fields(ForecastModel::Hrrr, junk, rv, std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display().rfind("grib error: ", 0), 0u) << bad.error().display();
  EXPECT_EQ(bad.error().kind, FieldIoError::Kind::Grib);
  // The decoder's own error is kept in inner, and the display is its text behind the 'grib error:
  // ' prefix.
  const auto* decoder = std::get_if<grib::GribError>(&bad.error().inner);
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(decoder->kind, grib::GribError::Kind::Parse);
  EXPECT_EQ(bad.error().display(), "grib error: " + decoder->display());
  EXPECT_EQ(extract_structured_grib_fields(ForecastModel::Hrrr, {}, rv, std::nullopt).error().display(),
            "selector 'relative_vorticity@500hpa' is not supported by structured GRIB extraction");
  const std::vector<FieldSelector> u = {at10(CanonicalField::UWind)};
  // Empty input with a supported selector is not an error: the selector is just reported missing.
  const auto empty = extract_structured_grib_fields(ForecastModel::Hrrr, {}, u, std::nullopt);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->missing.size(), 1u);
}

}  // namespace
}  // namespace marlinth
