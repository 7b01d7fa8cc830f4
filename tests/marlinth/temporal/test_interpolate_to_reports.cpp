// Forecast values moved from the scored hour to the observations' report
// times: the document byte for byte with its drops and counters, the run
// without neighbouring outputs, the bracket edges and every refusal.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "marlinth/main/utc.hpp"
#include "marlinth/temporal/temporal.hpp"
#include "support/derivation_fixtures.hpp"
#include "refusal_fixture.hpp"

namespace marlinth {
namespace {

using temporal_test::RefusalFixture;

using test_support::json_path;
using test_support::make_point;
using test_support::TempDir;

// Builds an observation point stamped 12:00Z. time and times set the point-wide and per-variable
// report times. Each listed variable gets 1.0, a value that appears in no expected output; only
// which variables are listed matters.
Point observed(std::string id, std::optional<std::string> time, std::map<std::string, std::string> times,
               std::vector<std::string> variables) {
  Point p = make_point(std::move(id), "2024-05-01T12:00:00Z", {});
  p.observation_time = std::move(time);
  p.observation_times = std::move(times);
  for (auto& v : variables) p.values.emplace(std::move(v), 1.0);
  return p;
}

// Scored hour 12:00Z with a 720-minute lead, so the cycle is 00:00Z. KAAA moves every value, KBBB
// reports at the hour and KCCC has no observation. KDDD mixes moved, out-of-range and incomplete
// values, KEEE has no report time, and KFFF reports at 11:00, where the previous output has no
// point.
Artifact scored_hour() {
  Artifact a = test_support::forecast_artifact("2024-05-01T12:00:00Z", 'f');
  a.lead_minutes = 720;
  a.lead_seconds = 43200;
  Point kaaa = make_point("KAAA", a.valid_time,
                          {{"dewpoint_2m", 270.0}, {"precipitation", 1.0}, {"precipitation_total", 5.0},
                           {"reflectivity", 20.0}, {"temperature_2m", 280.0}, {"u_wind_10m", 4.0},
                           {"v_wind_10m", 3.0}, {"wind_speed_10m", 5.0}});
  // Terrain and the forecast's own observation_time reach the output unchanged.
  kaaa.terrain_m = 1599.0;
  kaaa.observation_time = "2024-05-01T11:58:00Z";
  a.points = {kaaa,
              make_point("KBBB", a.valid_time, {{"temperature_2m", 290.0}, {"u_wind_10m", 7.0}, {"wind_speed_10m", 7.0}}),
              make_point("KCCC", a.valid_time, {{"temperature_2m", 300.0}}),
              make_point("KDDD", a.valid_time,
                         {{"dewpoint_2m", 240.0}, {"temperature_2m", 250.0}, {"u_wind_10m", 3.0},
                          {"v_wind_10m", 0.0}, {"wind_speed_10m", 3.0}}),
              make_point("KEEE", a.valid_time, {{"temperature_2m", 260.0}}),
              make_point("KFFF", a.valid_time, {{"dewpoint_2m", 265.0}, {"temperature_2m", 270.0}})};
  // The grid is not moved; the expected output keeps it as is.
  a.grids = {test_support::make_grid("temperature_2m", 0, {280.0, 281.0})};
  a.tombstones = {{"KAAA", "dewpoint_2m", "2024-05-01T11:00:00Z", "metar", "missing_or_quality_rejected"}};
  a.drops = {test_support::parse_json(R"({"reason":"outside_domain","station_id":"KQQQ"})")};
  a.diagnostics = test_support::parse_json(R"({"note":"hour"})");
  return a;
}

// This artifact has no cycle, and that is accepted. The refusal test shows that its valid_time and
// support hash must match the forecast's.
Artifact observations() {
  // The same instant in the blank layout.
  Artifact a = test_support::forecast_artifact("2024-05-01 12:00:00", 'o');
  a.init_time.reset();
  const std::vector<std::string> all = {"dewpoint_2m", "precipitation", "precipitation_total", "reflectivity",
                                        "temperature_2m", "u_wind_10m", "v_wind_10m", "wind_speed_10m"};
  // Per-variable times take precedence over the point time. KAAA reports at 11:30, with
  // temperature at 12:30 and wind speed at 11:45. KDDD's dewpoint lands exactly on the next
  // output, and its temperature lands one second before the previous output. KZZZ has no forecast
  // point and counts nowhere.
  a.points = {observed("KAAA", "2024-05-01T11:30:00Z",
                       {{"temperature_2m", "2024-05-01T12:30:00Z"}, {"wind_speed_10m", "2024-05-01T11:45:00Z"}}, all),
              // Of two points of one station the later counts.
              observed("KBBB", "2024-05-01T11:00:00Z", {}, {"temperature_2m", "wind_speed_10m"}),
              observed("KBBB", "2024-05-01T12:00:00Z", {}, {"temperature_2m", "wind_speed_10m"}),
              observed("KDDD", std::nullopt,
                       {{"dewpoint_2m", "2024-05-01T13:00:00Z"}, {"temperature_2m", "2024-05-01T10:59:59Z"},
                        {"wind_speed_10m", "2024-05-01T12:10:00Z"}},
                       {"dewpoint_2m", "temperature_2m", "wind_speed_10m"}),
              observed("KEEE", std::nullopt, {}, {"temperature_2m"}),
              observed("KFFF", "2024-05-01T11:00:00Z", {}, {"dewpoint_2m", "temperature_2m"}),
              observed("KZZZ", "2024-05-01T12:00:00Z", {}, {"temperature_2m"})};
  return a;
}

// KAAA has no speed here, so its 11:45 speed comes from moved components. KDDD's 0.0 temperature
// is never used because its report lies outside the bracket. There is no KFFF point.
Artifact previous_output() {
  Artifact a = test_support::forecast_artifact("2024-05-01T11:00:00Z", 'p');
  a.points = {make_point("KAAA", a.valid_time,
                         {{"dewpoint_2m", 268.0}, {"reflectivity", 10.0}, {"temperature_2m", 278.0},
                          {"u_wind_10m", 2.0}, {"v_wind_10m", 1.0}}),
              make_point("KDDD", a.valid_time, {{"temperature_2m", 0.0}})};
  return a;
}

// KDDD has a u but no v, so its 12:10 speed cannot be formed.
Artifact next_output() {
  Artifact a = test_support::forecast_artifact("2024-05-01T13:00:00Z", 'n');
  a.points = {make_point("KAAA", a.valid_time, {{"temperature_2m", 284.0}}),
              make_point("KDDD", a.valid_time, {{"dewpoint_2m", 244.0}, {"u_wind_10m", 5.0}})};
  return a;
}

// Builds the expected no_bracketing_output drop for one station, variable and report time.
JsonValue drop(std::string_view station, std::string_view variable, std::string_view when) {
  return test_support::parse_json(R"({"reason":"no_bracketing_output","report_time":")" + std::string(when) +
                                  R"(","station_id":")" + std::string(station) + R"(","variable":")" +
                                  std::string(variable) + R"("})");
}

