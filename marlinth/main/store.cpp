#include "marlinth/main/store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <future>
#include <optional>
#include <set>
#include <thread>
#include <vector>
#include <utility>

#include "base/checked.hpp"
#include "base/fs.hpp"
#include "base/huge_pages.hpp"
#include "base/try.hpp"
#include "marlinth/main/artifact_header.hpp"
#include "marlinth/main/digest.hpp"
#include "marlinth/main/zstd_stream.hpp"

namespace marlinth {

static_assert(std::endian::native == std::endian::little,
              "the payload is little-endian doubles copied straight from memory");

namespace {

constexpr std::uint64_t kMissingBits = 0x7FF8000000000000ULL;
constexpr std::uint64_t kExponentBits = 0x7FF0000000000000ULL;

bool finite_bits(std::uint64_t bits) { return (bits & kExponentBits) != kExponentBits; }

// Where the points, tombstones and grids lists sit in the document: the
// semantic digest hashes exactly those bytes again.
struct DocumentSlices {
  std::size_t points_begin = 0, points_end = 0;
  std::size_t tombstones_begin = 0, tombstones_end = 0;
  std::size_t grids_begin = 0, grids_end = 0;
};

std::size_t estimated_document_size(const Artifact& a) {
  std::size_t cells = 0;
  for (const Grid& g : a.grids) cells += g.values.size();
  std::size_t values = 0;
  for (const Point& p : a.points) values += p.values.size();
  return 1024 + a.stations.size() * 96 + a.points.size() * 160 + values * 32 + cells * 20 +
         a.tombstones.size() * 160;
}

void reserve_document(const Artifact& a, std::string& out) {
  out.reserve(estimated_document_size(a));
  base::advise_huge_pages(out.data(), out.capacity());
}

void write_document(const Artifact& a, std::string& out, DocumentSlices& slices) {
  out += '{';
  write_json_key(out, "schema", true);
  write_json_string(out, a.schema);
  write_json_key(out, "method_id");
  write_json_string(out, a.method_id);
  write_json_key(out, "valid_time");
  write_json_string(out, a.valid_time);
  write_json_key(out, "init_time");
  write_json_optional_string(out, a.init_time);
  write_json_key(out, "domain");
  write_json_string(out, a.domain);
  write_json_key(out, "lead_minutes");
  write_json_u64(out, a.lead_minutes);
  write_json_key(out, "lead_seconds");
  write_json_u64(out, a.lead_seconds);
  write_json_key(out, "source_sha256");
  write_json_string(out, a.source_sha256);
  write_json_key(out, "support_hash");
  write_json_string(out, a.support_hash);
  write_json_key(out, "stations");
  write_station_list_json(a.stations, out);
  write_json_key(out, "points");
  slices.points_begin = out.size();
  write_point_list_json(a.points, out);
  slices.points_end = out.size();
  write_json_key(out, "tombstones");
  slices.tombstones_begin = out.size();
  write_tombstone_list_json(a.tombstones, out);
  slices.tombstones_end = out.size();
  write_json_key(out, "grids");
  slices.grids_begin = out.size();
  write_grid_list_json(a.grids, out);
  slices.grids_end = out.size();
  write_json_key(out, "drops");
  out += '[';
  for (std::size_t i = 0; i < a.drops.size(); ++i) {
    if (i != 0) out += ',';
    write_json_compact(out, a.drops[i]);
  }
  out += ']';
  write_json_key(out, "diagnostics");
  write_json_compact(out, a.diagnostics);
  out += '}';
}

std::string semantic_prefix(const Artifact& a) {
  std::string text = "[";
  write_json_string(text, a.method_id);
  text += ',';
  write_json_string(text, a.valid_time);
  text += ',';
  write_json_string(text, a.support_hash);
  text += ',';
  return text;
}

// A grid's cell list must match its lattice, or the sidecar would hand cells
// to the wrong grid when read back.
std::expected<void, ScoreboardError> check_grid_cells(const Artifact& a) {
  for (const Grid& g : a.grids) {
    const auto cells = base::checked_mul(g.spec.nx, g.spec.ny);
    if (!cells) {
      return std::unexpected(scoreboard_error_from_string(
          fmt::format("grid {} holds {} cells, but nx*ny overflows", g.variable, g.values.size())));
    }
    if (*cells != g.values.size()) {
      return std::unexpected(scoreboard_error_from_string(fmt::format(
          "grid {} holds {} cells, but nx*ny is {}", g.variable, g.values.size(), *cells)));
    }
  }
  return {};
}

// Metadata objects are generic values, so their members are written in
// ascending byte order of the names; the values of points and grids are left
// empty since they travel in the payload.
void write_metadata_station(std::string& out, const Station& s) {
  out += '{';
  write_json_key(out, "elevation_m", true);
  write_json_f64(out, s.elevation_m);
  write_json_key(out, "lat");
  write_json_f64(out, s.lat);
  write_json_key(out, "lon");
  write_json_f64(out, s.lon);
  write_json_key(out, "station_id");
  write_json_string(out, s.station_id);
  out += '}';
}

void write_metadata_point(std::string& out, const Point& p) {
  out += '{';
  write_json_key(out, "observation_sources", true);
  write_json_string_map(out, p.observation_sources);
  write_json_key(out, "observation_time");
  write_json_optional_string(out, p.observation_time);
  write_json_key(out, "observation_times");
  write_json_string_map(out, p.observation_times);
  write_json_key(out, "station_id");
  write_json_string(out, p.station_id);
  write_json_key(out, "terrain_m");
  write_json_optional_f64(out, p.terrain_m);
  write_json_key(out, "valid_time");
  write_json_string(out, p.valid_time);
  write_json_key(out, "values");
  out += "{}}";
}

void write_metadata_tombstone(std::string& out, const ObservationRetraction& t) {
  out += '{';
  write_json_key(out, "observation_time", true);
  write_json_string(out, t.observation_time);
  write_json_key(out, "reason");
  write_json_string(out, t.reason);
  write_json_key(out, "source_id");
  write_json_string(out, t.source_id);
  write_json_key(out, "station_id");
  write_json_string(out, t.station_id);
  write_json_key(out, "variable");
  write_json_string(out, t.variable);
  out += '}';
}

void write_metadata_grid(std::string& out, const Grid& g) {
  out += '{';
  write_json_key(out, "spec", true);
  out += '{';
  write_json_key(out, "dlat", true);
  write_json_f64(out, g.spec.dlat);
  write_json_key(out, "dlon");
  write_json_f64(out, g.spec.dlon);
  write_json_key(out, "dx_m");
  write_json_f64(out, g.spec.dx_m);
  write_json_key(out, "nx");
  write_json_u64(out, g.spec.nx);
  write_json_key(out, "ny");
  write_json_u64(out, g.spec.ny);
  write_json_key(out, "south");
  write_json_f64(out, g.spec.south);
  write_json_key(out, "west");
  write_json_f64(out, g.spec.west);
  out += '}';
  write_json_key(out, "values");
  out += "[]";
  write_json_key(out, "variable");
  write_json_string(out, g.variable);
  write_json_key(out, "window_minutes");
  write_json_u64(out, g.window_minutes);
  out += '}';
}

template <class T, class F>
void write_metadata_list(std::string& out, const std::vector<T>& items, F&& write_one) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ',';
    write_one(out, items[i]);
  }
  out += ']';
}

