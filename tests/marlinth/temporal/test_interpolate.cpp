// A forecast between two output times: the document byte for byte, the
// weights at both ends, the value rules, the digest preimage, the lead
// range and every refusal.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "marlinth/main/utc.hpp"
#include "marlinth/temporal/temporal.hpp"
#include "support/derivation_fixtures.hpp"
#include "refusal_fixture.hpp"
#include "support/numbers.hpp"

namespace marlinth {
namespace {

using temporal_test::RefusalFixture;

using test_support::json_path;
using test_support::make_grid;
using test_support::make_point;
using test_support::TempDir;


// Lower bracket at 06:00Z with a 360-minute lead, so its cycle is 00:00Z. The 'l' matches the
// 64-character lower digest in the expected preimages. KAAA carries observation fields and a
// dewpoint that the upper end lacks. The grids add a window precipitation, a cape field and a
// second temperature_2m grid, and none of these reach the output.
Artifact lower_endpoint() {
  Artifact a = test_support::forecast_artifact("2024-05-01T06:00:00Z", 'l');
  a.lead_minutes = 360;
  a.lead_seconds = 21600;
  Point kaaa = make_point("KAAA", a.valid_time,
                          {{"dewpoint_2m", 270.0}, {"precipitation", 1.0}, {"precipitation_total", 10.0},
                           {"reflectivity", 20.0}, {"temperature_2m", 280.0}, {"u_wind_10m", 4.0},
                           {"v_wind_10m", -3.0}, {"wind_speed_10m", 100.0}});
  kaaa.terrain_m = 0.0;
  kaaa.observation_time = "2024-05-01T05:55:00Z";
  kaaa.observation_times = {{"temperature_2m", "2024-05-01T05:55:00Z"}};
  kaaa.observation_sources = {{"temperature_2m", "model"}};
  // KBBB has no upper point, so it becomes the output's only drop. KCCC is paired with the later
  // of the upper's two KCCC points.
  a.points = {kaaa, make_point("KBBB", a.valid_time, {{"temperature_2m", 285.0}}),
              make_point("KCCC", a.valid_time, {{"temperature_2m", 290.0}, {"u_wind_10m", 1.0}})};
  // The cells cover the grid rules: a NaN at either end stays NaN, -4000 dBZ at both ends has no
  // usable power, and reflectivity cell 3 is NaN here but 5 at the upper end.
  a.grids = {make_grid("temperature_2m", 0, {280.0, kNaN, 290.0, 300.0}),
             make_grid("reflectivity", 0, {20.0, -4000.0, 10.0, kNaN}),
             make_grid("precipitation", 60, {1.0, 1.0, 1.0, 1.0}),
             make_grid("precipitation_total", 0, {10.0, 0.0, 2.0, 3.0}),
             make_grid("cape", 0, {1.0, 2.0, 3.0, 4.0}),
             make_grid("temperature_2m", 60, {1.0, 2.0, 3.0, 4.0})};
  // The tombstone survives unchanged into the output. The drop below does not, because the
  // output's drop list is replaced.
  a.tombstones = {{"KBBB", "temperature_2m", "2024-05-01T05:00:00Z", "metar", "missing_or_quality_rejected"}};
  a.drops = {test_support::parse_json(R"({"reason":"outside_domain","station_id":"KQQQ"})")};
  a.diagnostics = test_support::parse_json(R"({"note":"lower"})");
  return a;
}

// 08:00+01:00 is 07:00Z, one hour after the lower end, so a 06:15Z target gets upper weight 15/60
// = 0.25.
Artifact upper_endpoint() {
  // Stored with an offset; the diagnostics repeat the text as stored.
  Artifact a = test_support::forecast_artifact("2024-05-01T08:00:00+01:00", 'u');
  Point kaaa = make_point("KAAA", a.valid_time,
                          {{"precipitation", 3.0}, {"precipitation_total", 14.0}, {"reflectivity", 30.0},
                           {"temperature_2m", 284.0}, {"u_wind_10m", 8.0}, {"v_wind_10m", 1.0},
                           {"wind_speed_10m", 0.0}});
  // A change of 0.01 m from the lower KAAA's 0.0 is accepted. The refusal test shows that
  // 0.0100001 is refused.
  kaaa.terrain_m = 0.01;
  // Of two points of one station the later counts; KDDD has no lower point.
  // KCCC's terrain is known at this end only, which passes.
  Point kccc = make_point("KCCC", a.valid_time, {{"temperature_2m", 294.0}, {"u_wind_10m", 5.0}});
  kccc.terrain_m = 5.0;
  a.points = {kaaa, make_point("KCCC", a.valid_time, {{"temperature_2m", 0.0}}), kccc,
              make_point("KDDD", a.valid_time, {{"temperature_2m", 1.0}})};
  // The grid order differs from the lower's, and the output follows the lower's order.
  // precipitation_total cell 1 gives 0 + 0.25 * (4 - 0) = 1.
  a.grids = {make_grid("temperature_2m", 0, {284.0, 1.0, kNaN, 304.0}),
             make_grid("precipitation", 60, {9.0, 9.0, 9.0, 9.0}),
             make_grid("reflectivity", 0, {30.0, -4000.0, 10.0, 5.0}),
             make_grid("precipitation_total", 0, {14.0, 4.0, 2.0, 3.0})};
  return a;
}

struct Written {
  std::string lower, upper;
};

// sidecar is passed through to both fixture writes. The first test expects either layout to give
// the same output bytes.
Written write_endpoints(const TempDir& dir, const Artifact& lower, const Artifact& upper, bool sidecar = false) {
  return {test_support::write_artifact_fixture(dir, "lower", lower, sidecar),
          test_support::write_artifact_fixture(dir, "upper", upper, sidecar)};
}

// Paths go through json_path, but the target is placed between quotes as is, so it must be plain
// time text.
std::string request_text(const Written& w, std::string_view target, const std::string& out) {
  return R"({"action":"interpolate","lower":)" + json_path(w.lower) + R"(,"upper":)" + json_path(w.upper) +
         R"(,"valid_time":")" + std::string(target) + R"(","output":)" + json_path(out) + "}";
}

TEST(Interpolate, WritesTheInterpolatedArtifact) {
  TempDir dir;
  const Artifact lower = lower_endpoint();
  const Written w = write_endpoints(dir, lower, upper_endpoint());
  const std::string out = dir.file("mid.json");
  // The target is in the blank layout with no zone. The output's valid_time is still expected in
  // the Z form.
  auto receipt = run_interpolate_action(test_support::parse_json(request_text(w, "2024-05-01 06:15:00", out)));
  ASSERT_TRUE(receipt) << receipt.error().display();

  // Copying the lower artifact keeps its cycle, support and tombstones. The lead grows by the 15
  // minutes to the target: 22500 s = 375 min.
  Artifact expected = lower;
  expected.valid_time = "2024-05-01T06:15:00Z";
  expected.lead_seconds = 22500;
  expected.lead_minutes = 375;
  // The digest preimage is the method tag, the lower digest, the upper digest and the target in
  // epoch seconds. 1714544100 is 06:15Z, 22500 s after the 00:00Z cycle.
  expected.source_sha256 = test_support::sha256sum(
      dir, R"(["linear-time-v1",")" + std::string(64, 'l') + R"(",")" + std::string(64, 'u') + R"(",1714544100])");
  // The diagnostics replace the lower's note. Each endpoint's valid time is kept exactly as
  // stored, offset included.
  expected.diagnostics = test_support::parse_json(
      R"({"source_sha256":[")" + std::string(64, 'l') + R"(",")" + std::string(64, 'u') +
      R"("],"source_valid_times":["2024-05-01T06:00:00Z","2024-05-01T08:00:00+01:00"],)"
      R"("temporal_interpolation":"linear_instantaneous_and_cumulative_linear_Z_reflectivity","upper_weight":0.25})");
  // Window precipitation is not carried, the endpoints' wind speeds are
  // replaced by the speed of the interpolated components, and a variable
  // of one endpoint only is left out.
  Point a = make_point("KAAA", expected.valid_time,
                       {{"precipitation_total", 11.0}, {"reflectivity", 10.0 * std::log10(325.0)},
                        {"temperature_2m", 281.0}, {"u_wind_10m", 5.0}, {"v_wind_10m", -2.0},
                        {"wind_speed_10m", std::sqrt(29.0)}});
  // The KAAA values above are lower + 0.25 * (upper - lower): temperature 280 + 1 = 281, u 4 + 1 =
  // 5, v -3 + 1 = -2, so speed sqrt(25 + 4). Reflectivity blends the powers 100 and 1000 as
  // 0.75*100 + 0.25*1000 = 325. Terrain is the lower's 0.0, and no observation fields are carried.
  a.terrain_m = 0.0;
  // KCCC uses the later upper point (294, u 5), giving 290 + 1 = 291 and u 1 + 1 = 2. It gets no
  // terrain even though the upper gives 5.0. KDDD exists only at the upper end and is neither
  // output nor dropped.
  expected.points = {a, make_point("KCCC", expected.valid_time, {{"temperature_2m", 291.0}, {"u_wind_10m", 2.0}})};
  // The lower's outside_domain drop is not carried over.
  expected.drops = {test_support::parse_json(R"({"reason":"missing_upper_temporal_endpoint","station_id":"KBBB"})")};
  // Both reflectivity powers of -4000 dBZ underflow to zero: no value.
  expected.grids = {make_grid("temperature_2m", 0, {281.0, kNaN, kNaN, 301.0}),
                    make_grid("reflectivity", 0, {10.0 * std::log10(325.0), kNaN, 10.0, kNaN}),
                    make_grid("precipitation_total", 0, {11.0, 1.0, 2.0, 3.0})};
  // Only temperature_2m, reflectivity and precipitation_total survive, in the lower's order.
  // Reflectivity cell 2 is 10 dBZ at both ends and stays 10. The expected document is written by
  // the same writer, so the comparison is byte for byte.
  std::string document;
  write_artifact_json(expected, document);
  EXPECT_EQ(test_support::read_file(out), document);

  // Sidecar inputs give the same document.
  TempDir other;
  // The same endpoints in sidecar layout, with the target in Z form, must produce identical bytes.
  const Written sidecars = write_endpoints(other, lower, upper_endpoint(), true);
  const std::string out2 = other.file("mid.json");
  auto again = run_interpolate_action(test_support::parse_json(request_text(sidecars, "2024-05-01T06:15:00Z", out2)));
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(test_support::read_file(out2), document);
}

