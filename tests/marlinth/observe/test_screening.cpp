// The plausibility screen: inclusive bounds, finiteness, the dewpoint test.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "marlinth/observe/observe.hpp"
#include "support/numbers.hpp"

namespace marlinth {
namespace {

// Each value is tested alone, first through the map overload and then through the ValueList
// overload. Both overloads must agree. Bounds are inclusive: temperature and dewpoint use
// 233.15–328.15 K, wind speed 0–75, and surface pressure 30000–110000. -0.0 passes the lower bound
// of 0 because it compares equal to 0. Names without a bound, such as u_wind_10m, pressure_msl and
// precipitation_total, are dropped only when not finite. Names are case-sensitive, so
// "Temperature_2m" has no bound.
TEST(Screening, BoundsAreInclusive) {
  struct Case {
    const char* name;
    double value;
    bool kept;
  };
  const Case cases[] = {
      {"temperature_2m", 233.15, true},       {"temperature_2m", 328.15, true},
      {"temperature_2m", 233.1499, false},    {"temperature_2m", 328.1501, false},
      {"temperature_2m_raw", 233.15, true},   {"temperature_2m_raw", 328.1501, false},
      {"dewpoint_2m", 328.15, true},          {"dewpoint_2m", 233.1499, false},
      {"wind_speed_10m", 0.0, true},          {"wind_speed_10m", -0.0, true},
      {"wind_speed_10m", 75.0, true},         {"wind_speed_10m", 75.0001, false},
      {"wind_speed_10m", -0.0001, false},     {"pressure_surface", 30000.0, true},
      {"pressure_surface", 110000.0, true},   {"pressure_surface", 29999.999, false},
      {"pressure_surface", 110000.001, false}, {"u_wind_10m", 500.0, true},
      {"u_wind_10m", kInf, false},            {"v_wind_10m", -kInf, false},
      {"pressure_msl", kNaN, false},          {"pressure_msl", 1.0, true},
      {"temperature_2m", kNaN, false},        {"Temperature_2m", 1000.0, true},
      {"precipitation_total", -5.0, true},
  };
  for (const auto& c : cases) {
    std::map<std::string, double> values{{c.name, c.value}};
    drop_implausible_values(values);
    EXPECT_EQ(values.contains(c.name), c.kept) << c.name << " " << c.value;
    ValueList list{{c.name, c.value}};
    drop_implausible_values(list);
    EXPECT_EQ(list.size() == 1, c.kept) << c.name << " " << c.value << " (list)";
  }
}

// The dewpoint is dropped only when it is strictly above temperature_2m. Equal values are kept.
// temperature_2m_raw takes no part in the comparison. An empty map stays empty.
TEST(Screening, DewpointAboveTemperature) {
  struct Case {
    std::map<std::string, double> in, out;
  };
  const Case cases[] = {
      {{{"temperature_2m", 280}, {"dewpoint_2m", 280.0001}}, {{"temperature_2m", 280}}},
      {{{"temperature_2m", 280}, {"dewpoint_2m", 280}}, {{"temperature_2m", 280}, {"dewpoint_2m", 280}}},
      // The temperature leaves in the range pass, so the dewpoint stays.
      {{{"temperature_2m", 400}, {"dewpoint_2m", 300}}, {{"dewpoint_2m", 300}}},
      {{{"temperature_2m_raw", 280}, {"dewpoint_2m", 290}}, {{"temperature_2m_raw", 280}, {"dewpoint_2m", 290}}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    auto values = c.in;
    drop_implausible_values(values);
    EXPECT_EQ(values, c.out);
    // The list is built in reverse key order, so the result must not depend on the position of the
    // temperature in the list.
    ValueList list(c.in.rbegin(), c.in.rend());  // order must not matter
    drop_implausible_values(list);
    std::map<std::string, double> from_list;
    for (const auto& [name, v] : list) from_list.emplace(name, v);
    EXPECT_EQ(from_list, c.out);
  }
}

}  // namespace
}  // namespace marlinth