// The payload, fed to the compressor in pieces: point columns are gathered
// into a bounded scratch buffer; grid cells go straight from the grids'
// memory unless a stretch holds a non-canonical missing cell.
std::expected<void, ZstdError> compress_payload(const Artifact& a, const std::vector<std::string>& columns,
                                                std::string& out) {
  TRY(frame, ZstdFrameWriter::begin(out));
  constexpr std::size_t kChunkValues = 1 << 16;
  std::vector<std::uint64_t> scratch;
  scratch.reserve(kChunkValues);
  auto flush = [&]() -> std::expected<void, ZstdError> {
    if (scratch.empty()) return {};
    auto fed = frame.feed({reinterpret_cast<const char*>(scratch.data()), scratch.size() * 8});
    scratch.clear();
    return fed;
  };
  for (const std::string& column : columns) {
    for (const Point& p : a.points) {
      auto it = p.values.find(column);
      scratch.push_back(it == p.values.end() ? kMissingBits : std::bit_cast<std::uint64_t>(it->second));
      if (scratch.size() == kChunkValues) TRY_VOID(flush());
    }
  }
  TRY_VOID(flush());
  for (const Grid& g : a.grids) {
    const double* cells = g.values.data();
    const std::size_t n = g.values.size();
    for (std::size_t start = 0; start < n; start += kChunkValues) {
      const std::size_t len = std::min(kChunkValues, n - start);
      bool canonical = true;
      for (std::size_t i = 0; i < len; ++i) {
        const auto bits = std::bit_cast<std::uint64_t>(cells[start + i]);
        if (!finite_bits(bits) && bits != kMissingBits) {
          canonical = false;
          break;
        }
      }
      if (canonical) {
        TRY_VOID(frame.feed({reinterpret_cast<const char*>(cells + start), len * 8}));
        continue;
      }
      for (std::size_t i = 0; i < len; ++i) {
        const auto bits = std::bit_cast<std::uint64_t>(cells[start + i]);
        scratch.push_back(finite_bits(bits) ? bits : kMissingBits);
      }
      TRY_VOID(flush());
    }
  }
  return frame.finish();
}

