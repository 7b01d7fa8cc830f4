#include "marlinth/main/support.hpp"

#include <cmath>

#include "base/fs.hpp"
#include "base/try.hpp"
#include "marlinth/main/digest.hpp"

namespace marlinth {
namespace {

// The list a "stations" file holds: an array is the list, an object's own
// "stations" member is; anything else (or an absent/null member) is none.
[[nodiscard]] std::expected<std::optional<JsonValue>, ScoreboardError> stations_from_file(const std::string& path) {
  TRY(file, base::MappedFile::open(path));
  TRY(document, parse_json_text(file.bytes()));
  if (document.is_array()) return std::optional<JsonValue>(std::move(document));
  if (document.is_object()) {
    JsonValue* inner = document.find("stations");
    if (!inner || inner->is_null()) return std::optional<JsonValue>();
    return std::optional<JsonValue>(std::move(*inner));
  }
  return std::optional<JsonValue>();
}

}  // namespace

std::expected<std::vector<Station>, ScoreboardError> load_station_support(const JsonValue& request) {
  const JsonValue* member = request.find("stations");
  if (!member || member->is_null()) return std::vector<Station>{};

  std::optional<JsonValue> list;
  if (member->is_string()) {
    TRY(from_file, stations_from_file(member->as_string()));
    if (!from_file) return std::vector<Station>{};
    list = std::move(*from_file);
  } else {
    // Arrays are the inline list; anything else is refused by the reader.
    list = *member;
  }
  TRY(stations, stations_from_json_value(std::move(*list)));

  if (stations.size() >= 2) {
    stable_sort_stations_by_id(stations);
    for (std::size_t i = 0; i + 1 < stations.size(); ++i) {
      if (stations[i].station_id == stations[i + 1].station_id) {
        return std::unexpected(scoreboard_error_from_str("duplicate station identity in frozen support"));
      }
    }
  }
  for (const Station& s : stations) {
    if (!std::isfinite(s.lat) || std::fabs(s.lat) > 90.0 || !std::isfinite(s.lon) ||
        !std::isfinite(s.elevation_m)) {
      return std::unexpected(scoreboard_error_from_str("station coordinates/elevations must be finite"));
    }
  }
  return std::move(stations);
}

namespace {

// The support text's own number form: the writer's shortest round-trip
// digits, with the exponent written without a plus sign (1e16, 1.5e-7).
void write_support_f64(std::string& out, double x) {
  std::string text = format_json_f64(x);
  if (auto e = text.find("e+"); e != std::string::npos) text.erase(e + 1, 1);
  out += text;
}

void write_support_station(std::string& out, const Station& s) {
  out += "{\"station_id\":";
  write_json_string(out, s.station_id);
  out += ",\"lat\":";
  write_support_f64(out, s.lat);
  out += ",\"lon\":";
  write_support_f64(out, s.lon);
  out += ",\"elevation_m\":";
  write_support_f64(out, s.elevation_m);
  out += '}';
}

void write_support_grid(std::string& out, const GridSpec& g) {
  out += "{\"south\":";
  write_support_f64(out, g.south);
  out += ",\"west\":";
  write_support_f64(out, g.west);
  out += ",\"dlat\":";
  write_support_f64(out, g.dlat);
  out += ",\"dlon\":";
  write_support_f64(out, g.dlon);
  out += ",\"nx\":";
  write_json_u64(out, g.nx);
  out += ",\"ny\":";
  write_json_u64(out, g.ny);
  out += ",\"dx_m\":";
  write_support_f64(out, g.dx_m);
  out += '}';
}

}  // namespace

// Declared member order, not the sorted keys of the plan document: this text
// is what every artifact and plan of one support must agree on.
std::string support_text(const std::vector<Station>& stations, const std::optional<GridSpec>& grid) {
  std::vector<Station> sorted = stations;
  stable_sort_stations_by_id(sorted);
  std::string text = "[\"scoreboard-v1\",[";
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i) text += ',';
    write_support_station(text, sorted[i]);
  }
  text += "],";
  if (grid) {
    write_support_grid(text, *grid);
  } else {
    text += "null";
  }
  text += ']';
  return text;
}

std::string compute_support_hash(const std::vector<Station>& stations, const std::optional<GridSpec>& grid) {
  return sha256_hex(support_text(stations, grid));
}

}  // namespace marlinth
