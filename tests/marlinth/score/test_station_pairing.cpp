// Station pairing over the frozen station list: which stations pair, what is
// counted, dropped and sampled.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "marlinth/score/stages.hpp"

namespace marlinth {
namespace {

// Every point gets the artifact's valid time, so only station and values differ between points.
Point point(std::string id, std::map<std::string, double> values) {
  Point p;
  p.station_id = std::move(id);
  p.valid_time = "2024-05-01T06:00:00Z";
  p.values = std::move(values);
  return p;
}

// Each artifact carries the same frozen list A, B, C; station Z in the tests below is outside it.
Artifact artifact(std::vector<Point> points) {
  Artifact a;
  a.method_id = "scoreboard-v1";
  a.valid_time = "2024-05-01T06:00:00Z";
  a.points = std::move(points);
  a.stations = {{"A", 40, -105, 1600}, {"B", 40.1, -105, 1600}, {"C", 40.2, -105, 1600}};
  return a;
}

// The parse result is dereferenced, so the text must be valid JSON.
JsonValue request(std::string_view text) { return *parse_json_text(text); }

// Returns the first entry whose member key is a string equal to name; entries lacking the member
// or holding a non-string are skipped, and nullptr means none matched.
const JsonValue* find_by_variable(const JsonArray& list, std::string_view key, std::string_view name) {
  for (const JsonValue& v : list)
    if (v.find(key) && v.find(key)->is_string() && v.find(key)->as_string() == name) return &v;
  return nullptr;
}

// Trace: forecast samples are A (285, the later point), B and C, three in all, Z ignored;
// observations count A and C, since B's infinity is unusable; baseline counts A and B. B drops for
// its observation and C for having no baseline point, so only A pairs: forecast error 285 - 284 =
// 1.0, baseline error 283.5 - 284 = -0.5.
TEST(StationPairing, LastPointWinsAndUnusableValuesDrop) {
  const double inf = std::numeric_limits<double>::infinity();
  ScoreInputs in;
  in.forecast = artifact({point("A", {{"temperature_2m", 280.0}}),
                          point("B", {{"temperature_2m", 281.0}}),
                          point("C", {{"temperature_2m", 282.0}}),
                          point("A", {{"temperature_2m", 285.0}}),  // the later A wins
                          point("Z", {{"temperature_2m", 999.0}})});
  in.observations = artifact({point("A", {{"temperature_2m", 284.0}}), point("B", {{"temperature_2m", inf}}),
                              point("C", {{"temperature_2m", 283.0}}), point("Z", {{"temperature_2m", 0.0}})});
  in.observations.points[0].observation_time = "T0";
  // The per-variable time T1 overrides the point's own observation time T0 in the samples.
  in.observations.points[0].observation_times["temperature_2m"] = "T1";
  // The baseline has no point for C.
  in.baseline = artifact({point("A", {{"temperature_2m", 283.5}}), point("B", {{"temperature_2m", 281.0}})});

  ScoreCollections out;
  // "t2" is accepted as a request name and reported with native name temperature_2m.
  score_station_variables(request(R"({"variable":"t2"})"), in, out);

  ASSERT_EQ(out.coverage_by_variable.size(), 1u);
  EXPECT_EQ(to_json_compact(out.coverage_by_variable[0]),
            R"({"baselineSamples":2,"forecastSamples":3,"nativeVariable":"temperature_2m",)"
            R"("observationSamples":2,"variable":"t2","windowMinutes":0})");
  EXPECT_EQ(out.dropped_by_variable, (std::map<std::string, std::uint64_t>{{"temperature_2m", 2}}));
  EXPECT_EQ(out.forecast_samples, 3u);
  EXPECT_EQ(out.baseline_samples, 2u);
  EXPECT_EQ(out.observation_samples, 2u);

  ASSERT_EQ(out.pairs.size(), 3u);
  // Each variable yields three pair rows, mae, rmse and bias in that order, each holding running
  // sums rather than finished metrics; sumSquaredError 0.25 is (-0.5)².
  EXPECT_EQ(to_json_compact(out.pairs[0]),
            R"({"baseline":{"count":1,"sumAbsoluteError":0.5,"sumError":-0.5,"sumSquaredError":0.25},)"
            R"("metric":"mae","nativeVariable":"temperature_2m","scaleKm":null,"threshold":null,"units":"K",)"
            R"("variable":"t2","vesk":{"count":1,"sumAbsoluteError":1.0,"sumError":1.0,"sumSquaredError":1.0},)"
            R"("windowMinutes":0})");
  EXPECT_EQ(out.pairs[1].find("metric")->as_string(), "rmse");
  EXPECT_EQ(out.pairs[2].find("metric")->as_string(), "bias");

  ASSERT_EQ(out.summary.size(), 1u);
  // The summary turns the sums into metrics: rmse is sqrt(0.25 / 1) = 0.5, and the excluded count
  // 2 is B and C.
  EXPECT_EQ(to_json_compact(out.summary[0]),
            R"({"baseline":{"bias":-0.5,"mae":0.5,"n":1,"rmse":0.5},"excluded_station_count":2,)"
            R"("frozen_station_count":3,"station_ids":["A"],"variable":"temperature_2m",)"
            R"("vesk":{"bias":1.0,"mae":1.0,"n":1,"rmse":1.0}})");
  ASSERT_EQ(out.comparison_samples.size(), 1u);
  EXPECT_EQ(to_json_compact(std::get<JsonValue>(out.comparison_samples[0])),
            R"({"samples":[{"observation_time":"T1","station_id":"A"}],"variable":"temperature_2m"})");
}

// Request names may be aliases (wind10, surface_pressure) or native names; a non-string variable
// such as 5 filters nothing and selects all seven in a fixed order that is not alphabetical, while
// an unknown name selects none.
TEST(StationPairing, VariableFilterAndObservationTimes) {
  ScoreInputs in;
  const std::map<std::string, double> all{{"temperature_2m", 1},  {"temperature_2m_raw", 1}, {"dewpoint_2m", 1},
                                          {"wind_speed_10m", 1},  {"u_wind_10m", 1},         {"v_wind_10m", 1},
                                          {"pressure_surface", 1}};
  in.forecast = artifact({point("A", all), point("B", all)});
  in.observations = artifact({point("A", all), point("B", all)});
  in.observations.points[0].observation_time = "T0";
  in.observations.points[0].observation_times["temperature_2m"] = "T1";

  struct Case {
    std::string_view request;
    std::vector<std::string_view> variables;  // summary entries, in order
  };
  const Case cases[] = {
      {R"({"variable":"wind10"})", {"wind_speed_10m"}},
      {R"({"variable":"u_wind_10m"})", {"u_wind_10m"}},
      {R"({"variable":"temperature_2m"})", {"temperature_2m"}},
      {R"({"variable":"surface_pressure"})", {"pressure_surface"}},
      {R"({"variable":5})",
       {"temperature_2m", "temperature_2m_raw", "dewpoint_2m", "wind_speed_10m", "u_wind_10m", "v_wind_10m",
        "pressure_surface"}},
      {R"({"variable":"nothing"})", {}},
  };
  for (const Case& c : cases) {
    ScoreCollections out;
    score_station_variables(request(c.request), in, out);
    ASSERT_EQ(out.summary.size(), c.variables.size()) << c.request;
    ASSERT_EQ(out.coverage_by_variable.size(), c.variables.size()) << c.request;
    for (std::size_t i = 0; i < c.variables.size(); ++i)
      EXPECT_EQ(out.summary[i].find("variable")->as_string(), c.variables[i]) << c.request;
    // Three pair rows per selected variable, as in the first test.
    EXPECT_EQ(out.pairs.size(), 3 * c.variables.size());
  }

  ScoreCollections out;
  score_station_variables(request("{}"), in, out);
  // Returns the compact JSON of the observation time of the sample at position station for
  // variable, or "absent" when that variable has no sample list.
  auto sample_time = [&](std::string_view variable, std::size_t station) {
    for (const auto& s : out.comparison_samples) {
      const JsonValue& v = std::get<JsonValue>(s);
      if (v.find("variable")->as_string() == variable)
        return to_json_compact(*v.find("samples")->as_array()[station].find("observation_time"));
    }
    return std::string("absent");
  };
  EXPECT_EQ(sample_time("temperature_2m", 0), "\"T1\"");
  // Dewpoint has no per-variable time for A, so the point's time T0 is used; B has neither, giving
  // null.
  EXPECT_EQ(sample_time("dewpoint_2m", 0), "\"T0\"");
  EXPECT_EQ(sample_time("dewpoint_2m", 1), "null");
  // Station C has no point anywhere.
  EXPECT_EQ(out.dropped_by_variable.size(), 7u);
  // Only C is dropped for dewpoint, one per variable, hence seven entries of 1.
  EXPECT_EQ(out.dropped_by_variable.at("dewpoint_2m"), 1u);
}

// With no observation points, all three frozen stations are dropped for the variable and no pairs,
// summary or samples appear, but a coverage entry for it is still produced.
TEST(StationPairing, NothingPairs) {
  ScoreInputs in;
  in.forecast = artifact({point("A", {{"dewpoint_2m", 270.0}})});
  in.observations = artifact({});
  ScoreCollections out;
  score_station_variables(request(R"({"variable":"td2"})"), in, out);
  EXPECT_TRUE(out.pairs.empty());
  EXPECT_TRUE(out.summary.empty());
  EXPECT_TRUE(out.comparison_samples.empty());
  EXPECT_EQ(out.dropped_by_variable, (std::map<std::string, std::uint64_t>{{"dewpoint_2m", 3}}));
  ASSERT_NE(find_by_variable(out.coverage_by_variable, "nativeVariable", "dewpoint_2m"), nullptr);

  // An empty frozen list: coverage of zeros, no drops.
  in.forecast.stations.clear();
  ScoreCollections empty;
  score_station_variables(request("{}"), in, empty);
  EXPECT_EQ(empty.coverage_by_variable.size(), 7u);
  EXPECT_TRUE(empty.dropped_by_variable.empty());
  EXPECT_EQ(empty.forecast_samples, 0u);
}

}  // namespace
}  // namespace marlinth
