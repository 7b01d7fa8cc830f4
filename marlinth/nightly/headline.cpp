/*
 * Builds the default headline metric list and decides three things: whether a score row may be
 * published, whether a row matches a headline entry, and whether a run identifier is acceptable.
 * Headline entries use keys "window_minutes" and "scale_km", while rows use "windowMinutes" and
 * "scaleKm", so matches_headline translates between them.
 */
#include "marlinth/nightly/nightly.hpp"

namespace marlinth {

namespace {

// Empty optionals leave the key out, so a matching entry places no constraint on that attribute.
JsonValue headline_entry(std::string_view variable, std::string_view metric,
                         std::optional<std::uint64_t> window, std::optional<double> threshold,
                         std::optional<double> scale) {
  JsonObject o;
  json_object_insert_string(o, "variable", variable);
  json_object_insert_string(o, "metric", metric);
  if (window) json_object_insert_u64(o, "window_minutes", *window);
  if (threshold) json_object_insert_f64(o, "threshold", *threshold);
  if (scale) json_object_insert_f64(o, "scale_km", *scale);
  return JsonValue(std::move(o));
}

// Gives an empty view for a missing or non-string member, so comparisons against real names simply
// fail.
std::string_view text_member(const JsonValue& v, std::string_view key) {
  const JsonValue* m = v.find(key);
  const std::string* s = m ? m->if_string() : nullptr;
  return s ? std::string_view(*s) : std::string_view();
}

// Shared null so that a key missing on both sides compares equal.
const JsonValue kNull;

const JsonValue& member_or_null(const JsonValue& v, std::string_view key) {
  const JsonValue* m = v.find(key);
  return m ? *m : kNull;
}

// Only unsigned integers count; any other value becomes nullopt and so matches no window.
std::optional<std::uint64_t> as_count(const JsonValue* v) {
  if (v && v->is_u64()) return v->as_u64();
  return std::nullopt;
}

std::optional<double> as_number(const JsonValue* v) {
  if (v) return v->number_as_f64();
  return std::nullopt;
}

}  // namespace

// Yields nine entries: rmse and bias for three variables, precipitation ETS at 60 and 360 minutes,
// and reflectivity FSS.
JsonValue default_headline_metrics() {
  JsonArray list;
  for (const char* v : {"t2", "td2", "wind10"}) {
    list.push_back(headline_entry(v, "rmse", {}, {}, {}));
    list.push_back(headline_entry(v, "bias", {}, {}, {}));
  }
  list.push_back(headline_entry("precipitation", "ets", 60, 1.0, {}));
  list.push_back(headline_entry("precipitation", "ets", 360, 5.0, {}));
  list.push_back(headline_entry("reflectivity", "fss", {}, 30.0, 25.0));
  return JsonValue(std::move(list));
}

bool is_publishable_metric_row(const JsonValue& row) {
  const std::string_view variable = text_member(row, "variable");
  const std::string_view metric = text_member(row, "metric");
  const bool continuous = metric == "rmse" || metric == "bias";
  if (variable == "t2" || variable == "td2") return continuous;
  if (variable == "wind10") return continuous && text_member(row, "nativeVariable") == "wind_speed_10m";
  if (variable == "reflectivity") return metric == "fss";
  if (variable == "precipitation" && metric == "ets") {
    const auto window = as_count(row.find("windowMinutes"));
    // A missing or non-u64 window is nullopt, which equals neither 60 nor 360.
    return window == 60u || window == 360u;
  }
  return false;
}

bool matches_headline(const JsonValue& headline, const JsonValue& row) {
  const JsonArray* entries = headline.if_array();
  if (!entries) return false;
  for (const JsonValue& entry : *entries) {
    if (!(member_or_null(entry, "variable") == member_or_null(row, "variable"))) continue;
    if (!(member_or_null(entry, "metric") == member_or_null(row, "metric"))) continue;
    const JsonValue* window = entry.find("window_minutes");
    // Example: an entry with window 60 and a row with windowMinutes 360 give 60 != 360, so the
    // next entry is tried.
    if (window && !window->is_null() && as_count(window) != as_count(row.find("windowMinutes")))
      continue;
    const JsonValue* threshold = entry.find("threshold");
    // Thresholds compare exactly as doubles, with no tolerance.
    if (threshold && !threshold->is_null() && as_number(threshold) != as_number(row.find("threshold")))
      continue;
    const JsonValue* scale = entry.find("scale_km");
    if (scale && !scale->is_null() && as_number(scale) != as_number(row.find("scaleKm"))) continue;
    return true;
  }
  return false;
}

bool is_safe_run_identifier(std::string_view text) {
  // Allows 1 to 128 ASCII letters, digits, '_' or '-'; any other byte rejects.
  if (text.empty() || text.size() > 128) return false;
  for (const unsigned char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace marlinth
