// Grid point placement against ecCodes' geometry for every placement, with
// the Section 3 fields checked against ecCodes' keys on the same files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <numbers>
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
    "lambert_secant", "lambert_dateline", "gaussian",       "space_view",     "lambert_big_scan50",
    "ll_big_scan20",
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

namespace {

GridDefinition lat_lon(std::uint32_t nx, std::uint32_t ny, double la1, double lo1, double la2,
                       double lo2, double dx, std::uint8_t scan = 0) {
  GridDefinition g;
  g.nx = nx;
  g.ny = ny;
  g.points = nx * ny;
  g.first_latitude = la1;
  g.first_longitude = lo1;
  g.last_latitude = la2;
  g.last_longitude = lo2;
  g.dx = dx;
  g.scanning_mode = scan;
  return g;
}

}  // namespace

TEST(GridCoordinates, RegularPlacementAndFolding) {
  {
    const auto c = grib2_grid_coordinates(lat_lon(1440, 721, 90, 0, -90, 359.75, 0.25));
    ASSERT_TRUE(c);
    ASSERT_EQ(c->latitudes.size(), 1440u * 721u);
    for (std::size_t i : {std::size_t{0}, std::size_t{1439}, std::size_t{1440 * 360 + 17},
                          std::size_t{1440 * 721 - 1}}) {
      EXPECT_DOUBLE_EQ(c->latitudes[i], 90 - 0.25 * static_cast<double>(i / 1440));
      EXPECT_DOUBLE_EQ(c->longitudes[i], 0.25 * static_cast<double>(i % 1440));
    }
  }
  {  // Across the prime meridian: 361 folds to 1.
    const auto c = grib2_grid_coordinates(lat_lon(21, 1, 0, 350, 0, 10, 1));
    ASSERT_TRUE(c);
    EXPECT_DOUBLE_EQ(c->longitudes[10], 360);
    EXPECT_DOUBLE_EQ(c->longitudes[11], 1);
    EXPECT_DOUBLE_EQ(c->longitudes[20], 10);
  }
  struct Case {
    double dx;
    std::uint8_t scan;
    double second;  // longitude of column 1
  } cases[] = {{0.5, 0x80, -0.5}, {0, 0x80, 1}, {0.5, 0, 1}};
  for (const Case& k : cases) {
    const auto c = grib2_grid_coordinates(lat_lon(11, 1, 0, 0, 0, 10, k.dx, k.scan));
    ASSERT_TRUE(c);
    EXPECT_DOUBLE_EQ(c->longitudes[1], k.second) << k.dx << " " << int(k.scan);
  }
  {  // One column, one row: every point at the first point.
    const auto c = grib2_grid_coordinates(lat_lon(1, 3, 10, 20, 30, 40, 1));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->longitudes, (std::vector<double>{20, 20, 20}));
    EXPECT_EQ(c->latitudes, (std::vector<double>{10, 20, 30}));
    const auto r = grib2_grid_coordinates(lat_lon(3, 1, 10, 20, 30, 40, 10));
    EXPECT_EQ(r->latitudes, (std::vector<double>{10, 10, 10}));
  }
  {  // Absurd longitudes from a hostile file fold at once, never loop on.
    const auto huge = grib2_grid_coordinates(lat_lon(3, 1, 0, 0, 0, 0, 1e300));
    ASSERT_TRUE(huge);
    for (double lon : huge->longitudes) EXPECT_TRUE(lon >= -180 && lon <= 360) << lon;
    const auto inf = grib2_grid_coordinates(lat_lon(2, 1, 0, INFINITY, 0, 0, 1));
    ASSERT_TRUE(inf);
    EXPECT_FALSE(std::isfinite(inf->longitudes[0]));
  }
  // An empty lattice is placed at once, whatever the length of its other
  // axis and the scan.
  for (std::uint16_t t : {0, 1, 10, 20, 30, 40, 90}) {
    for (std::uint8_t scan : {0x00, 0x20}) {
      GridDefinition g = lat_lon(0, 4294967295u, 0, 0, 1, 1, 1, scan);
      g.template_number = t;
      auto c = grib2_grid_coordinates(g);
      ASSERT_TRUE(c);
      EXPECT_TRUE(c->latitudes.empty() && c->longitudes.empty());
      std::swap(g.nx, g.ny);
      c = grib2_grid_coordinates(g);
      ASSERT_TRUE(c);
      EXPECT_TRUE(c->latitudes.empty() && c->longitudes.empty());
    }
  }
}

