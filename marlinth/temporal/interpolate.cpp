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

constexpr std::string_view kInterpolateMethod = "linear-time-v1";
constexpr std::string_view kDescription = "linear_instantaneous_and_cumulative_linear_Z_reflectivity";
const std::string kReflectivity = "reflectivity";
const std::string kWindowPrecipitation = "precipitation";
using temporal_detail::kWindSpeed;
using temporal_detail::kWindU;
using temporal_detail::kWindV;

// Terrain heights of one station may differ by rounding only; more means the
// two outputs were sampled on different terrain.
constexpr double kTerrainTolerance = 0.01;

// The largest lead whose whole minutes still fit the 32-bit lead_minutes.
constexpr std::int64_t kMaxLeadSeconds = (std::int64_t{std::numeric_limits<std::uint32_t>::max()} + 1) * 60 - 1;

std::string interpolation_digest_text(std::string_view lower_sha, std::string_view upper_sha, UtcSeconds t) {
  std::string text = "[";
  write_json_string(text, kInterpolateMethod);
  text += ',';
  write_json_string(text, lower_sha);
  text += ',';
  write_json_string(text, upper_sha);
  text += ',';
  write_json_i64(text, t);
  text += ']';
  return text;
}

// The lower point becomes the interpolated one in place: its value nodes are
// reused, so 100,000 stations cost no allocation per value. Both value maps
// are in name order, so the upper values are walked alongside.
void interpolate_point_in_place(Point& p, const Point& upper, const std::string& valid_time, double w) {
  p.valid_time = valid_time;
  p.observation_time.reset();
  p.observation_times.clear();
  p.observation_sources.clear();
  auto q = upper.values.begin();
  for (auto it = p.values.begin(); it != p.values.end();) {
    const std::string& name = it->first;
    if (name == kWindowPrecipitation || name == kWindSpeed) {
      it = p.values.erase(it);
      continue;
    }
    while (q != upper.values.end() && q->first < name) ++q;
    std::optional<double> v;
    if (q != upper.values.end() && q->first == name) {
      v = interpolate_endpoint_value(it->second, q->second, w, name == kReflectivity);
    }
    if (!v) {
      it = p.values.erase(it);
      continue;
    }
    it->second = *v;
    ++it;
  }
  // Speed from the interpolated components, never the endpoints' speeds.
  auto u = p.values.find(kWindU);
  auto v = p.values.find(kWindV);
  if (u != p.values.end() && v != p.values.end()) {
    p.values.insert_or_assign(kWindSpeed, std::hypot(u->second, v->second));
  }
}

// lower[i] becomes the interpolated cell, missing (NaN) where there is none.
void interpolate_cells_in_place(std::span<double> lower, std::span<const double> upper, double w, bool linear_z) {
  constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();
  const std::size_t n = std::min(lower.size(), upper.size());
  if (linear_z) {
    for (std::size_t i = 0; i < n; ++i) lower[i] = interpolate_endpoint_value(lower[i], upper[i], w, true).value_or(kMissing);
  } else {
    for (std::size_t i = 0; i < n; ++i) lower[i] = interpolate_endpoint_value(lower[i], upper[i], w, false).value_or(kMissing);
  }
}

}  // namespace

