#pragma once
// The score action: a forecast artifact, an optional baseline artifact and an
// observation artifact on one frozen support become the scores document.
#include <expected>

#include "marlinth/json/json.hpp"
#include "marlinth/main/error.hpp"

namespace marlinth {

// Reads the three artifacts named by the request, checks them, pairs station
// and gridded values and returns the scores document; writes it (two-space
// indented) only when the request's "output" is a string.
[[nodiscard]] std::expected<JsonValue, ScoreboardError> run_score_action(const JsonValue& request);

}  // namespace marlinth
