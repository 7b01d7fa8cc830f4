/*
 * Builds an ObservationBatch, a columnar store in which each report points into shared value and
 * rejected arrays by first index and count, with variable and source names interned to dense ids.
 * add turns names into ids, and add_interned or add_interned_at appends the report with its runs:
 * values are ordered by before, and the rejected list is sorted with repeats dropped. append
 * merges whole batches by remapping their ids, offsets and stations. report and add_report convert
 * one report to and from the Report form.
 */
#include <algorithm>

#include "base/huge_pages.hpp"
#include "marlinth/observe/observe.hpp"

namespace marlinth {

namespace {

// First touches of fresh memory cost a page fault every 4 KiB; big lists
// ask for huge pages.
template <class T>
void reserve_more(std::vector<T>& v, std::size_t more) {
  // Huge pages are advised only when reserve moved the storage, over the whole new capacity; a
  // reserve that already fits changes nothing.
  const T* before = v.data();
  v.reserve(v.size() + more);
  if (v.data() != before) base::advise_huge_pages(v.data(), v.capacity() * sizeof(T));
}

std::uint32_t intern(std::unordered_map<std::string, std::uint32_t>& ids, std::vector<std::string>& names,
                     std::string_view name) {
  // Most lookups hit one of a handful of names; probing with a temporary
  // string stays cheap because they fit the short-string buffer.
  std::string key(name);
  // Ids are dense and in first-seen order: interning "a", "b", "a" gives 0, 1, 0, and names[id] is
  // the name.
  auto it = ids.find(key);
  if (it != ids.end()) return it->second;
  const auto id = static_cast<std::uint32_t>(names.size());
  names.push_back(key);
  ids.emplace(std::move(key), id);
  return id;
}

}  // namespace

std::uint32_t ObservationBatch::intern_variable(std::string_view name) {
  const std::size_t before_count = variables.size();
  const std::uint32_t id = intern(variable_ids_, variables, name);
  if (variables.size() != before_count) {
    // A new name: a reader knows only a handful, so ranking them all again
    // costs nothing.
    std::vector<std::uint32_t> order(variables.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) { return variables[a] < variables[b]; });
    rank_.assign(variables.size(), 0);
    for (std::uint32_t r = 0; r < order.size(); ++r) rank_[order[r]] = r;
  }
  return id;
}

std::uint32_t ObservationBatch::intern_source(std::string_view name) {
  return intern(source_ids_, sources, name);
}

void ObservationBatch::add(Station station, std::int64_t t, std::uint32_t source,
                           std::span<const std::pair<std::string_view, double>> report_values,
                           std::span<const std::string_view> report_rejected) {
  std::vector<BatchValue> ids;
  ids.reserve(report_values.size());
  // Every name is interned before the report is added, so a new variable already has its rank when
  // add_runs sorts by it.
  for (const auto& [name, v] : report_values) ids.push_back({intern_variable(name), v});
  std::vector<std::uint32_t> rejected_ids;
  rejected_ids.reserve(report_rejected.size());
  for (std::string_view name : report_rejected) rejected_ids.push_back(intern_variable(name));
  add_interned(std::move(station), t, source, ids, rejected_ids);
}

void ObservationBatch::add_runs(BatchReport& r, std::span<const BatchValue> report_values,
                                std::span<const std::uint32_t> report_rejected) {
  // The new runs start at the current end of each shared array, so a report's runs are the arrays'
  // tails while it is added.
  r.first_value = values.size();
  values.insert(values.end(), report_values.begin(), report_values.end());
  r.value_count = static_cast<std::uint32_t>(report_values.size());
  // A handful each: insertion sorts.
  for (std::size_t i = r.first_value + 1; i < values.size(); ++i) {
    // The sort stays within this report's run, so earlier reports' runs are untouched; equal
    // variables keep their input order.
    for (std::size_t j = i; j > r.first_value && before(values[j].variable, values[j - 1].variable); --j) {
      std::swap(values[j], values[j - 1]);
    }
  }
  r.first_rejected = rejected.size();
  for (std::uint32_t id : report_rejected) {
    auto begin = rejected.begin() + static_cast<std::ptrdiff_t>(r.first_rejected);
    auto at = std::lower_bound(begin, rejected.end(), id, [this](std::uint32_t a, std::uint32_t b) { return before(a, b); });
    // Each rejected id goes to its sorted place within the run, and a repeat is skipped: rejecting
    // "x" twice stores it once.
    if (at == rejected.end() || *at != id) rejected.insert(at, id);
  }
  r.rejected_count = static_cast<std::uint32_t>(rejected.size() - r.first_rejected);
}

