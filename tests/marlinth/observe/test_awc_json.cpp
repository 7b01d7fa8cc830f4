// The AWC METAR JSON reader: time rules, conversions, skips, resolution.
#include <gtest/gtest.h>

#include <cmath>

#include "marlinth/observe/observe.hpp"

namespace marlinth {
namespace {

// Wraps the reader, fails the test on an error and copies each report out through report(i) so
// that tests compare plain values; on an error it returns an empty vector.
std::vector<Report> read_awc(std::string_view text, const std::vector<Station>& support = {}) {
  auto batch = read_awc_json_observations(text, support);
  EXPECT_TRUE(batch) << batch.error().display();
  std::vector<Report> out;
  if (batch) {
    for (std::size_t i = 0; i < batch->reports.size(); ++i) out.push_back(batch->report(i));
  }
  return out;
}

// Each object starts with fixed station members; the comma is added only when there are more
// members, so obj("") is still valid JSON.
std::string obj(std::string members) {
  return R"({"icaoId":"KDEN","lat":39.8,"lon":-104.6,"elev":0)" + std::string(members.empty() ? "" : ",") + members + "}";
}

// A one-element array.
std::string one(const std::string& members) {
  std::string s = "[";
  s += obj(members);
  s += ']';
  return s;
}

// An integral obsTime wins over reportTime. A fractional, floating-point-written or out-of-range
// obsTime falls back to reportTime, which is read in several forms. The offset form 12:00+01:00
// gives 11:00Z, which is 1704110400 - 3600 = 1704106800. A string obsTime, an unreadable
// reportTime or no time at all drops the report.
TEST(AwcJsonReader, TimeRules) {
  struct Case {
    std::string members;
    std::optional<std::int64_t> t;
  };
  const Case cases[] = {
      {R"("obsTime":1700000000,"reportTime":"2024-01-01T00:00:00Z")", 1700000000},
      {R"("obsTime":-5)", -5},
      {R"("obsTime":1700000000.5,"reportTime":"2024-01-01 12:00")", 1704110400},
      {R"("obsTime":1.7e9,"reportTime":"2024-01-01 12:00:00")", 1704110400},
      {R"("obsTime":9223372036854775808,"reportTime":"2024-01-01T12:00:00+01:00")", 1704106800},
      {R"("obsTime":"1700000000")", std::nullopt},
      {R"("reportTime":"noon")", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = read_awc(one(c.members));
    if (!c.t) {
      EXPECT_TRUE(r.empty()) << c.members;
      continue;
    }
    ASSERT_EQ(r.size(), 1u) << c.members;
    EXPECT_EQ(r[0].t, *c.t) << c.members;
  }
}

TEST(AwcJsonReader, Conversions) {
  std::string two = one(R"("obsTime":0,"temp":0,"dewp":-1,"wspd":10,"wdir":270,"altim":1013.25)");
  // pop_back removes the closing bracket so that a second object can be appended to the same
  // array.
  two.pop_back();
  two += R"(,{"icaoId":"X","lat":1,"lon":2,"elev":1000,"obsTime":0,"temp":20,"wspd":10,"wdir":"VRB","altim":1013.25}])";
  auto r = read_awc(two);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].source, "awc-metar");
  // The expected values trace as follows: temp 0 °C gives 273.15 K, and dewp -1 gives 272.15. wspd
  // 10 kt times 0.514444 gives 5.1444 m/s. wdir 270 puts the whole speed in u. altim 1013.25 at
  // elevation 0 gives 101325 Pa, so here altim is read as hPa.
  EXPECT_EQ(r[0].values.at("temperature_2m"), 273.15);
  EXPECT_EQ(r[0].values.at("dewpoint_2m"), 272.15);
  EXPECT_EQ(r[0].values.at("wind_speed_10m"), 5.144444444444445);
  EXPECT_NEAR(r[0].values.at("u_wind_10m"), 5.1444, 1e-4);
  EXPECT_NEAR(r[0].values.at("v_wind_10m"), 0.0, 1e-12);
  EXPECT_EQ(r[0].values.at("pressure_surface"), 101325.0);
  EXPECT_TRUE(r[0].rejected.empty());
  EXPECT_EQ(r[1].values.at("temperature_2m"), 293.15);
  // The second object's elevation of 1000 m reduces the pressure: 101325 × (1 -
  // 0.0065·1000/288.15)^5.255877 ≈ 89874.57.
  EXPECT_NEAR(r[1].values.at("pressure_surface"), 89874.57, 0.01);
  // A VRB direction keeps the speed but rejects both components, and the missing dewp is rejected
  // as well.
  EXPECT_EQ(r[1].rejected, (std::set<std::string>{"dewpoint_2m", "u_wind_10m", "v_wind_10m"}));

