#pragma once
// The scoreboard's shared records with their JSON forms, the orders the
// actions sort them in, and the small searches over them.
//
// Text readers read straight from the text into the records; value readers
// take a parsed JsonValue over. Writers append to one output buffer and never
// fail. Texts order by unsigned bytes, which is what std::string compares.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/field_selector.hpp"
#include "marlinth/json/json.hpp"

namespace marlinth {

// ---------------------------------------------------------------------------
// Records (fields in declared order)

struct Station {
  std::string station_id;
  double lat = 0.0;
  double lon = 0.0;
  double elevation_m = 0.0;
  bool operator==(const Station&) const = default;
};

struct GridSpec {
  double south = 0.0;
  double west = 0.0;
  double dlat = 0.0;
  double dlon = 0.0;
  std::uint64_t nx = 0;
  std::uint64_t ny = 0;
  double dx_m = 1000.0;
  // IEEE equality member by member, the same test as grid_spec_equals.
  bool operator==(const GridSpec&) const = default;
};

// A cell is missing when it is not finite (NaN); a present non-finite cell
// and a missing one are the same thing in every written form.
struct Grid {
  GridSpec spec;
  std::string variable;
  std::uint32_t window_minutes = 0;
  std::vector<double> values;  // row-major, nx per row, cell j*nx + i
};

struct Point {
  std::string station_id;
  std::string valid_time;
  std::optional<std::string> observation_time;
  std::map<std::string, std::string> observation_times;
  std::map<std::string, std::string> observation_sources;
  std::map<std::string, double> values;  // finite values only; missing = no entry
  std::optional<double> terrain_m;
  bool operator==(const Point&) const = default;
};

// Points held flat, for lists too long to give each point three maps: the
// members of every point in one list, each name, time text and source stored
// once. A member stands for its name's entry in each of the three maps of a
// Point, absent where its index is kNone or its value not finite.
struct PointTable {
  static constexpr std::uint32_t kNone = UINT32_MAX;
  struct Member {
    std::uint32_t name = 0;  // into names
    std::uint32_t time = kNone;  // into times
    std::uint32_t source = kNone;  // into sources
    double value = 0.0;
  };
  struct Row {
    std::string station_id;
    std::uint32_t observation_time = kNone;  // into times
    std::optional<double> terrain_m;
    std::uint64_t first_member = 0;
    std::uint32_t member_count = 0;
  };
  std::string valid_time;  // of every row
  std::vector<std::string> names;  // ascending byte order, each once
  std::vector<std::string> times;
  std::vector<std::string> sources;
  std::vector<Row> rows;
  std::vector<Member> members;  // each row's run ascending by name, each name once