TEST(InterpolateToReports, MovesValuesToTheirReportTimes) {
  TempDir dir;
  const Artifact forecast = scored_hour();
  const std::string out = dir.file("moved.json");
  // Only next is written in sidecar layout, so the inputs mix both layouts.
  const std::string request =
      R"({"forecast":)" + json_path(test_support::write_artifact_fixture(dir, "forecast", forecast)) +
      R"(,"observations":)" + json_path(test_support::write_artifact_fixture(dir, "obs", observations())) +
      R"(,"previous":)" + json_path(test_support::write_artifact_fixture(dir, "previous", previous_output())) +
      R"(,"next":)" + json_path(test_support::write_artifact_fixture(dir, "next", next_output(), true)) +
      R"(,"output":)" + json_path(out) + "}";
  auto receipt = run_interpolate_to_reports_action(test_support::parse_json(request));
  ASSERT_TRUE(receipt) << receipt.error().display();

  // Copying the forecast keeps its terrain, tombstone, grid and drop. KAAA at 11:30 is halfway
  // between 11:00 and 12:00: dewpoint (268+270)/2 = 269, reflectivity (10+20)/2 = 15 linear in
  // dBZ, u 3, v 2. Temperature at 12:30 is (280+284)/2 = 282. At 11:45, weight 0.75 gives u 2 +
  // 0.75*2 = 3.5 and v 1 + 0.75*2 = 2.5, whose hypot is the speed.
  Artifact expected = forecast;
  // KAAA: dewpoint, reflectivity (linear in dBZ) and the components from
  // 11:00 to 11:30, temperature to 12:30, the speed from the components at
  // the hour moved to 11:45; precipitation never moves.
  expected.points[0].values = {{"dewpoint_2m", 269.0}, {"precipitation", 1.0}, {"precipitation_total", 5.0},
                               {"reflectivity", 15.0}, {"temperature_2m", 282.0}, {"u_wind_10m", 3.0},
                               {"v_wind_10m", 2.0}, {"wind_speed_10m", std::hypot(3.5, 2.5)}};
  // KBBB reported at the hour, KCCC and KEEE have nothing to move to;
  // KDDD's dewpoint reaches the next output exactly, its temperature lies a
  // second before the previous one and its speed lacks a moved v.
  expected.points[3].values = {{"dewpoint_2m", 244.0}, {"u_wind_10m", 3.0}, {"v_wind_10m", 0.0}};
  // KFFF at 11:00 has no point in the previous output.
  expected.points[5].values = {};
  // New drops follow the forecast's own drop, by station and then by variable. KDDD's u and v were
  // not reported, so they keep their values at the hour.
  expected.drops.push_back(drop("KDDD", "temperature_2m", "2024-05-01T10:59:59Z"));
  expected.drops.push_back(drop("KDDD", "wind_speed_10m", "2024-05-01T12:10:00Z"));
  expected.drops.push_back(drop("KFFF", "dewpoint_2m", "2024-05-01T11:00:00Z"));
  expected.drops.push_back(drop("KFFF", "temperature_2m", "2024-05-01T11:00:00Z"));
  // The preimage lists previous, forecast and next digests, then the observations digest.
  const std::string f(64, 'f'), p(64, 'p'), n(64, 'n'), o(64, 'o');
  expected.source_sha256 = test_support::sha256sum(
      dir, R"(["linear-to-report-time-v1",")" + p + R"(",")" + f + R"(",")" + n + R"(",")" + o + R"("])");
  // 2 values stay at the hour (KBBB's temperature and speed from its later 12:00 point). 7 are
  // moved (six at KAAA, plus KDDD's dewpoint). 4 lack a bracket (the four drops). Precipitation
  // counts in none. The largest offset is KDDD's dewpoint, 3600 s after the hour.
  expected.diagnostics = test_support::parse_json(
      R"({"largest_offset_seconds":3600,"observation_matching":"obs-match-v2","observations_sha256":")" + o +
      R"(","source_sha256":[")" + p + R"(",")" + f + R"(",")" + n +
      R"("],"source_valid_times":["2024-05-01T11:00:00Z","2024-05-01T12:00:00Z","2024-05-01T13:00:00Z"],)"
      R"("temporal_interpolation":"linear-to-report-time-v1","values_at_the_hour":2,)"
      R"("values_moved_to_report_time":7,"values_without_bracket":4})");
  std::string document;
  write_artifact_json(expected, document);
  EXPECT_EQ(test_support::read_file(out), document);
}

