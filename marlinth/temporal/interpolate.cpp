/*
 * Builds a forecast artifact at a requested valid time lying between two outputs of one run.
 * run_interpolate_action reads both endpoints as tables, checks them with check_temporal_endpoints
 * and derives the upper weight w from the three instants. It reuses the lower artifact as the
 * output shell, giving it a new valid time, lead, digest and diagnostics. Station rows are paired
 * by station_id and fed to PointInterpolation, which builds the output PointTable member by
 * member. Grids are paired by variable and window and interpolated in place.
 * interpolate_endpoint_value is the single rule applied per value, either linear or in linear
 * reflectivity.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <tbb/blocked_range.h>

#include "base/checked.hpp"
#include "base/parallel.hpp"
#include "base/try.hpp"
#include "marlinth/main/digest.hpp"
#include "marlinth/main/request.hpp"
#include "marlinth/main/store.hpp"
#include "marlinth/temporal/detail.hpp"
#include "marlinth/temporal/temporal.hpp"

namespace marlinth {
namespace {

// This id enters the output digest, so changing it changes every interpolated source_sha256.
constexpr std::string_view kInterpolateMethod = "linear-time-v1";
// Stored in the diagnostics under "temporal_interpolation".
constexpr std::string_view kDescription = "linear_instantaneous_and_cumulative_linear_Z_reflectivity";
// Values and grids with this variable name are interpolated in linear Z rather than in dBZ.
const std::string kReflectivity = "reflectivity";
// Point values and grids with this name are never carried into the interpolated output.
const std::string kWindowPrecipitation = "precipitation";
using temporal_detail::kWindSpeed;
using temporal_detail::kWindU;
using temporal_detail::kWindV;

// Terrain heights of one station may differ by rounding only; more means the
// two outputs were sampled on different terrain.
constexpr double kTerrainTolerance = 0.01;

// The largest lead whose whole minutes still fit the 32-bit lead_minutes.
constexpr std::int64_t kMaxLeadSeconds = (std::int64_t{std::numeric_limits<std::uint32_t>::max()} + 1) * 60 - 1;

// Builds a JSON array of the form [method, lower sha, upper sha, target seconds]. Because the
// target enters as an instant, two spellings of one valid time give one digest.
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

// The result's rows: each lower row with an upper partner, its values
// interpolated by name, the window precipitation and the speeds left out,
// and the speed rebuilt from the interpolated components.
class PointInterpolation {
 public:
  // out_.names is lower's list with wind_speed inserted at its lower_bound position when absent,
  // which keeps the list ordered if lower's is. That insertion can shift later ids, so out_id_
  // maps each lower name id to its output id. upper_id_ maps it to upper's id (kNone when upper
  // lacks the name), and kind_ holds the rule to apply.
  PointInterpolation(const PointTable& lower, const PointTable& upper, const std::string& valid_time, double w)
      : lower_(lower), upper_(upper), w_(w) {
    out_.valid_time = valid_time;
    out_.names = lower.names;
    if (out_.name_id(kWindSpeed) == PointTable::kNone) {
      out_.names.insert(std::lower_bound(out_.names.begin(), out_.names.end(), kWindSpeed), kWindSpeed);
    }
    const std::size_t n = lower.names.size();
    out_id_.resize(n);
    upper_id_.resize(n);
    kind_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::string& name = lower.names[i];
      out_id_[i] = out_.name_id(name);
      upper_id_[i] = upper.name_id(name);
      // Window precipitation and wind speed are Left and skipped in add; the speed is rebuilt
      // there from the interpolated components.
      kind_[i] = name == kWindowPrecipitation || name == kWindSpeed ? Kind::Left
                 : name == kReflectivity                          ? Kind::LinearZ
                                                                  : Kind::Linear;
    }
    // These are output ids. When lower lacks u or v, the id stays kNone, which no member name
    // equals, so no speed is rebuilt.
    u_ = out_.name_id(kWindU);
    v_ = out_.name_id(kWindV);
    speed_ = out_.name_id(kWindSpeed);
    out_.rows.reserve(lower.size());
    out_.members.reserve(lower.members.size());
  }

  // Appends one output row for lower row p paired with upper row q. It merges p's members against
  // q's by advancing k only forward. A match is therefore found only while the mapped upper ids
  // rise along p's members, as they do when both name lists and member runs are sorted.
  void add(const PointTable::Row& p, const PointTable::Row& q) {
    PointTable::Row& r = out_.rows.emplace_back();
    r.station_id = p.station_id;
    r.terrain_m = p.terrain_m;
    r.first_member = out_.members.size();
    const auto upper = upper_.members_of(q);
    std::size_t k = 0;
    std::optional<double> u, v;
    for (const PointTable::Member& m : lower_.members_of(p)) {
      const std::uint32_t name = upper_id_[m.name];
      // Left kinds, and names the upper table lacks entirely, are omitted from the output row.
      if (kind_[m.name] == Kind::Left || name == PointTable::kNone) continue;
      while (k < upper.size() && upper[k].name < name) ++k;
      // This station's upper row has no member of that name, so the value is omitted.
      if (k == upper.size() || upper[k].name != name) continue;
      const auto value = interpolate_endpoint_value(m.value, upper[k].value, w_, kind_[m.name] == Kind::LinearZ);
      // A non-finite endpoint or result omits the value rather than storing NaN.
      if (!value) continue;
      PointTable::Member& o = out_.members.emplace_back();
      o.name = out_id_[m.name];
      o.value = *value;
      if (o.name == u_) u = o.value;
      if (o.name == v_) v = o.value;
    }
    // The speed is rebuilt only when both components were stored for this row; for example, u 3
    // and v 4 give 5. It is inserted by name id within this row's run, so the run stays ordered.
    if (u && v) {
      PointTable::Member speed;
      speed.name = speed_;
      speed.value = std::hypot(*u, *v);
      auto run_begin = out_.members.begin() + static_cast<std::ptrdiff_t>(r.first_member);
      out_.members.insert(std::lower_bound(run_begin, out_.members.end(), speed,
                                           [](const auto& a, const auto& b) { return a.name < b.name; }),
                          speed);
    }
    // Counted after any speed insertion, so the row covers every member appended for it.
    r.member_count = static_cast<std::uint32_t>(out_.members.size() - r.first_member);
  }

  // Moves the table out, so call this once, after the last add.
  PointTable take() { return std::move(out_); }

 private:
  enum class Kind : std::uint8_t { Linear, LinearZ, Left };
  const PointTable& lower_;
  const PointTable& upper_;
  double w_;
  PointTable out_;
  std::vector<std::uint32_t> out_id_, upper_id_;  // by lower name
  std::vector<Kind> kind_;
  std::uint32_t u_ = PointTable::kNone, v_ = PointTable::kNone, speed_ = PointTable::kNone;
};

// lower[i] becomes the interpolated cell, missing (NaN) where there is none.
void interpolate_cells_in_place(std::span<double> lower, std::span<const double> upper, double w, bool linear_z) {
  constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();
  // Cells of lower past the shorter span are left untouched.
  const std::size_t n = std::min(lower.size(), upper.size());
  // Linear Z costs two powers and a logarithm a cell: worth spreading.
  constexpr std::size_t kCellsPerTask = std::size_t{1} << 16;
  // Each task writes only the indices in its own range, so no two tasks touch the same cell.
  base::parallel_for(tbb::blocked_range<std::size_t>(0, n, kCellsPerTask), [&](const tbb::blocked_range<std::size_t>& r) {
    if (linear_z) {
      for (std::size_t i = r.begin(); i < r.end(); ++i) {
        lower[i] = interpolate_endpoint_value(lower[i], upper[i], w, true).value_or(kMissing);
      }
    } else {
      for (std::size_t i = r.begin(); i < r.end(); ++i) {
        lower[i] = interpolate_endpoint_value(lower[i], upper[i], w, false).value_or(kMissing);
      }
    }
  });
}

}  // namespace

// Linear example: a 10, b 20, w 0.25 gives 12.5. In linear Z, the same inputs give 10 and 100 in
// linear units, then 0.75·10 + 0.25·100 = 32.5, which is about 15.12 dBZ. A dBZ above about 3083
// overflows pow to infinity and is caught by the result check.
std::optional<double> interpolate_endpoint_value(double a, double b, double w, bool linear_z) {
  if (!std::isfinite(a) || !std::isfinite(b)) return std::nullopt;
  const double v = linear_z
                       ? 10.0 * std::log10((1.0 - w) * std::pow(10.0, a / 10.0) + w * std::pow(10.0, b / 10.0))
                       : a + (b - a) * w;
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// Copies only the overlap of the two spans. The choice of linear Z depends on the lower grid's
// variable alone.
std::vector<double> interpolate_endpoint_cells(std::span<const double> lower, std::span<const double> upper,
                                               double w, const Grid& lower_grid) {
  std::vector<double> cells(lower.begin(), lower.begin() + static_cast<std::ptrdiff_t>(std::min(lower.size(), upper.size())));
  interpolate_cells_in_place(cells, upper, w, lower_grid.variable == kReflectivity);
  return cells;
}

std::expected<JsonValue, ScoreboardError> run_interpolate_action(const JsonValue& request) {
  // "lower" falls back to "input", and "upper" falls back to "next_input".
  TRY(endpoints, temporal_detail::read_endpoints_as_tables(request, {"lower", "input"}, {"upper", "next_input"}));
  auto& [lower_endpoint, upper_endpoint] = endpoints;
  Artifact& lower = lower_endpoint.artifact;
  const Artifact& upper = upper_endpoint.artifact;
  TRY_VOID(check_temporal_endpoints(lower, upper));

  TRY(t0, parse_utc_time(lower.valid_time));
  TRY(t1, parse_utc_time(upper.valid_time));
  TRY(target_text, require_string_member(request, "valid_time"));
  TRY(t, parse_utc_time(target_text));
  // t0 must be strictly before t1, and t may equal either endpoint. For example, t0 at 00:00, t1
  // at 03:00 and t at 01:00 give w = 3600/10800 = 1/3. At t0 itself w is 0.
  if (!(t0 < t1 && t0 <= t && t <= t1)) {
    return std::unexpected(scoreboard_error_from_str(
        "temporal interpolation requires two ordered endpoints bracketing the target, never extrapolation"));
  }
  // Parsed instants lie within a few ten thousand years, so neither
  // difference can wrap.
  const double w = static_cast<double>(t - t0) / static_cast<double>(t1 - t0);

  // Copied because lower is moved into output below, while the lower valid time and sha are still
  // needed for the digest and diagnostics.
  const std::string lower_valid = lower.valid_time;
  const std::string lower_sha = lower.source_sha256;
  const PointTable lower_points = temporal_detail::points_apart_from_valid_times(lower_endpoint);
  const PointTable upper_points = temporal_detail::points_apart_from_valid_times(upper_endpoint);
  // Taken out first so that only grids with an upper partner are pushed back after interpolation.
  std::vector<Grid> lower_grids = std::move(lower.grids);
  Artifact output = std::move(lower);
  TRY(valid_time, format_utc_time(t));
  output.valid_time = std::move(valid_time);

  // The lead is measured from the cycle, so an artifact without init_time cannot be interpolated.
  if (!output.init_time) return std::unexpected(scoreboard_error_from_str("baseline interpolation requires a cycle"));
  TRY(init, parse_utc_time(*output.init_time));
  const auto lead = base::checked_sub(t, init);
  if (lead && *lead < 0) {
    return std::unexpected(scoreboard_error_from_str("interpolated forecast valid time precedes its cycle"));
  }
  // A lead of kMaxLeadSeconds, 4294967296·60 − 1 = 257698037759 s, gives 4294967295 whole minutes,
  // exactly the uint32 maximum. A failed checked_sub also lands here.
  if (!lead || *lead > kMaxLeadSeconds) {
    return std::unexpected(
        scoreboard_error_from_str("interpolated forecast clock cannot define an unsigned whole-minute lead"));
  }
  output.lead_seconds = static_cast<std::uint64_t>(*lead);
  // Truncated to whole minutes; for example, 5430 s gives 90.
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

  // Everything else carries over from lower. The points are written from output_points rather than
  // from output.points, which stays empty.
  output.points.clear();
  output.grids.clear();
  output.drops.clear();

  const std::vector<std::uint32_t> upper_index = index_rows_by_station_id(upper_points);
  PointInterpolation points(lower_points, upper_points, output.valid_time, w);
  for (const PointTable::Row& p : lower_points.rows) {
    const PointTable::Row* q = find_row_in_index(upper_points, upper_index, p.station_id);
    // A lower station with no upper row becomes a drop. Upper-only stations are neither output nor
    // reported.
    if (!q) {
      JsonObject drop;
      json_object_insert_string(drop, "reason", "missing_upper_temporal_endpoint");
      json_object_insert_string(drop, "station_id", p.station_id);
      output.drops.push_back(JsonValue::object(std::move(drop)));
      continue;
    }
    // Terrain is compared only when both rows carry it. With the 0.01 tolerance, 100.004 against
    // 100.0 passes, while 100.02 fails the whole action.
    if (p.terrain_m && q->terrain_m && std::fabs(*p.terrain_m - *q->terrain_m) > kTerrainTolerance) {
      return std::unexpected(scoreboard_error_from_str("baseline terrain changes between temporal brackets"));
    }
    points.add(p, *q);
  }
  const PointTable output_points = points.take();

  // Grids with no upper partner are left out of the output. Partners that differ in spec or cell
  // count fail the action.
  for (Grid& g : lower_grids) {
    if (g.variable == kWindowPrecipitation) continue;
    const Grid* h = find_grid_by_variable_window(upper.grids, g);
    if (!h) continue;
    if (!grid_spec_equals(g.spec, h->spec) || g.values.size() != h->values.size()) {
      return std::unexpected(scoreboard_error_from_str("temporal endpoint verification grids differ"));
    }
    // The sizes were checked equal just above, so every cell is interpolated.
    interpolate_cells_in_place(g.values, h->values, w, g.variable == kReflectivity);
    output.grids.push_back(std::move(g));
  }

  TRY(path, require_string_member(request, "output"));
  return write_artifact_files(output, &output_points, std::string(path));
}

}  // namespace marlinth
