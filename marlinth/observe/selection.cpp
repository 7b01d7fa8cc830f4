// The middle of the observe action: reports matched to the frozen support,
// kept near the valid time, rejected values turned into tombstones and one
// value chosen per station and variable.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>

#include <tbb/blocked_range.h>
#include <tbb/task_arena.h>

#include "base/parallel.hpp"

#include "base/try.hpp"
#include "marlinth/main/request.hpp"
#include "marlinth/main/utc.hpp"
#include "marlinth/observe/observe.hpp"

namespace marlinth {

std::vector<Station> freeze_observation_support(std::span<const Station> support, const ObservationBatch& batch) {
  if (!support.empty()) {
    std::vector<Station> frozen(support.begin(), support.end());
    stable_sort_stations_by_id(frozen);
    return frozen;
  }
  // The first report of an id decides its position.
  std::unordered_map<std::string_view, std::size_t> first;
  std::vector<Station> frozen;
  for (const BatchReport& r : batch.reports) {
    if (first.emplace(r.station.station_id, frozen.size()).second) frozen.push_back(r.station);
  }
  stable_sort_stations_by_id(frozen);
  return frozen;
}

namespace {

struct Sample {
  std::uint32_t variable;
  std::uint64_t offset;
  std::int64_t t;
  double value;
  std::uint32_t source;
};

// Strictly better by offset, instant, the value's bit pattern, then source.
bool better(const Sample& c, const Sample& held, const ObservationBatch& batch) {
  if (c.offset != held.offset) return c.offset < held.offset;
  if (c.t != held.t) return c.t < held.t;
  const auto cb = std::bit_cast<std::uint64_t>(c.value), hb = std::bit_cast<std::uint64_t>(held.value);
  if (cb != hb) return cb < hb;
  return batch.sources[c.source] < batch.sources[held.source];
}

// Every report's own station_id as a small number, so that the tables
// below sort and search integers instead of texts.
struct OwnIds {
  observe_detail::TextTable ids;
  std::vector<std::uint32_t> of_report;
  explicit OwnIds(const ObservationBatch& batch) {
    of_report.reserve(batch.reports.size());
    for (const BatchReport& r : batch.reports) {
      of_report.push_back(ids.try_emplace(r.station.station_id, static_cast<std::uint32_t>(ids.size())).first);
    }
  }
};

// Reports ordered by their own (station_id, instant, source): where the
// accepted values of a key are looked up.
class AcceptedIndex {
 public:
  AcceptedIndex(const ObservationBatch& batch, const OwnIds& own) : batch_(batch), own_(own) {
    if (batch.rejected.empty()) return;  // nothing will ask
    entries_.reserve(batch.reports.size());
    for (std::size_t i = 0; i < batch.reports.size(); ++i) {
      const BatchReport& r = batch.reports[i];
      entries_.push_back({own.of_report[i], r.source, r.t, i});
    }
    std::sort(entries_.begin(), entries_.end());
  }

  bool accepted(std::string_view station_id, std::uint32_t variable, std::int64_t t, std::uint32_t source) const {
    const auto id = own_.ids.find(station_id);
    if (!id) return false;
    const Entry key{*id, source, t, 0};
    for (auto it = std::lower_bound(entries_.begin(), entries_.end(), key);
         it != entries_.end() && it->own == key.own && it->source == source && it->t == t; ++it) {
      for (const BatchValue& v : batch_.values_of(batch_.reports[it->report])) {
        if (v.variable == variable) return true;
      }
    }
    return false;
  }

 private:
  struct Entry {
    std::uint32_t own, source;
    std::int64_t t;
    std::size_t report;
    auto operator<=>(const Entry&) const = default;
  };
  const ObservationBatch& batch_;
  const OwnIds& own_;
  std::vector<Entry> entries_;
};

// Instants repeat across a batch; each is written once.
class TimeTexts {
 public:
  [[nodiscard]] std::expected<std::string, ScoreboardError> operator()(std::int64_t t) {
    auto it = cache_.find(t);
    if (it != cache_.end()) return it->second;
    auto text = format_utc_time(t);
    if (text && cache_.size() < 100000) cache_.emplace(t, *text);
    return text;
  }