TEST(InterpolateToReports, WithoutNeighbouringOutputsOnlyTheHourStays) {
  TempDir dir;
  const std::string out = dir.file("hour.json");
  const std::string request =
      R"({"forecast":)" + json_path(test_support::write_artifact_fixture(dir, "forecast", scored_hour(), true)) +
      R"(,"observations":)" + json_path(test_support::write_artifact_fixture(dir, "obs", observations(), true)) +
      R"(,"previous":7,"next":null,"output":)" + json_path(out) + "}";
  auto receipt = run_interpolate_to_reports_action(test_support::parse_json(request));
  ASSERT_TRUE(receipt) << receipt.error().display();
  const Artifact got = test_support::read_back(out);
  const std::string f(64, 'f'), o(64, 'o');
  EXPECT_EQ(got.source_sha256,
            test_support::sha256sum(dir, R"(["linear-to-report-time-v1",null,")" + f + R"(",null,")" + o + R"("])"));
  EXPECT_EQ(test_support::compact(*got.diagnostics.find("source_valid_times")),
            R"([null,"2024-05-01T12:00:00Z",null])");
  EXPECT_EQ(test_support::compact(*got.diagnostics.find("values_at_the_hour")), "2");
  EXPECT_EQ(test_support::compact(*got.diagnostics.find("values_moved_to_report_time")), "0");
  EXPECT_EQ(test_support::compact(*got.diagnostics.find("largest_offset_seconds")), "0");
  // 11 = KAAA's six + KDDD's three + KFFF's two. The drop list holds these after the forecast's
  // KQQQ drop, 12 in all.
  EXPECT_EQ(test_support::compact(*got.diagnostics.find("values_without_bracket")), "11");
  ASSERT_EQ(got.points.size(), 6u);
  // KAAA keeps only its precipitation values, which never move.
  EXPECT_EQ(got.points[0].values, (std::map<std::string, double>{{"precipitation", 1.0}, {"precipitation_total", 5.0}}));
  EXPECT_EQ(got.points[1].values, scored_hour().points[1].values);
  // A speed reported at the hour stays even without a v component.
  EXPECT_EQ(got.points[1].values.at("wind_speed_10m"), 7.0);
  EXPECT_EQ(got.points[2].values, scored_hour().points[2].values);
  EXPECT_EQ(got.points[4].values, scored_hour().points[4].values);
  EXPECT_EQ(got.drops.size(), 12u);  // the forecast's own drop first
}

