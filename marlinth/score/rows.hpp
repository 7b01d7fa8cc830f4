#pragma once
// Score rows (one object per variable, window, metric, threshold and scale,
// carrying forecast and baseline Stats), published short variable names, the
// request's variable filter and the continuous summary object.
#include <cstdint>
#include <optional>
#include <string_view>

#include "marlinth/json/json.hpp"
#include "marlinth/lib/stats.hpp"

namespace marlinth {

// Appends one ScoreRow; a threshold or scale that is absent or not finite is
// written as null, a missing baseline as null.
void push_score_row(JsonArray& rows, std::string_view native_variable, std::uint32_t window_minutes,
                    std::string_view metric, std::string_view units, std::optional<double> threshold,
                    std::optional<double> scale_km, const Stats& forecast, const std::optional<Stats>& baseline);

// "t2", "td2", "wind10" ...; any other name unchanged.
std::string_view short_score_variable_name(std::string_view variable);

// Whether the request's "variable" (when a string) selects the variable; the
// filter "wind10" selects "wind_speed_10m" alone among the wind components.
bool score_variable_selected(const JsonValue& request, std::string_view variable);

// {"bias", "mae", "n", "rmse"}; each metric null when count is 0 or the
// value is not finite.
JsonValue continuous_summary_json(const Stats& stats);

}  // namespace marlinth
