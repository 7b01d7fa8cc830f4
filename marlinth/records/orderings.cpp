// Orders, ordered indexes and searches. std::string and std::string_view
// compare through char_traits<char>, which compares bytes as unsigned
// values, so "é" sorts after "z" and "K10" before "K9"; comparing raw chars
// would not.
#include <algorithm>
#include <cmath>

#include "marlinth/records/records.hpp"

namespace marlinth {
namespace {

// The insertion sort shared by the small-list variants: stable, because an
// element moves left only past strictly greater ones.
template <class T, class Less>
void insertion_sort(std::span<T> items, Less less) {
  // Each element is first compared only with its left neighbour, so an already sorted span costs
  // one comparison per element and moves nothing.
  for (std::size_t i = 1; i < items.size(); ++i) {
    if (!less(items[i], items[i - 1])) continue;
    // The test above guarantees items[i] belongs further left, so the first shift needs no check.
    // The loop then stops at the first neighbour not greater than the moving element, or at the
    // front. Example: [1, 3, 2] at i = 2 shifts 3 right once, stops because 2 < 1 is false, and
    // writes 2 at position 1.
    T moving = std::move(items[i]);
    std::size_t j = i;
    do {
      items[j] = std::move(items[j - 1]);
      --j;
    } while (j > 0 && less(moving, items[j - 1]));
    items[j] = std::move(moving);
  }
}

template <class T, class Less>
void stable_sort(std::span<T> items, Less less) {
  // Spans of zero or one element are already ordered, so the library call is skipped.
  if (items.size() < 2) return;
  std::stable_sort(items.begin(), items.end(), less);
}

bool station_less(const Station& a, const Station& b) { return a.station_id < b.station_id; }

template <class P>
bool first_less(const P& a, const P& b) {
  return a.first < b.first;
}

// Member text of a catalog entry: present only for a string member.
const std::string* member_text(const JsonValue& entry, std::string_view name) {
  const JsonValue* member = entry.find(name);
  return member ? member->if_string() : nullptr;
}

// Absent before every text, the empty one included.
int compare_optional_text(const std::string* a, const std::string* b) {
  // Both absent gives 0 - 0 = 0. Only a absent gives 0 - 1 = -1, and only b absent gives 1 - 0 =
  // 1. When both are present, the byte order of their texts decides.
  if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
  return compare_text_bytes(*a, *b);
}

bool is_precipitation_total(const Grid& g) { return g.variable == "precipitation_total"; }

}  // namespace

int compare_text_bytes(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  // string_view::compare may return any negative or positive int. This folds it to -1, 0 or 1, so
  // callers can use the result directly as a sign.
  return (c > 0) - (c < 0);
}

// Keys order by station id, then variable, both as bytes, then t, then source. A later field is
// consulted only when all earlier ones are equal.
bool report_key_less(const ReportKey& a, const ReportKey& b) {
  if (int c = compare_text_bytes(a.station_id, b.station_id)) return c < 0;
  if (int c = compare_text_bytes(a.variable, b.variable)) return c < 0;
  if (a.t != b.t) return a.t < b.t;
  return a.source < b.source;
}

bool gridded_cohort_less(const GriddedCohort& a, const GriddedCohort& b) {
  if (int c = compare_text_bytes(a.variable, b.variable)) return c < 0;
  return a.window_minutes < b.window_minutes;
}

void insertion_sort_stations_by_id(std::span<Station> stations) {
  insertion_sort(stations, station_less);
}
void stable_sort_stations_by_id(std::span<Station> stations) { stable_sort(stations, station_less); }

void stable_sort_point_refs_by_station_id(std::span<PointRef> refs) {
  stable_sort(refs, [](const PointRef& a, const PointRef& b) { return *a.station_id < *b.station_id; });
}

void sort_gridded_cohorts(std::span<GriddedCohort> cohorts) {
  stable_sort(cohorts, gridded_cohort_less);
}

void insertion_sort_string_keyed_pairs(std::span<std::pair<std::string, double>> pairs) {
  insertion_sort(pairs, first_less<std::pair<std::string, double>>);
}
void stable_sort_string_keyed_pairs(std::span<std::pair<std::string, double>> pairs) {
  stable_sort(pairs, first_less<std::pair<std::string, double>>);
}
void stable_sort_string_keyed_pairs(std::span<std::pair<std::string, const Point*>> pairs) {
  stable_sort(pairs, first_less<std::pair<std::string, const Point*>>);
}
void stable_sort_keyed_points(std::span<KeyedPoint> points) {
  stable_sort(points, first_less<KeyedPoint>);
}
void insertion_sort_report_keys(std::span<ReportKey> keys) { insertion_sort(keys, report_key_less); }
void sort_report_keys(std::span<ReportKey> keys) { stable_sort(keys, report_key_less); }
void stable_sort_u64_keyed_pairs(std::span<U64KeyedPair> pairs) {
  // Up to 20 pairs go through the insertion sort and larger spans through std::stable_sort. Both
  // keep equal keys in input order, so the result does not depend on which path runs.
  if (pairs.size() <= 20) {
    insertion_sort(pairs, first_less<U64KeyedPair>);
    return;
  }
  stable_sort(pairs, first_less<U64KeyedPair>);
}
void stable_sort_keyed_stations(std::span<KeyedStation> stations) {
  stable_sort(stations, first_less<KeyedStation>);
}

std::vector<PointRef> index_points_by_station_id(std::span<const Point> points) {
  std::vector<PointRef> index;
  index.reserve(points.size());
  // The index holds pointers into the points span, so those elements must stay in place, neither
  // moved nor freed, for as long as the index is used.
  for (const Point& p : points) index.push_back({&p.station_id, &p});
  // Stable, so points sharing a station id stay in input order when keep_last_of_equal_keys is
  // handed their run.
  stable_sort_point_refs_by_station_id(index);
  keep_last_of_equal_keys(index, [](const PointRef& a, const PointRef& b) {
    return *a.station_id == *b.station_id;
  });
  return index;
}

const Point* find_point_in_index(std::span<const PointRef> index, std::string_view station_id) {
  // The index must be sorted by station id in the same byte order as the sort above. lower_bound
  // then lands on the first entry not less than station_id, and the equality test turns a near
  // miss into nullptr.
  auto it = std::lower_bound(index.begin(), index.end(), station_id,
                             [](const PointRef& r, std::string_view id) { return *r.station_id < id; });
  if (it == index.end() || *it->station_id != station_id) return nullptr;
  return it->point;
}

std::vector<GriddedCohort> gridded_cohort_set(std::vector<GriddedCohort> cohorts) {
  // The sort brings equal cohorts next to each other, which the neighbour-wise pass below needs in
  // order to see them as one run.
  sort_gridded_cohorts(cohorts);
  keep_last_of_equal_keys(cohorts, [](const auto& a, const auto& b) { return a == b; });
  return cohorts;
}

std::vector<ReportKey> report_key_set(std::vector<ReportKey> keys) {
  sort_report_keys(keys);
  keep_last_of_equal_keys(keys, [](const auto& a, const auto& b) { return a == b; });
  return keys;
}

bool report_key_set_contains(std::span<const ReportKey> set, const ReportKey& key) {
  // Correct only on a span sorted by report_key_less, such as the result of report_key_set.
  return std::binary_search(set.begin(), set.end(), key, report_key_less);
}

void sort_catalog_entries_by_run_id(std::span<JsonValue> entries) {
  stable_sort(entries, [](const JsonValue& a, const JsonValue& b) {
    // Entries with no run_id member, or a non-string one, compare as absent and so come first, in
    // their input order.
    return compare_optional_text(member_text(a, "run_id"), member_text(b, "run_id")) < 0;
  });
}

void sort_catalog_entries_by_valid_time_and_domain(std::span<JsonValue> entries) {
  stable_sort(entries, [](const JsonValue& a, const JsonValue& b) {
    // valid_time decides first. domain is compared only for entries whose valid_time texts are
    // equal or both absent.
    if (int c = compare_optional_text(member_text(a, "valid_time"), member_text(b, "valid_time")))
      return c < 0;
    return compare_optional_text(member_text(a, "domain"), member_text(b, "domain")) < 0;
  });
}

// ---------------------------------------------------------------------------
// Searches

void drop_precipitation_grids(std::vector<Grid>& grids) {
  std::erase_if(grids, [](const Grid& g) {
    return g.variable == "precipitation" || g.variable == "precipitation_total";
  });
}

bool text_list_contains(std::span<const std::string> list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

bool list_has_value_outside_frozen_set(std::span<const double> values,
                                       std::span<const double> frozen_set) {
  // Returns true at the first value with no equal in frozen_set, so a NaN in values always gives
  // true. An empty values list gives false; an empty frozen_set gives true for any non-empty list.
  for (double x : values) {
    // == on doubles: NaN matches nothing, -0.0 matches 0.0.
    if (std::none_of(frozen_set.begin(), frozen_set.end(), [x](double m) { return x == m; }))
      return true;
  }
  return false;
}

const Grid* find_grid_by_variable_window(std::span<const Grid> grids, const Grid& grid) {
  // Linear scan; if several grids share the variable and window, the earliest one is returned.
  for (const Grid& g : grids)
    if (g.window_minutes == grid.window_minutes && g.variable == grid.variable) return &g;
  return nullptr;
}

bool grids_contain_variable_window(std::span<const Grid> grids, const Grid& grid) {
  return find_grid_by_variable_window(grids, grid) != nullptr;
}

const Grid* find_precipitation_total_grid(std::span<const Grid> grids, std::size_t& cursor) {
  // cursor is advanced past every grid looked at, the returned one included, so repeated calls
  // walk the matches in order. Example: with totals at 1 and 2 and cursor 0, calls return grid 1
  // (cursor 2), then grid 2 (cursor 3), then nullptr.
  while (cursor < grids.size()) {
    const Grid& g = grids[cursor++];
    if (is_precipitation_total(g)) return &g;
  }
  // Also pulls a cursor that started past the end back to the span size.
  cursor = grids.size();
  return nullptr;
}

const Grid* find_precipitation_total_grid_on_spec(std::span<const Grid> grids, const GridSpec& spec) {
  for (const Grid& g : grids)
    if (is_precipitation_total(g) && grid_spec_equals(g.spec, spec)) return &g;
  return nullptr;
}

const SelectorPair* find_field_by_selector(std::span<const SelectorPair> pairs,
                                           const FieldSelector& selector) {
  for (const SelectorPair& p : pairs)
    if (field_selector_eq(p.second, selector)) return &p;
  return nullptr;
}

bool grid_spec_equals(const GridSpec& a, const GridSpec& b) {
  // Plain == on each double: a NaN field never matches, and 0.0 matches -0.0.
  return a.south == b.south && a.west == b.west && a.dlat == b.dlat && a.dlon == b.dlon &&
         a.nx == b.nx && a.ny == b.ny && a.dx_m == b.dx_m;
}

std::string sanitize_identifier(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      // ASCII letters and digits pass through. Every other ASCII byte, space and punctuation
      // included, becomes one underscore. Example: "a-b c" gives "a_b_c".
      const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      out += keep ? static_cast<char>(c) : '_';
      ++i;
      continue;
    }
    // One character of UTF-8: its lead byte says how many continuation bytes
    // follow; a stray byte stands for one character of its own.
    const std::size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    ++i;
    // Stops early at the end of text or at a byte not of the form 10xxxxxx. break skips the ++i,
    // so that byte is read again as the start of the next character. Example: "é" is two bytes and
    // yields a single underscore.
    for (std::size_t k = 0; k < extra && i < text.size(); ++k, ++i) {
      const unsigned char next = static_cast<unsigned char>(text[i]);
      if ((next & 0xC0) != 0x80) break;
    }
    out += '_';
  }
  return out;
}

std::vector<std::string> clone_string_pair(std::span<const std::string> pair) {
  // Copies every element of the span, whatever its length.
  return std::vector<std::string>(pair.begin(), pair.end());
}

}  // namespace marlinth