  std::size_t size() const { return rows.size(); }
  std::span<const Member> members_of(const Row& r) const { return {members.data() + r.first_member, r.member_count}; }
  Point point(std::size_t i) const;  // as the shared record
  std::vector<Point> to_points() const;
  // The points as a table; nullopt when their valid_times differ, which one
  // table cannot hold.
  static std::optional<PointTable> from_points(std::span<const Point> points);
  // The id of a name, or kNone.
  std::uint32_t name_id(std::string_view name) const;
};

// Row numbers by station_id, the later of equal ids winning; sorted ascending.
std::vector<std::uint32_t> index_rows_by_station_id(const PointTable& table);
// Exact-key lookup in an index built above; nullptr when absent.
const PointTable::Row* find_row_in_index(const PointTable& table, std::span<const std::uint32_t> index,
                                         std::string_view station_id);

struct ObservationRetraction {
  std::string station_id;
  std::string variable;
  std::string observation_time;
  std::string source_id;
  std::string reason;
  bool operator==(const ObservationRetraction&) const = default;
};

struct Report {
  Station station;
  std::int64_t t = 0;  // seconds since 1970-01-01T00:00:00Z
  std::map<std::string, double> values;
  std::string source;
  std::set<std::string> rejected;
  bool operator==(const Report&) const = default;
};

struct Artifact {
  std::string schema;
  std::string method_id;
  std::string valid_time;
  std::optional<std::string> init_time;
  std::string domain;
  std::uint32_t lead_minutes = 0;
  std::uint64_t lead_seconds = 0;
  std::string source_sha256;
  std::string support_hash;
  std::vector<Station> stations;
  std::vector<Point> points;
  std::vector<ObservationRetraction> tombstones;
  std::vector<Grid> grids;
  std::vector<JsonValue> drops;
  JsonValue diagnostics;
};

struct ObservationArchive {
  std::string schema;
  std::string method_id;
  std::string source_sha256;
  JsonValue diagnostics;
  std::vector<Report> reports;
};

// Whether b is what a round trip of a should give: floats bit for bit, every
// non-finite cell counted as missing. Not for pairing lattices.
bool grid_same_content(const Grid& a, const Grid& b);

// ---------------------------------------------------------------------------
// Artifact

// The field number in declared order, or nullopt for a member to skip.
std::optional<std::size_t> match_artifact_field_name(std::string_view name);
[[nodiscard]] std::expected<Artifact, JsonError> artifact_from_json_text(JsonTextReader& reader);
[[nodiscard]] std::expected<Artifact, JsonError> artifact_from_json_value(JsonValue value);
// A whole document: only whitespace may follow the artifact.
[[nodiscard]] std::expected<Artifact, JsonError> parse_artifact_json_text(std::string_view text);
void write_artifact_json(const Artifact& artifact, std::string& out);

// ---------------------------------------------------------------------------
// Point (lists only)

std::optional<std::size_t> match_point_field_name(std::string_view name);
[[nodiscard]] std::expected<std::vector<Point>, JsonError> parse_point_json_text(JsonTextReader& reader);
// One element of such a list.
[[nodiscard]] std::expected<Point, JsonError> parse_point_element_json_text(JsonTextReader& reader);
[[nodiscard]] std::expected<std::vector<Point>, JsonError> points_from_json_value(JsonValue value);
void write_point_list_json(std::span<const Point> points, std::string& out);
// Rows [begin, end) of the table as write_point_list_json writes the same points.
void write_point_table_json(const PointTable& table, std::size_t begin, std::size_t end, std::string& out);

// The table's texts as the writers put them out, each quoted and escaped once.
struct QuotedPointTable {
  const PointTable& table;
  std::vector<std::string> names, times, sources;
  std::string valid_time;