  // A dewpoint above the temperature is screened and rejected.
  auto wet = read_awc(one(R"("obsTime":0,"temp":10,"dewp":11)"));
  ASSERT_EQ(wet.size(), 1u);
  EXPECT_FALSE(wet[0].values.contains("dewpoint_2m"));
  EXPECT_TRUE(wet[0].rejected.contains("dewpoint_2m"));
  // No measurement at all still gives a report, every variable rejected.
  auto bare = read_awc(one(R"("obsTime":0)"));
  ASSERT_EQ(bare.size(), 1u);
  // All six variables of the first conversion case are rejected when none is given.
  EXPECT_EQ(bare[0].rejected.size(), 6u);
}

// Wind comes from its direction, so the components point the other way.
TEST(AwcJsonReader, WindComponentsByDirection) {
  // s is 10 kt in m/s, and h is the size of each component at a 45° angle.
  const double s = 5.144444444444445, h = s / std::sqrt(2.0);
  struct Case {
    const char* members;
    double u, v;
  } cases[] = {
      {R"("wspd":10,"wdir":45)", -h, -h},  {R"("wspd":10,"wdir":135)", -h, h},
      {R"("wspd":10,"wdir":225)", h, h},   {R"("wspd":10,"wdir":315)", h, -h},
      {R"("wspd":10,"wdir":90)", -s, 0},   {R"("wspd":10,"wdir":180)", 0, s},
      {R"("wspd":10,"wdir":360)", 0, -s},  {R"("wspd":0,"wdir":0)", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    auto r = read_awc(one(std::string(R"("obsTime":0,)") + c.members));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NEAR(r[0].values.at("u_wind_10m"), c.u, 1e-12);
    EXPECT_NEAR(r[0].values.at("v_wind_10m"), c.v, 1e-12);
  }
}

// Array elements that are not objects are skipped, as are objects with no elev, a numeric icaoId
// or a string lat. Empty arrays, with or without whitespace around them, give no reports.
TEST(AwcJsonReader, SkipsAndResolution) {
  auto skipped = read_awc(R"([1,"x",null,[],{"icaoId":"A","lat":1,"lon":2,"obsTime":0},)"
                      R"({"icaoId":5,"lat":1,"lon":2,"elev":0,"obsTime":0},{"icaoId":"A","lat":"1","lon":2,"elev":0,"obsTime":0}])");
  EXPECT_TRUE(skipped.empty());
  EXPECT_TRUE(read_awc("[]").empty());
  EXPECT_TRUE(read_awc(" [] \n\t").empty());

  // The first SEA object lies about 0.01° (≈1.1 km) from KSEA and resolves to it. The second lies
  // 0.15° (≈16.7 km) away and is dropped, so only one report remains.
  const std::vector<Station> support = {{"KSEA", 47.45, -122.31, 137}};
  auto r = read_awc(R"([{"icaoId":"SEA","lat":47.46,"lon":-122.31,"elev":0,"obsTime":0,"altim":1013.25},)"
                R"({"icaoId":"SEA","lat":47.6,"lon":-122.31,"elev":0,"obsTime":0}])",
                support);
  ASSERT_EQ(r.size(), 1u);
  // The resolved report carries the support station whole, including its coordinates and
  // elevation.
  EXPECT_EQ(r[0].station, support[0]);
  // The object's own elevation, not the support's, reduces the altimeter.
  EXPECT_EQ(r[0].values.at("pressure_surface"), 101325.0);
}

// A top-level object, trailing text, an unfinished array, an empty input and a trailing comma are
// each refused as a document; only the message for the object is pinned.
TEST(AwcJsonReader, DocumentErrors) {
  for (std::string_view text : {R"({"a":1})", "[1] x", "[1,", "", "[1,]"}) {
    auto r = read_awc_json_observations(text, {});
    EXPECT_FALSE(r) << text;
  }
  EXPECT_EQ(read_awc_json_observations(R"({"a":1})", {}).error().display(), "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace marlinth
