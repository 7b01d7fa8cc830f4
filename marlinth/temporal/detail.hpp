#pragma once
// Pieces shared by the temporal actions.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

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

// The endpoint's points as a table, for a use that never reads their
// valid_times: points that differ in them are tabled all the same.
PointTable points_apart_from_valid_times(TabledArtifact& endpoint);

// Both endpoints read at once; a failure of the first still wins.
struct EndpointKeys {
  std::string_view key, fallback;
};
[[nodiscard]] std::expected<std::pair<TabledArtifact, TabledArtifact>, ScoreboardError> read_endpoints_as_tables(
    const JsonValue& request, EndpointKeys first, EndpointKeys second);

}  // namespace marlinth::temporal_detail
