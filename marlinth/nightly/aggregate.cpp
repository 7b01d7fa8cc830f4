/*
 * Turns scored metric rows into nightly aggregates and then into publication JSON. Each row is
 * keyed by metric_series_key, and add_to_metric_aggregate folds its forecast and comparator stats,
 * run id and lead into one MetricAggregate. The first row added becomes the aggregate's spec. The
 * *_to_json and series functions rename the spec's members through metric_spec_json and add counts
 * and the metric's value read from the merged stats. series_list lays each group's points out as
 * parallel arrays in the map's axis order.
 */
#include "marlinth/nightly/nightly.hpp"

namespace marlinth {

namespace {

// A missing member gives null, so a row without it and a row holding null get the same key.
JsonValue copied_member(const JsonValue& row, std::string_view key) {
  const JsonValue* m = row.find(key);
  return m ? *m : JsonValue();
}

// Numbers enter the key as doubles, so 1 and 1.0 name one series.
JsonValue double_member(const JsonValue& row, std::string_view key) {
  const JsonValue* m = row.find(key);
  if (!m) return {};
  const auto x = m->number_as_f64();
  return x ? JsonValue::f64(*x) : JsonValue();
}

// Gives an empty name when "metric" is absent or not a string.
std::string metric_name(const JsonValue& spec) {
  const JsonValue* m = spec.find("metric");
  const std::string* s = m ? m->if_string() : nullptr;
  return s ? *s : std::string();
}

JsonValue metric_value(const Stats& stats, std::string_view metric) {
  const auto v = stats_metric_value(stats, metric);
  return v ? JsonValue::f64(*v) : JsonValue();  // non-finite becomes null
}

// Gives one object per group whose axis map is not empty. Its spec comes from the first, smallest
// axis entry. The five arrays share indexes, so entry i of each describes the same axis point. For
// example, leads 3600 and 7200 give "lead_seconds" [3600,7200] and "n" holding the two forecast
// counts in that order.
template <class Axis, class AxisJson>
JsonArray series_list(const std::map<SeriesGroup, std::map<Axis, MetricAggregate>>& map,
                      const std::vector<std::string>& group_keys, std::string_view axis_key,
                      AxisJson axis_json) {
  JsonArray out;
  for (const auto& [group, axis] : map) {
    if (axis.empty()) continue;
    const MetricAggregate& first = axis.begin()->second;
    const std::string metric = metric_name(first.spec);
    JsonValue object = metric_spec_json(first.spec);
    JsonObject& o = object.as_object();
    // Names pair with group values by position; any surplus on either side is dropped.
    for (std::size_t i = 0; i < group_keys.size() && i < group.first.size(); ++i)
      json_object_insert_string(o, group_keys[i], group.first[i]);
    JsonArray values, n, forecast, comparator, runs;
    for (const auto& [at, aggregate] : axis) {
      values.push_back(axis_json(at));
      n.push_back(JsonValue::u64(aggregate.forecast.count));
      forecast.push_back(metric_value(aggregate.forecast, metric));
      comparator.push_back(metric_value(aggregate.comparator, metric));
      runs.push_back(JsonValue::u64(aggregate.run_ids.size()));
    }
    o.insert_or_assign(std::string(axis_key), JsonValue(std::move(values)));
    o.insert_or_assign("n", JsonValue(std::move(n)));
    o.insert_or_assign("forecast", JsonValue(std::move(forecast)));
    o.insert_or_assign("comparator", JsonValue(std::move(comparator)));
    o.insert_or_assign("run_count", JsonValue(std::move(runs)));
    out.push_back(std::move(object));
  }
  return out;
}

}  // namespace

// The key is the compact JSON text of nine members in a fixed order: four copied as they are and
// five as doubles. Rows that agree on all nine therefore share one key.
std::expected<std::string, ScoreboardError> metric_series_key(const JsonValue& row) {
  JsonArray key;
  key.reserve(9);
  for (const char* name : {"variable", "windowMinutes", "metric", "units"})
    key.push_back(copied_member(row, name));
  for (const char* name : {"threshold", "scaleKm", "windowHeightKm", "windowWidthMinKm", "windowWidthMaxKm"})
    key.push_back(double_member(row, name));
  return to_json_compact(JsonValue(std::move(key)));
}

// Only the first row sets the spec; later rows' members are not compared with it. Run ids and
// leads are sets, so a run or lead seen twice counts once.
void add_to_metric_aggregate(MetricAggregate& aggregate, const JsonValue& row, const Stats& forecast,
                             const Stats& comparator, std::string_view run_id,
                             std::uint64_t lead_seconds) {
  if (aggregate.spec.is_null()) aggregate.spec = row;
  merge_stats(aggregate.forecast, forecast);
  merge_stats(aggregate.comparator, comparator);
  if (!aggregate.run_ids.contains(run_id)) aggregate.run_ids.emplace(run_id);
  aggregate.leads.insert(lead_seconds);
}

// Each pair is the output name, then the spec's name. All nine output names are always present,
// null when the spec lacks them.
JsonValue metric_spec_json(const JsonValue& spec) {
  static constexpr std::pair<const char*, const char*> kNames[] = {
      {"variable", "variable"},
      {"metric", "metric"},
      {"units", "units"},
      {"threshold", "threshold"},
      {"scale_km", "scaleKm"},
      {"window_minutes", "windowMinutes"},
      {"neighborhood_height_km", "windowHeightKm"},
      {"neighborhood_width_min_km", "windowWidthMinKm"},
      {"neighborhood_width_max_km", "windowWidthMaxKm"},
  };
  JsonObject o;
  for (const auto& [out, in] : kNames) o.insert_or_assign(out, copied_member(spec, in));
  return JsonValue(std::move(o));
}

// The spec's metric chooses which statistic "forecast" and "comparator" show; the full stats
// follow under the *_stats names.
JsonValue metric_aggregate_to_json(const MetricAggregate& aggregate) {
  const std::string metric = metric_name(aggregate.spec);
  JsonValue object = metric_spec_json(aggregate.spec);
  JsonObject& o = object.as_object();
  o.insert_or_assign("n", JsonValue::u64(aggregate.forecast.count));
  o.insert_or_assign("forecast", metric_value(aggregate.forecast, metric));
  o.insert_or_assign("comparator", metric_value(aggregate.comparator, metric));
  o.insert_or_assign("run_count", JsonValue::u64(aggregate.run_ids.size()));
  o.insert_or_assign("lead_count", JsonValue::u64(aggregate.leads.size()));
  o.insert_or_assign("forecast_stats", stats_to_json_value(aggregate.forecast));
  o.insert_or_assign("comparator_stats", stats_to_json_value(aggregate.comparator));
  return object;
}

// Members of source replace base members of the same name. A source that is not an object leaves
// base unchanged.
JsonObject copy_json_object_members(JsonValue source, JsonObject base) {
  if (JsonObject* members = source.if_object())
    for (JsonMember& m : *members) base.insert_or_assign(m.name, std::move(m.value));
  return base;
}

JsonArray domain_metric_aggregates_to_json(const DomainAggregates& map) {
  JsonArray out;
  out.reserve(map.size());
  for (const auto& [key, aggregate] : map) {
    JsonObject base;
    json_object_insert_string(base, "domain", key.first);
    out.push_back(JsonValue(copy_json_object_members(metric_aggregate_to_json(aggregate), std::move(base))));
  }
  return out;
}

// The first two elements of the key tuple give the template and the domain.
JsonArray template_metric_aggregates_to_json(const TemplateAggregates& map) {
  JsonArray out;
  out.reserve(map.size());
  for (const auto& [key, aggregate] : map) {
    JsonObject base;
    json_object_insert_string(base, "template", std::get<0>(key));
    json_object_insert_string(base, "domain", std::get<1>(key));
    out.push_back(JsonValue(copy_json_object_members(metric_aggregate_to_json(aggregate), std::move(base))));
  }
  return out;
}

// The axis is the lead in seconds, written under "lead_seconds" with the caller's group names.
JsonArray lead_series(const LeadSeriesMap& map, const std::vector<std::string>& group_keys) {
  return series_list(map, group_keys, "lead_seconds",
                     [](std::uint64_t lead) { return JsonValue::u64(lead); });
}

// The axis is the day text under "days"; groups are named template, then domain.
JsonArray template_day_series(const DaySeriesMap& map) {
  static const std::vector<std::string> kKeys = {"template", "domain"};
  return series_list(map, kKeys, "days", [](const std::string& day) { return JsonValue::string(day); });
}

}  // namespace marlinth
