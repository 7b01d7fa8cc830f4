// The store's columnar sidecar, made front to back: the metadata frame and
// the payload of little-endian doubles.
#include "marlinth/main/store.hpp"

#include <fmt/format.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <vector>
#include <utility>

#include "base/checked.hpp"
#include "base/fs.hpp"
#include "base/huge_pages.hpp"
#include "base/parallel.hpp"
#include "base/try.hpp"
#include "marlinth/main/artifact_header.hpp"
#include "marlinth/main/detail/store.hpp"
#include "marlinth/main/digest.hpp"
#include "marlinth/main/zstd_stream.hpp"

namespace marlinth {

using namespace store_detail;

namespace {

// Metadata objects are generic values, so their members are written in
// ascending byte order of the names; the values of points and grids are left
// empty since they travel in the payload.
void write_metadata_station(std::string& out, const Station& s) {
  // The keys are written in ascending byte order (elevation_m, lat, lon, station_id), and only the
  // first key passes true; every object writer below follows the same pattern.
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

// The keys stay in ascending byte order, so a point written here and one written by
// write_metadata_table_point come out as the same text.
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
  // Closes both the empty values object and the point object in one append.
  out += "{}}";
}

// Row i of the table as write_metadata_point writes the same point.
void write_metadata_table_point(std::string& out, const QuotedPointTable& q, std::size_t i) {
  // The members are fetched once and shared by the sources and times writers, which take the same
  // row's span.
  const PointTable::Row& r = q.table.rows[i];
  const auto members = q.table.members_of(r);
  // The keys are spliced in as literals rather than through write_json_key, in the same order as
  // write_metadata_point, so the two paths give identical text for the same point.
  out += "{\"observation_sources\":";
  q.write_sources(out, members);
  out += ",\"observation_time\":";
  // kNone becomes JSON null; any other index is appended as stored, with no quoting here, so
  // entries of q.times are used as finished JSON text.
  out += r.observation_time == PointTable::kNone ? std::string_view("null")
                                                 : std::string_view(q.times[r.observation_time]);
  out += ",\"observation_times\":";
  q.write_times(out, members);
  out += ",\"station_id\":";
  write_json_string(out, r.station_id);
  out += ",\"terrain_m\":";
  write_json_optional_f64(out, r.terrain_m);
  out += ",\"valid_time\":";
  // q.valid_time is appended unquoted here as well, like the times above.
  out += q.valid_time;
  out += ",\"values\":{}}";
}

// Keys in ascending byte order: observation_time, reason, source_id, station_id, variable.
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

// The spec object nests its own keys in byte order, and values is written as an empty array
// because the cells go to the payload instead.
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

// The names that hold a value in some row, in the order of the names.
std::vector<std::string> table_columns(const PointTable& table) {
  // Each name index gets a flag that is set only by a finite member value, so a name whose values
  // are all NaN or infinite gets no column. For example, names {a,b,c} with members a=1.0 and
  // b=NaN give the columns {a}.
  std::vector<char> used(table.names.size(), 0);
  for (const PointTable::Member& m : table.members) {
    if (std::isfinite(m.value)) used[m.name] = 1;
  }
  std::vector<std::string> columns;
  for (std::size_t i = 0; i < used.size(); ++i) {
    // The columns keep the order of table.names; compress_payload later finds each column again
    // with lower_bound on those names.
    if (used[i]) columns.push_back(table.names[i]);
  }
  return columns;
}

// ---------------------------------------------------------------------------
// The metadata text, cut into pieces that are formatted several at once and
// fed to its frame in order.

struct MetadataPiece {
  // text pieces carry finished text; every other kind names a stretch of one of the artifact's
  // lists, formatted later.
  enum class Kind : std::uint8_t { text, drops, grids, points, stations, tombstones };
  Kind kind = Kind::text;
  std::size_t begin = 0, end = 0;  // the items of a list piece
  std::string text;                // text pieces are written when planned
};

// The metadata's pieces in order: its fixed text between the lists, and
// each list in stretches of about `chunk_bytes` of text (an empty list is
// one piece).
std::vector<MetadataPiece> metadata_plan(const Artifact& a, const PointTable* table,
                                         const std::vector<std::string>& columns, std::size_t chunk_bytes) {
  // Each reference returned by text() is used up before the next list() call pushes onto plan,
  // since a push can move the vector's strings.
  std::vector<MetadataPiece> plan;
  // Text following text is merged into the same piece; a new text piece starts only after a list
  // piece.
  auto text = [&]() -> std::string& {
    if (plan.empty() || plan.back().kind != MetadataPiece::Kind::text) plan.emplace_back();
    return plan.back().text;
  };
  auto list = [&](MetadataPiece::Kind kind, std::size_t n, std::size_t item_bytes) {
    // per is how many items fit in chunk_bytes at the estimated item size, at least one. For
    // chunk_bytes 1024 and 30 stations at 80 bytes, per is 12 and the pieces are [0,12), [12,24)
    // and [24,30).
    const std::size_t per = std::max<std::size_t>(1, chunk_bytes / item_bytes);
    std::size_t begin = 0;
    // The do-while emits one [0,0) piece for an empty list, so its brackets are still written;
    // min(per, n - begin) keeps end from passing n.
    do {
      const std::size_t end = begin + std::min(per, n - begin);
      plan.push_back({kind, begin, end, {}});
      begin = end;
    } while (begin < n);
  };
  std::string& head = text();
  // The outer keys artifact, columns and schema, and all the artifact keys below, appear in
  // ascending byte order.
  head += "{\"artifact\":{";
  write_json_key(head, "diagnostics", true);
  write_json_compact(head, a.diagnostics);
  write_json_key(head, "domain");
  write_json_string(head, a.domain);
  write_json_key(head, "drops");
  list(MetadataPiece::Kind::drops, a.drops.size(), 64);
  // After the drops list, text() opens a fresh text piece for the grids key.
  write_json_key(text(), "grids");
  list(MetadataPiece::Kind::grids, a.grids.size(), 256);
  std::string& middle = text();
  write_json_key(middle, "init_time");
  write_json_optional_string(middle, a.init_time);
  write_json_key(middle, "lead_minutes");
  write_json_u64(middle, a.lead_minutes);
  write_json_key(middle, "lead_seconds");
  write_json_u64(middle, a.lead_seconds);
  write_json_key(middle, "method_id");
  write_json_string(middle, a.method_id);
  write_json_key(middle, "points");
  // When a table is given, its rows stand in for a.points, so the count comes from the table.
  list(MetadataPiece::Kind::points, table ? table->size() : a.points.size(), 512);
  std::string& after_points = text();
  write_json_key(after_points, "schema");
  write_json_string(after_points, a.schema);
  write_json_key(after_points, "source_sha256");
  write_json_string(after_points, a.source_sha256);
  write_json_key(after_points, "stations");
  list(MetadataPiece::Kind::stations, a.stations.size(), 80);
  std::string& after_stations = text();
  write_json_key(after_stations, "support_hash");
  write_json_string(after_stations, a.support_hash);
  write_json_key(after_stations, "tombstones");
  list(MetadataPiece::Kind::tombstones, a.tombstones.size(), 160);
  std::string& tail = text();
  write_json_key(tail, "valid_time");
  write_json_string(tail, a.valid_time);
  // Closes the artifact object, then adds the column names and the fixed schema string at the
  // outer level.
  tail += "},\"columns\":";
  write_json_string_list(tail, columns);
  tail += ",\"schema\":\"vesk.scoreboard.columns.v1\"}";
  return plan;
}

// Items [begin, end) of a list of n, with the list's '[' before its first
// item and ']' after its last.
template <class F>
void write_metadata_stretch(std::string& out, std::size_t begin, std::size_t end, std::size_t n, F&& write_one) {
  // The comma test uses the list-wide index, so stretches join seamlessly: with n=5, [0,3) gives
  // "[a,b,c" and [3,5) gives ",d,e]". An empty list gives "[]".
  if (begin == 0) out += '[';
  for (std::size_t i = begin; i < end; ++i) {
    if (i != 0) out += ',';
    write_one(out, i);
  }
  if (end == n) out += ']';
}

// Appends a list piece's text to `out` (a text piece holds its own).
void format_metadata_piece(const Artifact& a, const PointTable* table, const QuotedPointTable* quoted,
                           const MetadataPiece& p, std::string& out) {
  using Kind = MetadataPiece::Kind;
  // The text kind returns at once because its text already sits in the piece; the caller appends
  // it before calling here.
  switch (p.kind) {
    case Kind::text:
      return;
    case Kind::drops:
      return write_metadata_stretch(out, p.begin, p.end, a.drops.size(),
                                    [&](std::string& o, std::size_t i) { write_json_compact(o, a.drops[i]); });
    case Kind::grids:
      return write_metadata_stretch(out, p.begin, p.end, a.grids.size(),
                                    [&](std::string& o, std::size_t i) { write_metadata_grid(o, a.grids[i]); });
    case Kind::points:
      // quoted is built whenever table is non-null, so the dereference is covered on this branch.
      if (table) {
        return write_metadata_stretch(out, p.begin, p.end, table->size(), [&](std::string& o, std::size_t i) {
          write_metadata_table_point(o, *quoted, i);
        });
      }
      return write_metadata_stretch(out, p.begin, p.end, a.points.size(),
                                    [&](std::string& o, std::size_t i) { write_metadata_point(o, a.points[i]); });
    case Kind::stations:
      return write_metadata_stretch(out, p.begin, p.end, a.stations.size(),
                                    [&](std::string& o, std::size_t i) { write_metadata_station(o, a.stations[i]); });
    case Kind::tombstones:
      return write_metadata_stretch(out, p.begin, p.end, a.tombstones.size(), [&](std::string& o, std::size_t i) {
        write_metadata_tombstone(o, a.tombstones[i]);
      });
  }
}

// The whole metadata text at once.
std::string columnar_metadata_text(const Artifact& a, const PointTable* table, const std::vector<std::string>& columns) {
  // The quoted form of the table is built once and shared by every point row.
  std::optional<QuotedPointTable> quoted;
  if (table) quoted.emplace(*table);
  std::string out;
  out.reserve(1024 + a.stations.size() * 96 + a.points.size() * 200);
  // A chunk size of SIZE_MAX makes per huge, so each list becomes a single piece.
  for (const MetadataPiece& p : metadata_plan(a, table, columns, SIZE_MAX)) {
    out += p.text;
    format_metadata_piece(a, table, quoted ? &*quoted : nullptr, p, out);
  }
  return out;
}

// The metadata frame, its pieces formatted several at once and fed to the
// compressor in order.
[[nodiscard]] std::expected<void, ZstdError> compress_metadata(const Artifact& a, const PointTable* table,
                                                               const std::vector<std::string>& columns,
                                                               std::size_t chunk_bytes, std::string& frame_out) {
  // The frame's compressed bytes are written into frame_out.
  TRY(frame, ZstdFrameWriter::begin(frame_out));
  std::optional<QuotedPointTable> quoted;
  if (table) quoted.emplace(*table);
  std::vector<MetadataPiece> plan = metadata_plan(a, table, columns, chunk_bytes);
  // max_concurrency may report less than one, so the thread count is forced to at least one.
  const std::size_t threads = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  std::size_t next = 0;
  std::expected<void, ZstdError> status;
  base::ordered_pipeline<MetadataPiece>(
      threads + 2, 1,
      [&](MetadataPiece& p) {
        // Checking status stops handing out pieces once a feed has failed.
        if (next == plan.size() || !status) return false;
        // The plan entry is copied into the pipeline's reusable slot; for a list piece the copied
        // text is empty, so formatting appends to an empty string.
        p.kind = plan[next].kind;
        p.begin = plan[next].begin;
        p.end = plan[next].end;
        p.text.clear();
        p.text += plan[next].text;
        ++next;
        return true;
      },
      [&](MetadataPiece& p) { format_metadata_piece(a, table, quoted ? &*quoted : nullptr, p, p.text); },
      [&](std::size_t, const MetadataPiece& p) {
        // Only the first failure is kept; later pieces are skipped rather than fed after an error.
        if (status) status = frame.feed(p.text);
      });
  // A feed error is returned before finish is tried.
  TRY_VOID(std::move(status));
  return frame.finish();
}

// ---------------------------------------------------------------------------
// The sidecar, made front to back and handed on in bounded pieces.

// Where the made bytes go, in order.
using ByteSink = std::function<std::expected<void, ScoreboardError>(std::string_view)>;

// Hands the payload frame's bytes on whenever `chunk_bytes` have gathered,
// and the rest once the frame is finished; `stop` ends the work early.
class PayloadDrain {
 public:
  // stop may be null, in which case the drain never stops; stopped is written only when stop is
  // set.
  PayloadDrain(const ByteSink& sink, std::size_t chunk_bytes, const std::atomic<bool>* stop, bool* stopped)
      : sink_(sink), chunk_bytes_(chunk_bytes), stop_(stop), stopped_(stopped) {}

