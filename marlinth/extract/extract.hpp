#pragma once
// The extract action: one forecast file sampled at the frozen stations and
// on an optional lattice into a forecast artifact.
#include <expected>

#include "marlinth/json/json.hpp"
#include "marlinth/main/error.hpp"

namespace marlinth {

[[nodiscard]] std::expected<JsonValue, ScoreboardError> run_extract_action(const JsonValue& request);

}  // namespace marlinth
