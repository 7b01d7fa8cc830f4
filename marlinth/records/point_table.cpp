// The flat point list: its conversion to the shared record and its JSON
// text, written without building a Point.
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "marlinth/records/records.hpp"

namespace marlinth {

// Precondition i < rows.size(); rows[i] is not bounds-checked.
Point PointTable::point(std::size_t i) const {
  const Row& r = rows[i];
  Point p;
  p.station_id = r.station_id;
  p.valid_time = valid_time;
  // kNone in an index field marks the text as absent. Any other value indexes the shared times or
  // sources list.
  if (r.observation_time != kNone) p.observation_time = times[r.observation_time];
  p.terrain_m = r.terrain_m;
  // A row's members come in ascending name order, as from_points builds them, so hinting each
  // insert at end() appends in constant time.
  for (const Member& m : members_of(r)) {
    const std::string& name = names[m.name];
    if (m.time != kNone) p.observation_times.emplace_hint(p.observation_times.end(), name, times[m.time]);
    if (m.source != kNone) p.observation_sources.emplace_hint(p.observation_sources.end(), name, sources[m.source]);
    // Any non-finite value, NaN or infinity, leaves the name out of values. from_points stores NaN
    // for a member that has only a time or a source.
    if (std::isfinite(m.value)) p.values.emplace_hint(p.values.end(), name, m.value);
  }
  return p;
}

std::vector<Point> PointTable::to_points() const {
  std::vector<Point> points;
  points.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) points.push_back(point(i));
  return points;
}

std::uint32_t PointTable::name_id(std::string_view name) const {
  // Valid only because from_points sorts names. Returns kNone for a name no point used.
  auto it = std::lower_bound(names.begin(), names.end(), name);
  if (it == names.end() || *it != name) return kNone;
  return static_cast<std::uint32_t>(it - names.begin());
}

namespace {

// Texts numbered in the order first met.
class Interner {
 public:
  explicit Interner(std::vector<std::string>& texts) : texts_(texts) {}
  std::uint32_t id(const std::string& text) {
    // A new text gets the next free number, equal to the count so far, and a copy goes into the
    // shared list, so ids index texts directly.
    auto [it, added] = ids_.try_emplace(text, static_cast<std::uint32_t>(texts_.size()));
    if (added) texts_.push_back(text);
    return it->second;
  }

 private:
  std::vector<std::string>& texts_;
  std::unordered_map<std::string_view, std::uint32_t> ids_;  // views into the callers' points
};

}  // namespace

std::optional<PointTable> PointTable::from_points(std::span<const Point> points) {
  PointTable t;
  // An empty span gives a table with no rows and a default valid_time.
  if (!points.empty()) t.valid_time = points.front().valid_time;
  std::unordered_map<std::string_view, std::uint32_t> name_ids;
  for (const Point& p : points) {
    // The table stores one valid_time for all rows, so points that disagree on it cannot be
    // represented and the whole conversion fails.
    if (p.valid_time != t.valid_time) return std::nullopt;
    for (const auto* map : {&p.observation_times, &p.observation_sources}) {
      for (const auto& entry : *map) name_ids.try_emplace(entry.first, 0);
    }
    for (const auto& entry : p.values) name_ids.try_emplace(entry.first, 0);
  }
  // Names are gathered once across all three maps of all points, then sorted so that ids follow
  // byte order and name_id can binary-search.
  for (const auto& entry : name_ids) t.names.emplace_back(entry.first);
  std::sort(t.names.begin(), t.names.end());
  // Every name is already a key here, so this only overwrites the placeholder 0 with the sorted
  // position; no key is added.
  for (std::uint32_t i = 0; i < t.names.size(); ++i) name_ids[t.names[i]] = i;

  Interner times(t.times), sources(t.sources);
  t.rows.reserve(points.size());
  for (const Point& p : points) {
    Row& r = t.rows.emplace_back();
    r.station_id = p.station_id;
    if (p.observation_time) r.observation_time = times.id(*p.observation_time);
    r.terrain_m = p.terrain_m;
    // A row's members are the contiguous slice of member_count entries starting at first_member.
    r.first_member = t.members.size();
    // The three maps share the names' order, so one walk merges them.
    auto ti = p.observation_times.begin(), si = p.observation_sources.begin();
    auto vi = p.values.begin();
    for (;;) {
      const std::string* name = nullptr;
      if (ti != p.observation_times.end()) name = &ti->first;
      // Picks the smallest key still pending across the three maps. std::map keys share the byte
      // order used for names, so the merge visits each name once. Example: times {a, c}, sources
      // {b} and values {a} give member a with time and value, b with source, and c with time.
      if (si != p.observation_sources.end() && (!name || si->first < *name)) name = &si->first;
      if (vi != p.values.end() && (!name || vi->first < *name)) name = &vi->first;
      if (!name) break;
      Member m;
      m.name = name_ids.find(*name)->second;
      // NaN marks "no value" for a name present only in the time or source map.
      m.value = std::numeric_limits<double>::quiet_NaN();
      const std::string_view key = *name;  // its map node outlives the walks past it
      if (ti != p.observation_times.end() && ti->first == key) m.time = times.id((ti++)->second);
      if (si != p.observation_sources.end() && si->first == key) m.source = sources.id((si++)->second);
      if (vi != p.values.end() && vi->first == key) m.value = (vi++)->second;
      t.members.push_back(m);
    }
    r.member_count = static_cast<std::uint32_t>(t.members.size() - r.first_member);
  }
  return t;
}