  [[nodiscard]] std::expected<void, ScoreboardError> operator()(ZstdFrameWriter& frame, bool finished) const {
    // The stop request is checked on every call, including the final one, so a stop can still fail
    // a fully compressed payload.
    if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) {
      *stopped_ = true;
      return std::unexpected(scoreboard_error_from_str("columnar artifact writing stopped"));
    }
    // Before the end, bytes are held until at least chunk_bytes_ have built up; the final call
    // hands on whatever remains.
    if (!finished && frame.produced().size() < chunk_bytes_) return {};
    TRY_VOID(sink_(frame.produced()));
    // The bytes are taken from the frame only after the sink accepts them; on a sink error they
    // stay put and the error returns.
    frame.take();
    return {};
  }

 private:
  // A reference, so the ByteSink must outlive the drain; in emit_sidecar both hold and sink do.
  const ByteSink& sink_;
  std::size_t chunk_bytes_;
  const std::atomic<bool>* stop_;
  bool* stopped_;
};

// The payload, fed to the compressor in pieces: point columns are gathered
// into a bounded scratch buffer; grid cells go straight from the grids'
// memory unless a stretch holds a non-canonical missing cell.
[[nodiscard]] std::expected<void, ScoreboardError> compress_payload(const Artifact& a, const PointTable* table,
                                                      const std::vector<std::string>& columns,
                                                      std::size_t chunk_bytes, const PayloadDrain& drain) {
  // out is the frame's output buffer; the drain empties it as chunks leave.
  std::string out;
  TRY(frame, ZstdFrameWriter::begin(out));
  // One scratch batch holds chunk_bytes/8 doubles, between 1 and 65536. For example, 1 MiB gives
  // 131072, clamped to 65536, and 4 bytes gives 0, raised to 1.
  const std::size_t chunk_values = std::clamp<std::size_t>(chunk_bytes / 8, 1, 1 << 16);
  std::vector<std::uint64_t> scratch;
  scratch.reserve(chunk_values);
  // Every feed also gives the drain a chance to pass on compressed bytes, so out stays bounded.
  auto feed = [&](const void* data, std::size_t bytes) -> std::expected<void, ScoreboardError> {
    TRY_VOID(frame.feed({static_cast<const char*>(data), bytes}));
    return drain(frame, false);
  };
  auto flush = [&]() -> std::expected<void, ScoreboardError> {
    if (scratch.empty()) return {};
    // The scratch is cleared even when the feed fails, and the result is returned afterwards.
    auto fed = feed(scratch.data(), scratch.size() * 8);
    scratch.clear();
    return fed;
  };
  // The layout is column-major: all rows of the first column, then all rows of the next.
  if (table) {
    // Columns are the names with a value, so each is one of the table's.
    for (const std::string& column : columns) {
      // lower_bound needs table->names sorted; the index found is compared with each member's name
      // index.
      const auto name = static_cast<std::uint32_t>(
          std::lower_bound(table->names.begin(), table->names.end(), column) - table->names.begin());
      for (const PointTable::Row& r : table->rows) {
        // A row with no member for this name gets the missing pattern.
        std::uint64_t bits = kMissingBits;
        for (const PointTable::Member& m : table->members_of(r)) {
          if (m.name == name) {
            // Only bits that finite_bits accepts replace the missing pattern, so a non-finite
            // value reads as missing; the first matching member decides.
            if (finite_bits(std::bit_cast<std::uint64_t>(m.value))) bits = std::bit_cast<std::uint64_t>(m.value);
            break;
          }
        }
        scratch.push_back(bits);
        if (scratch.size() == chunk_values) TRY_VOID(flush());
      }
    }
  } else {
    for (const std::string& column : columns) {
      for (const Point& p : a.points) {
        auto it = p.values.find(column);
        // Here a present value is written with its bits as stored, and an absent key becomes
        // kMissingBits.
        scratch.push_back(it == p.values.end() ? kMissingBits : std::bit_cast<std::uint64_t>(it->second));
        if (scratch.size() == chunk_values) TRY_VOID(flush());
      }
    }
  }
  // Flushing here puts every point value ahead of the first grid cell in the frame, and leaves the
  // scratch empty for the grid loop.
  TRY_VOID(flush());
  for (const Grid& g : a.grids) {
    const double* cells = g.values.data();
    const std::size_t n = g.values.size();
    for (std::size_t start = 0; start < n; start += chunk_values) {
      const std::size_t len = std::min(chunk_values, n - start);
      // A stretch is canonical when every cell is finite or exactly kMissingBits, so its bytes can
      // be fed without copying.
      bool canonical = true;
      for (std::size_t i = 0; i < len; ++i) {
        const auto bits = std::bit_cast<std::uint64_t>(cells[start + i]);
        if (!finite_bits(bits) && bits != kMissingBits) {
          canonical = false;
          break;
        }
      }
      if (canonical) {
        TRY_VOID(feed(cells + start, len * 8));
        continue;
      }
      // For example, with chunk_values 4, the stretch {1.0, other NaN, 2.0, missing} is copied as
      // {1.0, missing, 2.0, missing}.
      for (std::size_t i = 0; i < len; ++i) {
        const auto bits = std::bit_cast<std::uint64_t>(cells[start + i]);
        scratch.push_back(finite_bits(bits) ? bits : kMissingBits);
      }
      TRY_VOID(flush());
    }
  }
  // The final drain call after finish hands on the frame's tail.
  TRY_VOID(frame.finish());
  return drain(frame, true);
}

// The most payload bytes (before compression) made beside the metadata.
constexpr std::size_t kPayloadHeldBytes = std::size_t{32} << 20;

// The whole sidecar into `sink`: magic, metadata frame length, metadata
// frame (compressed in memory as its text is written, since its length comes
// first), payload frame.
[[nodiscard]] std::expected<void, ScoreboardError> emit_sidecar(const Artifact& a, const PointTable* table,
                                                  std::size_t chunk_bytes,
                                                  const std::atomic<bool>* stop, bool* stopped,
                                                  const ByteSink& sink) {
  // A chunk size of zero is raised to one, so chunk_bytes/8 and the drain's threshold stay
  // meaningful.
  chunk_bytes = std::max<std::size_t>(1, chunk_bytes);
  const std::vector<std::string> columns = table ? table_columns(*table) : artifact_columns(a);
  // A small payload is compressed beside the metadata and held until the
  // metadata is out; a large one follows it in pieces, never held whole.
  std::size_t payload_bytes = columns.size() * (table ? table->size() : a.points.size());
  for (const Grid& g : a.grids) payload_bytes += g.values.size();
  payload_bytes *= 8;
  const bool beside = payload_bytes <= kPayloadHeldBytes;
  std::string metadata;
  std::expected<void, ZstdError> made;
  std::string payload;
  std::expected<void, ScoreboardError> payload_made;
  // Collects the small payload in memory until the metadata frame has gone out.
  const ByteSink hold = [&payload](std::string_view piece) -> std::expected<void, ScoreboardError> {
    payload += piece;
    return {};
  };
  auto make_metadata = [&] { made = compress_metadata(a, table, columns, chunk_bytes, metadata); };
  if (beside) {
    // Both frames compress at the same time; payload errors, including a stop, wait in
    // payload_made until the metadata is out.
    base::parallel_invoke(
        [&] { payload_made = compress_payload(a, table, columns, chunk_bytes, PayloadDrain(hold, chunk_bytes, stop, stopped)); },
        make_metadata);
  } else {
    make_metadata();
  }
  // A metadata failure returns before any byte reaches the sink.
  TRY_VOID(std::move(made));
  std::string head(kColumnarMagic);
  const std::uint64_t m = metadata.size();
  // The frame length is written as 8 little-endian bytes; for example, 0x0102 becomes 02 01
  // followed by six zero bytes.
  for (int i = 0; i < 8; ++i) head += static_cast<char>((m >> (8 * i)) & 0xFF);
  TRY_VOID(sink(head));
  TRY_VOID(sink(metadata));
  // Swapping with an empty string frees the metadata buffer before the payload is compressed.
  std::string().swap(metadata);
  if (beside) {
    TRY_VOID(std::move(payload_made));
    return sink(payload);
  }
  // A large payload is compressed only now and streamed straight to the sink through the drain.
  return compress_payload(a, table, columns, chunk_bytes, PayloadDrain(sink, chunk_bytes, stop, stopped));
}

// A file written in order with its length and digest taken on the way.
struct DigestedFile {
  base::ReplacingFile file;
  Sha256 sha;
  std::uint64_t bytes = 0;

