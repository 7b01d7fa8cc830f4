// The flat point list: its conversion to the shared record and its JSON
// text, written without building a Point.
#include <cmath>

#include "marlinth/records/records.hpp"

namespace marlinth {

Point PointTable::point(std::size_t i) const {
  const Row& r = rows[i];
  Point p;
  p.station_id = r.station_id;
  p.valid_time = valid_time;
  if (r.observation_time != kNone) p.observation_time = times[r.observation_time];
  p.terrain_m = r.terrain_m;
  for (const Member& m : members_of(r)) {
    const std::string& name = names[m.name];
    if (m.time != kNone) p.observation_times.emplace_hint(p.observation_times.end(), name, times[m.time]);
    if (m.source != kNone) p.observation_sources.emplace_hint(p.observation_sources.end(), name, sources[m.source]);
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

namespace {

std::vector<std::string> quoted(const std::vector<std::string>& texts) {
  std::vector<std::string> out(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) write_json_string(out[i], texts[i]);
  return out;
}

void write_member_texts(std::string& out, std::span<const PointTable::Member> members,
                        const std::vector<std::string>& names, const std::vector<std::string>& texts,
                        std::uint32_t PointTable::Member::*field) {
  out += '{';
  bool first = true;
  for (const PointTable::Member& m : members) {
    if (m.*field == PointTable::kNone) continue;
    if (!first) out += ',';
    first = false;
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
  const QuotedPointTable q(table);
  out += '[';
  for (std::size_t i = begin; i < end; ++i) {
    const PointTable::Row& r = table.rows[i];
    const auto members = table.members_of(r);
    if (i != begin) out += ',';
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