std::expected<ColumnarSidecar, ScoreboardError> build_sidecar(const Artifact& a) {
  const std::vector<std::string> columns = artifact_columns(a);
  const std::string metadata = columnar_metadata_json(a, columns);
  std::size_t payload_bytes = 8 * columns.size() * a.points.size();
  for (const Grid& g : a.grids) payload_bytes += 8 * g.values.size();
  ColumnarSidecar sidecar;
  std::string& out = sidecar.bytes;
  // Room for both frames at their worst, so the string never moves; pages
  // nobody writes cost nothing.
  out.reserve(16 + zstd_frame_bound(metadata.size()) + zstd_frame_bound(payload_bytes) + (1 << 17));
  base::advise_huge_pages(out.data(), out.capacity());
  out.append(kColumnarMagic);
  out.append(8, '\0');
  TRY_VOID(zstd_compress_frame(metadata, out));
  const std::uint64_t m = out.size() - 16;
  for (int i = 0; i < 8; ++i) out[8 + i] = static_cast<char>((m >> (8 * i)) & 0xFF);
  TRY_VOID(compress_payload(a, columns, out));
  return sidecar;
}

}  // namespace

std::string columnar_sidecar_path(std::string_view output_path) {
  std::string path(output_path);
  path += kColumnarSuffix;
  return path;
}

std::string artifact_document_json(const Artifact& artifact) {
  std::string out;
  reserve_document(artifact, out);
  DocumentSlices slices;
  write_document(artifact, out, slices);
  return out;
}

std::string semantic_digest_text(const Artifact& artifact) {
  std::string text = semantic_prefix(artifact);
  write_point_list_json(artifact.points, text);
  text += ',';
  write_tombstone_list_json(artifact.tombstones, text);
  text += ',';
  write_grid_list_json(artifact.grids, text);
  text += ']';
  return text;
}

std::vector<std::string> artifact_columns(const Artifact& artifact) {
  std::set<std::string> names;
  for (const Point& p : artifact.points) {
    for (const auto& [name, value] : p.values) names.insert(name);
  }
  return {names.begin(), names.end()};
}

