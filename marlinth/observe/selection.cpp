// The middle of the observe action: reports matched to the frozen support,
// kept near the valid time, rejected values turned into tombstones and one
// value chosen per station and variable.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include <tbb/blocked_range.h>
#include <tbb/task_arena.h>

#include "base/default_init.hpp"
#include "base/huge_pages.hpp"
#include "base/parallel.hpp"

#include "base/try.hpp"
#include "marlinth/main/request.hpp"
#include "marlinth/main/utc.hpp"
#include "marlinth/observe/observe.hpp"

namespace marlinth {

std::vector<Station> freeze_observation_support(std::span<const Station> support, const ObservationBatch& batch) {
  const auto by_id = [](const Station& a, const Station& b) { return a.station_id < b.station_id; };
  if (!support.empty()) {
    std::vector<Station> frozen(support.begin(), support.end());
    // A loaded support is sorted already.
    if (!std::is_sorted(frozen.begin(), frozen.end(), by_id)) stable_sort_stations_by_id(frozen);
    return frozen;
  }
  // The first report of an id decides its position.
  std::unordered_map<std::string_view, std::size_t> first;
  std::vector<Station> frozen;
  for (const BatchReport& r : batch.reports) {
    const Station& station = batch.station_of(r);
    if (first.emplace(station.station_id, frozen.size()).second) frozen.push_back(station);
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
// When every report holds the position of the support station it was
// taken from, that position is its id and no text is hashed.
struct OwnIds {
  bool by_position = false;
  observe_detail::TextTable ids;
  std::vector<std::uint32_t> of_report;
  std::vector<std::string_view> text;  // of each id

  OwnIds(const ObservationBatch& batch, std::span<const Station> stations) : ids(0) {
    by_position = positions_hold(batch, stations);
    base::reserve_huge_pages(of_report, batch.reports.size());
    if (by_position) {
      for (const BatchReport& r : batch.reports) of_report.push_back(r.support);
      text.reserve(stations.size());
      for (const Station& s : stations) text.push_back(s.station_id);
      return;
    }
    // About as many ids as stations, so that the table seldom grows.
    ids = observe_detail::TextTable(std::min(stations.size(), batch.reports.size()));
    for (const BatchReport& r : batch.reports) {
      const std::string_view station_id = batch.station_of(r).station_id;
      const auto [id, added] = ids.try_emplace(station_id, static_cast<std::uint32_t>(ids.size()));
      if (added) text.push_back(station_id);
      of_report.push_back(id);
    }
  }

  // The id of a support station's own id text, if any report may have it.
  std::optional<std::uint32_t> of_station(std::size_t at, std::string_view station_id) const {
    if (by_position) return static_cast<std::uint32_t>(at);
    return ids.find(station_id);
  }

 private:
  static bool positions_hold(const ObservationBatch& batch, std::span<const Station> stations) {
    if (stations.size() >= BatchReport::kNoSupport) return false;
    // Read against this very support: a position is enough.
    bool same = batch.support && batch.support->size() == stations.size();
    for (std::size_t i = 0; same && i < stations.size(); ++i) {
      same = (*batch.support)[i].station_id == stations[i].station_id;
    }
    std::atomic<bool> hold{true};
    base::parallel_for(tbb::blocked_range<std::size_t>(0, batch.reports.size(), 16384),
                       [&](const tbb::blocked_range<std::size_t>& range) {
                         for (std::size_t i = range.begin(); i != range.end(); ++i) {
                           const BatchReport& r = batch.reports[i];
                           if (r.support >= stations.size() ||
                               (!same && stations[r.support].station_id != batch.station_of(r).station_id)) {
                             hold.store(false, std::memory_order_relaxed);
                             return;
                           }
                         }
                       });
    return hold.load();
  }
};

// Reports ordered by their own (station_id, instant, source): where the
// accepted values of a key are looked up. Only reports inside the window
// are asked about, so only they are held.
class AcceptedIndex {
 public:
  // `reports` are the batch's or a part of them, `own_of[i]` the own id of
  // reports[i].
  template <class InWindow>
  AcceptedIndex(const ObservationBatch& batch, std::span<const BatchReport> reports,
                std::span<const std::uint32_t> own_of, const OwnIds& own, InWindow in_window)
      : batch_(batch), reports_(reports), own_(own) {
    if (batch.rejected.empty()) return;  // nothing will ask
    // Grouped by own id by counting, then each group sorted.
    std::vector<std::size_t> start(own.text.size() + 1, 0);
    for (std::size_t i = 0; i < reports.size(); ++i) {
      if (in_window(reports[i].t)) ++start[own_of[i] + 1];
    }
    for (std::size_t k = 0; k + 1 < start.size(); ++k) start[k + 1] += start[k];
    base::reserve_huge_pages(entries_, start.back());
    entries_.resize(start.back());
    {
      std::vector<std::size_t> fill(start.begin(), start.end() - 1);
      for (std::size_t i = 0; i < reports.size(); ++i) {
        const BatchReport& r = reports[i];
        if (in_window(r.t)) entries_[fill[own_of[i]]++] = {own_of[i], r.source, r.t, i};
      }
    }
    base::parallel_for(tbb::blocked_range<std::size_t>(0, own.text.size(), 4096),
                       [&](const tbb::blocked_range<std::size_t>& range) {
                         for (std::size_t k = range.begin(); k != range.end(); ++k) {
                           std::sort(entries_.begin() + static_cast<std::ptrdiff_t>(start[k]),
                                     entries_.begin() + static_cast<std::ptrdiff_t>(start[k + 1]));
                         }
                       });
  }

  // The own id of support station `at`, if any report may have it.
  std::optional<std::uint32_t> own_id(std::size_t at, std::string_view station_id) const {
    return own_.of_station(at, station_id);
  }

  bool accepted(std::optional<std::uint32_t> id, std::uint32_t variable, std::int64_t t, std::uint32_t source) const {
    if (!id) return false;
    const Entry key{*id, source, t, 0};
    for (auto it = std::lower_bound(entries_.begin(), entries_.end(), key);
         it != entries_.end() && it->own == key.own && it->source == source && it->t == t; ++it) {
      for (const BatchValue& v : batch_.values_of(reports_[it->report])) {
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
  std::span<const BatchReport> reports_;
  const OwnIds& own_;
  std::vector<Entry> entries_;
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

  // Each id's instants, grouped by counting, then sorted within the group.
  std::vector<std::size_t> start(own.text.size() + 1, 0);
  for (std::uint32_t id : own.of_report) ++start[id + 1];
  for (std::size_t k = 0; k < own.text.size(); ++k) start[k + 1] += start[k];
  auto times = base::huge_page_vector<std::int64_t, base::DefaultInitAllocator<std::int64_t>>(batch.reports.size());
  {
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < batch.reports.size(); ++i) times[fill[own.of_report[i]]++] = batch.reports[i].t;
  }
  // Each range of ids sorts and measures its own groups; the ranges' counts
  // and least gaps are joined after.
  constexpr std::size_t kIdsPerRange = 4096;
  const std::size_t id_ranges = (own.text.size() + kIdsPerRange - 1) / kIdsPerRange;
  std::vector<std::uint64_t> close_in(id_ranges, 0);
  std::vector<std::optional<std::uint64_t>> gap_in(id_ranges);
  base::parallel_for(tbb::blocked_range<std::size_t>(0, id_ranges, 1), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t range = r.begin(); range != r.end(); ++range) {
      std::uint64_t close_stations = 0;
      std::optional<std::uint64_t> least;
      for (std::size_t k = range * kIdsPerRange; k < std::min(own.text.size(), (range + 1) * kIdsPerRange); ++k) {
        const auto first = times.begin() + static_cast<std::ptrdiff_t>(start[k]);
        const auto last = times.begin() + static_cast<std::ptrdiff_t>(start[k + 1]);
        std::sort(first, last);
        bool close = false;
        for (auto it = first + 1; it < last; ++it) {
          if (*it == *(it - 1)) continue;
          const std::uint64_t gap = distance(*it, *(it - 1));
          if (!least || gap < *least) least = gap;
          close = close || gap <= 300;
        }
        close_stations += close ? 1 : 0;
      }
      close_in[range] = close_stations;
      gap_in[range] = least;
    }
  });
  std::uint64_t close_stations = 0;
  std::optional<std::uint64_t> min_gap;
  for (std::size_t range = 0; range < id_ranges; ++range) {
    close_stations += close_in[range];
    if (gap_in[range] && (!min_gap || *gap_in[range] < *min_gap)) min_gap = gap_in[range];
  }
  diagnostics.insert_or_assign("stations_with_reports_at_most_300s_apart", JsonValue::u64(close_stations));
  diagnostics.insert_or_assign("minimum_positive_report_gap_seconds",
                               min_gap ? JsonValue::u64(*min_gap) : JsonValue::null());
  return {};
}

constexpr std::size_t kStationsPerRange = 8192;

// A retraction as numbers that order as its texts: station (support order
// is id order), variable and source ranks in byte order, then the ids.
struct RetractionKey {
  std::uint32_t station, variable_rank;
  std::int64_t t;
  std::uint32_t source_rank, variable, source;
  auto operator<=>(const RetractionKey&) const = default;
};

// The tombstones of one range, in key order: a temperature's has a twin for
// the raw temperature.
std::size_t tombstone_count(const ObservationBatch& batch, std::span<const RetractionKey> keys) {
  std::size_t n = keys.size();
  for (const RetractionKey& key : keys) n += batch.variables[key.variable] == "temperature_2m" ? 1 : 0;
  return n;
}

std::vector<std::uint32_t> byte_order_ranks(const std::vector<std::string>& names) {
  std::vector<std::uint32_t> order(names.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) { return names[x] < names[y]; });
  std::vector<std::uint32_t> rank(names.size());
  for (std::uint32_t r = 0; r < order.size(); ++r) rank[order[r]] = r;
  return rank;
}

// What the rows are made with: the table's names (the batch's variables and
// the derived ones, in byte order) and the instants whose texts it holds.
struct RowNames {
  std::vector<std::uint32_t> of_variable;  // batch variable -> table name
  std::vector<PlausibleRange> range;       // per table name
  // Ascending: the instants of every matched report, so the instants of
  // all samples and retractions; times[i] is the text of instants[i].
  std::vector<std::int64_t> instants;
  std::uint32_t temperature = PointTable::kNone, temperature_raw = PointTable::kNone, dewpoint = PointTable::kNone,
                wind = PointTable::kNone, u = PointTable::kNone, v = PointTable::kNone;

  std::uint32_t time(std::int64_t t) const {
    return static_cast<std::uint32_t>(std::lower_bound(instants.begin(), instants.end(), t) - instants.begin());
  }
};

struct RowRange {
  std::vector<PointTable::Row> rows;
  std::vector<PointTable::Member> members;
  std::vector<JsonValue> drops;
  std::vector<std::uint64_t> per_name;
};

// A member while its point is made: a value may still be screened out.
struct Draft {
  std::uint32_t name, time, source;
  double value;
  bool has_value;
};

// Puts `d` in name order, replacing a draft of the same name.
void place(std::vector<Draft>& drafts, const Draft& d) {
  auto at = std::lower_bound(drafts.begin(), drafts.end(), d.name,
                             [](const Draft& x, std::uint32_t name) { return x.name < name; });
  if (at != drafts.end() && at->name == d.name) {
    *at = d;
  } else {
    drafts.insert(at, d);
  }
}

Draft* find_draft(std::vector<Draft>& drafts, std::uint32_t name) {
  if (name == PointTable::kNone) return nullptr;
  for (Draft& d : drafts) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

// The row of one station from its chosen samples: derived values, then
// screening; a station left without values is a drop. Marks the instants
// of its samples: their texts are needed, even for a drop.
void build_row(const std::string& station_id, const RowNames& names, std::span<const Sample> held,
               std::vector<Draft>& drafts, RowRange& out, std::vector<char>& time_used) {
  drafts.clear();
  for (const Sample& s : held) {
    drafts.push_back({names.of_variable[s.variable], names.time(s.t), s.source, s.value, true});
    time_used[drafts.back().time] = 1;
  }
  std::sort(drafts.begin(), drafts.end(), [](const Draft& a, const Draft& b) { return a.name < b.name; });
  // The instant of the sample whose name sorts last.
  std::uint32_t instant = 0;
  if (!drafts.empty()) instant = drafts.back().time;
  if (const Draft* t = find_draft(drafts, names.temperature)) {
    Draft raw = *t;
    raw.name = names.temperature_raw;
    place(drafts, raw);
  }
  if (!find_draft(drafts, names.wind)) {
    const Draft* u = find_draft(drafts, names.u);
    const Draft* v = find_draft(drafts, names.v);
    if (u && v && u->time == v->time) place(drafts, {names.wind, u->time, u->source, std::hypot(u->value, v->value), true});
  }
  for (Draft& d : drafts) d.has_value = names.range[d.name].holds(d.value);
  Draft* t = find_draft(drafts, names.temperature);
  Draft* d = find_draft(drafts, names.dewpoint);
  if (t && d && t->has_value && d->has_value && d->value > t->value) d->has_value = false;
  bool any = false;
  for (const Draft& x : drafts) any = any || x.has_value;
  if (!any) {
    JsonObject drop;
    json_object_insert_string(drop, "reason", "no_quality_report_in_window");
    json_object_insert_string(drop, "station_id", station_id);
    out.drops.push_back(JsonValue::object(std::move(drop)));
    return;
  }
  PointTable::Row row;
  row.station_id = station_id;
  row.observation_time = instant;
  row.first_member = out.members.size();
  row.member_count = static_cast<std::uint32_t>(drafts.size());
  for (const Draft& x : drafts) {
    out.members.push_back({x.name, x.time, x.source, x.has_value ? x.value : std::numeric_limits<double>::quiet_NaN()});
    if (x.has_value) ++out.per_name[x.name];
  }
  out.rows.push_back(std::move(row));
}

}  // namespace

std::expected<void, ScoreboardError> select_observations(Artifact& artifact, const ObservationBatch& batch,
                                                         const JsonValue& request) {
  PointTable points;
  TRY_VOID(select_observations(artifact, points, batch, request));
  std::vector<Point> made = points.to_points();
  artifact.points.reserve(artifact.points.size() + made.size());
  for (Point& p : made) artifact.points.push_back(std::move(p));
  return {};
}

namespace {

[[nodiscard]] std::expected<void, ScoreboardError> select_into(Artifact& artifact, PointTable& points,
                                                               const ObservationBatch& batch, const JsonValue& request,
                                                               ObservationBatch* spent);

}  // namespace

std::expected<void, ScoreboardError> select_observations(Artifact& artifact, PointTable& points,
                                                         const ObservationBatch& batch, const JsonValue& request) {
  return select_into(artifact, points, batch, request, nullptr);
}

std::expected<void, ScoreboardError> select_observations(Artifact& artifact, PointTable& points,
                                                         ObservationBatch&& batch, const JsonValue& request) {
  return select_into(artifact, points, batch, request, &batch);
}

namespace {

std::expected<void, ScoreboardError> select_into(Artifact& artifact, PointTable& points, const ObservationBatch& batch,
                                                 const JsonValue& request, ObservationBatch* spent) {
  if (artifact.diagnostics.is_null()) artifact.diagnostics = JsonValue::object();
  JsonObject* diagnostics = artifact.diagnostics.if_object();
  if (!diagnostics) return std::unexpected(scoreboard_error_from_str("observation diagnostics must be an object"));
  // The id table and the index are let go once the reports are matched.
  std::optional<OwnIds> own_ids(std::in_place, batch, artifact.stations);
  const OwnIds& own = *own_ids;
  TRY_VOID(batch_diagnostics(*diagnostics, batch, own));

  TRY(valid, parse_utc_time(artifact.valid_time));
  const std::int64_t window = request_i64_or(request, "match_seconds", 600);

  const auto in_window = [&](std::int64_t t) { return window >= 0 && distance(t, valid) <= static_cast<std::uint64_t>(window); };
  std::optional<SupportIndex> support_index(std::in_place, artifact.stations);
  const SupportIndex& support = *support_index;
  const std::size_t n = artifact.stations.size();
  const std::size_t report_count = batch.reports.size();
  constexpr std::uint32_t kNone = UINT32_MAX;

  // The exact match depends on the id alone, so it is looked up once per
  // own id; only ids without one go through the identity test per report.
  std::vector<std::uint32_t> exact_of_own(own.text.size(), kNone);
  base::parallel_for(tbb::blocked_range<std::size_t>(0, own.text.size(), 4096), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t k = r.begin(); k != r.end(); ++k) {
      if (own.by_position) {
        exact_of_own[k] = static_cast<std::uint32_t>(k);
      } else if (auto at = support.find_exact(own.text[k])) {
        exact_of_own[k] = static_cast<std::uint32_t>(*at);
      }
    }
  });
  // The support station each report inside the window is matched to.
  auto at_of = base::huge_page_vector<std::uint32_t, base::DefaultInitAllocator<std::uint32_t>>(report_count);
  base::parallel_for(tbb::blocked_range<std::size_t>(0, report_count, 16384), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const BatchReport& report = batch.reports[i];
      at_of[i] = kNone;
      if (!in_window(report.t)) continue;
      if (const std::uint32_t exact = exact_of_own[own.of_report[i]]; exact != kNone) {
        at_of[i] = exact;
      } else if (const Station* s = support.first_matching(batch.station_of(report))) {
        at_of[i] = static_cast<std::uint32_t>(s - artifact.stations.data());
      }
    }
  });
  // The matched reports grouped by station, each group in file order.
  std::vector<std::size_t> group_start(n + 1, 0);
  for (std::uint32_t at : at_of) {
    if (at != kNone) ++group_start[at + 1];
  }
  for (std::size_t k = 0; k < n; ++k) group_start[k + 1] += group_start[k];
  auto grouped = base::huge_page_vector<std::size_t, base::DefaultInitAllocator<std::size_t>>(group_start[n]);
  {
    std::vector<std::size_t> fill(group_start.begin(), group_start.end() - 1);
    for (std::size_t i = 0; i < report_count; ++i) {
      if (at_of[i] != kNone) grouped[fill[at_of[i]]++] = i;
    }
  }
  // Nothing asks about a report outside the window again: a spent batch
  // keeps those inside apart, in file order, and lets the rest go before
  // the rows are made.
  std::span<const BatchReport> reports = batch.reports;
  std::span<const std::uint32_t> own_of = own.of_report;
  std::vector<BatchReport> kept;
  std::vector<std::uint32_t> kept_own;
  if (spent && report_count < kNone) {
    // Blocks of reports counted, then copied to their place at once; each
    // report's new position replaces its station in at_of, and the groups
    // are told the new positions.
    constexpr std::size_t kBlock = 16384;
    const std::size_t blocks = (report_count + kBlock - 1) / kBlock;
    std::vector<std::size_t> block_at(blocks + 1, 0);
    base::parallel_for(tbb::blocked_range<std::size_t>(0, blocks, 1), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t b = r.begin(); b != r.end(); ++b) {
        std::size_t inside = 0;
        for (std::size_t i = b * kBlock; i < std::min(report_count, (b + 1) * kBlock); ++i) {
          inside += in_window(batch.reports[i].t) ? 1 : 0;
        }
        block_at[b + 1] = inside;
      }
    });
    for (std::size_t b = 0; b < blocks; ++b) block_at[b + 1] += block_at[b];
    base::reserve_huge_pages(kept, block_at[blocks]);
    kept.resize(block_at[blocks]);
    kept_own.resize(block_at[blocks]);
    base::parallel_for(tbb::blocked_range<std::size_t>(0, blocks, 1), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t b = r.begin(); b != r.end(); ++b) {
        std::size_t j = block_at[b];
        for (std::size_t i = b * kBlock; i < std::min(report_count, (b + 1) * kBlock); ++i) {
          if (!in_window(batch.reports[i].t)) continue;
          kept[j] = batch.reports[i];
          kept_own[j] = own.of_report[i];
          at_of[i] = static_cast<std::uint32_t>(j);
          ++j;
        }
      }
    });
    base::parallel_for(tbb::blocked_range<std::size_t>(0, grouped.size(), 16384),
                       [&](const tbb::blocked_range<std::size_t>& r) {
                         for (std::size_t g = r.begin(); g != r.end(); ++g) grouped[g] = at_of[grouped[g]];
                       });
    reports = kept;
    own_of = kept_own;
    std::vector<BatchReport>().swap(spent->reports);
  }
  base::DefaultInitVector<std::uint32_t>().swap(at_of);
  support_index.reset();
  std::optional<AcceptedIndex> accepted_index(std::in_place, batch, reports, own_of, own, in_window);
  const AcceptedIndex& accepted = *accepted_index;
  // What only the matching needed goes now.
  std::vector<std::uint32_t>().swap(kept_own);
  std::vector<std::uint32_t>().swap(own_ids->of_report);

  // Ranks of variables and sources in byte order of their names, so that
  // retraction keys order as their texts do.
  const std::vector<std::uint32_t> variable_rank = byte_order_ranks(batch.variables);
  const std::vector<std::uint32_t> source_rank = byte_order_ranks(batch.sources);

  // The table's names: the batch's variables and the derived ones, each
  // once, in byte order.
  std::vector<std::string> all_names = batch.variables;
  for (std::string_view derived : {"temperature_2m_raw", "wind_speed_10m"}) {
    if (std::find(all_names.begin(), all_names.end(), derived) == all_names.end()) all_names.emplace_back(derived);
  }
  std::sort(all_names.begin(), all_names.end());
  RowNames names;
  auto name_id = [&](std::string_view name) {
    auto at = std::lower_bound(all_names.begin(), all_names.end(), name);
    return at != all_names.end() && *at == name ? static_cast<std::uint32_t>(at - all_names.begin()) : PointTable::kNone;
  };
  for (const std::string& v : batch.variables) names.of_variable.push_back(name_id(v));
  for (const std::string& n : all_names) names.range.push_back(plausible_range(n));
  names.temperature = name_id("temperature_2m");
  names.temperature_raw = name_id("temperature_2m_raw");
  names.dewpoint = name_id("dewpoint_2m");
  names.wind = name_id("wind_speed_10m");
  names.u = name_id("u_wind_10m");
  names.v = name_id("v_wind_10m");
  // Every instant a sample or retraction may have is formatted once; one
  // that cannot be is an error only where it is used.
  names.instants.reserve(grouped.size());
  for (std::size_t i : grouped) names.instants.push_back(reports[i].t);
  std::sort(names.instants.begin(), names.instants.end());
  names.instants.erase(std::unique(names.instants.begin(), names.instants.end()), names.instants.end());
  std::vector<std::expected<std::string, ScoreboardError>> time_texts;
  time_texts.reserve(names.instants.size());
  for (std::int64_t t : names.instants) time_texts.push_back(format_utc_time(t));

  // Samples chosen, rows made and retractions found per station, in ranges
  // of stations on several threads; stations in ascending id order make
  // the ranges' keys and rows follow one another.
  const auto threads = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  const std::size_t ranges = std::clamp<std::size_t>(n / kStationsPerRange, 1, std::min<std::size_t>(threads, 8));
  std::vector<std::vector<RetractionKey>> keys(ranges);
  std::vector<RowRange> built(ranges);
  std::vector<std::vector<char>> time_used(ranges);
  base::parallel_for(tbb::blocked_range<std::size_t>(0, ranges, 1), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t k = r.begin(); k != r.end(); ++k) {
      std::vector<RetractionKey>& found = keys[k];
      RowRange& out = built[k];
      out.per_name.assign(names.range.size(), 0);
      time_used[k].assign(names.instants.size(), 0);
      // At most a row a station, and a member a value or derived one: room
      // enough, so that no list is copied as it grows.
      const std::size_t first = n * k / ranges, last = n * (k + 1) / ranges;
      std::size_t most_members = 2 * (last - first);
      for (std::size_t g = group_start[first]; g < group_start[last]; ++g) {
        most_members += reports[grouped[g]].value_count;
      }
      out.rows.reserve(last - first);
      out.members.reserve(most_members);
      std::vector<Sample> held;
      std::vector<Draft> drafts;
      for (std::size_t at = n * k / ranges; at < n * (k + 1) / ranges; ++at) {
        held.clear();
        const std::optional<std::uint32_t> own_id = group_start[at] == group_start[at + 1]
                                                         ? std::nullopt
                                                         : accepted.own_id(at, artifact.stations[at].station_id);
        for (std::size_t g = group_start[at]; g < group_start[at + 1]; ++g) {
          const BatchReport& report = reports[grouped[g]];
          for (std::uint32_t variable : batch.rejected_of(report)) {
            if (!accepted.accepted(own_id, variable, report.t, report.source)) {
              found.push_back({static_cast<std::uint32_t>(at), variable_rank[variable], report.t,
                               source_rank[report.source], variable, report.source});
            }
          }
          const std::uint64_t offset = distance(report.t, valid);
          for (const BatchValue& v : batch.values_of(report)) {
            const Sample candidate{v.variable, offset, report.t, v.value, report.source};
            auto it = std::find_if(held.begin(), held.end(), [&](const Sample& s) { return s.variable == v.variable; });
            if (it == held.end()) {
              held.push_back(candidate);
            } else if (better(candidate, *it, batch)) {
              *it = candidate;
            }
          }
        }
        // A station without samples is a drop.
        build_row(artifact.stations[at].station_id, names, held, drafts, out, time_used[k]);
      }
      std::sort(found.begin(), found.end());
      found.erase(std::unique(found.begin(), found.end()), found.end());
    }
  });
  base::DefaultInitVector<std::size_t>().swap(grouped);
  accepted_index.reset();
  std::vector<BatchReport>().swap(kept);
  own_ids.reset();
  // From here on only the batch's names are read.
  if (spent && report_count < kNone) {
    std::vector<BatchReport>().swap(spent->reports);
    std::vector<BatchValue>().swap(spent->values);
    std::vector<std::uint32_t>().swap(spent->rejected);
    std::vector<Station>().swap(spent->stations);
    spent->support.reset();
  }

  // Tombstones go straight to their place in the artifact, each range's on
  // its own thread; the first instant without a text, in key order, fails.
  const std::size_t tombstones_before = artifact.tombstones.size();
  std::vector<std::size_t> tombstone_at(ranges + 1, tombstones_before);
  for (std::size_t k = 0; k < ranges; ++k) tombstone_at[k + 1] = tombstone_at[k] + tombstone_count(batch, keys[k]);
  base::reserve_huge_pages(artifact.tombstones, tombstone_at[ranges]);
  artifact.tombstones.resize(tombstone_at[ranges]);
  std::vector<const ScoreboardError*> tombstone_error(ranges, nullptr);
  base::parallel_for(tbb::blocked_range<std::size_t>(0, ranges, 1), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t k = r.begin(); k != r.end(); ++k) {
      std::size_t next = tombstone_at[k];
      for (const RetractionKey& key : keys[k]) {
        const auto& when = time_texts[names.time(key.t)];
        if (!when) {
          tombstone_error[k] = &when.error();
          break;
        }
        const std::string& variable = batch.variables[key.variable];
        ObservationRetraction& t = artifact.tombstones[next++];
        t = ObservationRetraction{artifact.stations[key.station].station_id, variable, *when, batch.sources[key.source],
                                  "missing_or_quality_rejected"};
        if (variable == "temperature_2m") {
          ObservationRetraction& twin = artifact.tombstones[next++];
          twin = t;
          twin.variable = "temperature_2m_raw";
        }
      }
      std::vector<RetractionKey>().swap(keys[k]);
    }
  });
  for (const ScoreboardError* e : tombstone_error) {
    if (e) {
      artifact.tombstones.resize(tombstones_before);
      return std::unexpected(*e);
    }
  }
  // Then the first instant of a point without a text, in time order.
  for (std::size_t i = 0; i < names.instants.size(); ++i) {
    if (time_texts[i]) continue;
    for (const std::vector<char>& used : time_used) {
      if (used[i]) {
        artifact.tombstones.resize(tombstones_before);
        return std::unexpected(time_texts[i].error());
      }
    }
  }

  PointTable table;
  table.valid_time = artifact.valid_time;
  table.times.reserve(time_texts.size());
  for (auto& text : time_texts) table.times.push_back(text ? std::move(*text) : std::string());
  std::vector<std::expected<std::string, ScoreboardError>>().swap(time_texts);
  table.sources = batch.sources;

  // The ranges' rows are joined in station order, each range moved to its
  // place on its own thread.
  std::vector<std::size_t> row_at(ranges + 1, 0), member_at(ranges + 1, 0);
  for (std::size_t k = 0; k < ranges; ++k) {
    row_at[k + 1] = row_at[k] + built[k].rows.size();
    member_at[k + 1] = member_at[k] + built[k].members.size();
  }
  base::reserve_huge_pages(table.rows, row_at[ranges]);
  table.rows.resize(row_at[ranges]);
  base::reserve_huge_pages(table.members, member_at[ranges]);
  table.members.resize(member_at[ranges]);
  base::parallel_for(tbb::blocked_range<std::size_t>(0, ranges, 1), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t k = r.begin(); k != r.end(); ++k) {
      RowRange& from = built[k];
      for (std::size_t i = 0; i < from.rows.size(); ++i) {
        PointTable::Row& row = table.rows[row_at[k] + i];
        row = std::move(from.rows[i]);
        row.first_member += member_at[k];
      }
      std::copy(from.members.begin(), from.members.end(), table.members.begin() + static_cast<std::ptrdiff_t>(member_at[k]));
      std::vector<PointTable::Row>().swap(from.rows);
      std::vector<PointTable::Member>().swap(from.members);
    }
  });
  std::vector<std::uint64_t> per_name(all_names.size(), 0);
  for (RowRange& r : built) {
    for (JsonValue& d : r.drops) artifact.drops.push_back(std::move(d));
    for (std::size_t i = 0; i < per_name.size(); ++i) per_name[i] += r.per_name[i];
  }
  std::vector<RowRange>().swap(built);
  table.names = std::move(all_names);
  points = std::move(table);
  std::map<std::string, std::uint64_t> per_variable;
  for (std::size_t i = 0; i < per_name.size(); ++i) {
    if (per_name[i] != 0) per_variable.emplace(points.names[i], per_name[i]);
  }
  JsonObject counts;
  for (const auto& [name, n] : per_variable) counts.insert_or_assign(name, JsonValue::u64(n));
  diagnostics->insert_or_assign("selected_samples_by_variable", JsonValue::object(std::move(counts)));
  return {};
}

}  // namespace

}  // namespace marlinth
