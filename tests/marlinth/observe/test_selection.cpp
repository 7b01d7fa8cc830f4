// Matching reports to the frozen support, the window, tombstones, the choice
// of one value per station and variable, derived values and diagnostics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include "marlinth/main/utc.hpp"
#include "marlinth/observe/identity.hpp"
#include "marlinth/observe/observe.hpp"

namespace marlinth {
namespace {

// Every report time below is an offset from this instant.
constexpr std::int64_t kValid = 1704110400;  // 2024-01-01T12:00:00Z

Station st(std::string id, double lat = 40.0, double lon = -100.0, double elev = 100.0) {
  return Station{std::move(id), lat, lon, elev};
}

// The last argument is the set of variables the report rejected. These become tombstone candidates
// when the report falls inside the window.
Report rep(Station s, std::int64_t t, std::map<std::string, double> values, std::string source = "iem-metar",
           std::set<std::string> rejected = {}) {
  return Report{std::move(s), t, std::move(values), std::move(source), std::move(rejected)};
}

ObservationBatch batch_of(const std::vector<Report>& reports) {
  ObservationBatch b;
  for (const Report& r : reports) b.add_report(r);
  return b;
}

struct Run {
  Artifact artifact;
};

// The support is frozen against the same batch, and the batch's diagnostics are copied in before
// selection, which adds to them. Selection must succeed, so a failure is recorded and the partly
// filled artifact is still returned.
Artifact select(const std::vector<Station>& support, const std::vector<Report>& reports,
                JsonValue request = JsonValue::object()) {
  const ObservationBatch batch = batch_of(reports);
  Artifact a;
  a.valid_time = "2024-01-01T12:00:00Z";
  a.stations = freeze_observation_support(support, batch);
  a.diagnostics = batch.diagnostics;
  auto ok = select_observations(a, batch, request);
  EXPECT_TRUE(ok) << ok.error().display();
  return a;
}

JsonValue match_seconds(JsonValue v) {
  JsonObject o;
  o.insert_or_assign("match_seconds", std::move(v));
  return JsonValue::object(std::move(o));
}

// When a key is missing, the failure is recorded and a static null is returned. This keeps the
// returned reference valid, since it never refers to a temporary.
const JsonValue& diag(const Artifact& a, std::string_view key) {
  const JsonValue* v = a.diagnostics.find(key);
  EXPECT_NE(v, nullptr) << key;
  static const JsonValue null;
  return v ? *v : null;
}

TEST(Selection, TieBreaksInOrder) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<Report> reports;
    double value;
    std::string source;
  };
  const Station s = st("KDEN");
  // Each case isolates one tie-break, with all earlier criteria equal. A smaller absolute offset
  // wins. At equal absolute offsets, the earlier report wins. At equal times, the values decide,
  // then the lexicographically smaller source ("awc-metar" before "iem-metar"). The first report
  // is kept only when everything is equal.
  const Case cases[] = {
      {"earlier of equal offsets", {rep(s, kValid + 300, {{"pressure_msl", 1}}), rep(s, kValid - 300, {{"pressure_msl", 2}})},
       2, "iem-metar"},
      {"smaller offset", {rep(s, kValid - 301, {{"pressure_msl", 1}}), rep(s, kValid + 300, {{"pressure_msl", 2}})}, 2,
       "iem-metar"},
      {"positive before negative", {rep(s, kValid, {{"pressure_msl", -1}}), rep(s, kValid, {{"pressure_msl", 2}})}, 2,
       "iem-metar"},
      {"negative nearer zero", {rep(s, kValid, {{"pressure_msl", -2}}), rep(s, kValid, {{"pressure_msl", -1}})}, -1,
       "iem-metar"},
      {"negative zero after zero", {rep(s, kValid, {{"pressure_msl", -0.0}}), rep(s, kValid, {{"pressure_msl", 0.0}})}, 0,
       "iem-metar"},
      {"number before NaN", {rep(s, kValid, {{"pressure_msl", kNaN}}), rep(s, kValid, {{"pressure_msl", 1}})}, 1,
       "iem-metar"},
      {"smaller source", {rep(s, kValid, {{"pressure_msl", 1}}, "iem-metar"), rep(s, kValid, {{"pressure_msl", 1}}, "awc-metar")},
       1, "awc-metar"},
      {"first of equals stays", {rep(s, kValid, {{"pressure_msl", 1}}, "x"), rep(s, kValid, {{"pressure_msl", 1}}, "x")}, 1,
       "x"},
  };
  for (const auto& c : cases) {
    const Artifact a = select({s}, c.reports);
    ASSERT_EQ(a.points.size(), 1u) << c.name;
    const Point& p = a.points[0];
    // Comparing the bits separates 0.0 from -0.0, which a double comparison treats as equal.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(p.values.at("pressure_msl")), std::bit_cast<std::uint64_t>(c.value)) << c.name;
    EXPECT_EQ(p.observation_sources.at("pressure_msl"), c.source) << c.name;
  }
}

