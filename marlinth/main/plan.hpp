#pragma once
// The "plan" action: freezes a station support (and an optional lattice)
// inside a bounding box as a plan document carrying its support hash.
#include <expected>

#include "marlinth/json/json.hpp"
#include "marlinth/main/error.hpp"

namespace marlinth {

// Writes the plan document, two-space indented, to "output" and returns it.
[[nodiscard]] std::expected<JsonValue, ScoreboardError> run_plan_action(const JsonValue& request);

// One "bbox" element as a double; any JSON number converts, anything else
// fails "bbox bound must be numeric".
[[nodiscard]] std::expected<double, ScoreboardError> bbox_bounds_from_json(const JsonValue& bound);

}  // namespace marlinth
