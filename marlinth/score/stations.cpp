/*
 * Scores station point values for a fixed list of variables by pairing forecast, observation and
 * optional baseline points station by station. Each artifact's index by station id is built once
 * and reused for every variable, and the station list comes from the forecast artifact. Each
 * selected variable gets a coverage entry. When at least one station pairs, it also gets three
 * score rows, a summary, and a comparison sample listing the paired stations and their observation
 * times. Usable-sample totals and per-variable drop counts accumulate in the shared
 * ScoreCollections.
 */
#include <array>
#include <cmath>
#include <string_view>

#include "marlinth/score/rows.hpp"
#include "marlinth/score/stages.hpp"

namespace marlinth {
namespace {

struct StationVariable {
  std::string_view name;
  std::string_view units;
};

// This order, with these units, sets the order of the rows, summaries and coverage entries.
constexpr std::array<StationVariable, 7> STATION_SCORE_VARIABLES{{
    {"temperature_2m", "K"},
    {"temperature_2m_raw", "K"},
    {"dewpoint_2m", "K"},
    {"wind_speed_10m", "m s-1"},
    {"u_wind_10m", "m s-1"},
    {"v_wind_10m", "m s-1"},
    {"pressure_surface", "Pa"},
}};

// A missing point, a missing value and a non-finite value all count as unusable.
std::optional<double> usable_value(const Point* point, const std::string& variable) {
  if (!point) return std::nullopt;
  const auto it = point->values.find(variable);
  if (it == point->values.end() || !std::isfinite(it->second)) return std::nullopt;
  return it->second;
}

// A per-variable observation time takes precedence over the point's general time; with neither,
// the time is null.
JsonValue observation_time_of(const Point& point, const std::string& variable) {
  if (const auto it = point.observation_times.find(variable); it != point.observation_times.end())
    return JsonValue::string(it->second);
  if (point.observation_time) return JsonValue::string(*point.observation_time);
  return JsonValue::null();
}

}  // namespace

void score_station_variables(const JsonValue& request, const ScoreInputs& inputs, ScoreCollections& out) {
  const std::vector<PointRef> forecast_index = index_points_by_station_id(inputs.forecast.points);
  const std::vector<PointRef> observed_index = index_points_by_station_id(inputs.observations.points);
  std::vector<PointRef> baseline_index;
  if (inputs.baseline) baseline_index = index_points_by_station_id(inputs.baseline->points);
  const bool with_baseline = inputs.baseline.has_value();
  const auto& stations = inputs.forecast.stations;

  for (const StationVariable& var : STATION_SCORE_VARIABLES) {
    if (!score_variable_selected(request, var.name)) continue;
    const std::string name(var.name);
    Stats forecast_stats, baseline_stats;
    std::uint64_t forecast_usable = 0, baseline_usable = 0, observed_usable = 0;
    JsonArray station_ids, samples;

    // The loop runs over the forecast's station list only, so a station found only in the
    // observations or the baseline is never paired.
    for (const Station& station : stations) {
      const Point* observed_point = find_point_in_index(observed_index, station.station_id);
      const auto f = usable_value(find_point_in_index(forecast_index, station.station_id), name);
      const auto o = usable_value(observed_point, name);
      std::optional<double> b;
      if (with_baseline) b = usable_value(find_point_in_index(baseline_index, station.station_id), name);
      forecast_usable += f.has_value();
      baseline_usable += b.has_value();
      observed_usable += o.has_value();
      // A station pairs only when every supplied field is usable; otherwise it adds to this
      // variable's drop count. observed_point is non-null here, because o is set only for an
      // existing point.
      if (f && o && (!with_baseline || b)) {
        add_error(forecast_stats, *f - *o);
        if (with_baseline) add_error(baseline_stats, *b - *o);
        station_ids.push_back(JsonValue::string(station.station_id));
        JsonObject item;
        json_object_insert_string(item, "station_id", station.station_id);
        item.insert_or_assign("observation_time", observation_time_of(*observed_point, name));
        samples.push_back(JsonValue::object(std::move(item)));
      } else {
        ++out.dropped_by_variable[name];
      }
    }

    // Coverage counts each field's usable values on their own and is written even when no station
    // pairs; station entries use window 0.
    JsonObject coverage;
    json_object_insert_string(coverage, "variable", short_score_variable_name(var.name));
    json_object_insert_string(coverage, "nativeVariable", var.name);
    json_object_insert_u32(coverage, "windowMinutes", 0);
    json_object_insert_u64(coverage, "forecastSamples", forecast_usable);
    json_object_insert_u64(coverage, "baselineSamples", baseline_usable);
    json_object_insert_u64(coverage, "observationSamples", observed_usable);
    out.coverage_by_variable.push_back(JsonValue::object(std::move(coverage)));

    const std::uint64_t paired = forecast_stats.count;
    if (paired != 0) {
      const std::optional<Stats> baseline = with_baseline ? std::optional<Stats>(baseline_stats) : std::nullopt;
      for (const std::string_view metric : {"mae", "rmse", "bias"})
        push_score_row(out.pairs, var.name, 0, metric, var.units, std::nullopt, std::nullopt, forecast_stats,
                       baseline);
      JsonObject summary;
      json_object_insert_string(summary, "variable", var.name);
      summary.insert_or_assign("vesk", continuous_summary_json(forecast_stats));
      summary.insert_or_assign("baseline",
                               with_baseline ? continuous_summary_json(baseline_stats) : JsonValue::null());
      summary.insert_or_assign("station_ids", JsonValue::array(std::move(station_ids)));
      json_object_insert_u64(summary, "frozen_station_count", stations.size());
      // paired never exceeds the station count, since each station adds at most one pair.
      json_object_insert_u64(summary, "excluded_station_count", stations.size() - paired);
      out.summary.push_back(JsonValue::object(std::move(summary)));

      JsonObject sample;
      json_object_insert_string(sample, "variable", var.name);
      sample.insert_or_assign("samples", JsonValue::array(std::move(samples)));
      out.comparison_samples.emplace_back(JsonValue::object(std::move(sample)));
    }

    out.forecast_samples += forecast_usable;
    out.baseline_samples += baseline_usable;
    out.observation_samples += observed_usable;
  }
}

}  // namespace marlinth