std::string columnar_metadata_json(const Artifact& a, const std::vector<std::string>& columns) {
  std::string out;
  out.reserve(1024 + a.stations.size() * 96 + a.points.size() * 200);
  base::advise_huge_pages(out.data(), out.capacity());
  out += "{\"artifact\":{";
  write_json_key(out, "diagnostics", true);
  write_json_compact(out, a.diagnostics);
  write_json_key(out, "domain");
  write_json_string(out, a.domain);
  write_json_key(out, "drops");
  write_metadata_list(out, a.drops, [](std::string& o, const JsonValue& v) { write_json_compact(o, v); });
  write_json_key(out, "grids");
  write_metadata_list(out, a.grids, write_metadata_grid);
  write_json_key(out, "init_time");
  write_json_optional_string(out, a.init_time);
  write_json_key(out, "lead_minutes");
  write_json_u64(out, a.lead_minutes);
  write_json_key(out, "lead_seconds");
  write_json_u64(out, a.lead_seconds);
  write_json_key(out, "method_id");
  write_json_string(out, a.method_id);
  write_json_key(out, "points");
  write_metadata_list(out, a.points, write_metadata_point);
  write_json_key(out, "schema");
  write_json_string(out, a.schema);
  write_json_key(out, "source_sha256");
  write_json_string(out, a.source_sha256);
  write_json_key(out, "stations");
  write_metadata_list(out, a.stations, write_metadata_station);
  write_json_key(out, "support_hash");
  write_json_string(out, a.support_hash);
  write_json_key(out, "tombstones");
  write_metadata_list(out, a.tombstones, write_metadata_tombstone);
  write_json_key(out, "valid_time");
  write_json_string(out, a.valid_time);
  out += "},\"columns\":";
  write_json_string_list(out, columns);
  out += ",\"schema\":\"vesk.scoreboard.columns.v1\"}";
  return out;
}

std::expected<ColumnarSidecar, ScoreboardError> build_columnar_sidecar(const Artifact& artifact) {
  TRY_VOID(check_grid_cells(artifact));
  return build_sidecar(artifact);
}

std::expected<ArtifactReceipt, ScoreboardError> write_artifact_files(const Artifact& artifact,
                                                                     const std::string& output_path) {
  TRY_VOID(check_grid_cells(artifact));

  // The sidecar only reads the artifact, so it is built while the document
  // is written; it still goes to disk after the document.
  auto pending_sidecar = std::async(std::launch::async, [&artifact] { return build_sidecar(artifact); });
  std::string document;
  reserve_document(artifact, document);
  DocumentSlices slices;
  write_document(artifact, document, slices);
  const std::string_view doc = document;

  Sha256 semantic;
  semantic.update(semantic_prefix(artifact));
  semantic.update(doc.substr(slices.points_begin, slices.points_end - slices.points_begin));
  semantic.update(",");
  semantic.update(doc.substr(slices.tombstones_begin, slices.tombstones_end - slices.tombstones_begin));
  semantic.update(",");
  semantic.update(doc.substr(slices.grids_begin, slices.grids_end - slices.grids_begin));
  semantic.update("]");
  std::string semantic_sha256 = semantic.finish_hex();

  TRY_VOID(base::write_file(output_path, document));

  TRY(sidecar, pending_sidecar.get());
  const std::string sidecar_path = columnar_sidecar_path(output_path);
  TRY_VOID(base::write_file(sidecar_path, sidecar.bytes));

  JsonObject receipt;
  json_object_insert_string(receipt, "artifact_path", output_path);
  json_object_insert_u64(receipt, "bytes", document.size());
  json_object_insert_u64(receipt, "columnar_bytes", sidecar.bytes.size());
  json_object_insert_string(receipt, "columnar_path", sidecar_path);
  json_object_insert_string(receipt, "columnar_sha256", sha256_hex(sidecar.bytes));
  json_object_insert_string(receipt, "content_sha256", sha256_hex(document));
  json_object_insert_value_clone(receipt, "diagnostics", artifact.diagnostics);
  json_object_insert_u64(receipt, "drops", artifact.drops.size());
  json_object_insert_u64(receipt, "grids", artifact.grids.size());
  json_object_insert_optional_string(receipt, "init_time", artifact.init_time);
  json_object_insert_u32(receipt, "lead_minutes", artifact.lead_minutes);
  json_object_insert_u64(receipt, "points", artifact.points.size());
  json_object_insert_string(receipt, "schema", "vesk.scoreboard.receipt.v1");
  json_object_insert_string(receipt, "semantic_sha256", semantic_sha256);
  json_object_insert_string(receipt, "support_hash", artifact.support_hash);
  TRY(lead_seconds, artifact_lead_seconds(artifact));
  json_object_insert_u64(receipt, "lead_seconds", lead_seconds);
  return JsonValue::object(std::move(receipt));
}

std::expected<double, ScoreboardError> read_payload_f64(std::string_view payload, std::uint64_t& cursor) {
  const auto end = base::checked_add<std::uint64_t>(cursor, 8);
  if (!end) return std::unexpected(scoreboard_error_from_str("column offset overflow"));
  if (*end > payload.size()) return std::unexpected(scoreboard_error_from_str("columnar data is truncated"));
  std::uint64_t bits;
  std::memcpy(&bits, payload.data() + cursor, 8);
  cursor = *end;
  return std::bit_cast<double>(bits);
}