std::vector<std::uint32_t> index_rows_by_station_id(const PointTable& table) {
  // Starts as the identity permutation; the rows themselves are never reordered.
  std::vector<std::uint32_t> index(table.size());
  for (std::uint32_t i = 0; i < index.size(); ++i) index[i] = i;
  // Stable, so duplicate station ids keep their row order for keep_last_of_equal_keys.
  std::stable_sort(index.begin(), index.end(), [&](std::uint32_t a, std::uint32_t b) {
    return table.rows[a].station_id < table.rows[b].station_id;
  });
  keep_last_of_equal_keys(index, [&](std::uint32_t a, std::uint32_t b) {
    return table.rows[a].station_id == table.rows[b].station_id;
  });
  return index;
}

const PointTable::Row* find_row_in_index(const PointTable& table, std::span<const std::uint32_t> index,
                                         std::string_view station_id) {
  // index must come from index_rows_by_station_id on the same table and still be sorted by station
  // id.
  auto it = std::lower_bound(index.begin(), index.end(), station_id,
                             [&](std::uint32_t r, std::string_view id) { return table.rows[r].station_id < id; });
  if (it == index.end() || table.rows[*it].station_id != station_id) return nullptr;
  return &table.rows[*it];
}

namespace {

std::vector<std::string> quoted(const std::vector<std::string>& texts) {
  std::vector<std::string> out(texts.size());
  // Each text is JSON-escaped once here, so rows that share a name, time or source reuse the
  // encoded text.
  for (std::size_t i = 0; i < texts.size(); ++i) write_json_string(out[i], texts[i]);
  return out;
}

void write_member_texts(std::string& out, std::span<const PointTable::Member> members,
                        const std::vector<std::string>& names, const std::vector<std::string>& texts,
                        std::uint32_t PointTable::Member::*field) {
  out += '{';
  bool first = true;
  for (const PointTable::Member& m : members) {
    // Members without a text for this field are left out of the object rather than written as
    // null.
    if (m.*field == PointTable::kNone) continue;
    if (!first) out += ',';
    first = false;
    // names and texts are already quoted, so they are appended without escaping again.
    out += names[m.name];
    out += ':';
    out += texts[m.*field];
  }
  out += '}';
}

}  // namespace

QuotedPointTable::QuotedPointTable(const PointTable& t)
    : table(t), names(quoted(t.names)), times(quoted(t.times)), sources(quoted(t.sources)) {
  write_json_string(valid_time, t.valid_time);
}

void QuotedPointTable::write_times(std::string& out, std::span<const PointTable::Member> members) const {
  write_member_texts(out, members, names, times, &PointTable::Member::time);
}

void QuotedPointTable::write_sources(std::string& out, std::span<const PointTable::Member> members) const {
  write_member_texts(out, members, names, sources, &PointTable::Member::source);
}

void write_point_table_json(const PointTable& table, std::size_t begin, std::size_t end, std::string& out) {
  // All names, times and sources are quoted on each call, even when the range holds a single row.
  const QuotedPointTable q(table);
  out += '[';
  // Writes rows from begin up to but excluding end; an empty range writes "[]". end must not
  // exceed the row count.
  for (std::size_t i = begin; i < end; ++i) {
    const PointTable::Row& r = table.rows[i];
    const auto members = table.members_of(r);
    if (i != begin) out += ',';
    // Field order matches write_point, so the output reads like a list of serialized points.
    out += "{\"station_id\":";
    write_json_string(out, r.station_id);
    out += ",\"valid_time\":";
    out += q.valid_time;
    out += ",\"observation_time\":";
    out += r.observation_time == PointTable::kNone ? std::string_view("null")
                                                   : std::string_view(q.times[r.observation_time]);
    out += ",\"observation_times\":";
    q.write_times(out, members);
    out += ",\"observation_sources\":";
    q.write_sources(out, members);
    out += ",\"values\":{";
    bool first = true;
    for (const PointTable::Member& m : members) {
      // Non-finite values are skipped, as in point(), so NaN placeholders never reach the text.
      if (!std::isfinite(m.value)) continue;
      if (!first) out += ',';
      first = false;
      out += q.names[m.name];
      out += ':';
      write_json_f64(out, m.value);
    }
    out += "},\"terrain_m\":";
    write_json_optional_f64(out, r.terrain_m);
    out += '}';
  }
  out += ']';
}

}  // namespace marlinth