  explicit QuotedPointTable(const PointTable& t);
  // {"name":text,...} of the members that carry a time (or a source).
  void write_times(std::string& out, std::span<const PointTable::Member> members) const;
  void write_sources(std::string& out, std::span<const PointTable::Member> members) const;
};

// ---------------------------------------------------------------------------
// GridSpec

std::optional<std::size_t> match_grid_spec_field_name(std::string_view name);
[[nodiscard]] std::expected<GridSpec, JsonError> grid_spec_from_json_text(JsonTextReader& reader);
[[nodiscard]] std::expected<GridSpec, JsonError> grid_spec_from_json_value(const JsonValue& value);
void write_grid_spec_json(const GridSpec& spec, std::string& out);
JsonValue grid_spec_to_json_value(const GridSpec& spec);
// Floats equal as IEEE doubles (NaN never, -0.0 == 0.0), nx and ny equal.
bool grid_spec_equals(const GridSpec& a, const GridSpec& b);

// ---------------------------------------------------------------------------
// Grid (lists only)

std::optional<std::size_t> match_grid_field_name(std::string_view name);
[[nodiscard]] std::expected<std::vector<Grid>, JsonError> parse_grid_json_text(JsonTextReader& reader);
[[nodiscard]] std::expected<std::vector<Grid>, JsonError> grids_from_json_value(JsonValue value);
void write_grid_list_json(std::span<const Grid> grids, std::string& out);
// The value form of one grid (members held in name order).
JsonValue grid_to_json_value(const Grid& grid);
Grid clone_grid(const Grid& grid);
// Usable (finite) cells of the first grid with that variable and window; 0
// without an artifact (nullptr) or without such a grid.
std::uint64_t count_grid_valid_cells(const Artifact* artifact, std::string_view variable,
                                     std::uint32_t window_minutes);
std::uint64_t count_grid_valid_cells(std::span<const Grid> grids, std::string_view variable,
                                     std::uint32_t window_minutes);

// ---------------------------------------------------------------------------
// Station

std::optional<std::size_t> match_station_field_name(std::string_view name);
[[nodiscard]] std::expected<Station, JsonError> parse_station_json_text(JsonTextReader& reader);
[[nodiscard]] std::expected<std::vector<Station>, JsonError> parse_station_list_json_text(JsonTextReader& reader);
[[nodiscard]] std::expected<std::vector<Station>, JsonError> stations_from_json_value(JsonValue value);
void write_station_json(const Station& station, std::string& out);
void write_station_list_json(std::span<const Station> stations, std::string& out);
// An array of station objects (members held in name order).
JsonValue station_to_json_value(std::span<const Station> stations);

// ---------------------------------------------------------------------------
// ObservationRetraction (lists only)

std::optional<std::size_t> match_tombstone_field_name(std::string_view name);
[[nodiscard]] std::expected<std::vector<ObservationRetraction>, JsonError> parse_tombstone_json_text(
    JsonTextReader& reader);
[[nodiscard]] std::expected<std::vector<ObservationRetraction>, JsonError> tombstones_from_json_value(
    JsonValue value);
void write_tombstone_list_json(std::span<const ObservationRetraction> tombstones, std::string& out);

// ---------------------------------------------------------------------------
// Report (lists, from text only) and ObservationArchive

std::optional<std::size_t> match_report_field_name(std::string_view name);
[[nodiscard]] std::expected<std::vector<Report>, JsonError> parse_report_json_text(JsonTextReader& reader);
void write_report_json(const Report& report, std::string& out);

std::optional<std::size_t> match_observation_archive_field_name(std::string_view name);
// The whole text; only whitespace may follow the archive.
[[nodiscard]] std::expected<ObservationArchive, JsonError> parse_observation_archive_json_text(
    std::string_view text);
std::string write_observation_archive_json(const ObservationArchive& archive);
void write_observation_archive_json(const ObservationArchive& archive, std::string& out);

// The values member of a compact object being written: "values":{...} in key
// order, preceded by ',' unless first.
void write_json_f64_map_field(std::string& out, const std::map<std::string, double>& values,
                              bool first = false);

// ---------------------------------------------------------------------------
// Member readers over parsed values (the Stats reader's building blocks)

// A number as u64: a negative integer fails "invalid value", a float or any
// non-number "invalid type", both expecting u64.
[[nodiscard]] std::expected<std::uint64_t, JsonError> json_value_map_next_u64(const JsonValue& value);
// Null gives absent; otherwise as json_value_map_next_u64.
[[nodiscard]] std::expected<std::optional<std::uint64_t>, JsonError> json_value_to_optional_u64(
    const JsonValue& value);
// The element at `cursor` (then advanced): nullopt when none is left; an
// inner nullopt for null; any number as the nearest double; else
// "invalid type: ..., expected f64".
[[nodiscard]] std::expected<std::optional<std::optional<double>>, JsonError> json_value_seq_next_optional_f64(
    const JsonArray& array, std::size_t& cursor);
// An array of strings, in order ("a sequence", then "a string").
[[nodiscard]] std::expected<std::vector<std::string>, JsonError> string_list_from_json_value(JsonValue value);

// ---------------------------------------------------------------------------
// Orders: every sort is stable and ascending; texts by unsigned bytes.

struct GriddedCohort {
  std::string variable;
  std::uint32_t window_minutes = 0;
  bool operator==(const GriddedCohort&) const = default;
};

struct ReportKey {
  std::string station_id;
  std::string variable;
  std::int64_t t = 0;
  std::string source;
  bool operator==(const ReportKey&) const = default;
};

// A point seen through its station_id; the points must outlive the refs.
struct PointRef {
  const std::string* station_id = nullptr;
  const Point* point = nullptr;
};

using KeyedPoint = std::pair<std::string, Point>;
using KeyedStation = std::pair<std::string, Station>;
// A numbered entry: the number and the JSON value it numbers.
using U64KeyedPair = std::pair<std::uint64_t, const JsonValue*>;

// Byte order of texts as unsigned values, a prefix first.
int compare_text_bytes(std::string_view a, std::string_view b);
bool report_key_less(const ReportKey& a, const ReportKey& b);
bool gridded_cohort_less(const GriddedCohort& a, const GriddedCohort& b);

void insertion_sort_stations_by_id(std::span<Station> stations);
void stable_sort_stations_by_id(std::span<Station> stations);
void stable_sort_point_refs_by_station_id(std::span<PointRef> refs);
void sort_gridded_cohorts(std::span<GriddedCohort> cohorts);
void insertion_sort_string_keyed_pairs(std::span<std::pair<std::string, double>> pairs);
void stable_sort_string_keyed_pairs(std::span<std::pair<std::string, double>> pairs);
void stable_sort_string_keyed_pairs(std::span<std::pair<std::string, const Point*>> pairs);
void stable_sort_keyed_points(std::span<KeyedPoint> points);
void insertion_sort_report_keys(std::span<ReportKey> keys);
void sort_report_keys(std::span<ReportKey> keys);
void stable_sort_u64_keyed_pairs(std::span<U64KeyedPair> pairs);
void stable_sort_keyed_stations(std::span<KeyedStation> stations);

// Ordered index from a list: sort stably, then of each run of equal keys keep
// the last (the one the source yielded last). `key_equal` compares keys.
template <class T, class KeyEqual>
void keep_last_of_equal_keys(std::vector<T>& sorted, KeyEqual key_equal) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i + 1 < sorted.size() && key_equal(sorted[i], sorted[i + 1])) continue;
    if (out != i) sorted[out] = std::move(sorted[i]);
    ++out;
  }
  sorted.resize(out);
}