TEST(Selection, WindowBoundsAndMatchSeconds) {
  const Station s = st("A");
  const std::vector<Report> reports = {rep(s, kValid - 600, {{"pressure_msl", 1}}),
                                       rep(s, kValid + 900, {{"pressure_msl", 2}}, "iem-metar", {"temperature_2m"})};
  struct Case {
    JsonValue request;
    std::size_t points, tombstones;
  };
  JsonValue big = parse_json_text("1e3").value();
  // The default window is 600 s and inclusive, so the report at -600 is kept. A window of 900 also
  // admits the +900 report, whose rejected temperature yields two tombstones: the variable and its
  // raw twin. A fractional value, an exponent or a string does not set the window, and 600
  // applies. Each case has either one point or one drop. Both reports are always counted.
  const Case cases[] = {
      {JsonValue::object(), 1, 0},                  // 600 kept exactly at the edge
      {match_seconds(JsonValue::i64(900)), 1, 2},   // the later report's rejection is inside now
      {match_seconds(JsonValue::i64(599)), 0, 0},
      {match_seconds(JsonValue::i64(-1)), 0, 0},
      {match_seconds(JsonValue::f64(900.5)), 1, 0},  // a fraction counts as 600
      {match_seconds(big), 1, 0},                   // so does an exponent
      {match_seconds(JsonValue::string("900")), 1, 0},
  };
  for (const auto& c : cases) {
    const Artifact a = select({s}, reports, c.request);
    EXPECT_EQ(a.points.size(), c.points) << to_json_compact(c.request);
    EXPECT_EQ(a.drops.size(), 1 - c.points);
    EXPECT_EQ(a.tombstones.size(), c.tombstones) << to_json_compact(c.request);
    EXPECT_EQ(diag(a, "normalized_reports"), JsonValue::u64(2));
  }
}

TEST(Selection, RetractionsAndTheirTwins) {
  const Station s = st("KDEN");
  // The tombstones come out in variable order. Each carries the time and source of its own report:
  // the awc-metar report at -60 gives 11:59.
  const Artifact a = select(
      {s}, {rep(s, kValid, {{"dewpoint_2m", 270}}, "iem-metar", {"temperature_2m", "pressure_surface"}),
            // Same key accepted elsewhere: no tombstone for pressure_surface.
            rep(s, kValid, {{"pressure_surface", 90000}}, "iem-metar"),
            // Same rejection twice stays once.
            rep(s, kValid, {}, "iem-metar", {"temperature_2m"}), rep(s, kValid - 60, {}, "awc-metar", {"wind_speed_10m"})});
  ASSERT_EQ(a.tombstones.size(), 3u);
  EXPECT_EQ(a.tombstones[0], (ObservationRetraction{"KDEN", "temperature_2m", "2024-01-01T12:00:00Z", "iem-metar",
                                                    "missing_or_quality_rejected"}));
  EXPECT_EQ(a.tombstones[1].variable, "temperature_2m_raw");
  EXPECT_EQ(a.tombstones[2], (ObservationRetraction{"KDEN", "wind_speed_10m", "2024-01-01T11:59:00Z", "awc-metar",
                                                    "missing_or_quality_rejected"}));
}

