#include "marlinth/main/support.hpp"

#include <algorithm>
#include <cmath>

#include "base/fs.hpp"
#include "base/try.hpp"
#include "marlinth/main/digest.hpp"

namespace marlinth {
namespace support_detail {

std::expected<std::optional<std::vector<Station>>, ScoreboardError> stations_by_tree(std::string_view text) {
  TRY(document, parse_json_text(text));
  JsonValue* list = &document;
  if (document.is_object()) {
    list = document.find("stations");
    if (!list || list->is_null()) return std::nullopt;
  } else if (!document.is_array()) {
    return std::nullopt;
  }
  TRY(stations, stations_from_json_value(std::move(*list)));
  return std::optional<std::vector<Station>>(std::move(stations));
}

// Coordinates out of the finite range go to the tree too: it holds them as
// null, and so refuses them otherwise.
std::optional<std::vector<Station>> stations_direct(std::string_view text) {
  auto read = read_json_document(text, [](JsonTextReader& r) { return parse_station_list_json_text(r); });
  if (!read) return std::nullopt;
  for (const Station& s : *read) {
    if (!std::isfinite(s.lat) || !std::isfinite(s.lon) || !std::isfinite(s.elevation_m)) return std::nullopt;
  }
  return std::move(*read);
}

}  // namespace support_detail

std::expected<std::vector<Station>, ScoreboardError> load_station_support(const JsonValue& request) {
  const JsonValue* member = request.find("stations");
  if (!member || member->is_null()) return std::vector<Station>{};

  std::vector<Station> stations;
  if (member->is_string()) {
    TRY(file, base::MappedFile::open(member->as_string()));
    if (auto direct = support_detail::stations_direct(file.bytes())) {
      stations = std::move(*direct);
    } else {
      TRY(read, support_detail::stations_by_tree(file.bytes()));
      if (!read) return std::vector<Station>{};
      stations = std::move(*read);
    }
  } else {
    // Arrays are the inline list; anything else is refused by the reader.
    TRY(read, stations_from_json_value(*member));
    stations = std::move(read);
  }

  if (stations.size() >= 2) {
    // A support is mostly written sorted, and sorting it again changes nothing.
    if (!std::is_sorted(stations.begin(), stations.end(),
                        [](const Station& a, const Station& b) { return a.station_id < b.station_id; })) {
      stable_sort_stations_by_id(stations);
    }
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
  return stations;
}

namespace {

// The support text's own number form: the writer's shortest round-trip
// digits, with the exponent written without a plus sign (1e16, 1.5e-7).
void write_support_f64(std::string& out, double x) {
  const std::size_t at = out.size();
  write_json_f64(out, x);
  if (auto e = out.find("e+", at); e != std::string::npos) out.erase(e + 1, 1);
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

// The text in pieces: `flush(text, last)` is offered the text after every
// station and, with last set, at the end; it may take it away.
template <class Flush>
void write_support_text(const std::vector<Station>& stations, const std::optional<GridSpec>& grid, Flush&& flush) {
  // A support is mostly loaded sorted already; only an unsorted one is copied.
  std::vector<Station> copy;
  const std::vector<Station>* sorted = &stations;
  if (!std::is_sorted(stations.begin(), stations.end(),
                      [](const Station& a, const Station& b) { return a.station_id < b.station_id; })) {
    copy = stations;
    stable_sort_stations_by_id(copy);
    sorted = &copy;
  }
  std::string text = "[\"scoreboard-v1\",[";
  for (std::size_t i = 0; i < sorted->size(); ++i) {
    if (i) text += ',';
    write_support_station(text, (*sorted)[i]);
    flush(text, false);
  }
  text += "],";
  if (grid) {
    write_support_grid(text, *grid);
  } else {
    text += "null";
  }
  text += ']';
  flush(text, true);
}

}  // namespace

// Declared member order, not the sorted keys of the plan document: this text
// is what every artifact and plan of one support must agree on.
std::string support_text(const std::vector<Station>& stations, const std::optional<GridSpec>& grid) {
  std::string out;
  write_support_text(stations, grid, [&](std::string& text, bool) {
    out += text;
    text.clear();
  });
  return out;
}

std::string compute_support_hash(const std::vector<Station>& stations, const std::optional<GridSpec>& grid) {
  // Hashed as it is written, so that a large support's text is never whole.
  Sha256 sha;
  write_support_text(stations, grid, [&](std::string& text, bool last) {
    if (text.size() < 65536 && !last) return;
    sha.update(text);
    text.clear();
  });
  return sha.finish_hex();
}

}  // namespace marlinth
