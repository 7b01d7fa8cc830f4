#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "marlinth/observe/identity.hpp"

namespace marlinth {
namespace {

TEST(MatchStationIdentity, IdsAndDistance) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Station a, b;
    bool same;
  };
  // One degree of latitude is about 111,195 m, so 0.04 is about 4,448 m
  // and 0.05 about 5,560 m.
  const Case cases[] = {
      {{"SEA", 47.45, -122.3, 0}, {"KSEA", 47.45, -122.3, 0}, true},
      {{"KSEA", 47.45, -122.3, 0}, {"SEA", 47.45, -122.3, 0}, true},
      {{"sea", 47.45, -122.3, 0}, {"Ksea", 47.45, -122.3, 0}, true},
      {{"SEA", 47.45, -122.3, 0}, {"kSEA", 47.45, -122.3, 0}, false},
      {{"SEA", 47.45, -122.3, 0}, {"PSEA", 47.45, -122.3, 0}, false},
      {{"SEA", 47.45, -122.3, 0}, {"XKSEA", 47.45, -122.3, 0}, false},
      {{"SEA", 47.45, -122.3, 0}, {"KSEB", 47.45, -122.3, 0}, false},
      {{"SEA", 47.45, -122.3, 0}, {"Ksea", 47.45, -122.3, 0}, false},
      {{"KSEA", 47.45, -122.3, 0}, {"KKSEA", 47.45, -122.3, 0}, false},
      {{"ABCD", 10, 20, 0}, {"ABCD", 10, 20, 500}, true},
      {{"SEA", 10.0, 20, 0}, {"KSEA", 10.04, 20, 0}, true},
      {{"SEA", 10.0, 20, 0}, {"KSEA", 10.05, 20, 0}, false},
      {{"X", 0.0, 0, 0}, {"X", 0.054, 0, 0}, false},  // identical ids 6 km apart
      {{"X", 89.99, 0, 0}, {"X", 89.99, 180, 0}, true},  // across the pole, 2.2 km
      {{"X", 0, 179.99, 0}, {"X", 0, -179.99, 0}, true},
      {{"X", 0, 0, 0}, {"X", 0, 360, 0}, true},
      {{"X", kNaN, 0, 0}, {"X", kNaN, 0, 0}, false},
      {{"X", 0, INFINITY, 0}, {"X", 0, 0, 0}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_station_identity(c.a, c.b), c.same)
        << c.a.station_id << "@" << c.a.lat << "," << c.a.lon << " vs " << c.b.station_id << "@" << c.b.lat
        << "," << c.b.lon;
  }
}

// The 5,000 m bound is inclusive: find the latitude step at the edge by
// bisection and check both sides of it.
TEST(MatchStationIdentity, EdgeAtFiveKilometres) {
  const Station a{"SEA", 0.0, 0.0, 0.0};
  double lo = 0.04, hi = 0.05;
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    (match_station_identity(a, {"KSEA", mid, 0.0, 0.0}) ? lo : hi) = mid;
  }
  EXPECT_TRUE(match_station_identity(a, {"KSEA", lo, 0.0, 0.0}));
  EXPECT_FALSE(match_station_identity(a, {"KSEA", std::nextafter(lo, 1.0), 0.0, 0.0}));
  // 5,000 m of arc on the identity sphere.
  EXPECT_NEAR(lo * 0.017453292519943295 * 6371008.8, 5000.0, 1e-6);
}

}  // namespace
}  // namespace marlinth