namespace {

// The member of a metadata object, taken over; null when there is none.
JsonValue take_member(JsonValue& metadata, std::string_view name) {
  JsonValue* member = metadata.find(name);
  if (member == nullptr) return JsonValue::null();
  return std::move(*member);
}

// The metadata read the way its format is defined: one generic value, then
// its "artifact" and its "columns" taken from it in that order.
std::expected<ColumnarMetadata, ScoreboardError> read_metadata_value(std::string_view text) {
  auto parsed = parse_json_text(text);
  if (!parsed) return std::unexpected(ScoreboardError(std::move(parsed.error())));
  auto artifact = artifact_from_json_value(take_member(*parsed, "artifact"));
  if (!artifact) return std::unexpected(ScoreboardError(std::move(artifact.error())));
  auto columns = string_list_from_json_value(take_member(*parsed, "columns"));
  if (!columns) return std::unexpected(ScoreboardError(std::move(columns.error())));
  return ColumnarMetadata{std::move(*artifact), std::move(*columns)};
}

// The same result read straight from the text, without a tree of 100,000
// stations and points in between. Anything out of the ordinary (a repeated
// member, a fault anywhere) gives nullopt, and the generic route above then
// decides, so that every failure keeps the generic route's message.
std::optional<ColumnarMetadata> read_metadata_text(std::string_view text) {
  JsonTextReader reader(text);
  if (reader.peek_byte() != '{' || !reader.begin_map("")) return std::nullopt;
  std::optional<Artifact> artifact;
  std::optional<std::vector<std::string>> columns;
  for (;;) {
    auto key = reader.map_next_key();
    if (!key) return std::nullopt;
    if (!*key) break;
    const std::string_view name = **key;
    const bool is_artifact = name == "artifact", is_columns = name == "columns";
    if ((is_artifact && artifact) || (is_columns && columns)) return std::nullopt;
    if (!reader.map_colon()) return std::nullopt;
    if (is_artifact) {
      auto a = artifact_from_json_text(reader);
      if (!a) return std::nullopt;
      artifact = std::move(*a);
    } else if (is_columns) {
      auto c = reader.read_text_list();
      if (!c) return std::nullopt;
      columns = std::move(*c);
    } else if (!reader.skip_value()) {
      return std::nullopt;
    }
  }
  if (!reader.end_map() || !reader.finish() || !artifact || !columns) return std::nullopt;
  return ColumnarMetadata{std::move(*artifact), std::move(*columns)};
}

}  // namespace

namespace {

std::expected<ColumnarMetadata, ScoreboardError> read_metadata_region(std::string_view region) {
  TRY(text, zstd_decompress_bounded(region, kColumnarMetadataCap));
  if (auto fast = read_metadata_text(text.view())) return std::move(*fast);
  return read_metadata_value(text.view());
}

// Runs body(begin, end) over [0, n) split into contiguous ranges, one per
// thread; small counts stay on the caller's thread.
template <class Body>
void for_ranges(std::size_t n, std::size_t min_per_thread, Body&& body) {
  const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min<std::size_t>(std::min<std::size_t>(hardware, 8), n / min_per_thread);
  if (threads <= 1) {
    body(std::size_t{0}, n);
    return;
  }
  std::vector<std::jthread> workers;
  workers.reserve(threads - 1);
  const std::size_t step = n / threads;
  for (std::size_t t = 1; t < threads; ++t) {
    const std::size_t begin = t * step, end = t + 1 == threads ? n : begin + step;
    workers.emplace_back([&body, begin, end] { body(begin, end); });
  }
  body(std::size_t{0}, step);
}

void copy_cells(double* into, const char* from, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i, from += 8) {
    std::uint64_t bits;
    std::memcpy(&bits, from, 8);
    into[i] = std::bit_cast<double>(finite_bits(bits) ? bits : kMissingBits);
  }
}

}  // namespace