 private:
  std::unordered_map<std::int64_t, std::string> cache_;
};

std::uint64_t distance(std::int64_t a, std::int64_t b) {
  return a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

[[nodiscard]] std::expected<void, ScoreboardError> batch_diagnostics(JsonObject& diagnostics, const ObservationBatch& batch,
                                                       const OwnIds& own) {
  diagnostics.insert_or_assign("normalized_reports", JsonValue::u64(batch.reports.size()));
  JsonValue min_text, max_text;
  if (!batch.reports.empty()) {
    std::int64_t lo = batch.reports[0].t, hi = lo;
    for (const BatchReport& r : batch.reports) {
      lo = std::min(lo, r.t);
      hi = std::max(hi, r.t);
    }
    TRY(lo_text, format_utc_time(lo));
    TRY(hi_text, format_utc_time(hi));
    min_text = JsonValue(std::move(lo_text));
    max_text = JsonValue(std::move(hi_text));
  }
  diagnostics.insert_or_assign("report_time_min", std::move(min_text));
  diagnostics.insert_or_assign("report_time_max", std::move(max_text));

  std::vector<std::pair<std::uint32_t, std::int64_t>> times;
  times.reserve(batch.reports.size());
  for (std::size_t i = 0; i < batch.reports.size(); ++i) times.emplace_back(own.of_report[i], batch.reports[i].t);
  std::sort(times.begin(), times.end());
  std::uint64_t close_stations = 0;
  std::optional<std::uint64_t> min_gap;
  for (std::size_t i = 0; i < times.size();) {
    std::size_t j = i + 1;
    bool close = false;
    for (; j < times.size() && times[j].first == times[i].first; ++j) {
      if (times[j].second == times[j - 1].second) continue;
      const std::uint64_t gap = distance(times[j].second, times[j - 1].second);
      if (!min_gap || gap < *min_gap) min_gap = gap;
      close = close || gap <= 300;
    }
    close_stations += close ? 1 : 0;
    i = j;
  }
  diagnostics.insert_or_assign("stations_with_reports_at_most_300s_apart", JsonValue::u64(close_stations));
  diagnostics.insert_or_assign("minimum_positive_report_gap_seconds",
                               min_gap ? JsonValue::u64(*min_gap) : JsonValue::null());
  return {};
}

constexpr std::size_t kStationsPerRange = 8192;

struct PointRange {
  std::expected<void, ScoreboardError> result;
  std::vector<Point> points;
  std::vector<JsonValue> drops;
  std::map<std::string, std::uint64_t> per_variable;
};

// The points of stations [begin, end) from their chosen samples: derived
// values, then screening; a station left without values is a drop.
[[nodiscard]] std::expected<void, ScoreboardError> build_points(const Artifact& artifact, const ObservationBatch& batch,
                                                  std::vector<std::vector<Sample>>& selection,
                                                  const std::vector<std::uint32_t>& rank, std::size_t begin,
                                                  std::size_t end, PointRange& out) {
  TimeTexts time_text;
  out.points.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const std::string& station_id = artifact.stations[i].station_id;
    std::vector<Sample>& held = selection[i];
    std::sort(held.begin(), held.end(), [&](const Sample& a, const Sample& b) { return rank[a.variable] < rank[b.variable]; });
    Point point;
    point.station_id = station_id;
    point.valid_time = artifact.valid_time;
    std::int64_t instant = 0;
    for (const Sample& s : held) {
      const std::string& name = batch.variables[s.variable];
      TRY(when, time_text(s.t));
      point.values.emplace_hint(point.values.end(), name, s.value);
      point.observation_times.emplace_hint(point.observation_times.end(), name, std::move(when));
      point.observation_sources.emplace_hint(point.observation_sources.end(), name, batch.sources[s.source]);
      instant = s.t;
    }
    if (auto t = point.values.find("temperature_2m"); t != point.values.end()) {
      point.values.insert_or_assign("temperature_2m_raw", t->second);
    }
    if (auto t = point.observation_times.find("temperature_2m"); t != point.observation_times.end()) {
      point.observation_times.insert_or_assign("temperature_2m_raw", t->second);
    }
    if (auto t = point.observation_sources.find("temperature_2m"); t != point.observation_sources.end()) {
      point.observation_sources.insert_or_assign("temperature_2m_raw", t->second);
    }
    if (!point.values.contains("wind_speed_10m")) {
      auto u = point.values.find("u_wind_10m"), v = point.values.find("v_wind_10m");
      if (u != point.values.end() && v != point.values.end()) {
        auto ut = point.observation_times.find("u_wind_10m"), vt = point.observation_times.find("v_wind_10m");
        const bool u_has = ut != point.observation_times.end(), v_has = vt != point.observation_times.end();
        if (u_has == v_has && (!u_has || ut->second == vt->second)) {
          point.values.insert_or_assign("wind_speed_10m", std::hypot(u->second, v->second));
          if (u_has) point.observation_times.insert_or_assign("wind_speed_10m", ut->second);
          if (auto us = point.observation_sources.find("u_wind_10m"); us != point.observation_sources.end()) {
            point.observation_sources.insert_or_assign("wind_speed_10m", us->second);
          }
        }
      }
    }
    drop_implausible_values(point.values);
    if (point.values.empty()) {
      JsonObject drop;
      json_object_insert_string(drop, "reason", "no_quality_report_in_window");
      json_object_insert_string(drop, "station_id", station_id);
      out.drops.push_back(JsonValue::object(std::move(drop)));
      continue;
    }
    TRY(observed, time_text(instant));
    point.observation_time = std::move(observed);
    for (const auto& [name, v] : point.values) ++out.per_variable[name];
    out.points.push_back(std::move(point));
  }
  return {};
}

}  // namespace

std::expected<void, ScoreboardError> select_observations(Artifact& artifact, const ObservationBatch& batch,
                                                         const JsonValue& request) {
  if (artifact.diagnostics.is_null()) artifact.diagnostics = JsonValue::object();
  JsonObject* diagnostics = artifact.diagnostics.if_object();
  if (!diagnostics) return std::unexpected(scoreboard_error_from_str("observation diagnostics must be an object"));
  const OwnIds own(batch);
  TRY_VOID(batch_diagnostics(*diagnostics, batch, own));

  TRY(valid, parse_utc_time(artifact.valid_time));
  const std::int64_t window = request_i64_or(request, "match_seconds", 600);

  const AcceptedIndex accepted(batch, own);
  TimeTexts time_text;
  const SupportIndex support(artifact.stations);
  std::vector<std::vector<Sample>> selection(artifact.stations.size());
  std::vector<ReportKey> retractions;

  // The exact match depends on the id alone, so it is looked up once per
  // own id; only ids without one go through the identity test per report.
  constexpr std::size_t kUnresolved = SIZE_MAX, kNoExact = SIZE_MAX - 1;
  std::vector<std::size_t> exact_of_own(own.ids.size(), kUnresolved);
  for (std::size_t i = 0; i < batch.reports.size(); ++i) {
    const BatchReport& r = batch.reports[i];
    std::size_t& exact = exact_of_own[own.of_report[i]];
    if (exact == kUnresolved) exact = support.find_exact(r.station.station_id).value_or(kNoExact);
    std::size_t at;
    if (exact != kNoExact) {
      at = exact;
    } else if (const Station* s = support.first_matching(r.station)) {
      at = static_cast<std::size_t>(s - artifact.stations.data());
    } else {
      continue;
    }
    const std::uint64_t offset = distance(r.t, valid);
    if (window < 0 || offset > static_cast<std::uint64_t>(window)) continue;
    const std::string& station_id = artifact.stations[at].station_id;

    for (std::uint32_t variable : batch.rejected_of(r)) {
      if (!accepted.accepted(station_id, variable, r.t, r.source)) {
        retractions.push_back(ReportKey{station_id, batch.variables[variable], r.t, batch.sources[r.source]});
      }
    }
    std::vector<Sample>& held = selection[at];
    for (const BatchValue& v : batch.values_of(r)) {
      const Sample candidate{v.variable, offset, r.t, v.value, r.source};
      auto it = std::find_if(held.begin(), held.end(), [&](const Sample& s) { return s.variable == v.variable; });
      if (it == held.end()) {
        held.push_back(candidate);
      } else if (better(candidate, *it, batch)) {
        *it = candidate;
      }
    }
  }

  if (retractions.size() <= 20) {
    insertion_sort_report_keys(retractions);
  } else {
    sort_report_keys(retractions);
  }
  retractions.erase(std::unique(retractions.begin(), retractions.end()), retractions.end());
  artifact.tombstones.reserve(retractions.size());
  for (ReportKey& key : retractions) {
    TRY(when, time_text(key.t));
    const bool temperature = key.variable == "temperature_2m";
    artifact.tombstones.push_back(ObservationRetraction{key.station_id, std::move(key.variable), when,
                                                        std::move(key.source), "missing_or_quality_rejected"});
    if (temperature) {
      ObservationRetraction twin = artifact.tombstones.back();
      twin.variable = "temperature_2m_raw";
      artifact.tombstones.push_back(std::move(twin));
    }
  }

  // Rank of each variable id in byte order of the names: the maps' order.
  std::vector<std::uint32_t> by_name(batch.variables.size());
  for (std::uint32_t i = 0; i < by_name.size(); ++i) by_name[i] = i;
  std::sort(by_name.begin(), by_name.end(),
            [&](std::uint32_t x, std::uint32_t y) { return batch.variables[x] < batch.variables[y]; });
  std::vector<std::uint32_t> rank(by_name.size());
  for (std::uint32_t r = 0; r < by_name.size(); ++r) rank[by_name[r]] = r;

  // Points are built from the table in ranges of stations on several
  // threads, then joined in station order.
  const std::size_t n = artifact.stations.size();
  const auto threads = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  const std::size_t ranges = std::clamp<std::size_t>(n / kStationsPerRange, 1, std::min<std::size_t>(threads, 8));
  std::vector<PointRange> built(ranges);
  base::parallel_for(tbb::blocked_range<std::size_t>(0, ranges, 1), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t k = r.begin(); k != r.end(); ++k) {
      built[k].result = build_points(artifact, batch, selection, rank, n * k / ranges, n * (k + 1) / ranges, built[k]);
    }
  });
  std::map<std::string, std::uint64_t> per_variable;
  std::size_t total = 0;
  for (PointRange& r : built) {
    TRY_VOID(std::move(r.result));
    total += r.points.size();
  }
  artifact.points.reserve(artifact.points.size() + total);
  for (PointRange& r : built) {
    for (Point& p : r.points) artifact.points.push_back(std::move(p));
    for (JsonValue& d : r.drops) artifact.drops.push_back(std::move(d));
    for (const auto& [name, count] : r.per_variable) per_variable[name] += count;
  }
  JsonObject counts;
  for (const auto& [name, n] : per_variable) counts.insert_or_assign(name, JsonValue::u64(n));
  diagnostics->insert_or_assign("selected_samples_by_variable", JsonValue::object(std::move(counts)));
  return {};
}

}  // namespace marlinth
