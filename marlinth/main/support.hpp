#pragma once
// The frozen station support of a request and its support hash.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "marlinth/json/json.hpp"
#include "marlinth/main/error.hpp"
#include "marlinth/records/records.hpp"

namespace marlinth {

// The request's "stations": absent or null gives none; a text names a JSON
// file (an array, or an object whose "stations" is the list); an array is
// the list itself. Returned sorted by station_id in byte order, ids unique,
// coordinates and elevations finite, |lat| <= 90.
[[nodiscard]] std::expected<std::vector<Station>, ScoreboardError> load_station_support(const JsonValue& request);

// SHA-256 (lower-case hex) of the compact support text
// ["scoreboard-v1",[stations in id order],lattice-or-null].
std::string compute_support_hash(const std::vector<Station>& stations, const std::optional<GridSpec>& grid);

// The support text itself, as it is hashed.
std::string support_text(const std::vector<Station>& stations, const std::optional<GridSpec>& grid);

}  // namespace marlinth
