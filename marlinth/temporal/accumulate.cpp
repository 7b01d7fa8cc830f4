/*
 * Turns cumulative precipitation at two endpoints into the amount over the window between them.
 * The request's window_minutes must equal the gap between the endpoints' valid times. Each
 * precipitation_total grid of the current endpoint is then replaced by cell differences against
 * the previous grid on the same spec. Points are converted in place, through their table when the
 * current endpoint has one and otherwise point by point. window_amount decides every difference,
 * and the output digest covers the method, both endpoint digests and the window.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/checked.hpp"
#include "base/try.hpp"
#include "marlinth/main/digest.hpp"
#include "marlinth/main/request.hpp"
#include "marlinth/main/store.hpp"
#include "marlinth/temporal/detail.hpp"
#include "marlinth/temporal/temporal.hpp"

namespace marlinth {
namespace {

// First element of the output's digest array, so a change of method changes every digest.
constexpr std::string_view kAccumulateMethod = "cumulative-difference-v1";
const std::string kTotal = "precipitation_total";
const std::string kWindow = "precipitation";
constexpr std::string_view kSpanMessage = "cumulative endpoints do not span the exact requested precipitation window";

// Small negative differences are rounding in the model's accumulators;
// anything below that is a reset or a different run, so no amount at all.
constexpr double kNegativeTolerance = -0.0001;

// Differences by example: 5.2 and 5.0 give 0.2. 5.0 and 5.00005 give -0.00005, within tolerance,
// so 0. 3.0 and 5.0 give no amount.
std::optional<double> window_amount(double current, double previous) {
  if (!std::isfinite(current) || !std::isfinite(previous)) return std::nullopt;
  const double d = current - previous;
  if (d < kNegativeTolerance) return std::nullopt;
  // -0.0 is not > 0.0, so it becomes +0.0 as well.
  return d > 0.0 ? d : 0.0;  // -0.0 included
}

// The finite value of a row's member, when it has one.
std::optional<double> row_value(const PointTable& t, const PointTable::Row& r, std::uint32_t name) {
  if (name == PointTable::kNone) return std::nullopt;
  for (const PointTable::Member& m : t.members_of(r)) {
    if (m.name == name) return std::isfinite(m.value) ? std::optional(m.value) : std::nullopt;
  }
  return std::nullopt;
}

// Each row's window precipitation from its total and its partner's, in
// place of the row's own; the totals are left out. Times and sources of
// both names stay, as they do on a point.
void accumulate_rows(PointTable& t, const PointTable& before, std::span<const std::uint32_t> before_index) {
  constexpr double kAbsent = std::numeric_limits<double>::quiet_NaN();
  std::uint32_t window = t.name_id(kWindow);
  // The window name is inserted in sorted position, and every member id at or past it moves up by
  // one. With names {a, precipitation_total}, "precipitation" takes id 1 and the total moves from
  // 1 to 2.
  if (window == PointTable::kNone) {
    const auto at = std::lower_bound(t.names.begin(), t.names.end(), kWindow);
    window = static_cast<std::uint32_t>(at - t.names.begin());
    t.names.insert(at, kWindow);
    for (PointTable::Member& m : t.members) {
      if (m.name >= window) ++m.name;
    }
  }
  // Looked up after any insertion so the ids are current.
  const std::uint32_t total = t.name_id(kTotal), before_total = before.name_id(kTotal);
  std::vector<PointTable::Member> members;
  // Each row gains at most one member, the new window value.
  members.reserve(t.members.size() + t.rows.size());
  for (PointTable::Row& r : t.rows) {
    const PointTable::Row* partner = find_row_in_index(before, before_index, r.station_id);
    const std::optional<double> c = row_value(t, r, total);
    const std::optional<double> b = partner ? row_value(before, *partner, before_total) : std::nullopt;
    const std::optional<double> amount = c && b ? window_amount(*c, *b) : std::nullopt;
    // Reads the old member array, which stays intact until the move at the end while rows are
    // rebuilt into `members`.
    const auto own = t.members_of(r);
    const std::size_t first = members.size();
    bool placed = false;
    for (PointTable::Member m : own) {
      // The new window member goes before the first member with a larger id, so a row sorted by
      // name id stays sorted.
      if (amount && !placed && m.name > window) {
        members.push_back({window, PointTable::kNone, PointTable::kNone, *amount});
        placed = true;
      }
      if (m.name == window) {
        // An existing window member is overwritten, with NaN when no amount can be formed, so a
        // stale value never survives.
        m.value = amount.value_or(kAbsent);
        placed = true;
      } else if (m.name == total) {
        // The total member stays for its time and source but loses its value.
        m.value = kAbsent;
      }
      members.push_back(m);
    }
    // Appended when every member's id is below the window's, or the row had none.
    if (amount && !placed) members.push_back({window, PointTable::kNone, PointTable::kNone, *amount});
    // The row is re-pointed into the rebuilt array.
    r.first_member = first;
    r.member_count = static_cast<std::uint32_t>(members.size() - first);
  }
  t.members = std::move(members);
}

}  // namespace

std::vector<double> cumulative_cell_differences(std::span<const double> current,
                                                std::span<const double> previous) {
  // Only the common length is differenced, and the caller first requires equal lengths.
  const std::size_t n = std::min(current.size(), previous.size());
  std::vector<double> cells(n);
  for (std::size_t i = 0; i < n; ++i) {
    // NaN marks cells with no amount, such as a reset or a nonfinite endpoint.
    cells[i] = window_amount(current[i], previous[i]).value_or(std::numeric_limits<double>::quiet_NaN());
  }
  return cells;
}

// The value may be nonfinite, and window_amount rejects such a value.
std::optional<double> point_precipitation_total(const Point& point) {
  auto it = point.values.find(kTotal);
  if (it == point.values.end()) return std::nullopt;
  return it->second;
}

std::expected<JsonValue, ScoreboardError> run_accumulate_action(const JsonValue& request) {
  TRY(endpoints,
      temporal_detail::read_endpoints_as_tables(request, {"current", "next_input"}, {"previous", "input"}));
  auto& [current_endpoint, previous_endpoint] = endpoints;
  Artifact& current = current_endpoint.artifact;
  Artifact& previous = previous_endpoint.artifact;
  TRY_VOID(check_temporal_endpoints(current, previous));

  const std::optional<std::uint64_t> window_minutes = request_u64(request, "window_minutes");
  if (!window_minutes) return std::unexpected(scoreboard_error_from_str("accumulate window_minutes required"));
  // A zero window is rejected with the span message, as no two endpoints may share a valid time
  // here.
  if (*window_minutes == 0) return std::unexpected(scoreboard_error_from_str(kSpanMessage));

  TRY(end, parse_utc_time(current.valid_time));
  TRY(start, parse_utc_time(previous.valid_time));
  // A window whose seconds leave the signed range matches no span.
  const auto span = base::checked_sub(end, start);
  // Minutes beyond int64 become the maximum, and its product by 60 overflows, so the window
  // matches no span.
  const auto window_seconds = base::checked_mul<std::int64_t>(
      base::checked_cast<std::int64_t>(*window_minutes).value_or(std::numeric_limits<std::int64_t>::max()), 60);
  // End 12:00 and start 11:00 with window_minutes 60 give 3600 = 3600, which passes. 59 gives 3540
  // and fails.
  if (!span || !window_seconds || *span != *window_seconds) {
    return std::unexpected(scoreboard_error_from_str(kSpanMessage));
  }
  // Grids carry their window in 32 bits; a larger one would be written as
  // some other window.
  const auto grid_window = base::checked_cast<std::uint32_t>(*window_minutes);

  // The grids are taken before the artifact is moved into the output.
  std::vector<Grid> current_grids = std::move(current.grids);
  Artifact output = std::move(current);
  output.grids.clear();
  for (Grid& g : current_grids) {
    // Existing window and total grids are dropped, and every other grid carries over.
    if (g.variable != kWindow && g.variable != kTotal) output.grids.push_back(std::move(g));
  }

  bool any_total = false;
  std::size_t cursor = 0;
  // Visits the current total grids one by one, each call resuming from `cursor`.
  while (const Grid* total = find_precipitation_total_grid(current_grids, cursor)) {
    any_total = true;
    const Grid* before = find_precipitation_total_grid_on_spec(previous.grids, total->spec);
    // Every current total needs a previous total on the same spec.
    if (!before) return std::unexpected(scoreboard_error_from_str("previous cumulative precipitation grid absent or different"));
    if (before->values.size() != total->values.size()) {
      return std::unexpected(scoreboard_error_from_str("cumulative precipitation endpoint grid lengths differ"));
    }
    // Checked only here, so an oversized window fails only when some grid must record it.
    if (!grid_window) {
      return std::unexpected(scoreboard_error_from_str("accumulate window_minutes exceeds a grid's 32-bit window"));
    }
    output.grids.push_back(Grid{total->spec, kWindow, *grid_window,
                                cumulative_cell_differences(total->values, before->values)});
  }
  if (!any_total) {
    return std::unexpected(scoreboard_error_from_str(
        "current cumulative precipitation grid absent; extract with include_cumulative=true"));
  }

  // Previous points are tabled whatever their valid_times, since only station ids and totals are
  // read.
  const PointTable before = temporal_detail::points_apart_from_valid_times(previous_endpoint);
  const std::vector<std::uint32_t> before_index = index_rows_by_station_id(before);
  std::optional<PointTable>& table = current_endpoint.table;
  // The table path keeps the total member with a NaN value. The point path below erases the total.
  if (table) {
    accumulate_rows(*table, before, before_index);
  } else {
    // Points of several valid_times keep theirs, which no table holds.
    const std::uint32_t before_total = before.name_id(kTotal);
    for (Point& p : output.points) {
      // Cleared first, so a point whose amount fails ends with no window value at all.
      p.values.erase(kWindow);
      const std::optional<double> c = point_precipitation_total(p);
      const PointTable::Row* partner = find_row_in_index(before, before_index, p.station_id);
      const std::optional<double> b = partner ? row_value(before, *partner, before_total) : std::nullopt;
      if (c && b) {
        if (auto amount = window_amount(*c, *b)) p.values.insert_or_assign(kWindow, *amount);
      }
      p.values.erase(kTotal);
    }
  }

  // The digest text is the JSON array [method, current digest, previous digest, window minutes].
  std::string digest_text = "[";
  write_json_string(digest_text, kAccumulateMethod);
  digest_text += ',';
  // Still the current endpoint's digest, which is replaced only after this text is built.
  write_json_string(digest_text, output.source_sha256);
  digest_text += ',';
  write_json_string(digest_text, previous.source_sha256);
  digest_text += ',';
  write_json_u64(digest_text, *window_minutes);
  digest_text += ']';

  JsonObject diagnostics;
  json_object_insert_string(diagnostics, "accumulation_end", output.valid_time);
  json_object_insert_string(diagnostics, "accumulation_start", previous.valid_time);
  json_object_insert_u64(diagnostics, "accumulation_window_minutes", *window_minutes);
  diagnostics.insert_or_assign("endpoint_sha256", JsonValue::array({JsonValue::string(previous.source_sha256),
                                                                    JsonValue::string(output.source_sha256)}));
  // The endpoints' diagnostics move in, previous first, before the output's diagnostics are
  // replaced below.
  diagnostics.insert_or_assign("endpoint_temporal_provenance",
                               JsonValue::array({std::move(previous.diagnostics), std::move(output.diagnostics)}));
  output.diagnostics = JsonValue::object(std::move(diagnostics));
  output.source_sha256 = sha256_hex(digest_text);

  TRY(path, require_string_member(request, "output"));
  // The table, when present, is written in place of the points.
  return write_artifact_files(output, table ? &*table : nullptr, std::string(path));
}

}  // namespace marlinth