TEST(Interpolate, WeightsAtBothEndpointsAndTheTargetInTheDigest) {
  TempDir dir;
  const Written w = write_endpoints(dir, lower_endpoint(), upper_endpoint(), true);
  // weight is the expected upper_weight, and t is the target's epoch seconds in the digest
  // preimage.
  struct Case {
    std::string target;
    double weight;
    double temperature, reflectivity;
    std::int64_t t;
  };
  // At 06:00Z the weight is 0 and the lower values return exactly. At 07:00Z (the upper's
  // 08:00+01:00) it is 1. At 06:30Z it is 0.5, so reflectivity is 10*log10((100 + 1000) / 2) =
  // 10*log10(550).
  const std::vector<Case> cases = {
      {"2024-05-01T06:00:00Z", 0.0, 280.0, 20.0, 1714543200},
      {"2024-05-01T07:00:00Z", 1.0, 284.0, 30.0, 1714546800},
      {"2024-05-01T06:30:00Z", 0.5, 282.0, 10.0 * std::log10(550.0), 1714545000},
  };
  for (const Case& c : cases) {
    // Every case writes to the same path, so each run must replace the previous file.
    const std::string out = dir.file("at.json");
    auto receipt = run_interpolate_action(test_support::parse_json(request_text(w, c.target, out)));
    ASSERT_TRUE(receipt) << c.target << ": " << receipt.error().display();
    const Artifact got = test_support::read_back(out);
    // The weight is compared as JSON text, so it must print exactly as JsonValue::f64 prints it.
    EXPECT_EQ(test_support::compact(*got.diagnostics.find("upper_weight")),
              test_support::compact(JsonValue::f64(c.weight)))
        << c.target;
    ASSERT_FALSE(got.points.empty());
    EXPECT_EQ(got.points[0].values.at("temperature_2m"), c.temperature) << c.target;
    EXPECT_NEAR(got.points[0].values.at("reflectivity"), c.reflectivity, 1e-12) << c.target;
    // Grid 0 is temperature_2m, and its cell 0 has the same endpoint values as KAAA.
    EXPECT_EQ(got.grids[0].values[0], c.temperature) << c.target;
    EXPECT_EQ(got.source_sha256,
              test_support::sha256sum(dir, R"(["linear-time-v1",")" + std::string(64, 'l') + R"(",")" +
                                               std::string(64, 'u') + "\"," + std::to_string(c.t) + "]"))
        << c.target;
  }
}

