#pragma once
// Pieces shared by the temporal actions.
#include <expected>
#include <string>
#include <string_view>

#include "marlinth/json/json.hpp"
#include "marlinth/main/error.hpp"
#include "marlinth/main/store.hpp"
#include "marlinth/records/records.hpp"

namespace marlinth::temporal_detail {

// The wind members the actions rebuild from their components.
inline const std::string kWindSpeed = "wind_speed_10m";
inline const std::string kWindU = "u_wind_10m";
inline const std::string kWindV = "v_wind_10m";

// The endpoint artifact named by `key`, else by `fallback` when `key` holds
// no text; "{key} endpoint is required" when neither does.
[[nodiscard]] std::expected<Artifact, ScoreboardError> read_endpoint(const JsonValue& request, std::string_view key,
                                                       std::string_view fallback);
// The same with the points as a table.
[[nodiscard]] std::expected<TabledArtifact, ScoreboardError> read_endpoint_as_table(const JsonValue& request,
                                                                              std::string_view key,
                                                                              std::string_view fallback);

}  // namespace marlinth::temporal_detail