TEST(GridCoordinates, ReducedRowsAndLimits) {
  GridDefinition g = lat_lon(4294967295u, 2, 10, 0, 20, 10, 0);
  g.template_number = 40;
  g.is_reduced = true;
  g.pl = std::vector<std::uint32_t>{2, 3};
  auto c = grib2_grid_coordinates(g);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->latitudes, (std::vector<double>{10, 10, 20, 20, 20}));
  EXPECT_EQ(c->longitudes, (std::vector<double>{0, 10, 0, 5, 10}));

  g.pl.reset();
  EXPECT_EQ(grib2_grid_coordinates(g).error().display(),
            "Parse error: reduced (quasi-regular) grid carries no pl array; its points cannot be "
            "placed");

  // A pl sum of 2^32 + 5 wraps to 5 in 32 bits; it must be refused, not
  // placed as five points.
  g.ny = 65538;
  g.pl = std::vector<std::uint32_t>(65537, 65535);
  g.pl->push_back(6);
  EXPECT_EQ(grib2_grid_coordinates(g).error().display(),
            "Parse error: grid has 4294967301 points which exceeds the 100M sanity limit "
            "(nx=4294967295, ny=65538, is_reduced=true)");

  // Every placement keeps to the cap; 100,000,000 itself would be placed.
  for (std::uint16_t t : {0, 1, 10, 20, 30, 40, 90}) {
    GridDefinition big = lat_lon(10001, 10000, 0, 0, 1, 1, 1);
    big.template_number = t;
    big.dx = big.dy = 1000;
    big.latin1 = big.latin2 = 30;
    EXPECT_EQ(grib2_grid_coordinates(big).error().display(),
              "Parse error: grid has 100010000 points which exceeds the 100M sanity limit "
              "(nx=10001, ny=10000, is_reduced=false)")
        << t;
  }

  GridDefinition other;
  other.template_number = 50;
  other.nx = other.ny = 2;
  const GribError e = grib2_grid_coordinates(other).error();
  EXPECT_EQ(e.kind, GribError::Kind::UnsupportedTemplate);
  EXPECT_EQ(e.display(),
            "Unsupported grid definition (Section 3; supporting it needs this template's point "
            "placement implemented in grib2/grid) template: 50");
}

// The angle turns the lattice about the rotated pole before the pole is
// moved, so with a pole off the axis it changes latitudes too. ecCodes
// instead takes the angle off the geographic longitude after moving the
// pole (latitudes untouched), so it is no oracle here; the points are
// worked by hand for a = 30 degrees, where the sines and cosines are exact.
TEST(GridCoordinates, RotationAngleTurnsTheRotatedLattice) {
  GridDefinition g = lat_lon(2, 2, 0, 60, -30, 150, 90);
  g.template_number = 1;
  g.south_pole_latitude = -30;
  g.south_pole_longitude = 10;
  g.rotation_angle = 60;
  const auto c = grib2_grid_coordinates(g);
  ASSERT_TRUE(c) << c.error().display();
  const double deg = 180 / std::numbers::pi;
  struct Point {
    double lat, lon;
  } want[] = {
      {60, 10},                                             // l' = 0 on the rotated equator
      {0, 100},                                             // l' = 90
      {30, 10},                                             // l' = 0, phi_r = -30
      {std::asin(-0.25) * deg, 10 + std::atan(2.0) * deg},  // l' = 90, phi_r = -30
  };
  ASSERT_EQ(c->latitudes.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_NEAR(c->latitudes[i], want[i].lat, 1e-9) << "point " << i;
    EXPECT_NEAR(c->longitudes[i], want[i].lon, 1e-9) << "point " << i;
  }
}

TEST(GridCoordinates, ProjectionSpecialPoints) {
  {  // North polar stereographic whose first point is the pole.
    GridDefinition g;
    g.template_number = 20;
    g.nx = g.ny = 3;
    g.first_latitude = 90;
    g.first_longitude = 0;
    g.lad = 60;
    g.orientation_longitude = 250;
    g.dx = g.dy = 5000;
    g.scanning_mode = 0x40;
    const auto c = grib2_grid_coordinates(g);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->latitudes[0], 90.0);
  }
  {  // Lambert with equal secant latitudes: a tangent cone of constant sin 25.
    // With the first point at the cone's apex side, rows 1 dy apart at the
    // central meridian differ by dy / (R k) where k is 1 at latitude 25.
    GridDefinition g;
    g.template_number = 30;
    g.nx = 1;
    g.ny = 2;
    g.first_latitude = 25;
    g.first_longitude = 265;
    g.orientation_longitude = 265;
    g.latin1 = g.latin2 = 25;
    g.dx = g.dy = 1000;
    g.scanning_mode = 0x40;
    const auto c = grib2_grid_coordinates(g);
    ASSERT_TRUE(c);
    EXPECT_NEAR(c->latitudes[0], 25, 1e-9);
    EXPECT_NEAR(c->latitudes[1] - 25, 1000 / 6371229.0 * 180 / std::numbers::pi, 1e-9);
    EXPECT_NEAR(c->longitudes[1], 265, 1e-9);
    // Rows stored north to south (scan 0) step the other way from the first point.
    g.scanning_mode = 0;
    const auto down = grib2_grid_coordinates(g);
    EXPECT_NEAR(25 - down->latitudes[1], 1000 / 6371229.0 * 180 / std::numbers::pi, 1e-9);
  }
  {  // Space view: the sub-satellite point, and corners off the disc.
    GridDefinition g;
    g.template_number = 90;
    g.nx = 3;
    g.ny = 3;
    g.xp = 1;
    g.yp = 1;
    g.dx = g.dy = 1;
    g.sub_satellite_longitude = 10;
    g.camera_altitude = 35785831;
    const auto c = grib2_grid_coordinates(g);
    ASSERT_TRUE(c);
    EXPECT_NEAR(c->latitudes[4], 0, 1e-12);
    EXPECT_NEAR(c->longitudes[4], 10, 1e-12);
    EXPECT_TRUE(std::isnan(c->latitudes[0]) && std::isnan(c->longitudes[0]));
    EXPECT_TRUE(std::isnan(c->latitudes[8]) && std::isnan(c->longitudes[8]));
  }
}
