#pragma once
// The frozen station support of a request and its support hash.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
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

namespace support_detail {
// The stations of a "stations" file's text through a value tree: an array is
// the list, an object's own "stations" member is; anything else (or an
// absent/null member) is none.
[[nodiscard]] std::expected<std::optional<std::vector<Station>>, ScoreboardError> stations_by_tree(std::string_view text);
// An array document read straight into its stations, without a tree; when
// it gives any, the tree gives the same. Anything else, any failure, gives
// nullopt, and the tree answers with its exact error.
std::optional<std::vector<Station>> stations_direct(std::string_view text);
}  // namespace support_detail

// SHA-256 (lower-case hex) of the compact support text
// ["scoreboard-v1",[stations in id order],lattice-or-null].
std::string compute_support_hash(const std::vector<Station>& stations, const std::optional<GridSpec>& grid);

// The support text itself, as it is hashed.
std::string support_text(const std::vector<Station>& stations, const std::optional<GridSpec>& grid);

}  // namespace marlinth