TEST(Selection, KPrefixReportRetractedUnderSupportId) {
  const Station support = st("KSEA", 47.45, -122.31, 137);
  // SEA has no K, but it matches KSEA at 1.1 km and becomes the point under the support's id. The
  // second report's rejections, however, are retracted under KSEA.
  const Station own = st("SEA", 47.46, -122.31, 120);  // 1.1 km away
  const Artifact a = select({support}, {rep(own, kValid, {{"temperature_2m", 280}}, "awc-metar"),
                                        rep(own, kValid, {}, "awc-metar", {"temperature_2m", "dewpoint_2m"})});
  ASSERT_EQ(a.points.size(), 1u);
  EXPECT_EQ(a.points[0].station_id, "KSEA");
  EXPECT_EQ(a.points[0].values.at("temperature_2m"), 280);
  // The accepted keys keep the report's own id, so the rejected temperature
  // under KSEA is not covered by the accepted one under SEA.
  ASSERT_EQ(a.tombstones.size(), 3u);
  EXPECT_EQ(a.tombstones[0].station_id, "KSEA");
  EXPECT_EQ(a.tombstones[0].variable, "dewpoint_2m");
  EXPECT_EQ(a.tombstones[1].variable, "temperature_2m");
  EXPECT_EQ(a.tombstones[2].variable, "temperature_2m_raw");

  // Too far: no match, no point, no tombstone, yet counted.
  const Artifact far = select({support}, {rep(st("SEA", 47.6, -122.31), kValid, {{"temperature_2m", 280}}, "x", {"dewpoint_2m"})});
  EXPECT_TRUE(far.points.empty());
  EXPECT_TRUE(far.tombstones.empty());
  EXPECT_EQ(far.drops.size(), 1u);
  EXPECT_EQ(diag(far, "normalized_reports"), JsonValue::u64(1));
  EXPECT_EQ(diag(far, "report_time_min"), JsonValue::string("2024-01-01T12:00:00Z"));
}

TEST(Selection, DerivedValuesAndObservationTime) {
  const Station s = st("A");
  const Artifact a = select(
      {s}, {rep(s, kValid - 600, {{"dewpoint_2m", 270}}), rep(s, kValid - 300, {{"temperature_2m", 400}}),
            rep(s, kValid, {{"u_wind_10m", 3}, {"v_wind_10m", 4}}, "awc-metar")});
  ASSERT_EQ(a.points.size(), 1u);
  const Point& p = a.points[0];
  // The screen removes temperature (and its raw twin) but the time of the
  // name that sorts last, v_wind_10m, decides.
  EXPECT_EQ(p.observation_time, "2024-01-01T12:00:00Z");
  EXPECT_FALSE(p.values.contains("temperature_2m"));
  EXPECT_FALSE(p.values.contains("temperature_2m_raw"));
  EXPECT_EQ(p.observation_times.at("temperature_2m_raw"), "2024-01-01T11:55:00Z");
  // Wind speed is derived from u and v in the same report: sqrt(3² + 4²) = 5. It takes that
  // report's source.
  EXPECT_EQ(p.values.at("wind_speed_10m"), 5.0);
  EXPECT_EQ(p.observation_sources.at("wind_speed_10m"), "awc-metar");

  // Here u and v come from different reports, so no speed is derived. observation_time becomes
  // 11:59, the time of v_wind_10m, which sorts last.
  const Artifact apart =
      select({s}, {rep(s, kValid, {{"u_wind_10m", 3}}), rep(s, kValid - 60, {{"v_wind_10m", 4}, {"temperature_2m", 280}})});
  ASSERT_EQ(apart.points.size(), 1u);
  EXPECT_FALSE(apart.points[0].values.contains("wind_speed_10m"));
  EXPECT_EQ(apart.points[0].values.at("temperature_2m_raw"), 280);
  EXPECT_EQ(apart.points[0].observation_time, "2024-01-01T11:59:00Z");

  // A reported wind speed wins over the derived value of 5.
  const Artifact kept = select({s}, {rep(s, kValid, {{"u_wind_10m", 3}, {"v_wind_10m", 4}, {"wind_speed_10m", 7}})});
  EXPECT_EQ(kept.points[0].values.at("wind_speed_10m"), 7.0);

  // 80 exceeds the bound of 75. Once screened, the station has no value left and is dropped.
  const Artifact screened = select({s}, {rep(s, kValid, {{"wind_speed_10m", 80}})});
  EXPECT_TRUE(screened.points.empty());
  ASSERT_EQ(screened.drops.size(), 1u);
  EXPECT_EQ(to_json_compact(screened.drops[0]), R"({"reason":"no_quality_report_in_window","station_id":"A"})");
}

