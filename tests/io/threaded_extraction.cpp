// Extraction decodes the chosen messages side by side. The values must still
// land where ecCodes places them, field by field on the right grid, and when
// several messages fail the one reported is the first in request order, not
// the first to finish or the first in the file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "io/extraction.hpp"
#include "support/test_files.hpp"

namespace marlinth {
namespace {

using K = VerticalLevelKind;

// Four messages, written in the reverse of the request order: temperature
// and dewpoint on a global grid stored south to north whose longitudes wrap
// (rows get shifted), pressure and terrain on a regional grid scanned -i.
// Each spec "entry:t<number>" gives that entry's message an unknown data
// template, "entry:cols" stores its points along columns.
const char* kScript = R"PY(
import sys, eccodes as ec, numpy as np
out_path, oracle_path, specs = sys.argv[1], sys.argv[2], sys.argv[3:]
bad = dict(s.split(':') for s in specs)
fields = [(0, 0, 103, 2, 'A'), (0, 6, 103, 2, 'A'), (3, 0, 1, 0, 'B'), (3, 5, 1, 0, 'B')]
grids = {'A': dict(Ni=8, Nj=4, latitudeOfFirstGridPointInDegrees=-45.0, latitudeOfLastGridPointInDegrees=45.0,
                   longitudeOfFirstGridPointInDegrees=0.0, longitudeOfLastGridPointInDegrees=315.0,
                   iDirectionIncrementInDegrees=45.0, jDirectionIncrementInDegrees=30.0, jScansPositively=1),
         'B': dict(Ni=5, Nj=3, latitudeOfFirstGridPointInDegrees=42.0, latitudeOfLastGridPointInDegrees=40.0,
                   longitudeOfFirstGridPointInDegrees=263.0, longitudeOfLastGridPointInDegrees=259.0,
                   iDirectionIncrementInDegrees=1.0, jDirectionIncrementInDegrees=1.0, iScansNegatively=1)}
out, oracle = open(out_path, 'wb'), open(oracle_path, 'w')
for entry in reversed(range(len(fields))):
    cat, num, surface, level, grid = fields[entry]
    h = ec.codes_grib_new_from_samples('GRIB2')
    for k, v in grids[grid].items():
        ec.codes_set(h, k, v)
    for k, v in [('discipline', 0), ('parameterCategory', cat), ('parameterNumber', num),
                 ('typeOfFirstFixedSurface', surface), ('scaleFactorOfFirstFixedSurface', 0),
                 ('scaledValueOfFirstFixedSurface', level), ('bitsPerValue', 16)]:
        ec.codes_set(h, k, v)
    if bad.get(str(entry)) == 'cols':
        ec.codes_set(h, 'jPointsAreConsecutive', 1)
    n = grids[grid]['Ni'] * grids[grid]['Nj']
    ec.codes_set_values(h, 100.0 * entry + np.arange(n) * 0.5)
    for p in ec.codes_grib_get_data(h):
        oracle.write('%d %r %r %r\n' % (entry, p['lat'], p['lon'], p['value']))
    msg = bytearray(ec.codes_get_message(h))
    spec = bad.get(str(entry), '')
    if spec.startswith('t'):
        at = 16
        while msg[at + 4] != 5:
            at += int.from_bytes(msg[at:at + 4], 'big')
        msg[at + 9:at + 11] = int(spec[1:]).to_bytes(2, 'big')
    out.write(msg)
)PY";

struct Fixture {
  std::vector<std::uint8_t> bytes;
  // entry -> (lat, lon folded to [-180, 180]) -> value
  std::map<int, std::map<std::pair<long, long>, double>> oracle;
};

long milli(double v) { return std::lround(v * 1000.0); }

Fixture make_file(const std::string& specs) {
  const auto dir = test_support::scratch_dir("io_threaded_extraction");
  std::ofstream(dir / "make.py") << kScript;
  const std::string cmd = std::string(MARLINTH_PYTHON) + " " + (dir / "make.py").string() + " " +
                          (dir / "f.grib2").string() + " " + (dir / "oracle.txt").string() + " " + specs;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "needs python3-eccodes";
  Fixture f;
  const std::string bytes = test_support::read_file(dir / "f.grib2");
  f.bytes.assign(bytes.begin(), bytes.end());
  std::istringstream oracle(test_support::read_file(dir / "oracle.txt"));
  int entry;
  double lat, lon, value;
  while (oracle >> entry >> lat >> lon >> value) f.oracle[entry][{milli(lat), milli(lon > 180 ? lon - 360 : lon)}] = value;
  return f;
}

const std::vector<FieldSelector>& selectors() {
  static const std::vector<FieldSelector> s = {
      {CanonicalField::Temperature, VerticalLevel::with_value(K::HeightAboveGroundMeters, 2), {}},
      {CanonicalField::Dewpoint, VerticalLevel::with_value(K::HeightAboveGroundMeters, 2), {}},
      {CanonicalField::Pressure, VerticalLevel::of(K::Surface), {}},
      {CanonicalField::CompositeReflectivity, VerticalLevel::of(K::EntireAtmosphere), {}},
      {CanonicalField::GeopotentialHeight, VerticalLevel::of(K::Surface), {}},
  };
  return s;
}

TEST(ParallelExtraction, FieldsMatchEcCodesPointByPoint) {
  const Fixture f = make_file("");
  const auto got = extract_structured_grib_fields(ForecastModel::Hrrr, f.bytes, selectors(), std::nullopt);
  ASSERT_TRUE(got) << got.error().display();
  ASSERT_EQ(got->fields.size(), 4u);
  ASSERT_EQ(got->grids.size(), 2u);
  ASSERT_EQ(got->missing.size(), 1u);
  EXPECT_TRUE(field_selector_eq(got->missing[0], selectors()[3]));
  const int entry_of_field[] = {0, 1, 2, 3};  // oracle entries: T, Td, P, Z
  const std::size_t slot_of_field[] = {0, 0, 1, 1};
  const std::size_t selector_of_field[] = {0, 1, 2, 4};
  for (std::size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const ExtractedGribField& field = got->fields[k];
    EXPECT_TRUE(field_selector_eq(field.selector, selectors()[selector_of_field[k]]));
    ASSERT_EQ(field.grid_slot, slot_of_field[k]);
    const LatLonGrid& grid = got->grids[field.grid_slot];
    ASSERT_EQ(field.values.size(), grid.nx * grid.ny);
    const auto& want = f.oracle.at(entry_of_field[k]);
    ASSERT_EQ(want.size(), field.values.size());
    for (std::size_t i = 0; i < field.values.size(); ++i) {
      const auto at = want.find({milli(grid.latitudes[i]), milli(grid.longitudes[i])});
      ASSERT_NE(at, want.end()) << grid.latitudes[i] << " " << grid.longitudes[i];
      EXPECT_EQ(field.values[i], static_cast<float>(at->second)) << i;
    }
  }
  // The global rows start after the fall past 180 degrees; the -i rows are
  // turned to run west to east.
  EXPECT_EQ(got->grids[0].longitudes[0], -135.0f);
  EXPECT_EQ(got->grids[1].longitudes[0], -101.0f);
}

TEST(ParallelExtraction, FirstFailureInRequestOrder) {
  struct Case {
    const char* specs;
    const char* reported;
  };
  // Entries: 0 temperature, 1 dewpoint, 2 pressure, 3 terrain (selector 4).
  const Case cases[] = {
      {"1:t77 3:t88", "template: 77"},
      {"3:t88 0:t99", "template: 99"},
      {"2:cols 1:t77", "template: 77"},
      {"1:cols 3:t88", "consecutively along columns"},
      {"3:t88", "template: 88"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.specs);
    const Fixture f = make_file(c.specs);
    const auto got = extract_structured_grib_fields(ForecastModel::Hrrr, f.bytes, selectors(), std::nullopt);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().display().find(c.reported), std::string::npos) << got.error().display();
  }
}

}  // namespace
}  // namespace marlinth