std::expected<Artifact, ScoreboardError> read_columnar_sidecar(std::string_view bytes) {
  if (bytes.size() < 16) return std::unexpected(scoreboard_error_from_str("columnar artifact header is truncated"));
  std::uint64_t m = 0;
  for (int i = 0; i < 8; ++i) m |= std::uint64_t{static_cast<unsigned char>(bytes[8 + i])} << (8 * i);
  if (m > bytes.size() - 16) {
    return std::unexpected(scoreboard_error_from_str("columnar metadata length exceeds artifact bytes"));
  }
  const std::string_view metadata_region = bytes.substr(16, static_cast<std::size_t>(m));
  const std::string_view payload_region = bytes.substr(16 + static_cast<std::size_t>(m));

  // The metadata is parsed while the payload inflates; a metadata failure
  // still wins over a payload failure, as when the two ran in turn.
  std::optional<std::expected<ColumnarMetadata, ScoreboardError>> parsed_slot;
  std::optional<decltype(zstd_decompress_bounded(payload_region, kColumnarPayloadCap))> inflated_slot;
  {
    std::jthread metadata_thread([&] { parsed_slot.emplace(read_metadata_region(metadata_region)); });
    inflated_slot.emplace(zstd_decompress_bounded(payload_region, kColumnarPayloadCap));
  }
  auto& parsed = *parsed_slot;
  auto& inflated = *inflated_slot;
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (!inflated) return std::unexpected(std::move(inflated.error()));
  Artifact& artifact = parsed->artifact;
  const std::vector<std::string>& columns = parsed->columns;
  const std::string_view payload = inflated->view();

  // Column c of point i sits at (c * points + i) * 8; each point takes its
  // columns in ascending order, so every value lands at its map's end.
  const std::size_t point_count = artifact.points.size();
  const auto point_cells = base::checked_mul<std::uint64_t>(columns.size(), point_count);
  if (!point_cells || *point_cells > payload.size() / 8) {
    return std::unexpected(scoreboard_error_from_str("columnar data is truncated"));
  }
  for_ranges(point_count, 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      Point& p = artifact.points[i];
      for (std::size_t c = 0; c < columns.size(); ++c) {
        std::uint64_t bits;
        std::memcpy(&bits, payload.data() + (c * point_count + i) * 8, 8);
        if (finite_bits(bits)) p.values.insert_or_assign(p.values.end(), columns[c], std::bit_cast<double>(bits));
      }
    }
  });
  std::uint64_t cursor = *point_cells * 8;
  for (Grid& g : artifact.grids) {
    const auto cells = base::checked_mul(g.spec.nx, g.spec.ny);
    if (!cells) return std::unexpected(scoreboard_error_from_str("columnar grid size overflow"));
    // Only what the payload actually holds decides how much room to take.
    if (*cells > (payload.size() - cursor) / 8) {
      return std::unexpected(scoreboard_error_from_str("columnar data is truncated"));
    }
    const std::size_t n = static_cast<std::size_t>(*cells);
    const std::size_t first = g.values.size();
    g.values.reserve(first + n);
    base::advise_huge_pages(g.values.data(), g.values.capacity() * sizeof(double));
    g.values.resize(first + n);
    double* into = g.values.data() + first;
    const char* from = payload.data() + cursor;
    for_ranges(n, 1 << 20, [&](std::size_t begin, std::size_t end) {
      copy_cells(into + begin, from + begin * 8, end - begin);
    });
    cursor += std::uint64_t{n} * 8;
  }
  if (cursor != payload.size()) {
    return std::unexpected(scoreboard_error_from_str("columnar payload has unexplained trailing bytes"));
  }
  return std::move(parsed->artifact);
}

std::expected<Artifact, ScoreboardError> read_artifact_file(const std::string& path) {
  TRY(file, base::MappedFile::open(path));
  const std::string_view bytes = file.bytes();
  if (bytes.size() >= kColumnarMagic.size() && bytes.substr(0, kColumnarMagic.size()) == kColumnarMagic) {
    return read_columnar_sidecar(bytes);
  }
  auto artifact = parse_artifact_json_text(bytes);
  if (!artifact) return std::unexpected(ScoreboardError(std::move(artifact.error())));
  return std::move(*artifact);
}

}  // namespace marlinth
