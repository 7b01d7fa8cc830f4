// JSON forms of the records. Every record is read by one template over the
// reader type, so the text reader and the value reader cannot drift apart:
// JsonTextReader and JsonValueReader offer the same field readers.
#include <cmath>
#include <limits>
#include <type_traits>

#include "base/try.hpp"
#include "marlinth/records/records.hpp"

namespace marlinth {
namespace {

using Presence = JsonFieldPresence;
using Status = std::expected<void, JsonError>;

// Stands for a null cell once it is read into a grid's values.
constexpr double kMissingCell = std::numeric_limits<double>::quiet_NaN();

template <class R>
constexpr bool kText = std::is_same_v<R, JsonTextReader>;

// Stores a reader's result into a field, or passes its error up.
template <class T, class U>
[[nodiscard]] Status store(std::expected<U, JsonError>&& result, T& field) {
  // On failure the field keeps its old value and the error is moved up unchanged.
  if (!result) return std::unexpected(std::move(result.error()));
  field = std::move(*result);
  return {};
}

// ----- field tables (declared order) -----

constexpr JsonFieldSpec kStationFields[] = {
    {"station_id", Presence::Required, {"id", "icaoId"}},
    {"lat", Presence::Required, {"latitude", "latitude_deg"}},
    {"lon", Presence::Required, {"longitude", "longitude_deg"}},
    {"elevation_m", Presence::Required, {}},
};
// A field's position in each table is the case number its reader switches on. Inserting or
// reordering an entry would store later values into the wrong members.
constexpr JsonRecordSpec kStationSpec{"Station", kStationFields};

constexpr JsonFieldSpec kGridSpecFields[] = {
    {"south"}, {"west"}, {"dlat"}, {"dlon"}, {"nx"}, {"ny"}, {"dx_m", Presence::Defaulted},
};
// dx_m alone is marked Defaulted; the other six entries give only a name.
constexpr JsonRecordSpec kGridSpecSpec{"GridSpec", kGridSpecFields};

constexpr JsonFieldSpec kGridFields[] = {{"spec"}, {"variable"}, {"window_minutes"}, {"values"}};
constexpr JsonRecordSpec kGridSpec{"Grid", kGridFields};

// observation_time is optional, but a short array passes over it as if it
// were defaulted; for the object form Defaulted and Optional both leave the
// field absent.
constexpr JsonFieldSpec kPointFields[] = {
    {"station_id"},
    {"valid_time"},
    {"observation_time", Presence::Defaulted},
    {"observation_times", Presence::Defaulted},
    {"observation_sources", Presence::Defaulted},
    {"values"},
    {"terrain_m", Presence::Defaulted},
};
// The order here matches the order write_point emits, field for field.
constexpr JsonRecordSpec kPointSpec{"Point", kPointFields};

constexpr JsonFieldSpec kTombstoneFields[] = {
    {"station_id"}, {"variable"}, {"observation_time"}, {"source_id"}, {"reason"},
};
constexpr JsonRecordSpec kTombstoneSpec{"ObservationRetraction", kTombstoneFields};

constexpr JsonFieldSpec kReportFields[] = {
    {"station"}, {"t"}, {"values"}, {"source"}, {"rejected"},
};
// Same order as write_report_json writes.
constexpr JsonRecordSpec kReportSpec{"Report", kReportFields};

constexpr JsonFieldSpec kArchiveFields[] = {
    {"schema"}, {"method_id"}, {"source_sha256"}, {"diagnostics"}, {"reports"},
};
// Same order as write_observation_archive_json writes.
constexpr JsonRecordSpec kArchiveSpec{"ObservationArchive", kArchiveFields};

constexpr JsonFieldSpec kArtifactFields[] = {
    {"schema"},
    {"method_id"},
    {"valid_time"},
    {"init_time", Presence::Optional},
    {"domain"},
    {"lead_minutes"},
    {"lead_seconds", Presence::Defaulted},
    {"source_sha256"},
    {"support_hash"},
    {"stations"},
    {"points"},
    {"tombstones", Presence::Defaulted},
    {"grids", Presence::Defaulted},
    {"drops", Presence::Defaulted},
    {"diagnostics", Presence::Defaulted},
};
// write_artifact_json emits these fields in this same order, the Defaulted and Optional ones
// included.
constexpr JsonRecordSpec kArtifactSpec{"Artifact", kArtifactFields};

// ----- readers, generic over the reader type -----

template <class R>
[[nodiscard]] std::expected<Station, JsonError> read_station(R& r) {
  Station s;
  // i is the field's position in kStationFields. The last case is default, so it covers
  // elevation_m.
  TRY_VOID(r.read_record(kStationSpec, [&](std::size_t i, R& f) -> Status {
    switch (i) {
      case 0: return store(f.read_text(), s.station_id);
      case 1: return store(f.read_f64(), s.lat);
      case 2: return store(f.read_f64(), s.lon);
      default: return store(f.read_f64(), s.elevation_m);
    }
  }));
  return s;
}

template <class R>
[[nodiscard]] std::expected<std::vector<Station>, JsonError> read_station_list(R& r) {
  // Each list element is read by read_station through a reader for that element.
  return r.read_list([](R& e) { return read_station(e); });
}

template <class R>
[[nodiscard]] std::expected<GridSpec, JsonError> read_grid_spec(R& r) {
  GridSpec g;
  // Case 6, the default, is dx_m. nx and ny go through read_usize, and the rest are read as f64.
  TRY_VOID(r.read_record(kGridSpecSpec, [&](std::size_t i, R& f) -> Status {
    switch (i) {
      case 0: return store(f.read_f64(), g.south);
      case 1: return store(f.read_f64(), g.west);
      case 2: return store(f.read_f64(), g.dlat);
      case 3: return store(f.read_f64(), g.dlon);
      case 4: return store(f.read_usize(), g.nx);
      case 5: return store(f.read_usize(), g.ny);
      default: return store(f.read_f64(), g.dx_m);
    }
  }));
  return g;
}

// Cells straight into doubles, null as NaN: grids run to millions of cells,
// so no intermediate list of optionals.
[[nodiscard]] std::expected<std::vector<double>, JsonError> read_cells(JsonTextReader& r) {
  std::vector<double> cells;
  // An error from begin_seq, seq_next or end_seq ends the read, and the cells read so far are
  // discarded.
  TRY_VOID(r.begin_seq("a sequence"));
  for (;;) {
    TRY(next, r.seq_next());
    if (next == JsonTextReader::Next::End) break;
    auto cell = r.read_optional_f64();
    // A failing cell's error goes through settle_seq_error before it is returned, unlike the TRY
    // paths around it.
    if (!cell) return std::unexpected(r.settle_seq_error(std::move(cell.error())));
    // Null becomes kMissingCell, so every array position keeps a cell. Example: [1.5, null, 2]
    // gives 1.5, NaN, 2.
    cells.push_back(cell->value_or(kMissingCell));
  }
  TRY_VOID(r.end_seq());
  return cells;
}

[[nodiscard]] std::expected<std::vector<double>, JsonError> read_cells(JsonValueReader& r) {
  JsonArray* array = r.value().if_array();
  // Anything but an array is a type error naming what was found.
  if (!array) return std::unexpected(json_invalid_type(describe_json_value(r.value()), "a sequence"));
  std::vector<double> cells;
  // The parsed array's size is known up front, so one allocation suffices, unlike the text form.
  cells.reserve(array->size());
  for (JsonValue& element : *array) {
    JsonValueReader sub(element);
    // The first element that is neither a number nor null aborts the read with its error.
    TRY(cell, sub.read_optional_f64());
    cells.push_back(cell.value_or(kMissingCell));
  }
  return cells;
}

template <class R>
[[nodiscard]] std::expected<Grid, JsonError> read_grid(R& r) {
  Grid g;
  TRY_VOID(r.read_record(kGridSpec, [&](std::size_t i, R& f) -> Status {
    switch (i) {
      // read_grid_spec and read_cells resolve to the overloads for R, so the same code serves both
      // readers.
      case 0: return store(read_grid_spec(f), g.spec);
      case 1: return store(f.read_text(), g.variable);
      case 2: return store(f.read_u32(), g.window_minutes);
      default: return store(read_cells(f), g.values);
    }
  }));
  return g;
}

template <class R>
[[nodiscard]] std::expected<std::vector<Grid>, JsonError> read_grid_list(R& r) {
  return r.read_list([](R& e) { return read_grid(e); });
}

template <class R>
[[nodiscard]] std::expected<Point, JsonError> read_point(R& r) {
  Point p;
  TRY_VOID(r.read_record(kPointSpec, [&](std::size_t i, R& f) -> Status {
    switch (i) {
      case 0: return store(f.read_text(), p.station_id);
      case 1: return store(f.read_text(), p.valid_time);
      case 2: return store(f.read_optional_text(), p.observation_time);
      case 3: return store(f.read_text_map(), p.observation_times);
      case 4: return store(f.read_text_map(), p.observation_sources);
      case 5: return store(f.read_f64_map(), p.values);
      default: return store(f.read_optional_f64(), p.terrain_m);
    }
  }));
  return p;
}

template <class R>
[[nodiscard]] std::expected<std::vector<Point>, JsonError> read_point_list(R& r) {
  return r.read_list([](R& e) { return read_point(e); });
}

template <class R>
[[nodiscard]] std::expected<ObservationRetraction, JsonError> read_tombstone(R& r) {
  ObservationRetraction t;
  TRY_VOID(r.read_record(kTombstoneSpec, [&](std::size_t i, R& f) -> Status {
    switch (i) {
      case 0: return store(f.read_text(), t.station_id);
      case 1: return store(f.read_text(), t.variable);
      case 2: return store(f.read_text(), t.observation_time);
      case 3: return store(f.read_text(), t.source_id);
      default: return store(f.read_text(), t.reason);
    }
  }));
  return t;
}

template <class R>
[[nodiscard]] std::expected<std::vector<ObservationRetraction>, JsonError> read_tombstone_list(R& r) {
  return r.read_list([](R& e) { return read_tombstone(e); });
}

// Only the text reader has a report reader; the nested station goes through read_station for that
// reader.
[[nodiscard]] std::expected<Report, JsonError> read_report(JsonTextReader& r) {
  Report rep;
  TRY_VOID(r.read_record(kReportSpec, [&](std::size_t i, JsonTextReader& f) -> Status {
    switch (i) {
      case 0: return store(read_station(f), rep.station);
      case 1: return store(f.read_i64(), rep.t);
      case 2: return store(f.read_f64_map(), rep.values);
      case 3: return store(f.read_text(), rep.source);
      default: return store(f.read_text_set(), rep.rejected);
    }
  }));
  return rep;
}

template <class R>
std::expected<Artifact, JsonError> read_artifact(R& r) {
  Artifact a;
  TRY_VOID(r.read_record(kArtifactSpec, [&](std::size_t i, R& f) -> Status {
    switch (i) {
      case 0: return store(f.read_text(), a.schema);
      case 1: return store(f.read_text(), a.method_id);
      case 2: return store(f.read_text(), a.valid_time);
      case 3: return store(f.read_optional_text(), a.init_time);
      case 4: return store(f.read_text(), a.domain);
      case 5: return store(f.read_u32(), a.lead_minutes);
      case 6: return store(f.read_u64(), a.lead_seconds);
      case 7: return store(f.read_text(), a.source_sha256);
      case 8: return store(f.read_text(), a.support_hash);
      case 9: return store(read_station_list(f), a.stations);
      case 10: return store(read_point_list(f), a.points);
      case 11: return store(read_tombstone_list(f), a.tombstones);
      case 12: return store(read_grid_list(f), a.grids);
      // drops are kept as raw JSON values, one per element, without interpretation; diagnostics
      // below is one raw value too.
      case 13: return store(f.read_list([](R& e) { return e.read_value(); }), a.drops);
      default: return store(f.read_value(), a.diagnostics);
    }
  }));
  return a;
}

// ----- writers -----

void write_station(std::string& out, const Station& s) {
  // Same four fields, in the same order, as kStationFields.
  out += "{\"station_id\":";
  write_json_string(out, s.station_id);
  out += ",\"lat\":";
  write_json_f64(out, s.lat);
  out += ",\"lon\":";
  write_json_f64(out, s.lon);
  out += ",\"elevation_m\":";
  write_json_f64(out, s.elevation_m);
  out += '}';
}

// A missing value is an absent entry: a non-finite one is left out, since a
// null there could never be read back.
void write_finite_f64_map(std::string& out, const std::map<std::string, double>& values) {
  out += '{';
  bool first = true;
  // Keys come out in the map's byte order.
  for (const auto& [name, x] : values) {
    if (!std::isfinite(x)) continue;
    if (!first) out += ',';
    first = false;
    write_json_string(out, name);
    out += ':';
    write_json_f64(out, x);
  }
  out += '}';
}

void write_point(std::string& out, const Point& p) {
  out += "{\"station_id\":";
  write_json_string(out, p.station_id);
  out += ",\"valid_time\":";
  write_json_string(out, p.valid_time);
  out += ",\"observation_time\":";
  write_json_optional_string(out, p.observation_time);
  out += ",\"observation_times\":";
  write_json_string_map(out, p.observation_times);
  out += ",\"observation_sources\":";
  write_json_string_map(out, p.observation_sources);
  out += ",\"values\":";
  write_finite_f64_map(out, p.values);
  out += ",\"terrain_m\":";
  write_json_optional_f64(out, p.terrain_m);
  out += '}';
}

void write_grid(std::string& out, const Grid& g) {
  // Field order matches kGridFields; the spec is written by write_grid_spec_json.
  out += "{\"spec\":";
  write_grid_spec_json(g.spec, out);
  out += ",\"variable\":";
  write_json_string(out, g.variable);
  out += ",\"window_minutes\":";
  write_json_u64(out, g.window_minutes);
  out += ",\"values\":[";
  bool first = true;
  // Every cell is written, missing ones included, because leaving one out would shift the cells
  // after it.
  for (double cell : g.values) {
    if (!first) out += ',';
    first = false;
    write_json_f64(out, cell);
  }
  out += "]}";
}

void write_tombstone(std::string& out, const ObservationRetraction& t) {
  // Same order as kTombstoneFields.
  out += "{\"station_id\":";
  write_json_string(out, t.station_id);
  out += ",\"variable\":";
  write_json_string(out, t.variable);
  out += ",\"observation_time\":";
  write_json_string(out, t.observation_time);
  out += ",\"source_id\":";
  write_json_string(out, t.source_id);
  out += ",\"reason\":";
  write_json_string(out, t.reason);
  out += '}';
}

template <class T, class F>
void write_list(std::string& out, std::span<const T> items, F&& one) {
  // A comma goes before every item but the first; an empty span gives "[]".
  out += '[';
  bool first = true;
  for (const T& item : items) {
    if (!first) out += ',';
    first = false;
    one(out, item);
  }
  out += ']';
}

}  // namespace

// ---------------------------------------------------------------------------
// Field-name matchers

std::optional<std::size_t> match_artifact_field_name(std::string_view name) {
  // Each matcher uses the same spec table as the matching reader.
  return match_json_field_name(kArtifactSpec, name);
}
std::optional<std::size_t> match_point_field_name(std::string_view name) {
  return match_json_field_name(kPointSpec, name);
}
std::optional<std::size_t> match_grid_spec_field_name(std::string_view name) {
  return match_json_field_name(kGridSpecSpec, name);
}
std::optional<std::size_t> match_grid_field_name(std::string_view name) {
  return match_json_field_name(kGridSpec, name);
}
std::optional<std::size_t> match_station_field_name(std::string_view name) {
  return match_json_field_name(kStationSpec, name);
}
std::optional<std::size_t> match_tombstone_field_name(std::string_view name) {
  return match_json_field_name(kTombstoneSpec, name);
}
std::optional<std::size_t> match_report_field_name(std::string_view name) {
  return match_json_field_name(kReportSpec, name);
}
std::optional<std::size_t> match_observation_archive_field_name(std::string_view name) {
  return match_json_field_name(kArchiveSpec, name);
}

// ---------------------------------------------------------------------------
// Readers

std::expected<Artifact, JsonError> artifact_from_json_text(JsonTextReader& reader) {
  return read_artifact(reader);
}
// value is taken by value, so the reader works on this function's own copy.
std::expected<Artifact, JsonError> artifact_from_json_value(JsonValue value) {
  JsonValueReader reader(value);
  return read_artifact(reader);
}
std::expected<Artifact, JsonError> parse_artifact_json_text(std::string_view text) {
  // The artifact is read as a whole document through read_json_document.
  return read_json_document(text, [](JsonTextReader& r) { return read_artifact(r); });
}

std::expected<std::vector<Point>, JsonError> parse_point_json_text(JsonTextReader& reader) {
  return read_point_list(reader);
}
std::expected<Point, JsonError> parse_point_element_json_text(JsonTextReader& reader) {
  return read_point(reader);
}
std::expected<std::vector<Point>, JsonError> points_from_json_value(JsonValue value) {
  JsonValueReader reader(value);
  return read_point_list(reader);
}

std::expected<GridSpec, JsonError> grid_spec_from_json_text(JsonTextReader& reader) {
  return read_grid_spec(reader);
}
std::expected<GridSpec, JsonError> grid_spec_from_json_value(const JsonValue& value) {
  // The reader may take contents over; a spec holds no text worth keeping,
  // but the caller's value must stay as it was.
  JsonValue copy = value;
  JsonValueReader reader(copy);
  return read_grid_spec(reader);
}

std::expected<std::vector<Grid>, JsonError> parse_grid_json_text(JsonTextReader& reader) {
  return read_grid_list(reader);
}
std::expected<std::vector<Grid>, JsonError> grids_from_json_value(JsonValue value) {
  JsonValueReader reader(value);
  return read_grid_list(reader);
}

std::expected<Station, JsonError> parse_station_json_text(JsonTextReader& reader) {
  return read_station(reader);
}
std::expected<std::vector<Station>, JsonError> parse_station_list_json_text(JsonTextReader& reader) {
  return read_station_list(reader);
}
std::expected<std::vector<Station>, JsonError> stations_from_json_value(JsonValue value) {
  JsonValueReader reader(value);
  return read_station_list(reader);
}

std::expected<std::vector<ObservationRetraction>, JsonError> parse_tombstone_json_text(
    JsonTextReader& reader) {
  return read_tombstone_list(reader);
}
std::expected<std::vector<ObservationRetraction>, JsonError> tombstones_from_json_value(
    JsonValue value) {
  JsonValueReader reader(value);
  return read_tombstone_list(reader);
}

std::expected<std::vector<Report>, JsonError> parse_report_json_text(JsonTextReader& reader) {
  // Each element is read by read_report; the archive reader uses this same function for its
  // reports field.
  return reader.read_list([](JsonTextReader& e) { return read_report(e); });
}

std::expected<ObservationArchive, JsonError> parse_observation_archive_json_text(
    std::string_view text) {
  return read_json_document(text, [](JsonTextReader& r) -> std::expected<ObservationArchive, JsonError> {
    ObservationArchive a;
    // Cases 0 to 3 read the three texts and the raw diagnostics value; the default case reads the
    // reports list.
    TRY_VOID(r.read_record(kArchiveSpec, [&](std::size_t i, JsonTextReader& f) -> Status {
      switch (i) {
        case 0: return store(f.read_text(), a.schema);
        case 1: return store(f.read_text(), a.method_id);
        case 2: return store(f.read_text(), a.source_sha256);
        case 3: return store(f.read_value(), a.diagnostics);
        default: return store(parse_report_json_text(f), a.reports);
      }
    }));
    return a;
  });
}

// ---------------------------------------------------------------------------
// Member readers over parsed values

std::expected<std::uint64_t, JsonError> json_value_map_next_u64(const JsonValue& value) {
  // A value held as u64 is returned. An i64 that is not also a u64 gives an invalid-value error,
  // and anything else gives an invalid-type error.
  if (const auto* n = value.if_u64()) return *n;
  if (value.is_i64()) return std::unexpected(json_invalid_value(describe_json_value(value), "u64"));
  return std::unexpected(json_invalid_type(describe_json_value(value), "u64"));
}

std::expected<std::optional<std::uint64_t>, JsonError> json_value_to_optional_u64(
    const JsonValue& value) {
  // null maps to an empty optional; any other value must pass the u64 check.
  if (value.is_null()) return std::optional<std::uint64_t>{};
  TRY(n, json_value_map_next_u64(value));
  return std::optional<std::uint64_t>{n};
}

std::expected<std::optional<std::optional<double>>, JsonError> json_value_seq_next_optional_f64(
    const JsonArray& array, std::size_t& cursor) {
  // The outer optional is empty at the end of the array and the inner one for a null element.
  // Example: on [2.5, null], calls give 2.5, then an empty inner optional, then an empty outer
  // one.
  if (cursor >= array.size()) return std::optional<std::optional<double>>{};
  // cursor moves past the element before its type is checked, so a failing element is consumed
  // too.
  const JsonValue& element = array[cursor++];
  if (element.is_null()) return std::optional<std::optional<double>>{std::optional<double>{}};
  if (auto x = element.number_as_f64()) return std::optional<std::optional<double>>{*x};
  return std::unexpected(json_invalid_type(describe_json_value(element), "f64"));
}

std::expected<std::vector<std::string>, JsonError> string_list_from_json_value(JsonValue value) {
  JsonValueReader reader(value);
  return reader.read_text_list();
}

// ---------------------------------------------------------------------------
// Writers

void write_station_json(const Station& station, std::string& out) { write_station(out, station); }

void write_station_list_json(std::span<const Station> stations, std::string& out) {
  write_list(out, stations, write_station);
}

// Builds the same four fields as write_station, as a parsed array of objects.
JsonValue station_to_json_value(std::span<const Station> stations) {
  JsonArray array;
  array.reserve(stations.size());
  for (const Station& s : stations) {
    JsonObject o;
    json_object_insert_string(o, "station_id", s.station_id);
    json_object_insert_f64(o, "lat", s.lat);
    json_object_insert_f64(o, "lon", s.lon);
    json_object_insert_f64(o, "elevation_m", s.elevation_m);
    array.push_back(JsonValue::object(std::move(o)));
  }
  return JsonValue::array(std::move(array));
}

void write_grid_spec_json(const GridSpec& spec, std::string& out) {
  // Same order as kGridSpecFields. dx_m is always written, although reading may default it.
  out += "{\"south\":";
  write_json_f64(out, spec.south);
  out += ",\"west\":";
  write_json_f64(out, spec.west);
  out += ",\"dlat\":";
  write_json_f64(out, spec.dlat);
  out += ",\"dlon\":";
  write_json_f64(out, spec.dlon);
  out += ",\"nx\":";
  write_json_u64(out, spec.nx);
  out += ",\"ny\":";
  write_json_u64(out, spec.ny);
  out += ",\"dx_m\":";
  write_json_f64(out, spec.dx_m);
  out += '}';
}

JsonValue grid_spec_to_json_value(const GridSpec& spec) {
  JsonObject o;
  json_object_insert_f64(o, "south", spec.south);
  json_object_insert_f64(o, "west", spec.west);
  json_object_insert_f64(o, "dlat", spec.dlat);
  json_object_insert_f64(o, "dlon", spec.dlon);
  json_object_insert_u64(o, "nx", spec.nx);
  json_object_insert_u64(o, "ny", spec.ny);
  json_object_insert_f64(o, "dx_m", spec.dx_m);
  return JsonValue::object(std::move(o));
}

void write_grid_list_json(std::span<const Grid> grids, std::string& out) {
  write_list(out, grids, write_grid);
}

JsonValue grid_to_json_value(const Grid& grid) {
  JsonObject o;
  o.insert_or_assign("spec", grid_spec_to_json_value(grid.spec));
  json_object_insert_string(o, "variable", grid.variable);
  json_object_insert_u32(o, "window_minutes", grid.window_minutes);
  JsonArray cells;
  cells.reserve(grid.values.size());
  // Every cell becomes an f64 value, missing ones too, matching write_grid.
  for (double cell : grid.values) cells.push_back(JsonValue::f64(cell));
  o.insert_or_assign("values", JsonValue::array(std::move(cells)));
  return JsonValue::object(std::move(o));
}

void write_point_list_json(std::span<const Point> points, std::string& out) {
  write_list(out, points, write_point);
}

void write_tombstone_list_json(std::span<const ObservationRetraction> tombstones, std::string& out) {
  write_list(out, tombstones, write_tombstone);
}

void write_json_f64_map_field(std::string& out, const std::map<std::string, double>& values,
                              bool first) {
  // Non-finite entries are skipped, as write_finite_f64_map does everywhere.
  write_json_key(out, "values", first);
  write_finite_f64_map(out, values);
}

void write_report_json(const Report& report, std::string& out) {
  // Order matches kReportFields; values skip non-finite entries, as points do.
  out += "{\"station\":";
  write_station(out, report.station);
  out += ",\"t\":";
  write_json_i64(out, report.t);
  out += ",\"values\":";
  write_finite_f64_map(out, report.values);
  out += ",\"source\":";
  write_json_string(out, report.source);
  out += ",\"rejected\":";
  write_json_string_set(out, report.rejected);
  out += '}';
}

void write_observation_archive_json(const ObservationArchive& archive, std::string& out) {
  out += "{\"schema\":";
  write_json_string(out, archive.schema);
  out += ",\"method_id\":";
  write_json_string(out, archive.method_id);
  out += ",\"source_sha256\":";
  write_json_string(out, archive.source_sha256);
  out += ",\"diagnostics\":";
  write_json_compact(out, archive.diagnostics);
  out += ",\"reports\":";
  // Reports are written in stored order through write_report_json, the counterpart of
  // parse_report_json_text.
  write_list(out, std::span<const Report>(archive.reports),
             [](std::string& o, const Report& r) { write_report_json(r, o); });
  out += '}';
}

// Convenience form that starts from an empty string.
std::string write_observation_archive_json(const ObservationArchive& archive) {
  std::string out;
  write_observation_archive_json(archive, out);
  return out;
}

void write_artifact_json(const Artifact& a, std::string& out) {
  // One growth up front for the bulk (typical sizes, not bounds): artifacts
  // run to millions of cells.
  std::size_t estimate = 512 + 96 * a.stations.size() + 256 * a.points.size() + 128 * a.tombstones.size();
  // Example: 10 stations, 100 points, no tombstones and one grid of 1000 cells give 512 + 960 +
  // 25600 + 256 + 12000 = 39328 bytes.
  for (const Grid& g : a.grids) estimate += 256 + 12 * g.values.size();
  // Reserves on top of what out already holds, so appending to a non-empty buffer still gets the
  // full estimate.
  out.reserve(out.size() + estimate);
  out += "{\"schema\":";
  write_json_string(out, a.schema);
  out += ",\"method_id\":";
  write_json_string(out, a.method_id);
  out += ",\"valid_time\":";
  write_json_string(out, a.valid_time);
  // The key is written even when init_time is absent; kArtifactFields marks it Optional for
  // reading.
  out += ",\"init_time\":";
  write_json_optional_string(out, a.init_time);
  out += ",\"domain\":";
  write_json_string(out, a.domain);
  out += ",\"lead_minutes\":";
  write_json_u64(out, a.lead_minutes);
  out += ",\"lead_seconds\":";
  write_json_u64(out, a.lead_seconds);
  out += ",\"source_sha256\":";
  write_json_string(out, a.source_sha256);
  out += ",\"support_hash\":";
  write_json_string(out, a.support_hash);
  out += ",\"stations\":";
  write_station_list_json(a.stations, out);
  out += ",\"points\":";
  write_point_list_json(a.points, out);
  out += ",\"tombstones\":";
  write_tombstone_list_json(a.tombstones, out);
  out += ",\"grids\":";
  write_grid_list_json(a.grids, out);
  out += ",\"drops\":";
  // Each drop is written back compactly as the raw value it was read as.
  write_list(out, std::span<const JsonValue>(a.drops),
             [](std::string& o, const JsonValue& v) { write_json_compact(o, v); });
  out += ",\"diagnostics\":";
  write_json_compact(out, a.diagnostics);
  out += '}';
}

// ---------------------------------------------------------------------------
// Grid helpers

namespace {
// Equal bits, or both NaN: the test a round trip must pass.
bool same_double(double x, double y) {
  // Any NaN equals any other NaN here, unlike ==.
  if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
  // Unlike ==, 0.0 and -0.0 differ because their sign bits do.
  return x == y && std::signbit(x) == std::signbit(y);
}
}  // namespace

bool grid_same_content(const Grid& a, const Grid& b) {
  const GridSpec &p = a.spec, &q = b.spec;
  // Spec fields use same_double, so a NaN in both specs matches while 0.0 and -0.0 do not, unlike
  // grid_spec_equals.
  if (!same_double(p.south, q.south) || !same_double(p.west, q.west) ||
      !same_double(p.dlat, q.dlat) || !same_double(p.dlon, q.dlon) ||
      !same_double(p.dx_m, q.dx_m) || p.nx != q.nx || p.ny != q.ny)
    return false;
  if (a.variable != b.variable || a.window_minutes != b.window_minutes) return false;
  if (a.values.size() != b.values.size()) return false;
  for (std::size_t i = 0; i < a.values.size(); ++i) {
    const double x = a.values[i], y = b.values[i];
    // Every non-finite cell is missing, so they all count as one.
    if (!std::isfinite(x) || !std::isfinite(y)) {
      // Example: +inf against NaN counts as equal, but 1.0 against NaN does not.
      if (std::isfinite(x) || std::isfinite(y)) return false;
      continue;
    }
    // Both cells are finite here, so this is == plus the sign check for zeros.
    if (!same_double(x, y)) return false;
  }
  return true;
}

// Returns a full copy, cells included.
Grid clone_grid(const Grid& grid) { return grid; }

std::uint64_t count_grid_valid_cells(std::span<const Grid> grids, std::string_view variable,
                                     std::uint32_t window_minutes) {
  // Only the first grid matching both variable and window is counted; later duplicates are
  // ignored, and no match gives 0.
  for (const Grid& g : grids) {
    if (g.variable != variable || g.window_minutes != window_minutes) continue;
    std::uint64_t n = 0;
    // NaN and infinite cells are both left out of the count.
    for (double cell : g.values) n += std::isfinite(cell) ? 1 : 0;
    return n;
  }
  return 0;
}

std::uint64_t count_grid_valid_cells(const Artifact* artifact, std::string_view variable,
                                     std::uint32_t window_minutes) {
  // A null artifact counts as having no cells.
  if (!artifact) return 0;
  return count_grid_valid_cells(artifact->grids, variable, window_minutes);
}

}  // namespace marlinth