TEST(InterpolateToReports, BracketEdges) {
  // The hour is 12:00 in epoch seconds. The neighbours are one hour either side with t at 10 and
  // 30, and the hour's own value is 20.
  const UtcSeconds hour = 3600 * 12;
  const std::vector<Point> before = {make_point("A", "", {{"t", 10.0}})};
  const std::vector<Point> after = {make_point("A", "", {{"t", 30.0}})};
  const std::vector<PointRef> before_index = index_points_by_station_id(before);
  const std::vector<PointRef> after_index = index_points_by_station_id(after);
  const std::optional<ReportBracket> previous = ReportBracket{hour - 3600, before_index};
  const std::optional<ReportBracket> next = ReportBracket{hour + 3600, after_index};
  struct Case {
    std::string name;
    std::string station, variable;
    UtcSeconds report;
    bool with_previous, with_next;
    std::optional<double> want;
  };
  // A report exactly at a neighbour's time takes that neighbour's value, and one second beyond
  // gives none. 900 s after the hour is weight 0.25 towards next: 20 + 0.25*(30 - 20) = 22.5. A
  // side with no neighbour, or a station or variable missing there, gives no value.
  const std::vector<Case> cases = {
      {"at the hour, no neighbours", "A", "t", hour, false, false, 20.0},
      {"at the previous output", "A", "t", hour - 3600, true, true, 10.0},
      {"a second before it", "A", "t", hour - 3601, true, true, std::nullopt},
      {"at the next output", "A", "t", hour + 3600, true, true, 30.0},
      {"a second after it", "A", "t", hour + 3601, true, true, std::nullopt},
      {"quarter hour after", "A", "t", hour + 900, true, true, 22.5},
      {"before without previous", "A", "t", hour - 60, false, true, std::nullopt},
      {"after without next", "A", "t", hour + 60, true, false, std::nullopt},
      {"station missing", "B", "t", hour + 60, true, true, std::nullopt},
      {"variable missing", "A", "u", hour - 60, true, true, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = value_at_report_time(hour, c.with_previous ? previous : std::nullopt,
                                          c.with_next ? next : std::nullopt, c.station, c.variable, 20.0, c.report);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

using InterpolateToReportsRefusals = RefusalFixture;

TEST_F(InterpolateToReportsRefusals, InTheirOrder) {
  const std::string F = write("F", scored_hour());
  const std::string O = write("O", observations());
  const std::string O_hour = write("Ohour", with(observations(), [](Artifact& a) { a.valid_time = "2024-05-01T13:00:00Z"; }));
  const std::string O_support = write("Osupport", with(observations(), [](Artifact& a) { a.support_hash = std::string(64, 'e'); }));
  const std::string O_time = write_document("Otime", with(observations(), [](Artifact& a) { a.valid_time = "midday"; }));
  // points[3] is the KDDD observation; its dewpoint report time becomes unparseable.
  const std::string O_report = write("Oreport", with(observations(), [](Artifact& a) { a.points[3].observation_times["dewpoint_2m"] = "late"; }));
  // P_hour sits exactly at the scored hour and P_after one second after it. Both are refused as
  // previous, and P_hour also as next.
  const std::string P_hour = write("Phour", with(previous_output(), [](Artifact& a) { a.valid_time = "2024-05-01T12:00:00Z"; }));
  const std::string P_after = write("Pafter", with(previous_output(), [](Artifact& a) { a.valid_time = "2024-05-01T12:00:01Z"; }));
  const std::string P_cycle = write("Pcycle", with(previous_output(), [](Artifact& a) { a.init_time = "2024-04-30T00:00:00Z"; }));
  const std::string N_hour = write("Nhour", with(next_output(), [](Artifact& a) { a.valid_time = "2024-05-01T12:00:00Z"; }));

  const std::string pair = R"("forecast":)" + F + R"(,"observations":)" + O;
  // The forecast's missing file is reported before the observations, given as the number 7, are
  // looked at. A mismatch in either valid time or support hash gives one shared message.
  expect_refusals(run_interpolate_to_reports_action, {
      {R"("observations":)" + O, "forecast is required"},
      {R"("forecast":)" + F, "observations is required"},
      {R"("forecast":"/nonexistent/f.json","observations":7)", "No such file or directory"},
      {pair + R"(,"previous":"/nonexistent/p.json")", "No such file or directory"},
      {R"("forecast":)" + F + R"(,"observations":)" + O_time, "invalid UTC time midday"},
      {R"("forecast":)" + F + R"(,"observations":)" + O_hour, "observations are not for the forecast's hour and frozen support"},
      {R"("forecast":)" + F + R"(,"observations":)" + O_support, "observations are not for the forecast's hour and frozen support"},
      {pair + R"(,"previous":)" + P_cycle, "temporal endpoints differ in method, cycle or frozen support"},
      {pair + R"(,"previous":)" + P_hour, "previous output is on the wrong side of the scored hour"},
      {pair + R"(,"previous":)" + P_after, "previous output is on the wrong side of the scored hour"},
      {pair + R"(,"next":)" + N_hour, "next output is on the wrong side of the scored hour"},
      {pair + R"(,"next":)" + P_hour, "next output is on the wrong side of the scored hour"},
      {R"("forecast":)" + F + R"(,"observations":)" + O_report, "invalid UTC time late"},
      {pair + R"(,"output":false)", "output is required"},
  });
}

}  // namespace
}  // namespace marlinth