TEST(Selection, BatchDiagnostics) {
  // A's reports at 0, 0 and +300 give it a positive gap of 300. B's gap is 10800. B's position
  // comes from its first report (41). Only A's report at kValid lies inside the window, so it is
  // the one point, and B and C become the drops.
  const Artifact a = select({}, {rep(st("A"), kValid, {{"x", 1}}), rep(st("A"), kValid, {}), rep(st("A"), kValid + 300, {}),
                                 rep(st("B", 41), kValid - 7200, {}), rep(st("B", 42), kValid + 3600, {{"x", 2}}),
                                 rep(st("C"), kValid, {})});
  EXPECT_EQ(diag(a, "stations_with_reports_at_most_300s_apart"), JsonValue::u64(1));
  EXPECT_EQ(diag(a, "minimum_positive_report_gap_seconds"), JsonValue::u64(300));
  EXPECT_EQ(diag(a, "report_time_min"), JsonValue::string("2024-01-01T10:00:00Z"));
  EXPECT_EQ(diag(a, "report_time_max"), JsonValue::string("2024-01-01T13:00:00Z"));
  EXPECT_EQ(to_json_compact(diag(a, "selected_samples_by_variable")), R"({"x":1})");
  // Empty support: the reports' stations, the first report deciding.
  ASSERT_EQ(a.stations.size(), 3u);
  EXPECT_EQ(a.stations[1].lat, 41);
  EXPECT_EQ(a.points.size(), 1u);
  EXPECT_EQ(a.drops.size(), 2u);

  // A gap of one second between different stations does not count. With no station having two
  // times, the minimum gap is null.
  const Artifact lone = select({}, {rep(st("A"), kValid, {}), rep(st("B"), kValid + 1, {})});
  EXPECT_EQ(diag(lone, "stations_with_reports_at_most_300s_apart"), JsonValue::u64(0));
  EXPECT_TRUE(diag(lone, "minimum_positive_report_gap_seconds").is_null());

  const Artifact none = select({}, {});
  EXPECT_TRUE(none.stations.empty() && none.points.empty() && none.drops.empty());
  EXPECT_TRUE(diag(none, "report_time_min").is_null());
  EXPECT_EQ(to_json_compact(diag(none, "selected_samples_by_variable")), "{}");
}

TEST(Selection, ExtremeInstantsNeitherOverflowNorWrap) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  ObservationBatch batch = batch_of({rep(st("A"), kMin, {{"x", 1}}), rep(st("A"), kMax, {{"x", 2}})});
  Artifact a;
  a.valid_time = "2024-01-01T12:00:00Z";
  a.stations = {st("A")};
  // The offsets from 12:00 to the extreme int64 instants must be computed without overflow, so the
  // only failure is in formatting a time.
  auto r = select_observations(a, batch, match_seconds(JsonValue::u64(kMax)));
  // The instants cannot be written, which is the formatter's error.
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("calendar range"), std::string::npos);
}

// The id lookup must answer exactly what a walk over the whole support
// with the identity test answers.
TEST(SupportIndex, SameAnswerAsLinearScan) {
  // The ids are random strings of K, A, B and X, three or four letters long, with latitudes
  // varying in steps of 0.02°. After sorting and deduplication, each id appears once.
  std::mt19937_64 rng(7);
  std::vector<Station> support;
  const char* letters = "KABX";
  auto id = [&](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += letters[rng() % 4];
    return s;
  };
  for (int i = 0; i < 400; ++i) {
    support.push_back(st(id(3 + rng() % 2), 40.0 + (rng() % 5) * 0.02, -100.0, 0));
  }
  stable_sort_stations_by_id(support);
  support.erase(std::unique(support.begin(), support.end(),
                            [](const Station& a, const Station& b) { return a.station_id == b.station_id; }),
                support.end());
  const SupportIndex index(support);
  // A reader's hint is kept across queries; every other query follows the
  // support's order, as a file sorted by station does.
  std::size_t hint = 0, next = 0;
  for (int i = 0; i < 4000; ++i) {
    // Odd queries follow the support in order, which the hint should speed up. Even queries use a
    // random id of 2–5 letters. Some four-letter ids starting with K lose that letter, to exercise
    // the K-prefix identity.
    std::string qid = i % 2 ? support[next++ % support.size()].station_id : id(2 + rng() % 4);
    if (i % 4 == 1 && qid.size() == 4 && qid[0] == 'K') qid.erase(0, 1);
    const Station q = st(qid, 40.0 + (rng() % 7) * 0.02, -100.0, 0);
    const Station* linear = nullptr;
    for (const Station& s : support) {
      if (match_station_identity(s, q)) {
        linear = &s;
        break;
      }
    }
    ASSERT_EQ(index.first_matching(q), linear) << q.station_id << " " << q.lat;
    // The hinted lookup must give the same station as the unhinted lookup and the linear scan,
    // whatever hint the earlier queries left.
    ASSERT_EQ(index.first_matching(q, &hint), linear) << q.station_id << " " << q.lat << " hinted";
  }
  // Out of order and with an id twice, the hint must not find the later one.
  std::vector<Station> unordered = {st("KAB", 40, -100, 0), st("KAA", 40, -100, 0), st("KAB", 40.3, -100, 0)};
  const SupportIndex loose(unordered);
  // The hint points at the later KAB, which matches the query exactly. The answer must still be
  // the one an unhinted lookup gives.
  std::size_t loose_hint = 2;
  const Station q = st("KAB", 40.3, -100, 0);
  EXPECT_EQ(loose.first_matching(q, &loose_hint), loose.first_matching(q));
}

