// The shared endpoint test of the temporal actions: what it compares, what
// it ignores, and which error wins when an init_time does not parse.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "marlinth/temporal/temporal.hpp"
#include "support/derivation_fixtures.hpp"

namespace marlinth {
namespace {

// The error text shared by every accepted-shape mismatch; an unparseable init_time is reported
// with its own message instead.
constexpr std::string_view kDiffer = "temporal endpoints differ in method, cycle or frozen support";

// The two base artifacts differ in valid_time and digest letter yet are accepted, so neither field
// takes part in the comparison.
TEST(TemporalEndpoints, ComparesMethodCycleAndSupportOnly) {
  using Edit = std::function<void(Artifact&)>;
  const Edit none = [](Artifact&) {};
  // Returns an edit that sets init_time, where nullopt means an absent cycle.
  auto init = [](std::optional<std::string> t) { return [t](Artifact& a) { a.init_time = t; }; };
  struct Case {
    std::string name;
    Edit first, second;
    std::string error;  // empty: accepted
  };
  // method_id and support_hash are compared as exact strings. init_time is compared as an instant,
  // and absence on one side only counts as a difference. A parse error wins over absence on either
  // side. Stations are compared element by element in order with ==, so NaN never matches and 0.0
  // equals -0.0.
  const std::vector<Case> cases = {
      {"identical", none, none, ""},
      {"no cycle, no stations",
       [](Artifact& a) { a.init_time.reset(), a.stations.clear(); },
       [](Artifact& a) { a.init_time.reset(), a.stations.clear(); }, ""},
      {"method case", [](Artifact& a) { a.method_id = "Scoreboard-v1"; }, none, std::string(kDiffer)},
      {"method trailing blank", none, [](Artifact& a) { a.method_id = "scoreboard-v1 "; }, std::string(kDiffer)},
      {"support hash", none, [](Artifact& a) { a.support_hash = std::string(64, 'e'); }, std::string(kDiffer)},
      {"support hash length", none, [](Artifact& a) { a.support_hash += 'f'; }, std::string(kDiffer)},
      // The same instant written with an offset and in the blank layout.
      {"cycle spellings", init("2024-05-01T06:00:00+01:00"), init("2024-05-01 05:00:00"), ""},
      {"cycle differs", none, init("2024-05-01T00:00:01Z"), std::string(kDiffer)},
      {"first cycle unparseable, second absent", init("soon"), init(std::nullopt), "invalid UTC time soon"},
      {"first cycle absent, second unparseable", init(std::nullopt), init("later"), "invalid UTC time later"},
      {"first cycle absent, second present", init(std::nullopt), none, std::string(kDiffer)},
      {"second cycle absent", none, init(std::nullopt), std::string(kDiffer)},
      {"second cycle unparseable", none, init("later"), "invalid UTC time later"},
      {"station order", none, [](Artifact& a) { std::swap(a.stations[0], a.stations[2]); }, std::string(kDiffer)},
      {"station count", none, [](Artifact& a) { a.stations.pop_back(); }, std::string(kDiffer)},
      {"station id", none, [](Artifact& a) { a.stations[1].station_id = "KBBb"; }, std::string(kDiffer)},
      {"station elevation", none, [](Artifact& a) { a.stations[1].elevation_m += 1e-9; }, std::string(kDiffer)},
      {"NaN elevation on both sides",
       [](Artifact& a) { a.stations[0].elevation_m = std::nan(""); },
       [](Artifact& a) { a.stations[0].elevation_m = std::nan(""); }, std::string(kDiffer)},
      {"signed zero latitude",
       [](Artifact& a) { a.stations[0].lat = 0.0; },
       [](Artifact& a) { a.stations[0].lat = -0.0; }, ""},
      {"valid time, lead, grids and points differ", none,
       [](Artifact& a) {
         // None of these fields is compared: valid time, leads, domain, source digest, grids and
         // points.
         a.valid_time = "2030-01-01T00:00:00Z";
         a.lead_minutes = 99;
         a.lead_seconds = 5;
         a.domain = "d02";
         a.source_sha256 = std::string(64, '9');
         a.grids.push_back(test_support::make_grid("temperature_2m", 0, {1.0}));
         a.points.push_back(test_support::make_point("KAAA", a.valid_time, {{"temperature_2m", 1.0}}));
       },
       ""},
  };
  for (const Case& c : cases) {
    Artifact first = test_support::forecast_artifact("2024-05-01T06:00:00Z", 'a');
    Artifact second = test_support::forecast_artifact("2024-05-01T07:00:00Z", 'b');
    c.first(first);
    c.second(second);
    const auto result = check_temporal_endpoints(first, second);
    // An empty expected error means the pair is accepted.
    EXPECT_EQ(result ? std::string() : result.error().display(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace marlinth
