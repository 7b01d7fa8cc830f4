/*
 * Builds the JSON pieces shared by station and gridded scoring: score rows, the short variable
 * names they publish, the request's variable filter and the continuous summary.
 */
#include "marlinth/score/rows.hpp"

#include <cmath>
#include <string>

namespace marlinth {

void push_score_row(JsonArray& rows, std::string_view native_variable, std::uint32_t window_minutes,
                    std::string_view metric, std::string_view units, std::optional<double> threshold,
                    std::optional<double> scale_km, const Stats& forecast, const std::optional<Stats>& baseline) {
  JsonObject row;
  // Each row carries both the published short name and the native one, so the u, v and speed rows
  // share the variable wind10 but stay distinct by nativeVariable.
  json_object_insert_string(row, "variable", short_score_variable_name(native_variable));
  json_object_insert_string(row, "nativeVariable", native_variable);
  json_object_insert_u32(row, "windowMinutes", window_minutes);
  json_object_insert_string(row, "metric", metric);
  json_object_insert_string(row, "units", units);
  json_object_insert_optional_f64(row, "threshold", threshold);
  json_object_insert_optional_f64(row, "scaleKm", scale_km);
  row.insert_or_assign("vesk", stats_to_json_value(forecast));
  row.insert_or_assign("baseline", baseline ? stats_to_json_value(*baseline) : JsonValue::null());
  rows.push_back(JsonValue::object(std::move(row)));
}

std::string_view short_score_variable_name(std::string_view variable) {
  if (variable == "temperature_2m") return "t2";
  if (variable == "temperature_2m_raw") return "t2_raw";
  if (variable == "dewpoint_2m") return "td2";
  if (variable == "u_wind_10m" || variable == "v_wind_10m" || variable == "wind_speed_10m") return "wind10";
  if (variable == "pressure_surface") return "surface_pressure";
  return variable;
}

bool score_variable_selected(const JsonValue& request, std::string_view variable) {
  const JsonValue* filter_value = request.find("variable");
  // Without a string filter, every variable is selected.
  if (!filter_value || !filter_value->is_string()) return true;
  const std::string& filter = filter_value->as_string();
  if (filter == "wind10" && (variable == "u_wind_10m" || variable == "v_wind_10m")) return false;
  // The filter matches either the native or the short name; e.g. "t2" selects temperature_2m but
  // not temperature_2m_raw, whose short name is t2_raw.
  return filter == variable || filter == short_score_variable_name(variable);
}

JsonValue continuous_summary_json(const Stats& stats) {
  JsonObject object;
  json_object_insert_u64(object, "n", stats.count);
  std::optional<double> mae, rmse, bias;
  // E.g. a count of 4 with an error sum of 6, an absolute sum of 10 and a squared sum of 30 gives
  // bias 1.5, mae 2.5 and rmse sqrt(7.5), about 2.74.
  if (stats.count != 0) {
    const double n = static_cast<double>(stats.count);
    mae = stats.sumAbsoluteError / n;
    rmse = std::sqrt(stats.sumSquaredError / n);
    bias = stats.sumError / n;
  }
  json_object_insert_optional_f64(object, "mae", mae);
  json_object_insert_optional_f64(object, "rmse", rmse);
  json_object_insert_optional_f64(object, "bias", bias);
  return JsonValue::object(std::move(object));
}

}  // namespace marlinth