TEST(Interpolate, EndpointValueRules) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double a, b, w;
    bool linear_z;
    std::optional<double> want;
  };
  // Plain values follow a + w*(b - a), for example 1 + 0.25*2 = 1.5. A non-finite input or
  // difference gives no value. With linear_z, each dBZ becomes the power 10^(x/10): 10 and 20 dBZ
  // give 10 and 100, which average to 55. A blended power of zero or infinity gives no value.
  const std::vector<Case> cases = {
      {1.0, 3.0, 0.0, false, 1.0},
      {1.0, 3.0, 1.0, false, 3.0},
      {1.0, 3.0, 0.25, false, 1.5},
      {kNaN, 3.0, 0.5, false, std::nullopt},
      {1.0, inf, 0.5, false, std::nullopt},
      {1e308, -1e308, 0.5, false, std::nullopt},  // b - a overflows
      {10.0, 20.0, 0.5, true, 10.0 * std::log10(55.0)},
      {-4000.0, -4000.0, 0.5, true, std::nullopt},
      {-4000.0, 10.0, 0.0, true, std::nullopt},  // only the zero power carries weight
      {4000.0, 4000.0, 0.5, true, std::nullopt},  // both powers overflow
  };
  for (const Case& c : cases) {
    const auto got = interpolate_endpoint_value(c.a, c.b, c.w, c.linear_z);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.a << " " << c.b << " " << c.w;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.want) << c.a << " " << c.b << " " << c.w;
    }
  }
  // Cells pair up to the shorter list; linear Z follows the lower grid's name.
  const Grid z = make_grid("reflectivity", 0, {});
  const Grid t = make_grid("temperature_2m", 0, {});
  // Three lower cells against two upper cells give two results. 0 dBZ is power 1 at both ends and
  // comes back as 0.
  EXPECT_EQ(interpolate_endpoint_cells(std::vector<double>{10.0, 0.0, 5.0}, std::vector<double>{10.0, 0.0}, 0.5, z),
            (std::vector<double>{10.0, 0.0}));
  const std::vector<double> mixed =
      interpolate_endpoint_cells(std::vector<double>{10.0, 20.0}, std::vector<double>{20.0, kNaN}, 0.5, t);
  ASSERT_EQ(mixed.size(), 2u);
  EXPECT_EQ(mixed[0], 15.0);
  EXPECT_TRUE(std::isnan(mixed[1]));
}

