// Grid point placement against ecCodes' geometry for every placement, with
// the Section 3 fields checked against ecCodes' keys on the same files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "grib/grib2/grid/coordinates.hpp"
#include "grib/grib2/parser/messages.hpp"
#include "test_parse_support.hpp"

using namespace grib;

namespace {

struct Expected {
  std::vector<double> lat, lon;
};

Expected read_expect(const std::filesystem::path& p) {
  const std::vector<std::uint8_t> b = grib_test::read_bytes(p);
  Expected e;
  std::uint64_t n = 0;
  if (b.size() < 8) return e;
  std::memcpy(&n, b.data(), 8);
  if (b.size() != 8 + 16 * n) return e;
  e.lat.resize(n);
  e.lon.resize(n);
  std::memcpy(e.lat.data(), b.data() + 8, 8 * n);
  std::memcpy(e.lon.data(), b.data() + 8 + 8 * n, 8 * n);
  return e;
}

double field_value(const GridDefinition& g, const std::string& name) {
  static const std::map<std::string, double GridDefinition::*> doubles = {
      {"first_latitude", &GridDefinition::first_latitude},
      {"first_longitude", &GridDefinition::first_longitude},
      {"last_latitude", &GridDefinition::last_latitude},
      {"last_longitude", &GridDefinition::last_longitude},
      {"dx", &GridDefinition::dx},
      {"dy", &GridDefinition::dy},
      {"latin1", &GridDefinition::latin1},
      {"latin2", &GridDefinition::latin2},
      {"orientation_longitude", &GridDefinition::orientation_longitude},
      {"lad", &GridDefinition::lad},
      {"south_pole_latitude", &GridDefinition::south_pole_latitude},
      {"south_pole_longitude", &GridDefinition::south_pole_longitude},
      {"rotation_angle", &GridDefinition::rotation_angle},
      {"sub_satellite_latitude", &GridDefinition::sub_satellite_latitude},
      {"sub_satellite_longitude", &GridDefinition::sub_satellite_longitude},
      {"xp", &GridDefinition::xp},
      {"yp", &GridDefinition::yp},
  };
  if (auto it = doubles.find(name); it != doubles.end()) return g.*(it->second);
  if (name == "template_number") return g.template_number;
  if (name == "points") return g.points;
  if (name == "nx") return g.nx;
  if (name == "ny") return g.ny;
  if (name == "parallels") return g.parallels;
  if (name == "scanning_mode") return g.scanning_mode;
  if (name == "projection_centre") return g.projection_centre;
  if (name == "earth_shape") return g.earth_shape;
  if (name == "resolution_flags") return g.resolution_flags;
  ADD_FAILURE() << "unknown field " << name;
  return NAN;
}

double longitude_gap(double a, double b) {
  const double d = std::fmod(std::abs(a - b), 360.0);
  return std::min(d, 360.0 - d);
}

const char* const kCases[] = {
    "ll_scan00",      "ll_scan20",       "ll_scan40",      "ll_scan80",      "rotated",
    "mercator_scan40", "mercator_scan00", "polar_scan40",   "polar_scan00",   "polar_scan80",
    "polar_south",    "lambert_scan40",  "lambert_scan50", "lambert_scan00", "lambert_scanC0",
    "lambert_secant", "lambert_dateline", "gaussian",       "space_view",
};

}  // namespace

TEST(GridCoordinates, MatchEcCodesForEveryPlacementAndScan) {
  const std::filesystem::path dir = grib_test::generated("grid_fixtures.py");
  for (const char* name : kCases) {
    SCOPED_TRACE(name);
    const auto fields = parse_grib2_messages(grib_test::read_bytes(dir / (std::string(name) + ".grib2")));
    ASSERT_TRUE(fields) << fields.error().display();
    ASSERT_EQ(fields->size(), 1u);
    const GridDefinition& grid = fields->front().grid;

    std::ifstream keys(dir / (std::string(name) + ".keys"));
    std::string line;
    int checked = 0;
    while (std::getline(keys, line)) {
      std::istringstream in(line);
      std::string field;
      double want = 0;
      in >> field >> want;
      EXPECT_NEAR(field_value(grid, field), want, 1e-9 * std::max(1.0, std::abs(want))) << field;
      ++checked;
    }
    EXPECT_GT(checked, 5);

    const Expected want = read_expect(dir / (std::string(name) + ".expect"));
    ASSERT_EQ(want.lat.size(), grid.points);
    const auto got = grib2_grid_coordinates(grid);
    ASSERT_TRUE(got) << got.error().display();
    ASSERT_EQ(got->latitudes.size(), want.lat.size());
    ASSERT_EQ(got->longitudes.size(), want.lon.size());
    for (std::size_t i = 0; i < want.lat.size(); ++i) {
      if (!std::isnan(want.lat[i])) {
        ASSERT_NEAR(got->latitudes[i], want.lat[i], 1e-5) << "point " << i;
      }
      if (!std::isnan(want.lon[i])) {
        ASSERT_LT(longitude_gap(got->longitudes[i], want.lon[i]), 1e-5)
            << "point " << i << ": " << got->longitudes[i] << " vs " << want.lon[i];
      }
    }
  }
}