  // The digest and length advance only after the file accepts the piece, so they cover exactly the
  // bytes written.
  std::expected<void, base::FsError> write(std::string_view piece) {
    TRY_VOID(file.write(piece));
    sha.update(piece);
    bytes += piece.size();
    return {};
  }
};

}  // namespace

std::expected<WrittenFile, ScoreboardError> store_detail::write_sidecar_file(const Artifact& a, const PointTable* table,
                                                              const std::string& path,
                                                              const ArtifactWriteTuning& tuning,
                                                              const std::atomic<bool>& stop, bool& stopped) {
  // Every piece of the sidecar goes through out.write, so the returned size and digest match the
  // file's contents.
  TRY(file, base::ReplacingFile::create(path));
  DigestedFile out{std::move(file), Sha256(), 0};
  const ByteSink sink = [&out](std::string_view piece) -> std::expected<void, ScoreboardError> {
    TRY_VOID(out.write(piece));
    return {};
  };
  TRY_VOID(emit_sidecar(a, table, tuning.chunk_bytes, &stop, &stopped, sink));
  // finish is reached only when every piece was written; an error above returns before it.
  TRY_VOID(out.file.finish());
  return WrittenFile{out.bytes, out.sha.finish_hex(), std::move(out.file)};
}

// The sidecar sits beside the output at its path plus kColumnarSuffix.
std::string columnar_sidecar_path(std::string_view output_path) {
  std::string path(output_path);
  path += kColumnarSuffix;
  return path;
}