void ObservationBatch::add_interned(Station station, std::int64_t t, std::uint32_t source,
                                    std::span<const BatchValue> report_values,
                                    std::span<const std::uint32_t> report_rejected) {
  BatchReport r;
  r.station = static_cast<std::uint32_t>(stations.size());
  stations.push_back(std::move(station));
  r.t = t;
  r.source = source;
  add_runs(r, report_values, report_rejected);
  reports.push_back(r);
}

void ObservationBatch::add_interned_at(std::uint32_t position, std::int64_t t, std::uint32_t source,
                                       std::span<const BatchValue> report_values,
                                       std::span<const std::uint32_t> report_rejected) {
  BatchReport r;
  r.support = position;
  r.t = t;
  r.source = source;
  add_runs(r, report_values, report_rejected);
  reports.push_back(r);
}

void ObservationBatch::reserve(std::size_t more_reports, std::size_t per_report) {
  reserve_more(reports, more_reports);
  reserve_more(values, more_reports * per_report);
}

void ObservationBatch::append(std::span<ObservationBatch> others) {
  // When this batch has no support it takes the first one found among the others; reports read
  // against any other support are converted below.
  std::size_t more_reports = 0, more_values = 0, more_rejected = 0, more_stations = 0;
  for (const ObservationBatch& other : others) {
    more_reports += other.reports.size();
    more_values += other.values.size();
    more_rejected += other.rejected.size();
    more_stations += other.stations.size();
    if (!support && other.support) support = other.support;
  }
  reserve_more(reports, more_reports);
  reserve_more(values, more_values);
  reserve_more(rejected, more_rejected);
  stations.reserve(stations.size() + more_stations);
  for (ObservationBatch& other : others) {
    std::vector<std::uint32_t> variable_of(other.variables.size()), source_of(other.sources.size());
    for (std::size_t i = 0; i < other.variables.size(); ++i) variable_of[i] = intern_variable(other.variables[i]);
    for (std::size_t i = 0; i < other.sources.size(); ++i) source_of[i] = intern_source(other.sources[i]);
    // The bases are taken before the other's arrays are copied, so every copied run is shifted by
    // the same amount.
    const std::uint64_t value_base = values.size(), rejected_base = rejected.size();
    const auto station_base = static_cast<std::uint32_t>(stations.size());
    for (Station& s : other.stations) stations.push_back(std::move(s));
    // Runs keep their order: it is the byte order of the names, whatever the ids.
    for (const BatchValue& v : other.values) values.push_back({variable_of[v.variable], v.value});
    for (std::uint32_t n : other.rejected) rejected.push_back(variable_of[n]);
    const bool same_support = other.support == support;
    for (BatchReport r : other.reports) {
      r.source = source_of[r.source];
      r.first_value += value_base;
      r.first_rejected += rejected_base;
      // A report without support indexes the other's stations, moved in above, so only
      // station_base is added; one on the same support keeps its position.
      if (r.support == BatchReport::kNoSupport) {
        r.station += station_base;
      } else if (!same_support) {
        // Read against another support: its station becomes one of ours.
        r.station = static_cast<std::uint32_t>(stations.size());
        stations.push_back((*other.support)[r.support]);
        r.support = BatchReport::kNoSupport;
      }
      reports.push_back(r);
    }
    // The other batch is reset once its contents are taken, since its stations were moved from.
    other = ObservationBatch();
  }
}

Report ObservationBatch::report(std::size_t i) const {
  const BatchReport& r = reports[i];
  Report out;
  out.station = station_of(r);
  out.t = r.t;
  out.source = sources[r.source];
  // The runs are already in name order, so each name is hinted at the map's end.
  for (const BatchValue& v : values_of(r)) out.values.emplace_hint(out.values.end(), variables[v.variable], v.value);
  for (std::uint32_t n : rejected_of(r)) out.rejected.emplace_hint(out.rejected.end(), variables[n]);
  return out;
}

void ObservationBatch::add_report(const Report& report) {
  // The Report's names are interned afresh through add and intern_source, so no ids come from
  // another batch.
  std::vector<std::pair<std::string_view, double>> v(report.values.begin(), report.values.end());
  std::vector<std::string_view> rej(report.rejected.begin(), report.rejected.end());
  add(report.station, report.t, intern_source(report.source), v, rej);
}

}  // namespace marlinth