std::optional<double> interpolate_endpoint_value(double a, double b, double w, bool linear_z) {
  if (!std::isfinite(a) || !std::isfinite(b)) return std::nullopt;
  const double v = linear_z
                       ? 10.0 * std::log10((1.0 - w) * std::pow(10.0, a / 10.0) + w * std::pow(10.0, b / 10.0))
                       : a + (b - a) * w;
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::vector<double> interpolate_endpoint_cells(std::span<const double> lower, std::span<const double> upper,
                                               double w, const Grid& lower_grid) {
  std::vector<double> cells(lower.begin(), lower.begin() + static_cast<std::ptrdiff_t>(std::min(lower.size(), upper.size())));
  interpolate_cells_in_place(cells, upper, w, lower_grid.variable == kReflectivity);
  return cells;
}

std::expected<JsonValue, ScoreboardError> run_interpolate_action(const JsonValue& request) {
  TRY(lower, temporal_detail::read_endpoint(request, "lower", "input"));
  TRY(upper, temporal_detail::read_endpoint(request, "upper", "next_input"));
  TRY_VOID(check_temporal_endpoints(lower, upper));

  TRY(t0, parse_utc_time(lower.valid_time));
  TRY(t1, parse_utc_time(upper.valid_time));
  TRY(target_text, require_string_member(request, "valid_time"));
  TRY(t, parse_utc_time(target_text));
  if (!(t0 < t1 && t0 <= t && t <= t1)) {
    return std::unexpected(scoreboard_error_from_str(
        "temporal interpolation requires two ordered endpoints bracketing the target, never extrapolation"));
  }
  // Parsed instants lie within a few ten thousand years, so neither
  // difference can wrap.
  const double w = static_cast<double>(t - t0) / static_cast<double>(t1 - t0);

  const std::string lower_valid = lower.valid_time;
  const std::string lower_sha = lower.source_sha256;
  std::vector<Point> lower_points = std::move(lower.points);
  std::vector<Grid> lower_grids = std::move(lower.grids);
  Artifact output = std::move(lower);
  TRY(valid_time, format_utc_time(t));
  output.valid_time = std::move(valid_time);

  if (!output.init_time) return std::unexpected(scoreboard_error_from_str("baseline interpolation requires a cycle"));
  TRY(init, parse_utc_time(*output.init_time));
  const auto lead = base::checked_sub(t, init);
  if (lead && *lead < 0) {
    return std::unexpected(scoreboard_error_from_str("interpolated forecast valid time precedes its cycle"));
  }
  if (!lead || *lead > kMaxLeadSeconds) {
    return std::unexpected(
        scoreboard_error_from_str("interpolated forecast clock cannot define an unsigned whole-minute lead"));
  }
  output.lead_seconds = static_cast<std::uint64_t>(*lead);
  output.lead_minutes = static_cast<std::uint32_t>(*lead / 60);

  output.source_sha256 = sha256_hex(interpolation_digest_text(lower_sha, upper.source_sha256, t));

  JsonObject diagnostics;
  diagnostics.insert_or_assign("source_sha256", JsonValue::array({JsonValue::string(lower_sha),
                                                                  JsonValue::string(upper.source_sha256)}));
  diagnostics.insert_or_assign("source_valid_times", JsonValue::array({JsonValue::string(lower_valid),
                                                                       JsonValue::string(upper.valid_time)}));
  json_object_insert_string(diagnostics, "temporal_interpolation", kDescription);
  json_object_insert_f64(diagnostics, "upper_weight", w);
  output.diagnostics = JsonValue::object(std::move(diagnostics));

  output.points.clear();
  output.grids.clear();
  output.drops.clear();

  const std::vector<PointRef> upper_index = index_points_by_station_id(upper.points);
  output.points.reserve(lower_points.size());
  for (Point& p : lower_points) {
    const Point* q = find_point_in_index(upper_index, p.station_id);
    if (!q) {
      JsonObject drop;
      json_object_insert_string(drop, "reason", "missing_upper_temporal_endpoint");
      json_object_insert_string(drop, "station_id", p.station_id);
      output.drops.push_back(JsonValue::object(std::move(drop)));
      continue;
    }
    if (p.terrain_m && q->terrain_m && std::fabs(*p.terrain_m - *q->terrain_m) > kTerrainTolerance) {
      return std::unexpected(scoreboard_error_from_str("baseline terrain changes between temporal brackets"));
    }
    interpolate_point_in_place(p, *q, output.valid_time, w);
    output.points.push_back(std::move(p));
  }

  for (Grid& g : lower_grids) {
    if (g.variable == kWindowPrecipitation) continue;
    const Grid* h = find_grid_by_variable_window(upper.grids, g);
    if (!h) continue;
    if (!grid_spec_equals(g.spec, h->spec) || g.values.size() != h->values.size()) {
      return std::unexpected(scoreboard_error_from_str("temporal endpoint verification grids differ"));
    }
    interpolate_cells_in_place(g.values, h->values, w, g.variable == kReflectivity);
    output.grids.push_back(std::move(g));
  }

  TRY(path, require_string_member(request, "output"));
  return write_artifact_files(output, std::string(path));
}

}  // namespace marlinth