// The lead of the interpolated time must still be whole minutes in 32 bits:
// 2^32 minutes after the cycle is refused instead of wrapping to 0.
TEST(Interpolate, LeadBeyondThirtyTwoBitMinutesIsRefused) {
  TempDir dir;
  Artifact lower = lower_endpoint(), upper = upper_endpoint();
  // The cycle and the lower end are 0001-01-01 and the upper end is 9999-12-31, so very distant
  // targets are still bracketed. The lower end's lead is 0.
  lower.init_time = upper.init_time = "0001-01-01T00:00:00Z";
  lower.valid_time = "0001-01-01T00:00:00Z";
  upper.valid_time = "9999-12-31T23:59:59Z";
  lower.grids.clear();
  upper.grids.clear();
  const Written w = write_endpoints(dir, lower, upper);
  const UtcSeconds init = *parse_utc_time("0001-01-01T00:00:00Z");
  const std::string out = dir.file("far.json");

  // 257698037759 s = 4294967295 * 60 + 59. The lead floors to 4294967295 whole minutes, the
  // largest 32-bit unsigned value, and the spare 59 seconds still fit.
  const std::string last = *format_utc_time(init + 257'698'037'759);
  auto ok = run_interpolate_action(test_support::parse_json(request_text(w, last, out)));
  ASSERT_TRUE(ok) << ok.error().display();
  const Artifact got = test_support::read_back(out);
  EXPECT_EQ(got.lead_minutes, 4'294'967'295u);
  EXPECT_EQ(got.lead_seconds, 257'698'037'759u);
  // The file is removed so that the refused run's existence check sees only what that run writes.
  std::filesystem::remove(out);

  // One second more is exactly 2^32 minutes.
  const std::string beyond = *format_utc_time(init + 257'698'037'760);
  auto refused = run_interpolate_action(test_support::parse_json(request_text(w, beyond, out)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "interpolated forecast clock cannot define an unsigned whole-minute lead");
  EXPECT_FALSE(std::filesystem::exists(out));
}

using InterpolateRefusals = RefusalFixture;

TEST_F(InterpolateRefusals, InTheirOrder) {
  const std::string L = write("L", lower_endpoint());
  const std::string U = write("U", upper_endpoint());
  // This upper has a 01:00Z cycle, against the lower's cycle.
  const std::string other_cycle = write("cycle", with(upper_endpoint(), [](Artifact& a) { a.init_time = "2024-05-01T01:00:00Z"; }));
  // This upper is at 06:00Z, the same instant as the lower.
  const std::string same_time = write("same", with(upper_endpoint(), [](Artifact& a) { a.valid_time = "2024-05-01T06:00:00Z"; }));
  auto no_cycle = [](Artifact& a) { a.init_time.reset(); };
  const std::string L_nocycle = write("Lnc", with(lower_endpoint(), no_cycle));
  const std::string U_nocycle = write("Unc", with(upper_endpoint(), no_cycle));
  // A 06:30Z cycle comes after the 06:15Z target.
  auto late_cycle = [](Artifact& a) { a.init_time = "2024-05-01T06:30:00Z"; };
  const std::string L_late = write_document("Llate", with(lower_endpoint(), late_cycle));
  const std::string U_late = write("Ulate", with(upper_endpoint(), late_cycle));
  const std::string U_terrain = write("Uterrain", with(upper_endpoint(), [](Artifact& a) { a.points[0].terrain_m = 0.0100001; }));
  const std::string U_spec = write("Uspec", with(upper_endpoint(), [](Artifact& a) { a.grids[0].spec.dlat = 0.25; }));
  // grids[3] is the upper's precipitation_total, one cell short of the lower's.
  const std::string U_short = write_document("Ushort", with(upper_endpoint(), [](Artifact& a) { a.grids[3].values.pop_back(); }));

  // This message covers a target one second outside either end, swapped endpoints, and two
  // endpoints at one instant even when the target equals both.
  const std::string bracket =
      "temporal interpolation requires two ordered endpoints bracketing the target, never extrapolation";
  const std::string pair = R"("lower":)" + L + R"(,"upper":)" + U;
  const std::string mid = R"(,"valid_time":"2024-05-01T06:15:00Z")";
  // The second entry still reports the missing upper, even though lower is a number and an input
  // key is present. The third reports the missing upper file before valid_time is asked for. A
  // non-string output counts as absent.
  expect_refusals(run_interpolate_action, {
      {R"("valid_time":"2024-05-01T06:15:00Z")", "lower endpoint is required"},
      {R"("lower":5,"input":)" + L, "upper endpoint is required"},
      {R"("lower":)" + L + R"(,"upper":"/nonexistent/u.json")", "No such file or directory"},
      {R"("lower":)" + L + R"(,"upper":)" + other_cycle + mid, "temporal endpoints differ in method, cycle or frozen support"},
      {pair, "valid_time is required"},
      {pair + R"(,"valid_time":"noon")", "invalid UTC time noon"},
      {pair + R"(,"valid_time":"2024-05-01T05:59:59Z")", bracket},
      {pair + R"(,"valid_time":"2024-05-01T07:00:01Z")", bracket},
      {R"("lower":)" + U + R"(,"upper":)" + L + mid, bracket},
      {R"("lower":)" + L + R"(,"upper":)" + same_time + R"(,"valid_time":"2024-05-01T06:00:00Z")", bracket},
      {R"("lower":)" + L_nocycle + R"(,"upper":)" + U_nocycle + mid, "baseline interpolation requires a cycle"},
      {R"("lower":)" + L_late + R"(,"upper":)" + U_late + mid, "interpolated forecast valid time precedes its cycle"},
      // The terrain check runs before "output" is read.
      {R"("lower":)" + L + R"(,"upper":)" + U_terrain + mid + R"(,"output":null)",
       "baseline terrain changes between temporal brackets"},
      {R"("lower":)" + L + R"(,"upper":)" + U_spec + mid, "temporal endpoint verification grids differ"},
      {R"("lower":)" + L + R"(,"upper":)" + U_short + mid, "temporal endpoint verification grids differ"},
      {pair + mid + R"(,"output":7)", "output is required"},
  });
}

}  // namespace
}  // namespace marlinth
