// Orders, ordered indexes, catalog orders and the searches over records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "marlinth/records/records.hpp"

namespace marlinth {
namespace {

// Texts that byte order puts where dictionary order would not.
const std::vector<std::string> kShuffled = {"z", "K9", "é", "KBOSX", "", "kden", "K10", "KBOS", "KDEN", "Z1", "KDEN "};
// The expected result of sorting kShuffled by unsigned bytes. The empty text comes first and
// uppercase comes before lowercase. "K10" comes before "K9" because '1' is below '9', and a text
// comes before its extensions ("KBOS" before "KBOSX", "KDEN" before "KDEN "). "é" is last because
// its first UTF-8 byte is above every ASCII byte.
const std::vector<std::string> kByteOrder = {"", "K10", "K9", "KBOS", "KBOSX", "KDEN", "KDEN ", "Z1", "kden", "z", "é"};

TEST(Orderings, TextsOrderByUnsignedBytes) {
  std::vector<Station> stations;
  for (std::size_t i = 0; i < kShuffled.size(); ++i)
    stations.push_back({kShuffled[i], static_cast<double>(i), 0, 0});
  for (auto sort : {stable_sort_stations_by_id, insertion_sort_stations_by_id}) {
    // Each sort gets a fresh copy, so the second sort never receives input that the first has
    // already ordered.
    auto s = stations;
    sort(s);
    std::vector<std::string> ids;
    for (const auto& st : s) ids.push_back(st.station_id);
    EXPECT_EQ(ids, kByteOrder);
  }
  // This holds only under unsigned comparison; if the lead byte of "é" were compared as a signed
  // char it would be negative and sort before "z".
  EXPECT_LT(compare_text_bytes("z", "é"), 0);
  EXPECT_LT(compare_text_bytes("ab", "abc"), 0);
  EXPECT_EQ(compare_text_bytes("KDEN", "KDEN"), 0);
}

// Equal keys keep their input order, in every sort and both sizes of list
// (the small-list and long-list variants must agree).
TEST(Orderings, SortsAreStable) {
  // Every list is rebuilt for each n, and SCOPED_TRACE tags any failure with the size that caused
  // it.
  for (std::size_t n : {5u, 20u, 21u, 200u}) {
    SCOPED_TRACE(n);
    std::vector<Station> stations;
    std::vector<std::pair<std::string, double>> pairs;
    std::vector<ReportKey> keys;
    std::vector<U64KeyedPair> numbered;
    std::vector<KeyedPoint> keyed_points;
    std::vector<KeyedStation> keyed_stations;
    for (std::size_t i = 0; i < n; ++i) {
      // Ids cycle B, A, AA, so each id repeats about n/3 times and the input is unsorted. The
      // latitude, the pair's second value and valid_time all carry the input index i, so the later
      // tie checks can tell whether equal keys kept their input order.
      const std::string id = i % 3 == 0 ? "B" : i % 3 == 1 ? "A" : "AA";
      stations.push_back({id, static_cast<double>(i), 0, 0});
      pairs.push_back({id, static_cast<double>(i)});
      // The third field alternates 0 and 1, so keys with the same id still need ordering on it,
      // and ties remain among keys whose fields are all equal.
      keys.push_back({id, "v", static_cast<std::int64_t>(i % 2), ""});
      // Keys are (n - i) % 4; for n = 5 that gives 1, 0, 3, 2, 1, so the sort must move entries.
      // The pointers are filled in later, once entries exists.
      numbered.push_back({(n - i) % 4, nullptr});
      keyed_points.push_back({id, Point{id, std::to_string(i), {}, {}, {}, {}, {}}});
      keyed_stations.push_back({id, Station{id, static_cast<double>(i), 0, 0}});
    }
    // check_stations takes its list by value. Ids must not decrease, and equal ids must have
    // rising latitude. Because latitude is the input index, that second check passes only if the
    // sort is stable.
    auto check_stations = [&](std::vector<Station> s) {
      for (std::size_t i = 1; i < s.size(); ++i) {
        ASSERT_LE(s[i - 1].station_id, s[i].station_id);
        if (s[i - 1].station_id == s[i].station_id) {
          ASSERT_LT(s[i - 1].lat, s[i].lat);
        }
      }
    };
    auto a = stations, b = stations;
    stable_sort_stations_by_id(a);
    insertion_sort_stations_by_id(b);
    check_stations(a);
    // The insertion sort must match the stable sort exactly, including the order within runs of
    // equal ids.
    EXPECT_EQ(a, b);

    auto p1 = pairs, p2 = pairs;
    stable_sort_string_keyed_pairs(p1);
    insertion_sort_string_keyed_pairs(p2);
    EXPECT_EQ(p1, p2);
    for (std::size_t i = 1; i < p1.size(); ++i)
      if (p1[i - 1].first == p1[i].first) {
        EXPECT_LT(p1[i - 1].second, p1[i].second);
      }

    auto k1 = keys, k2 = keys;
    sort_report_keys(k1);
    insertion_sort_report_keys(k2);
    EXPECT_EQ(k1, k2);
    // Checks that report_key_less agrees with the order sort_report_keys produced.
    EXPECT_TRUE(std::is_sorted(k1.begin(), k1.end(), report_key_less));

    // Entries point into one array in input order, so address order is input order.
    const std::vector<JsonValue> entries(n);
    // A std::vector stores its elements contiguously, so &entries[i] grows with i, and ASSERT_LT
    // on the pointers below tests input order.
    for (std::size_t i = 0; i < n; ++i) numbered[i].second = &entries[i];
    auto u = numbered;
    stable_sort_u64_keyed_pairs(u);
    for (std::size_t i = 1; i < u.size(); ++i) {
      ASSERT_LE(u[i - 1].first, u[i].first);
      if (u[i - 1].first == u[i].first) {
        ASSERT_LT(u[i - 1].second, u[i].second);
      }
    }

    stable_sort_keyed_points(keyed_points);
    stable_sort_keyed_stations(keyed_stations);
    for (std::size_t i = 1; i < n; ++i) {
      ASSERT_LE(keyed_points[i - 1].first, keyed_points[i].first);
      if (keyed_points[i - 1].first == keyed_points[i].first) {
        // valid_time holds i as text; std::stoul turns it back into a number, so "10" after "9"
        // compares correctly.
        ASSERT_LT(std::stoul(keyed_points[i - 1].second.valid_time), std::stoul(keyed_points[i].second.valid_time));
      }
      if (keyed_stations[i - 1].first == keyed_stations[i].first) {
        ASSERT_LT(keyed_stations[i - 1].second.lat, keyed_stations[i].second.lat);
      }
    }
  }
}

TEST(Orderings, PointIndexKeepsTheLastOfEqualIds) {
  std::vector<Point> points(4);
  points[0].station_id = "KDEN";
  points[0].values = {{"temperature_2m", 280.0}};
  points[1].station_id = "KBOS";
  points[2].station_id = "KDEN";
  points[2].values = {{"temperature_2m", 281.0}};
  points[3].station_id = "kden";
  // Four points give three index entries. The two KDEN points collapse into the later one,
  // points[2], while "kden" stays separate because matching is case-sensitive.
  const auto index = index_points_by_station_id(points);
  ASSERT_EQ(index.size(), 3u);
  // The index is in byte order, so "KBOS" comes before "KDEN", which comes before "kden".
  EXPECT_EQ(*index[0].station_id, "KBOS");
  EXPECT_EQ(*index[1].station_id, "KDEN");
  EXPECT_EQ(find_point_in_index(index, "KDEN"), &points[2]);
  EXPECT_EQ(find_point_in_index(index, "kden"), &points[3]);
  // Lookup needs an exact match, so a trailing space misses; an empty index also returns nullptr.
  EXPECT_EQ(find_point_in_index(index, "KDEN "), nullptr);
  EXPECT_EQ(find_point_in_index({}, "KDEN"), nullptr);

  std::vector<PointRef> refs;
  // Each PointRef holds pointers into points, so points must outlive refs.
  for (const Point& p : points) refs.push_back({&p.station_id, &p});
  stable_sort_point_refs_by_station_id(refs);
  // After sorting, the order is KBOS, then KDEN from points[0], then KDEN from points[2], then
  // kden, so the two equal ids stay in input order.
  EXPECT_EQ(refs[1].point, &points[0]);  // equal ids keep input order
  EXPECT_EQ(refs[2].point, &points[2]);

  std::vector<std::pair<int, int>> entries = {{1, 0}, {1, 1}, {2, 2}, {3, 3}, {3, 4}, {3, 5}};
  // The predicate compares only .first, so each run of equal keys shrinks to its last element:
  // {1,0},{1,1} becomes {1,1}, and the three 3s become {3,5}.
  keep_last_of_equal_keys(entries, [](const auto& a, const auto& b) { return a.first == b.first; });
  EXPECT_EQ(entries, (std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {3, 5}}));
}

TEST(Orderings, CohortsAndReportKeys) {
  // The set is sorted by variable, then by window taken as a number (60 before 360), and the
  // repeated precipitation/60 appears once.
  const auto cohorts =
      gridded_cohort_set({{"reflectivity", 0}, {"precipitation", 360}, {"precipitation", 60}, {"precipitation", 60}});
  EXPECT_EQ(cohorts, (std::vector<GriddedCohort>{{"precipitation", 60}, {"precipitation", 360}, {"reflectivity", 0}}));

  std::vector<ReportKey> keys = {{"KABD", "dewpoint_2m", -100, "a"},
                                 {"KABC", "wind_speed_10m", 3600, "iem-metar"},
                                 {"KABC", "wind_speed_10m", 0, "a"},
                                 {"KABC", "wind_speed_10m", 3600, "awc-metar"},
                                 {"KABC", "wind_speed_10m", -60, "a"},
                                 {"KABC", "wind_speed_10m", 0, "a"}};
  // Keys order by station id first, so KABD follows every KABC entry despite its offset of -100.
  // Next come the variable, then the signed offset (-60, 0, 3600), then the source text in byte
  // order. The repeated {KABC, wind_speed_10m, 0, "a"} is kept once.
  const auto set = report_key_set(keys);
  EXPECT_EQ(set, (std::vector<ReportKey>{{"KABC", "wind_speed_10m", -60, "a"},
                                         {"KABC", "wind_speed_10m", 0, "a"},
                                         {"KABC", "wind_speed_10m", 3600, "awc-metar"},
                                         {"KABC", "wind_speed_10m", 3600, "iem-metar"},
                                         {"KABD", "dewpoint_2m", -100, "a"}}));
  EXPECT_TRUE(report_key_set_contains(set, {"KABC", "wind_speed_10m", 0, "a"}));
  // Membership needs all four fields to be equal, and offset 1 is not in the set.
  EXPECT_FALSE(report_key_set_contains(set, {"KABC", "wind_speed_10m", 1, "a"}));

  std::vector<Station> empty;
  // Sorting an empty list leaves it unchanged.
  stable_sort_stations_by_id(empty);
  EXPECT_TRUE(empty.empty());
}

// The input must parse to a JSON array, because the parse result is dereferenced and read as an
// array.
std::vector<JsonValue> parse_list(const std::string& json) { return parse_json_text(json)->as_array(); }

TEST(CatalogOrderings, RunsByRunId) {
  struct Case {
    std::string runs;
    std::string sorted;
  };
  // Expected outputs show object keys sorted alphabetically by to_json_compact. Keys match only
  // when exact, so "Run_id", "run_id " and a null run_id all count as absent. The number 7 sorts
  // after the absent entry and before every string. Strings compare by bytes, which puts "Z9"
  // before "a1", "run-10" before "run-9", and "é" last.
  const std::vector<Case> cases = {
      {"[]", "[]"},
      {R"([{"run_id":"b"}])", R"([{"run_id":"b"}])"},
      // Absent keys first, in input order; equal keys keep input order.
      {R"([{"run_id":"b","n":1},{"n":2},{"run_id":"a","n":3},{"run_id":7,"n":4},{"run_id":"a","n":5}])",
       R"([{"n":2},{"n":4,"run_id":7},{"n":3,"run_id":"a"},{"n":5,"run_id":"a"},{"n":1,"run_id":"b"}])"},
      // Non-objects have absent keys; the empty text comes after every absent key.
      {R"([{"run_id":"0"},{"run_id":""},5,"x",null,[1],{"Run_id":"a"},{"run_id ":"a"},{"run_id":null}])",
       R"([5,"x",null,[1],{"Run_id":"a"},{"run_id ":"a"},{"run_id":null},{"run_id":""},{"run_id":"0"}])"},
      {R"([{"run_id":"é"},{"run_id":"a1"},{"run_id":"abc"},{"run_id":"run-9"},{"run_id":"Z9"},{"run_id":"ab"},{"run_id":"run-10"}])",
       R"([{"run_id":"Z9"},{"run_id":"a1"},{"run_id":"ab"},{"run_id":"abc"},{"run_id":"run-10"},{"run_id":"run-9"},{"run_id":"é"}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runs);
    auto runs = parse_list(c.runs);
    sort_catalog_entries_by_run_id(runs);
    EXPECT_EQ(to_json_compact(JsonValue::array(runs)), c.sorted);
  }
}

// Entries whose valid_time is absent or not a string come first. valid_time is then compared as
// text, not as an instant, so "+00:00" sorts before "Z" at the same hour because '+' is below 'Z'.
// Within one valid_time, the entry without a domain comes first, then d01, then d02 with n 1
// before n 2 in input order.
TEST(CatalogOrderings, FramesByValidTimeThenDomain) {
  auto frames = parse_list(
      R"([{"valid_time":"2024-05-01T07:00:00Z","domain":"d01"},)"
      R"({"valid_time":"2024-05-01T06:00:00Z","domain":"d02","n":1},)"
      R"({"valid_time":"2024-05-01T06:00:00Z"},)"
      R"({"valid_time":"2024-05-01T06:00:00+00:00","domain":"d09"},)"
      R"({"domain":"a"},)"
      R"({"valid_time":"2024-05-01T06:00:00Z","domain":"d01"},)"
      R"({"valid_time":1,"domain":"d00"},)"
      R"({"valid_time":"2024-05-01T06:00:00Z","domain":"d02","n":2}])");
  sort_catalog_entries_by_valid_time_and_domain(frames);
  EXPECT_EQ(to_json_compact(JsonValue::array(frames)),
            R"([{"domain":"a"},{"domain":"d00","valid_time":1},)"
            R"({"domain":"d09","valid_time":"2024-05-01T06:00:00+00:00"},)"
            R"({"valid_time":"2024-05-01T06:00:00Z"},)"
            R"({"domain":"d01","valid_time":"2024-05-01T06:00:00Z"},)"
            R"({"domain":"d02","n":1,"valid_time":"2024-05-01T06:00:00Z"},)"
            R"({"domain":"d02","n":2,"valid_time":"2024-05-01T06:00:00Z"},)"
            R"({"domain":"d01","valid_time":"2024-05-01T07:00:00Z"}])");
}

// Every grid shares one spec except its last field, dx_m, so grids differ in spec only when dx_m
// is given.
Grid grid(std::string variable, std::uint32_t window, double dx_m = 1000.0) {
  return Grid{{30, -100, 0.25, 0.25, 2, 1, dx_m}, std::move(variable), window, {1.0, 2.0}};
}

TEST(Searches, PrecipitationGrids) {
  std::vector<Grid> grids = {grid("t2", 0),
                             grid("precipitation", 60),
                             grid("reflectivity", 0),
                             grid("precipitation_total", 0),
                             grid("precipitation", 360),
                             grid("Precipitation", 0),
                             grid("precipitation_1h", 60),
                             grid("precipitation_total ", 0)};
  // Only the exact names "precipitation" and "precipitation_total" are removed, whatever their
  // window. Case changes, a trailing space and "precipitation_1h" survive, and the grids left keep
  // their order.
  drop_precipitation_grids(grids);
  std::vector<std::string> left;
  for (const Grid& g : grids) left.push_back(g.variable);
  EXPECT_EQ(left, (std::vector<std::string>{"t2", "reflectivity", "Precipitation", "precipitation_1h",
                                            "precipitation_total "}));
  std::vector<Grid> none;
  drop_precipitation_grids(none);
  EXPECT_TRUE(none.empty());

  const std::vector<Grid> list = {grid("a", 0), grid("b", 0), grid("precipitation_total", 60, 1000),
                                  grid("c", 0), grid("d", 0), grid("precipitation_total", 60, 3000)};
  // The cursor carries the position between calls: each hit advances it past the match. Once it
  // reaches list.size(), every further call returns nullptr.
  std::size_t cursor = 0;
  EXPECT_EQ(find_precipitation_total_grid(list, cursor), &list[2]);
  EXPECT_EQ(find_precipitation_total_grid(list, cursor), &list[5]);
  EXPECT_EQ(find_precipitation_total_grid(list, cursor), nullptr);
  EXPECT_EQ(cursor, list.size());
  EXPECT_EQ(find_precipitation_total_grid(list, cursor), nullptr);

  // Matching is on the spec, and dx_m alone separates list[2] (1000) from list[5] (3000); nothing
  // is on 2000.
  EXPECT_EQ(find_precipitation_total_grid_on_spec(list, grid("x", 0, 3000).spec), &list[5]);
  EXPECT_EQ(find_precipitation_total_grid_on_spec(list, grid("x", 0, 1000).spec), &list[2]);
  EXPECT_EQ(find_precipitation_total_grid_on_spec(list, grid("x", 0, 2000).spec), nullptr);
  GridSpec nan_spec = list[2].spec;
  nan_spec.south = std::numeric_limits<double>::quiet_NaN();
  std::vector<Grid> nan_list = {list[2]};
  nan_list[0].spec = nan_spec;
  // A NaN field never compares equal to itself, so even the grid's own spec finds no match.
  EXPECT_EQ(find_precipitation_total_grid_on_spec(nan_list, nan_spec), nullptr);
}

TEST(Searches, GridByVariableWindow) {
  std::vector<Grid> grids = {grid("precipitation", 60), grid("precipitation", 360, 3000),
                             grid("precipitation", 360)};
  // Only variable and window are compared, and the first match wins, so grids[1] with dx_m 3000 is
  // returned ahead of grids[2].
  EXPECT_EQ(find_grid_by_variable_window(grids, grid("precipitation", 360)), &grids[1]);  // spec ignored
  EXPECT_EQ(find_grid_by_variable_window(grids, grid("precipitation", 60)), &grids[0]);
  EXPECT_EQ(find_grid_by_variable_window(grids, grid("precipitation", 30)), nullptr);
  // Variable matching is case-sensitive.
  EXPECT_EQ(find_grid_by_variable_window(grids, grid("Precipitation", 60)), nullptr);
  EXPECT_EQ(find_grid_by_variable_window({}, grid("precipitation", 60)), nullptr);
  // The spec is ignored here too, so dx_m 5 still matches.
  EXPECT_TRUE(grids_contain_variable_window(grids, grid("precipitation", 360, 5)));
  EXPECT_FALSE(grids_contain_variable_window(grids, grid("precipitation_total", 360)));
}

TEST(Searches, TextsAndNumbers) {
  // Matching is exact and case-sensitive; the empty text is found only when the list holds it.
  const std::vector<std::string> policy = {"same_cycle", "latest_at_or_before_init"};
  EXPECT_TRUE(text_list_contains(policy, "same_cycle"));
  EXPECT_FALSE(text_list_contains(policy, "Same_cycle"));
  EXPECT_FALSE(text_list_contains(policy, ""));
  EXPECT_TRUE(text_list_contains(std::vector<std::string>{"a", ""}, ""));
  EXPECT_FALSE(text_list_contains({}, "a"));

  struct Case {
    std::vector<double> values;
    bool outside;
  };
  const std::vector<double> frozen = {20, 30, 40};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // An empty list has nothing outside the set, and repeated values are fine. 20.000001 is outside
  // because values are compared exactly, NaN is outside because it equals nothing, and one stray
  // value (25) is enough.
  for (const Case& c : std::vector<Case>{{{}, false},
                                         {{30, 20, 30}, false},
                                         {{20.000001}, true},
                                         {{nan}, true},
                                         {{20, 25}, true}}) {
    EXPECT_EQ(list_has_value_outside_frozen_set(c.values, frozen), c.outside);
  }
  const double zero[] = {0.0}, minus_zero[] = {-0.0}, nan_only[] = {nan};
  // -0.0 compares equal to 0.0 under IEEE rules, whereas NaN stays outside even when the frozen
  // set holds NaN.
  EXPECT_FALSE(list_has_value_outside_frozen_set(minus_zero, zero));
  EXPECT_TRUE(list_has_value_outside_frozen_set(nan_only, nan_only));

  const std::vector<std::string> pair = {"template", "d01"};
  auto copy = clone_string_pair(pair);
  EXPECT_EQ(copy, pair);
  // The copy compares equal but does not share the original's character buffer.
  EXPECT_NE(copy[0].data(), pair[0].data());
}

TEST(Searches, SanitizeIdentifier) {
  struct Case {
    std::string in, out;
  };
  // '-', '.', spaces and tabs each become '_', while letters, digits and '_' are kept. A
  // well-formed multi-byte UTF-8 character, like the two-byte ü, becomes a single '_'. Each stray
  // continuation byte becomes its own '_', so "\x80\x80" gives two.
  for (const Case& c : std::vector<Case>{{"KSEA-2", "KSEA_2"},
                                         {"a.b-c", "a_b_c"},
                                         {"Zürich", "Z_rich"},
                                         {"x_y", "x_y"},
                                         {"a\xF0\x9F\x98\x80z", "a_z"},
                                         {"\xE2\x82\xAC", "_"},
                                         {"  \t", "___"},
                                         {"", ""},
                                         {"\x80\x80", "__"}}) {
    EXPECT_EQ(sanitize_identifier(c.in), c.out) << c.in;
  }
}

TEST(Searches, FieldBySelector) {
  using K = VerticalLevelKind;
  FieldSelector t2{CanonicalField::Temperature, VerticalLevel::with_value(K::HeightAboveGroundMeters, 2), {}};
  FieldSelector t10 = t2;
  t10.vertical = VerticalLevel::with_value(K::HeightAboveGroundMeters, 10);
  FieldSelector surface_p{CanonicalField::Pressure, VerticalLevel::of(K::Surface), {}};
  FieldSelector p90 = surface_p;
  p90.product = {FieldProductKind::Percentile, 90, {}};
  FieldSelector prob = surface_p;
  prob.product.kind = FieldProductKind::Probability;
  prob.product.probability.lower_limit_milli = 254;

  // again_t2 repeats t2 at index 3, but the search returns the first match, index 0.
  const std::vector<SelectorPair> table = {{"temperature_2m", t2},   {"t10", t10},   {"pressure_surface", surface_p},
                                           {"again_t2", t2},         {"p90", p90},   {"prob", prob}};
  EXPECT_EQ(find_field_by_selector(table, t2), &table[0]);
  EXPECT_EQ(find_field_by_selector(table, t10), &table[1]);
  EXPECT_EQ(find_field_by_selector(table, p90), &table[4]);
  FieldSelector p50 = p90;
  p50.product.percentile = 50;
  // The percentile takes part in matching, so 50 does not match 90.
  EXPECT_EQ(find_field_by_selector(table, p50), nullptr);
  FieldSelector prob_any_type = prob;
  prob_any_type.product.probability.probability_type = 1;
  // The probability type is compared as well, so changing it to 1 loses the match that prob finds.
  EXPECT_EQ(find_field_by_selector(table, prob_any_type), nullptr);
  EXPECT_EQ(find_field_by_selector(table, prob), &table[5]);
  // Words a kind does not carry play no part; an isotherm compares its sign.
  FieldSelector surface_junk = surface_p;
  // Surface carries no words, so words set on it are ignored by the comparison.
  surface_junk.vertical.words = {7, 9};
  EXPECT_TRUE(field_selector_eq(surface_junk, surface_p));
  FieldSelector iso{CanonicalField::Temperature, VerticalLevel::isotherm_celsius(-10), {}};
  FieldSelector iso_pos{CanonicalField::Temperature, VerticalLevel::isotherm_celsius(10), {}};
  EXPECT_FALSE(field_selector_eq(iso, iso_pos));
  FieldSelector layer{CanonicalField::UpdraftHelicity, VerticalLevel::layer_m(2000, 5000), {}};
  FieldSelector layer2{CanonicalField::UpdraftHelicity, VerticalLevel::layer_m(2000, 3000), {}};
  // Layers compare both bounds, so 2000–5000 and 2000–3000 differ.
  EXPECT_FALSE(field_selector_eq(layer, layer2));
  // An empty table always gives nullptr.
  EXPECT_EQ(find_field_by_selector({}, t2), nullptr);
}

}  // namespace
}  // namespace marlinth
