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

constexpr std::string_view kAccumulateMethod = "cumulative-difference-v1";
const std::string kTotal = "precipitation_total";
const std::string kWindow = "precipitation";
constexpr std::string_view kSpanMessage = "cumulative endpoints do not span the exact requested precipitation window";

// Small negative differences are rounding in the model's accumulators;
// anything below that is a reset or a different run, so no amount at all.
constexpr double kNegativeTolerance = -0.0001;

std::optional<double> window_amount(double current, double previous) {
  if (!std::isfinite(current) || !std::isfinite(previous)) return std::nullopt;
  const double d = current - previous;
  if (d < kNegativeTolerance) return std::nullopt;
  return d > 0.0 ? d : 0.0;  // -0.0 included
}

}  // namespace

std::vector<double> cumulative_cell_differences(std::span<const double> current,
                                                std::span<const double> previous) {
  const std::size_t n = std::min(current.size(), previous.size());
  std::vector<double> cells(n);
  for (std::size_t i = 0; i < n; ++i) {
    cells[i] = window_amount(current[i], previous[i]).value_or(std::numeric_limits<double>::quiet_NaN());
  }
  return cells;
}

std::optional<double> point_precipitation_total(const Point& point) {
  auto it = point.values.find(kTotal);
  if (it == point.values.end()) return std::nullopt;
  return it->second;
}

std::expected<JsonValue, ScoreboardError> run_accumulate_action(const JsonValue& request) {
  TRY(current, temporal_detail::read_endpoint(request, "current", "next_input"));
  TRY(previous, temporal_detail::read_endpoint(request, "previous", "input"));
  TRY_VOID(check_temporal_endpoints(current, previous));

  const std::optional<std::uint64_t> window_minutes = request_u64(request, "window_minutes");
  if (!window_minutes) return std::unexpected(scoreboard_error_from_str("accumulate window_minutes required"));
  if (*window_minutes == 0) return std::unexpected(scoreboard_error_from_str(kSpanMessage));

  TRY(end, parse_utc_time(current.valid_time));
  TRY(start, parse_utc_time(previous.valid_time));
  // A window whose seconds leave the signed range matches no span.
  const auto span = base::checked_sub(end, start);
  const auto window_seconds = base::checked_mul<std::int64_t>(
      base::checked_cast<std::int64_t>(*window_minutes).value_or(std::numeric_limits<std::int64_t>::max()), 60);
  if (!span || !window_seconds || *span != *window_seconds) {
    return std::unexpected(scoreboard_error_from_str(kSpanMessage));
  }
  // Grids carry their window in 32 bits; a larger one would be written as
  // some other window.
  const auto grid_window = base::checked_cast<std::uint32_t>(*window_minutes);

  std::vector<Grid> current_grids = std::move(current.grids);
  Artifact output = std::move(current);
  output.grids.clear();
  for (Grid& g : current_grids) {
    if (g.variable != kWindow && g.variable != kTotal) output.grids.push_back(std::move(g));
  }

  bool any_total = false;
  std::size_t cursor = 0;
  while (const Grid* total = find_precipitation_total_grid(current_grids, cursor)) {
    any_total = true;
    const Grid* before = find_precipitation_total_grid_on_spec(previous.grids, total->spec);
    if (!before) return std::unexpected(scoreboard_error_from_str("previous cumulative precipitation grid absent or different"));
    if (before->values.size() != total->values.size()) {
      return std::unexpected(scoreboard_error_from_str("cumulative precipitation endpoint grid lengths differ"));
    }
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

  const std::vector<PointRef> before_points = index_points_by_station_id(previous.points);
  for (Point& p : output.points) {
    p.values.erase(kWindow);
    const std::optional<double> c = point_precipitation_total(p);
    const Point* partner = find_point_in_index(before_points, p.station_id);
    const std::optional<double> b = partner ? point_precipitation_total(*partner) : std::nullopt;
    if (c && b) {
      if (auto amount = window_amount(*c, *b)) p.values.insert_or_assign(kWindow, *amount);
    }
    p.values.erase(kTotal);
  }

  std::string digest_text = "[";
  write_json_string(digest_text, kAccumulateMethod);
  digest_text += ',';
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
  diagnostics.insert_or_assign("endpoint_temporal_provenance",
                               JsonValue::array({std::move(previous.diagnostics), std::move(output.diagnostics)}));
  output.diagnostics = JsonValue::object(std::move(diagnostics));
  output.source_sha256 = sha256_hex(digest_text);

  TRY(path, require_string_member(request, "output"));
  return write_artifact_files(output, std::string(path));
}

}  // namespace marlinth