// Points by station_id, the later of equal ids winning; sorted ascending.
std::vector<PointRef> index_points_by_station_id(std::span<const Point> points);
// Exact-key lookup in an index built above; nullptr when absent.
const Point* find_point_in_index(std::span<const PointRef> index, std::string_view station_id);
// The ordered set of cohorts (sorted, each once).
std::vector<GriddedCohort> gridded_cohort_set(std::vector<GriddedCohort> cohorts);
// The ordered set of report keys (sorted, each once).
std::vector<ReportKey> report_key_set(std::vector<ReportKey> keys);
bool report_key_set_contains(std::span<const ReportKey> set, const ReportKey& key);

// Catalog orders over generic values: a member text that is missing or not a
// string sorts before every text, the empty one included.
void sort_catalog_entries_by_run_id(std::span<JsonValue> entries);
void sort_catalog_entries_by_valid_time_and_domain(std::span<JsonValue> entries);

// ---------------------------------------------------------------------------
// Searches and predicates (first match in list order; results point into
// the caller's list)

using SelectorPair = std::pair<std::string, FieldSelector>;

// Removes "precipitation" and "precipitation_total" grids, keeping the order.
void drop_precipitation_grids(std::vector<Grid>& grids);
bool text_list_contains(std::span<const std::string> list, std::string_view text);
bool list_has_value_outside_frozen_set(std::span<const double> values,
                                       std::span<const double> frozen_set);
bool grids_contain_variable_window(std::span<const Grid> grids, const Grid& grid);
const Grid* find_grid_by_variable_window(std::span<const Grid> grids, const Grid& grid);
// From grids[cursor] on; the cursor moves past the grid found, or to the end.
const Grid* find_precipitation_total_grid(std::span<const Grid> grids, std::size_t& cursor);
const Grid* find_precipitation_total_grid_on_spec(std::span<const Grid> grids, const GridSpec& spec);
const SelectorPair* find_field_by_selector(std::span<const SelectorPair> pairs,
                                           const FieldSelector& selector);
// ASCII letters and digits kept; every other character, multi-byte ones
// included, becomes one '_'.
std::string sanitize_identifier(std::string_view text);
// Copies of the two texts, in order.
std::vector<std::string> clone_string_pair(std::span<const std::string> pair);

}  // namespace marlinth
