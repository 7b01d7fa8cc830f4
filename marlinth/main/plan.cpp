/*
 * Runs the plan action. It loads stations from a single support, or merges several
 * "station_inventories". It keeps the stations inside the request's bbox, reads an optional grid,
 * and writes a plan document whose support hash covers exactly the kept stations and the grid.
 * Each step propagates its error through TRY, so any load, bbox or grid failure returns before the
 * output file is written.
 */
#include "marlinth/main/plan.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "base/try.hpp"
#include "marlinth/main/request.hpp"
#include "marlinth/main/support.hpp"
#include "marlinth/observe/identity.hpp"
#include "marlinth/records/records.hpp"

namespace marlinth {
namespace {

// The other spelling of an id under the K-prefix rule, if it has one.
std::optional<std::string> identity_alias(const std::string& id) {
  // "ABC" maps to "KABC" and "KABC" maps to "ABC". Other lengths, and four-character ids not
  // starting with 'K', have no alias.
  if (id.size() == 3) return "K" + id;
  if (id.size() == 4 && id[0] == 'K') return id.substr(1);
  return std::nullopt;
}

// Inventories merged in order: a station whose alias was merged before and
// lies within the identity distance is the same station; a repeated id keeps
// the first one merged.
[[nodiscard]] std::expected<std::vector<Station>, ScoreboardError> merge_inventories(const JsonValue& request,
                                                                       const JsonArray& inventories) {
  std::map<std::string, Station> merged;
  for (const JsonValue& entry : inventories) {
    // Each inventory is loaded with a copy of the request in which "stations" is replaced by that
    // entry, so every load sees the same settings. A non-object request gives an image holding
    // only "stations".
    JsonObject image;
    if (const JsonObject* object = request.if_object()) image = *object;
    image.insert_or_assign("stations", entry);
    TRY(stations, load_station_support(JsonValue(std::move(image))));
    for (Station& s : stations) {
      if (auto alias = identity_alias(s.station_id)) {
        auto found = merged.find(*alias);
        // A later station is dropped only when its alias is already merged and passes the identity
        // check. An alias that fails the check falls through to the plain id test.
        if (found != merged.end() && match_station_identity(found->second, s)) continue;
      }
      if (merged.contains(s.station_id)) continue;
      std::string id = s.station_id;
      merged.emplace(std::move(id), std::move(s));
    }
  }
  std::vector<Station> out;
  out.reserve(merged.size());
  // Iterating the map returns the stations sorted by station_id, not in inventory order.
  for (auto& [id, station] : merged) out.push_back(std::move(station));
  return out;
}

struct Bbox {
  double west, south, east, north;

  bool contains(const Station& s) const {
    // The negated form also rejects a NaN latitude, since every comparison with NaN is false.
    if (!(south <= s.lat && s.lat <= north)) return false;
    if (west <= east) return west <= s.lon && s.lon <= east;
    // With west 170 and east -170, longitudes 175 and -175 are kept but 0 is not.
    return s.lon >= west || s.lon <= east;  // across the antimeridian
  }
};

[[nodiscard]] std::expected<Bbox, ScoreboardError> read_bbox(const JsonValue& request) {
  const JsonValue* bbox = request_array(request, "bbox");
  if (!bbox) return std::unexpected(scoreboard_error_from_str("plan bbox [west,south,east,north] required"));
  const JsonArray& bounds = bbox->as_array();
  if (bounds.size() != 4) return std::unexpected(scoreboard_error_from_str("plan bbox must have four bounds"));
  double b[4];
  for (std::size_t i = 0; i < 4; ++i) {
    TRY(bound, bbox_bounds_from_json(bounds[i]));
    b[i] = bound;
  }
  return Bbox{b[0], b[1], b[2], b[3]};
}

}  // namespace

std::expected<double, ScoreboardError> bbox_bounds_from_json(const JsonValue& bound) {
  if (auto x = bound.number_as_f64()) return *x;
  return std::unexpected(scoreboard_error_from_str("bbox bound must be numeric"));
}

std::expected<JsonValue, ScoreboardError> run_plan_action(const JsonValue& request) {
  std::vector<Station> stations;
  if (const JsonValue* inventories = request_array(request, "station_inventories")) {
    TRY(merged, merge_inventories(request, inventories->as_array()));
    stations = std::move(merged);
  } else {
    TRY(loaded, load_station_support(request));
    stations = std::move(loaded);
  }

  TRY(bbox, read_bbox(request));
  std::vector<Station> kept;
  for (Station& s : stations) {
    if (bbox.contains(s)) kept.push_back(std::move(s));
  }

  std::optional<GridSpec> grid;
  // An absent or null "grid" leaves grid empty, and the document stores null for it.
  if (const JsonValue* g = request.find("grid"); g && !g->is_null()) {
    TRY(spec, grid_spec_from_json_value(*g));
    grid = spec;
  }

  JsonObject document;
  document.insert_or_assign("schema", JsonValue::string("vesk.scoreboard.plan.v1"));
  document.insert_or_assign("method_id", JsonValue::string("scoreboard-v1"));
  // The hash covers only the stations that survived the bbox filter.
  document.insert_or_assign("support_hash", JsonValue::string(compute_support_hash(kept, grid)));
  document.insert_or_assign("stations", station_to_json_value(kept));
  document.insert_or_assign("grid", grid ? grid_spec_to_json_value(*grid) : JsonValue::null());
  JsonValue plan(std::move(document));

  TRY(output, require_string_member(request, "output"));
  // The file is written before the plan is returned, so a write failure returns an error rather
  // than the plan.
  TRY_VOID(base::write_file(std::string(output), to_json_indented(plan)));
  return plan;
}

}  // namespace marlinth
