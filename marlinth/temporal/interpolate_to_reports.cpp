/*
 * Moves a forecast's station values from its valid hour to the times at which the observations
 * were reported. The forecast and observations must share the hour and the support. Optional
 * previous and next outputs are checked as endpoints and must lie strictly before and after the
 * hour. For each forecast point with a matching observation, move_point replaces each value using
 * value_at_report_time: the value is unchanged at the hour, moved linearly toward the previous or
 * next output otherwise, or dropped with a reason when neither side brackets the report. Counters
 * tally these outcomes into the diagnostics, and a digest of all sources replaces source_sha256
 * before writing.
 */
#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "base/checked.hpp"
#include "base/try.hpp"
#include "marlinth/main/digest.hpp"
#include "marlinth/main/request.hpp"
#include "marlinth/main/store.hpp"
#include "marlinth/temporal/temporal.hpp"
#include "marlinth/temporal/detail.hpp"

namespace marlinth {
namespace {

// Enters both the output digest and the diagnostics.
constexpr std::string_view kToReportsMethod = "linear-to-report-time-v1";
using temporal_detail::kWindSpeed;
using temporal_detail::kWindU;
using temporal_detail::kWindV;
// Every name starting with this prefix is kept at its hour value, whatever its report time.
constexpr std::string_view kPrecipitationPrefix = "precipitation";

// moved and at_hour count stored values whose report time differs from or equals the hour.
// without_bracket counts drops. largest_offset is the largest |report − hour| among stored values
// only.
struct Counters {
  std::uint64_t moved = 0;
  std::uint64_t at_hour = 0;
  std::uint64_t without_bracket = 0;
  std::uint64_t largest_offset = 0;
};

// |r - h| as an unsigned count; exact for any two signed instants.
std::uint64_t offset_seconds(UtcSeconds r, UtcSeconds h) {
  // Uses unsigned modular subtraction, so the result is exact even across zero; for example, r −5
  // and h 10 give 15.
  return r >= h ? static_cast<std::uint64_t>(r) - static_cast<std::uint64_t>(h)
                : static_cast<std::uint64_t>(h) - static_cast<std::uint64_t>(r);
}

// Only stored values pass through here; dropped ones reach add_drop instead.
void count_stored(Counters& counters, UtcSeconds report, UtcSeconds hour) {
  if (report == hour) {
    ++counters.at_hour;
  } else {
    ++counters.moved;
  }
  counters.largest_offset = std::max(counters.largest_offset, offset_seconds(report, hour));
}

// A report time that cannot be formatted fails the whole action, not just this drop.
[[nodiscard]] std::expected<void, ScoreboardError> add_drop(Artifact& output, Counters& counters, const std::string& station_id,
                                              std::string_view variable, UtcSeconds report) {
  TRY(when, format_utc_time(report));
  JsonObject drop;
  json_object_insert_string(drop, "reason", "no_bracketing_output");
  json_object_insert_string(drop, "report_time", when);
  json_object_insert_string(drop, "station_id", station_id);
  json_object_insert_string(drop, "variable", variable);
  output.drops.push_back(JsonValue::object(std::move(drop)));
  ++counters.without_bracket;
  return {};
}

// (R - from) / (to - from) as doubles; nothing when a difference cannot be
// held, which no pair of parsed instants reaches.
std::optional<double> time_fraction(UtcSeconds report, UtcSeconds from, UtcSeconds to) {
  const auto num = base::checked_sub(report, from);
  const auto den = base::checked_sub(to, from);
  if (!num || !den) return std::nullopt;
  return static_cast<double>(*num) / static_cast<double>(*den);
}

// The point's values moved to their report times, with a drop for each
// value no output brackets.
[[nodiscard]] std::expected<void, ScoreboardError> move_point(Point& point, const Point& observation, UtcSeconds hour,
                                                const std::optional<ReportBracket>& previous,
                                                const std::optional<ReportBracket>& next, Artifact& output,
                                                Counters& counters) {
  // Values are rebuilt into this map, so a dropped value is absent from the point once the map
  // replaces point.values.
  std::map<std::string, double> moved;
  for (const auto& [name, b] : point.values) {
    // Wind speed is handled after the loop, from its moved components.
    if (name == kWindSpeed) continue;
    // Precipitation values and values the observation does not report are kept at the hour and not
    // counted.
    if (std::string_view(name).starts_with(kPrecipitationPrefix) || !observation.values.contains(name)) {
      moved.emplace_hint(moved.end(), name, b);
      continue;
    }
    TRY(report, station_report_time(observation, name));
    // When no report time exists for the variable, the value is kept as it is and not counted.
    if (!report) {
      moved.emplace_hint(moved.end(), name, b);
      continue;
    }
    if (auto v = value_at_report_time(hour, previous, next, point.station_id, name, b, *report)) {
      moved.emplace_hint(moved.end(), name, *v);
      count_stored(counters, *report, hour);
    } else {
      TRY_VOID(add_drop(output, counters, point.station_id, name, *report));
    }
  }

  // A reported speed at the hour keeps s. Otherwise it is rebuilt with hypot from u and v, both
  // moved to the speed's report time, and it is dropped if either component cannot be moved.
  if (auto speed = point.values.find(kWindSpeed); speed != point.values.end()) {
    const double s = speed->second;
    std::optional<UtcSeconds> report;
    // Checked first so that a speed the observation does not report keeps its hour value, whatever
    // observation_time holds.
    if (observation.values.contains(kWindSpeed)) {
      TRY(r, station_report_time(observation, kWindSpeed));
      report = r;
    }
    if (!report) {
      moved.insert_or_assign(kWindSpeed, s);
    } else {
      const auto u = point.values.find(kWindU);
      const auto v = point.values.find(kWindV);
      std::optional<double> u_moved, v_moved;
      if (*report != hour && u != point.values.end() && v != point.values.end()) {
        u_moved = value_at_report_time(hour, previous, next, point.station_id, kWindU, u->second, *report);
        v_moved = value_at_report_time(hour, previous, next, point.station_id, kWindV, v->second, *report);
      }
      if (u_moved && v_moved) {
        moved.insert_or_assign(kWindSpeed, std::hypot(*u_moved, *v_moved));
        count_stored(counters, *report, hour);
      } else if (*report == hour) {
        moved.insert_or_assign(kWindSpeed, s);
        // The offset here is zero, so largest_offset needs no update.
        ++counters.at_hour;
      } else {
        TRY_VOID(add_drop(output, counters, point.station_id, kWindSpeed, *report));
      }
    }
  }
  point.values = std::move(moved);
  return {};
}

// Reads the given string member through a pointer to member, giving JSON null when the artifact is
// absent.
JsonValue optional_text(const std::optional<Artifact>& artifact, std::string Artifact::*member) {
  return artifact ? JsonValue::string((*artifact).*member) : JsonValue::null();
}

}  // namespace

// A variable's own observation_times entry takes precedence over the point-wide observation_time.
// A parse failure is returned as the error.
std::expected<std::optional<UtcSeconds>, ScoreboardError> station_report_time(const Point& observation,
                                                                              std::string_view variable) {
  const std::string* text = nullptr;
  if (auto it = observation.observation_times.find(std::string(variable)); it != observation.observation_times.end()) {
    text = &it->second;
  } else if (observation.observation_time) {
    text = &*observation.observation_time;
  }
  // With neither time present, the result is a success holding no time.
  if (!text) return std::optional<UtcSeconds>();
  TRY(t, parse_utc_time(*text));
  return std::optional<UtcSeconds>(t);
}

// Previous-side example: the hour is 12:00 with value 16, previous is 11:00 with value 10, and the
// report is at 11:30; the fraction 0.5 gives 13. Next-side example: next is 13:00 with value 20
// and the report is at 12:15; the fraction 0.25 gives 17.
std::optional<double> value_at_report_time(UtcSeconds hour, const std::optional<ReportBracket>& previous,
                                           const std::optional<ReportBracket>& next, std::string_view station_id,
                                           std::string_view variable, double hour_value, UtcSeconds report) {
  if (report == hour) return hour_value;
  const bool before = report < hour;
  const std::optional<ReportBracket>& side = before ? previous : next;
  if (!side) return std::nullopt;
  // A report beyond the bracketing output gives nothing rather than an extrapolation. A report
  // exactly at that output's time returns its value.
  if (before ? report < side->valid : report > side->valid) return std::nullopt;
  // The station or variable missing from that side also gives nothing.
  const Point* point = find_point_in_index(side->index, station_id);
  if (!point) return std::nullopt;
  auto it = point->values.find(std::string(variable));
  if (it == point->values.end()) return std::nullopt;
  const double v = it->second, b = hour_value;
  if (!std::isfinite(v) || !std::isfinite(b)) return std::nullopt;
  double result;
  if (before) {
    const auto f = time_fraction(report, side->valid, hour);
    if (!f) return std::nullopt;
    result = v + (b - v) * *f;
  } else {
    const auto f = time_fraction(report, hour, side->valid);
    if (!f) return std::nullopt;
    result = b + (v - b) * *f;
  }
  if (!std::isfinite(result)) return std::nullopt;
  return result;
}

std::expected<JsonValue, ScoreboardError> run_interpolate_to_reports_action(const JsonValue& request) {
  TRY(forecast_path, require_string_member(request, "forecast"));
  TRY(forecast, read_artifact_file(std::string(forecast_path)));
  TRY(observations_path, require_string_member(request, "observations"));
  TRY(observations, read_artifact_file(std::string(observations_path)));
  std::optional<Artifact> previous, next;
  if (auto path = request_string(request, "previous")) {
    TRY(a, read_artifact_file(std::string(*path)));
    previous = std::move(a);
  }
  if (auto path = request_string(request, "next")) {
    TRY(a, read_artifact_file(std::string(*path)));
    next = std::move(a);
  }

  TRY(hour, parse_utc_time(forecast.valid_time));
  TRY(observed, parse_utc_time(observations.valid_time));
  // Hours are compared as parsed instants, so different spellings of one time still match.
  if (hour != observed || forecast.support_hash != observations.support_hash) {
    return std::unexpected(
        scoreboard_error_from_str("observations are not for the forecast's hour and frozen support"));
  }

  // These vectors back the spans stored in each ReportBracket, so they must outlive the loop below
  // and must not be reallocated once assigned.
  std::vector<PointRef> previous_index, next_index;
  std::optional<ReportBracket> previous_side, next_side;
  if (previous) {
    TRY_VOID(check_temporal_endpoints(forecast, *previous));
    TRY(tp, parse_utc_time(previous->valid_time));
    // Equality is refused as well: the previous output must be strictly before the hour.
    if (!(tp < hour)) {
      return std::unexpected(scoreboard_error_from_str("previous output is on the wrong side of the scored hour"));
    }
    previous_side = ReportBracket{tp, {}};
  }
  if (next) {
    TRY_VOID(check_temporal_endpoints(forecast, *next));
    TRY(tn, parse_utc_time(next->valid_time));
    if (!(tn > hour)) {
      return std::unexpected(scoreboard_error_from_str("next output is on the wrong side of the scored hour"));
    }
    next_side = ReportBracket{tn, {}};
  }
  if (previous) {
    previous_index = index_points_by_station_id(previous->points);
    previous_side->index = previous_index;
  }
  if (next) {
    next_index = index_points_by_station_id(next->points);
    next_side->index = next_index;
  }
  const std::vector<PointRef> observation_index = index_points_by_station_id(observations.points);

  // output aliases forecast, so points are moved in place and every other forecast field is kept.
  Artifact& output = forecast;
  Counters counters;
  for (Point& point : output.points) {
    const Point* observation = find_point_in_index(observation_index, point.station_id);
    // Forecast points without an observation stay at the hour and are not counted.
    if (!observation) continue;
    TRY_VOID(move_point(point, *observation, hour, previous_side, next_side, output, counters));
  }

  // The digest array is [method, previous sha or null, forecast sha, next sha or null,
  // observations sha]. It must be built before source_sha256 is overwritten below.
  std::string digest_text = "[";
  write_json_string(digest_text, kToReportsMethod);
  digest_text += ',';
  write_json_optional_string(digest_text, previous ? std::optional(previous->source_sha256) : std::nullopt);
  digest_text += ',';
  write_json_string(digest_text, output.source_sha256);
  digest_text += ',';
  write_json_optional_string(digest_text, next ? std::optional(next->source_sha256) : std::nullopt);
  digest_text += ',';
  write_json_string(digest_text, observations.source_sha256);
  digest_text += ']';

  JsonObject diagnostics;
  json_object_insert_string(diagnostics, "observation_matching", "obs-match-v2");
  json_object_insert_string(diagnostics, "temporal_interpolation", kToReportsMethod);
  diagnostics.insert_or_assign("source_valid_times",
                               JsonValue::array({optional_text(previous, &Artifact::valid_time),
                                                 JsonValue::string(output.valid_time),
                                                 optional_text(next, &Artifact::valid_time)}));
  // Records the forecast's own sha, which is why the overwrite comes after this.
  diagnostics.insert_or_assign("source_sha256",
                               JsonValue::array({optional_text(previous, &Artifact::source_sha256),
                                                 JsonValue::string(output.source_sha256),
                                                 optional_text(next, &Artifact::source_sha256)}));
  json_object_insert_string(diagnostics, "observations_sha256", observations.source_sha256);
  json_object_insert_u64(diagnostics, "values_moved_to_report_time", counters.moved);
  json_object_insert_u64(diagnostics, "values_at_the_hour", counters.at_hour);
  json_object_insert_u64(diagnostics, "values_without_bracket", counters.without_bracket);
  json_object_insert_u64(diagnostics, "largest_offset_seconds", counters.largest_offset);
  output.diagnostics = JsonValue::object(std::move(diagnostics));
  output.source_sha256 = sha256_hex(digest_text);

  TRY(path, require_string_member(request, "output"));
  return write_artifact_files(output, std::string(path));
}

}  // namespace marlinth