// The set removes duplicates and sorts by byte order; a name counts even when its values are not
// finite, unlike table_columns. For example, points {t,p} and {t,w} give {p,t,w}.
std::vector<std::string> artifact_columns(const Artifact& artifact) {
  std::set<std::string> names;
  for (const Point& p : artifact.points) {
    for (const auto& [name, value] : p.values) names.insert(name);
  }
  return {names.begin(), names.end()};
}

// With no table, the points come from a.points and the text is built in one pass.
std::string columnar_metadata_json(const Artifact& a, const std::vector<std::string>& columns) {
  return columnar_metadata_text(a, nullptr, columns);
}

std::expected<ColumnarSidecar, ScoreboardError> build_columnar_sidecar(const Artifact& artifact) {
  // Uses default tuning.
  return build_columnar_sidecar(artifact, {});
}

std::expected<ColumnarSidecar, ScoreboardError> build_columnar_sidecar(const Artifact& artifact,
                                                                       const ArtifactWriteTuning& tuning) {
  // The grid cells are checked before any bytes are made.
  TRY_VOID(check_grid_cells(artifact));
  ColumnarSidecar sidecar;
  // The whole sidecar builds up in memory in sidecar.bytes.
  const ByteSink sink = [&sidecar](std::string_view piece) -> std::expected<void, ScoreboardError> {
    sidecar.bytes += piece;
    return {};
  };
  bool stopped = false;
  // A null stop means the drain never stops; stopped exists only to give the drain a valid
  // pointer.
  TRY_VOID(emit_sidecar(artifact, nullptr, tuning.chunk_bytes, nullptr, &stopped, sink));
  return sidecar;
}

}  // namespace marlinth
