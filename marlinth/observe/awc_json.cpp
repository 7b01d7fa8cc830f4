// Decoded METAR objects as the Aviation Weather Center publishes them.
#include <cmath>
#include <limits>

#include "base/try.hpp"
#include "marlinth/main/utc.hpp"
#include "marlinth/observe/observe.hpp"
#include "base/units.hpp"

namespace marlinth {

namespace {

using base::kDegreesToRadians;
using base::kKnotsToMetresPerSecond;
// The variables every report is checked against: each one a report ends up without, whether absent
// from the object or dropped as implausible, is listed as rejected.
constexpr std::string_view kFixedVariables[] = {"temperature_2m", "dewpoint_2m", "wind_speed_10m",
                                                "u_wind_10m",     "v_wind_10m",  "pressure_surface"};

std::optional<double> number_member(const JsonValue& object, std::string_view name) {
  const JsonValue* v = object.find(name);
  if (!v) return std::nullopt;
  return v->number_as_f64();
}

// Only an integer is taken; a u64 above the i64 maximum or any other value yields nothing, and the
// caller then tries reportTime.
std::optional<std::int64_t> integer_seconds(const JsonValue* v) {
  if (!v) return std::nullopt;
  if (v->is_i64()) return v->as_i64();
  if (v->is_u64() && v->as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(v->as_u64());
  }
  return std::nullopt;
}

}  // namespace

std::expected<ObservationBatch, ScoreboardError> read_awc_json_observations(std::string_view bytes,
                                                                            std::span<const Station> support) {
  TRY(document, parse_json_text(bytes));
  const JsonArray* elements = document.if_array();
  if (!elements) {
    return std::unexpected(ScoreboardError(
        json_invalid_type(describe_json_value(document), "a sequence")));
  }
  ObservationBatch batch;
  const std::uint32_t source = batch.intern_source("awc-metar");
  const SupportIndex index(support);
  ValueList values;
  std::vector<std::string_view> rejected;
  for (const JsonValue& e : *elements) {
    if (!e.is_object()) continue;
    const JsonValue* id = e.find("icaoId");
    const auto lat = number_member(e, "lat"), lon = number_member(e, "lon"), elev = number_member(e, "elev");
    // Elements that are not objects, or that lack a string icaoId or a numeric lat, lon or elev,
    // are skipped without an error.
    if (!id || !id->is_string() || !lat || !lon || !elev) continue;
    Station own{id->as_string(), *lat, *lon, *elev};

    std::int64_t t;
    if (auto seconds = integer_seconds(e.find("obsTime"))) {
      t = *seconds;
    } else {
      const JsonValue* text = e.find("reportTime");
      if (!text || !text->is_string()) continue;
      auto parsed = parse_utc_time(text->as_string());
      if (!parsed) continue;
      t = *parsed;
    }

    values.clear();
    // Both temperatures are shifted by 273.15: a temp of 20 is stored as 293.15.
    if (auto c = number_member(e, "temp")) values.emplace_back("temperature_2m", *c + 273.15);
    if (auto c = number_member(e, "dewp")) values.emplace_back("dewpoint_2m", *c + 273.15);
    if (auto knots = number_member(e, "wspd")) {
      const double s = *knots * kKnotsToMetresPerSecond;
      values.emplace_back("wind_speed_10m", s);
      if (auto d = number_member(e, "wdir")) {
        // Both components are negated: wdir 90 gives u = -s and v about 0, and wdir 180 gives u
        // about 0 and v = s.
        const double r = *d * kDegreesToRadians;
        values.emplace_back("u_wind_10m", std::sin(r) * -s);
        values.emplace_back("v_wind_10m", -s * std::cos(r));
      }
    }
    if (auto altim = number_member(e, "altim")) {
      // The object's own elevation, even when the support's station is taken.
      const double factor = std::pow(1.0 + (*elev * -0.0065) / 288.15, 5.255877);
      // At elev 0 the factor is 1, so altim 1013.25 becomes 101325; a positive elevation makes the
      // factor smaller than 1.
      values.emplace_back("pressure_surface", (*altim * 100.0) * factor);
    }
    drop_implausible_values(values);
    rejected.clear();
    for (std::string_view name : kFixedVariables) {
      bool present = false;
      for (const auto& [n, v] : values) present = present || n == name;
      if (!present) rejected.push_back(name);
    }

    Station station;
    // With a support given, an object matching no support station is dropped; without one, the
    // object's own station is kept.
    if (!index.empty()) {
      const Station* match = index.first_matching(own);
      if (!match) continue;
      station = *match;
    } else {
      station = std::move(own);
    }
    batch.add(std::move(station), t, source, values, rejected);
  }
  return batch;
}

}  // namespace marlinth