// The id table keeps the first number given to a text, through growth, and
// tells the empty text and texts differing only in length apart.
TEST(TextTable, FirstNumberKeptThroughGrowth) {
  // The empty text and "K", "KA" and "KAB" differ only in length. The 5000 further ids make the
  // table grow several times.
  std::vector<std::string> texts = {"", "K", "KA", "KAB"};
  for (int i = 0; i < 5000; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "S%d", i);
    texts.emplace_back(id);
  }
  observe_detail::TextTable table;
  for (std::uint32_t i = 0; i < texts.size(); ++i) {
    // try_emplace returns the number and whether it was inserted. A second insert of the same text
    // returns the original number and false.
    EXPECT_EQ(table.try_emplace(texts[i], i), std::make_pair(i, true));
    EXPECT_EQ(table.try_emplace(texts[i], i + 100000), std::make_pair(i, false));
  }
  EXPECT_EQ(table.size(), texts.size());
  for (std::uint32_t i = 0; i < texts.size(); ++i) EXPECT_EQ(table.find(texts[i]), i) << texts[i];
  EXPECT_EQ(table.find("S5000"), std::nullopt);
  // "KABC" must not be found even though "KAB" is a prefix of it.
  EXPECT_EQ(table.find("KABC"), std::nullopt);
}

// A reader that took its stations from the support leaves their positions
// in the reports; selection must give what it gives without them, also
// when the artifact's stations are not that support.
TEST(Selection, SupportPositionsChangeNothing) {
  const std::vector<Station> support = {st("KAAA", 40, -100), st("KBBB", 41, -101), st("KCCC", 42, -102)};
  // "M" and empty fields are missing values. AAA and CCC must match KAAA and KCCC by the K prefix.
  const std::string csv =
      "station,valid,lat,lon,elevation,tmpf,dwpf,sknt,drct,mslp\n"
      "AAA,2024-01-01 12:00,40,-100,100,50,40,10,90,1013\n"
      "KBBB,2024-01-01 11:58,41,-101,100,51,M,10,M,\n"
      "CCC,2024-01-01 12:04,42,-102,100,52,41,3,180,\n"
      "KBBB,2024-01-01 12:03,41,-101,100,M,42,4,M,1000\n";
  auto read = read_delimited_observations(csv, "iem_csv", support);
  ASSERT_TRUE(read) << read.error().display();
  ObservationBatch stripped = *read;
  // Each report gets its own copy of its station and loses its support position, so selection has
  // to match it from scratch.
  for (BatchReport& r : stripped.reports) {
    r.station = static_cast<std::uint32_t>(stripped.stations.size());
    stripped.stations.push_back(read->station_of(r));
    r.support = BatchReport::kNoSupport;
  }
  stripped.support.reset();
  // The artifact's stations are the full support, then two subsets of it. In every case, both
  // batches must give the same points, tombstones, drops and diagnostics.
  for (const std::vector<Station>& stations :
       {support, std::vector<Station>{support[0], support[2]}, std::vector<Station>{support[1]}}) {
    Artifact with, without;
    for (Artifact* a : {&with, &without}) {
      a->valid_time = "2024-01-01T12:00:00Z";
      a->stations = stations;
      a->diagnostics = JsonValue::object();
    }
    ASSERT_TRUE(select_observations(with, *read, JsonValue::object()));
    ASSERT_TRUE(select_observations(without, stripped, JsonValue::object()));
    EXPECT_EQ(with.points, without.points);
    EXPECT_EQ(with.tombstones, without.tombstones);
    EXPECT_EQ(with.drops, without.drops);
    EXPECT_EQ(to_json_compact(with.diagnostics), to_json_compact(without.diagnostics));
    EXPECT_FALSE(with.points.empty());
  }
}

