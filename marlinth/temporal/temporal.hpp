#pragma once
// Artifacts derived over time from two artifacts of one forecast run:
// window precipitation from cumulative totals ("accumulate"), a forecast
// interpolated linearly between two output times ("interpolate"), and
// station values moved to the observations' report times
// ("interpolate_to_reports").
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "marlinth/json/json.hpp"
#include "marlinth/main/error.hpp"
#include "marlinth/main/utc.hpp"
#include "marlinth/records/records.hpp"

namespace marlinth {

// The action handlers: each writes one artifact and returns its receipt.
[[nodiscard]] std::expected<JsonValue, ScoreboardError> run_accumulate_action(const JsonValue& request);
[[nodiscard]] std::expected<JsonValue, ScoreboardError> run_interpolate_action(const JsonValue& request);
[[nodiscard]] std::expected<JsonValue, ScoreboardError> run_interpolate_to_reports_action(const JsonValue& request);

// Both artifacts under the frozen method, of one cycle (compared as
// instants) and on one support (hash and station list, position by
// position). Only `first`'s init_time is parsed when `second` has none.
[[nodiscard]] std::expected<void, ScoreboardError> check_temporal_endpoints(const Artifact& first, const Artifact& second);

// Cell by cell current - previous: missing where either side is, or where
// the difference falls below -0.0001; differences from there up to zero give
// +0.0.
std::vector<double> cumulative_cell_differences(std::span<const double> current,
                                                std::span<const double> previous);

// The point's "precipitation_total", when it has one.
std::optional<double> point_precipitation_total(const Point& point);

// a + (b - a) w, or in linear reflectivity 10^(dBZ/10) when `linear_z`;
// nothing when either side or the result is not finite.
std::optional<double> interpolate_endpoint_value(double a, double b, double w, bool linear_z);

// Pairwise over the shorter list; missing cells (NaN) where there is no
// value. Linear reflectivity when the lower grid is "reflectivity".
std::vector<double> interpolate_endpoint_cells(std::span<const double> lower, std::span<const double> upper,
                                               double w, const Grid& lower_grid);

// The report time of a variable at an observation point: its own
// observation_times entry, else the point's observation_time, else none.
[[nodiscard]] std::expected<std::optional<UtcSeconds>, ScoreboardError> station_report_time(const Point& observation,
                                                                              std::string_view variable);

// One side of the hour that can bracket a report time: the output's valid
// instant and its points indexed by station_id.
struct ReportBracket {
  UtcSeconds valid = 0;
  std::span<const PointRef> index;
};

// The forecast value b at the hour H moved linearly to the report time R,
// from the previous output (R < H) or the next one (R > H); nothing when
// that side cannot bracket R.
std::optional<double> value_at_report_time(UtcSeconds hour, const std::optional<ReportBracket>& previous,
                                           const std::optional<ReportBracket>& next, std::string_view station_id,
                                           std::string_view variable, double hour_value, UtcSeconds report);

}  // namespace marlinth