// Many stations are matched and made into points in ranges on several
// threads; each station's point, drop and tombstones must be what it gets
// when selected alone.
TEST(Selection, ManyStationsLikeEachAlone) {
  std::mt19937 rng(13);
  std::vector<Station> support;
  std::vector<std::vector<Report>> of_station;
  for (int i = 0; i < 20000; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "S%05d", i);
    support.push_back(st(id, 30 + i % 20, -120 + i % 50, i % 3000));
    std::vector<Report>& mine = of_station.emplace_back();
    for (int k = 0; k < 1 + i % 3; ++k) {
      // Times are spread over ±750 s, so some reports fall outside the default 600 s window.
      // Stations with i % 7 == 0 have no temperature. Stations with i % 5 == 0 have no wind. Those
      // with i % 11 == 0 get a dewpoint that is screened away. Some reject variables, which gives
      // tombstones.
      const std::int64_t t = kValid + static_cast<std::int64_t>(rng() % 1500) - 750;
      std::map<std::string, double> values;
      if (i % 7 != 0) values["temperature_2m"] = 250 + rng() % 40;
      if (i % 5 != 0) values["u_wind_10m"] = static_cast<double>(rng() % 20) - 10;
      if (i % 5 != 0) values["v_wind_10m"] = static_cast<double>(rng() % 20) - 10;
      if (i % 11 == 0) values["dewpoint_2m"] = 400;  // screened away
      std::set<std::string> rejected;
      if (i % 4 == 1) rejected = {"pressure_msl"};
      if (i % 9 == 2) rejected = {"temperature_2m", "dewpoint_2m"};
      mine.push_back(rep(support.back(), t, values, k % 2 ? "iem-metar" : "awc-metar", rejected));
    }
  }
  std::vector<Report> all;
  for (const auto& mine : of_station) all.insert(all.end(), mine.begin(), mine.end());
  const Artifact together = select(support, all);
  std::vector<Point> points;
  std::vector<JsonValue> drops;
  // Every 97th station is selected alone and compared with its results from the shared run.
  for (std::size_t i = 0; i < support.size(); i += 97) {
    const Artifact alone = select({support[i]}, of_station[i]);
    for (const Point& p : alone.points) {
      auto it = std::find_if(together.points.begin(), together.points.end(),
                             [&](const Point& q) { return q.station_id == p.station_id; });
      ASSERT_NE(it, together.points.end()) << p.station_id;
      EXPECT_EQ(*it, p);
    }
    for (const JsonValue& d : alone.drops) {
      EXPECT_NE(std::find(together.drops.begin(), together.drops.end(), d), together.drops.end());
    }
    // A station's tombstones must appear next to each other in the shared run, in the same order
    // as when the station is selected alone.
    auto first = std::find_if(together.tombstones.begin(), together.tombstones.end(),
                              [&](const ObservationRetraction& t) { return t.station_id == support[i].station_id; });
    for (const ObservationRetraction& t : alone.tombstones) {
      ASSERT_NE(first, together.tombstones.end()) << t.station_id;
      EXPECT_EQ(*first++, t);
    }
  }
  ASSERT_GT(together.tombstones.size(), 1000u);
  // Points and drops keep station order.
  for (std::size_t i = 1; i < together.points.size(); ++i) {
    // Zero-padded ids make string order equal numeric order, so station order can be checked with
    // a strict less-than.
    EXPECT_LT(together.points[i - 1].station_id, together.points[i].station_id);
  }
  // Every support station ends up as exactly one point or one drop.
  EXPECT_EQ(together.points.size() + together.drops.size(), support.size());
  ASSERT_GT(together.drops.size(), 0u);
}

}  // namespace
}  // namespace marlinth
