#include "marlinth/main/store.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <vector>
#include <utility>

#include "base/checked.hpp"
#include "base/fs.hpp"
#include "base/huge_pages.hpp"
#include "base/parallel.hpp"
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

// ---------------------------------------------------------------------------
// The document, cut into pieces formatted several at once and passed on in
// order, so that neither the file writer nor the hashes ever need the whole
// text.

// Which of the lists the semantic digest covers a piece belongs to.
enum class Semantic : std::uint8_t { none, points, tombstones, grids };

struct Piece {
  enum class Kind : std::uint8_t { text, stations, points, tombstones, cells, drops };
  Kind kind = Kind::text;
  Semantic semantic = Semantic::none;
  std::size_t grid = 0;                 // for cells
  std::size_t begin = 0, end = 0;       // the items of a list piece
  std::string text;                     // text pieces are formatted when planned
};

// Items per piece, from rough sizes of their text.
struct PieceItems {
  std::size_t stations, points, tombstones, cells, drops;
};

PieceItems piece_items(const Artifact& a, std::size_t chunk_bytes) {
  std::size_t members = 0;
  for (const Point& p : a.points) members += p.values.size() + p.observation_times.size() + p.observation_sources.size();
  const std::size_t point_bytes = 160 + (a.points.empty() ? 0 : 40 * members / a.points.size());
  auto per = [chunk_bytes](std::size_t item_bytes) { return std::max<std::size_t>(1, chunk_bytes / item_bytes); };
  return {per(64), per(point_bytes), per(160), per(20), per(64)};
}

// The grid's own text up to and with the '[' its cells follow, taken from the
// record writer so that there is one definition of it; a grid after the
// first starts with the list's ',' instead of its '['.
std::string grid_head(const Grid& g, bool first) {
  Grid shape;
  shape.spec = g.spec;
  shape.variable = g.variable;
  shape.window_minutes = g.window_minutes;
  std::string text;
  write_grid_list_json(std::span<const Grid>(&shape, 1), text);  // [{...,"values":[]}]
  text.resize(text.size() - 3);
  if (!first) text[0] = ',';
  return text;
}

// The pieces of the document in order, described one at a time.
class DocumentPlan {
 public:
  DocumentPlan(const Artifact& a, std::size_t chunk_bytes) : a_(a), items_(piece_items(a, chunk_bytes)) {}

  // Describes the next piece into `p`; false after the last.
  bool next(Piece& p) {
    p.kind = Piece::Kind::text;
    p.semantic = Semantic::none;
    p.text.clear();
    switch (step_) {
      case Step::header:
        write_header(p.text);
        step_ = Step::stations;
        return true;
      case Step::stations:
        return list(p, Piece::Kind::stations, a_.stations.size(), items_.stations, Semantic::none, Step::points_key);
      case Step::points_key:
        return key(p, "points", Step::points);
      case Step::points:
        return list(p, Piece::Kind::points, a_.points.size(), items_.points, Semantic::points, Step::tombstones_key);
      case Step::tombstones_key:
        return key(p, "tombstones", Step::tombstones);
      case Step::tombstones:
        return list(p, Piece::Kind::tombstones, a_.tombstones.size(), items_.tombstones, Semantic::tombstones,
                    Step::grids_key);
      case Step::grids_key:
        return key(p, "grids", Step::grid_head);
      case Step::grid_head:
        p.semantic = Semantic::grids;
        if (a_.grids.empty()) {
          p.text += "[]";
          step_ = Step::drops_key;
        } else {
          p.text = grid_head(a_.grids[grid_], grid_ == 0);
          step_ = Step::cells;
        }
        return true;
      case Step::cells: {
        const std::size_t n = a_.grids[grid_].values.size();
        p.kind = Piece::Kind::cells;
        p.semantic = Semantic::grids;
        p.grid = grid_;
        p.begin = begin_;
        p.end = begin_ + std::min(items_.cells, n - begin_);
        begin_ = p.end;
        if (p.end == n) {
          begin_ = 0;
          ++grid_;
          step_ = grid_ == a_.grids.size() ? Step::grids_end : Step::grid_head;
        }
        return true;
      }
      case Step::grids_end:
        p.semantic = Semantic::grids;
        p.text += ']';
        step_ = Step::drops_key;
        return true;
      case Step::drops_key:
        return key(p, "drops", Step::drops);
      case Step::drops:
        return list(p, Piece::Kind::drops, a_.drops.size(), items_.drops, Semantic::none, Step::tail);
      case Step::tail:
        write_json_key(p.text, "diagnostics");
        write_json_compact(p.text, a_.diagnostics);
        p.text += '}';
        step_ = Step::done;
        return true;
      case Step::done:
        return false;
    }
    return false;
  }

 private:
  enum class Step {
    header, stations, points_key, points, tombstones_key, tombstones, grids_key, grid_head, cells, grids_end,
    drops_key, drops, tail, done
  };

  void write_header(std::string& out) const {
    out += '{';
    write_json_key(out, "schema", true);
    write_json_string(out, a_.schema);
    write_json_key(out, "method_id");
    write_json_string(out, a_.method_id);
    write_json_key(out, "valid_time");
    write_json_string(out, a_.valid_time);
    write_json_key(out, "init_time");
    write_json_optional_string(out, a_.init_time);
    write_json_key(out, "domain");
    write_json_string(out, a_.domain);
    write_json_key(out, "lead_minutes");
    write_json_u64(out, a_.lead_minutes);
    write_json_key(out, "lead_seconds");
    write_json_u64(out, a_.lead_seconds);
    write_json_key(out, "source_sha256");
    write_json_string(out, a_.source_sha256);
    write_json_key(out, "support_hash");
    write_json_string(out, a_.support_hash);
    write_json_key(out, "stations");
  }

  bool key(Piece& p, std::string_view name, Step then) {
    write_json_key(p.text, name);
    step_ = then;
    return true;
  }

  // An empty list is one piece, "[]".
  bool list(Piece& p, Piece::Kind kind, std::size_t n, std::size_t per, Semantic semantic, Step then) {
    p.kind = kind;
    p.semantic = semantic;
    p.begin = begin_;
    p.end = begin_ + std::min(per, n - begin_);
    begin_ = p.end;
    if (p.end == n) {
      begin_ = 0;
      step_ = then;
    }
    return true;
  }

  const Artifact& a_;
  PieceItems items_;
  Step step_ = Step::header;
  std::size_t grid_ = 0;
  std::size_t begin_ = 0;
};

// A stretch [begin, end) of a list in the list writer's own text: its '['
// becomes the ',' before the stretch's first item unless that item opens the
// list, and the ']' is kept only where the list ends.
template <class T, class WriteList>
void format_list_piece(std::span<const T> items, const Piece& p, std::string& out, WriteList&& write_list) {
  write_list(items.subspan(p.begin, p.end - p.begin), out);
  if (p.begin != 0) out[0] = ',';
  if (p.end != items.size()) out.pop_back();
}

void format_piece(const Artifact& a, Piece& p) {
  std::string& out = p.text;
  switch (p.kind) {
    case Piece::Kind::text:
      return;
    case Piece::Kind::stations:
      return format_list_piece(std::span<const Station>(a.stations), p, out,
                               [](std::span<const Station> s, std::string& o) { write_station_list_json(s, o); });
    case Piece::Kind::points:
      return format_list_piece(std::span<const Point>(a.points), p, out,
                               [](std::span<const Point> s, std::string& o) { write_point_list_json(s, o); });
    case Piece::Kind::tombstones:
      return format_list_piece(
          std::span<const ObservationRetraction>(a.tombstones), p, out,
          [](std::span<const ObservationRetraction> s, std::string& o) { write_tombstone_list_json(s, o); });
    case Piece::Kind::drops:
      return format_list_piece(std::span<const JsonValue>(a.drops), p, out,
                               [](std::span<const JsonValue> s, std::string& o) {
                                 o += '[';
                                 for (std::size_t i = 0; i < s.size(); ++i) {
                                   if (i != 0) o += ',';
                                   write_json_compact(o, s[i]);
                                 }
                                 o += ']';
                               });
    case Piece::Kind::cells: {
      const std::vector<double>& cells = a.grids[p.grid].values;
      out.reserve((p.end - p.begin) * 24 + 2);
      for (std::size_t i = p.begin; i < p.end; ++i) {
        if (i != 0) out += ',';
        write_json_f64(out, cells[i]);
      }
      if (p.end == cells.size()) out += "]}";
      return;
    }
  }
}

// One serial step every piece passes through in document order; false stops
// the document.
using PieceStage = std::function<bool(const Piece&)>;

// Formats the document piece by piece and runs each piece through `stages`
// in order. Pieces go in batches: one batch is formatted, its pieces at once,
// while each stage, on a thread of its own, works through an earlier batch,
// so at most (stages + 1) batches are held. Once `stop` is set, by a failing
// stage or from outside, no further piece is planned or formatted and the
// stages see no more pieces; every thread has ended when this returns.
void stream_document(const Artifact& a, const ArtifactWriteTuning& tuning, std::span<const PieceStage> stages,
                     std::atomic<bool>& stop) {
  const std::size_t stage_count = stages.size();
  const std::size_t batch_count = stage_count + 1;
  const std::size_t hardware = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  const std::size_t batch_size =
      tuning.chunks_in_flight != 0 ? std::max<std::size_t>(1, tuning.chunks_in_flight / batch_count) : hardware;
  DocumentPlan plan(a, std::max<std::size_t>(1, tuning.chunk_bytes));

  struct Batch {
    std::vector<Piece> pieces;
    std::size_t count = 0;
  };
  std::vector<Batch> batches(batch_count);
  for (Batch& b : batches) b.pieces.resize(batch_size);
  std::mutex mutex;
  std::condition_variable changed;
  // passed[s]: batches that have been through step s (step 0 formats, step
  // s + 1 is stage s); ended[s]: step s will pass no more.
  std::vector<std::size_t> passed(batch_count, 0);
  std::vector<char> ended(batch_count, 0);

  auto run_stage = [&](std::size_t s) {
    for (std::size_t k = 0;; ++k) {
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return passed[s] > k || ended[s]; });
        if (passed[s] <= k) {
          ended[s + 1] = 1;
          changed.notify_all();
          return;
        }
      }
      Batch& b = batches[k % batch_count];
      for (std::size_t i = 0; i < b.count; ++i) {
        if (!stop.load(std::memory_order_relaxed) && !stages[s](b.pieces[i])) {
          stop.store(true, std::memory_order_relaxed);
        }
      }
      std::lock_guard lock(mutex);
      passed[s + 1] = k + 1;
      changed.notify_all();
    }
  };
  std::vector<std::jthread> workers;
  workers.reserve(stage_count);
  for (std::size_t s = 0; s < stage_count; ++s) workers.emplace_back(run_stage, s);
  // Declared after the workers so that, however this returns, the stages
  // learn that formatting has ended before they are joined.
  struct EndOfFormatting {
    std::mutex& mutex;
    std::condition_variable& changed;
    char& ended;
    ~EndOfFormatting() {
      std::lock_guard lock(mutex);
      ended = 1;
      changed.notify_all();
    }
  } end_of_formatting{mutex, changed, ended[0]};

  for (std::size_t k = 0;; ++k) {
    {
      // The batch slot is free once the last stage is through its old batch.
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return k < batch_count || passed[stage_count] > k - batch_count; });
    }
    Batch& b = batches[k % batch_count];
    b.count = 0;
    while (b.count < batch_size && !stop.load(std::memory_order_relaxed) && plan.next(b.pieces[b.count])) ++b.count;
    if (b.count == 0) break;
    base::parallel_for(tbb::blocked_range<std::size_t>(0, b.count, 1), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) format_piece(a, b.pieces[i]);
    });
    std::lock_guard lock(mutex);
    passed[0] = k + 1;
    changed.notify_all();
  }
}

// ---------------------------------------------------------------------------
// The sidecar, made front to back and handed on in bounded pieces.

// Where the made bytes go, in order.
using ByteSink = std::function<std::expected<void, ScoreboardError>(std::string_view)>;

// Text written by the metadata writers below and handed to `consume` once
// `threshold` bytes have gathered; the first failure is kept and stops the
// handing on.
struct SpillingText {
  std::string out;
  std::size_t threshold = SIZE_MAX;
  std::function<std::expected<void, ZstdError>(std::string_view)> consume;
  std::expected<void, ZstdError> status;

  void spill(bool force = false) {
    if (!consume || out.empty() || (!force && out.size() < threshold)) return;
    if (status) status = consume(out);
    out.clear();
  }
};

template <class T, class F>
void write_metadata_list(SpillingText& text, const std::vector<T>& items, F&& write_one) {
  text.out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) text.out += ',';
    write_one(text.out, items[i]);
    text.spill();
  }
  text.out += ']';
}

void write_columnar_metadata(const Artifact& a, const std::vector<std::string>& columns, SpillingText& text) {
  std::string& out = text.out;
  out += "{\"artifact\":{";
  write_json_key(out, "diagnostics", true);
  write_json_compact(out, a.diagnostics);
  write_json_key(out, "domain");
  write_json_string(out, a.domain);
  write_json_key(out, "drops");
  write_metadata_list(text, a.drops, [](std::string& o, const JsonValue& v) { write_json_compact(o, v); });
  write_json_key(out, "grids");
  write_metadata_list(text, a.grids, write_metadata_grid);
  write_json_key(out, "init_time");
  write_json_optional_string(out, a.init_time);
  write_json_key(out, "lead_minutes");
  write_json_u64(out, a.lead_minutes);
  write_json_key(out, "lead_seconds");
  write_json_u64(out, a.lead_seconds);
  write_json_key(out, "method_id");
  write_json_string(out, a.method_id);
  write_json_key(out, "points");
  write_metadata_list(text, a.points, write_metadata_point);
  write_json_key(out, "schema");
  write_json_string(out, a.schema);
  write_json_key(out, "source_sha256");
  write_json_string(out, a.source_sha256);
  write_json_key(out, "stations");
  write_metadata_list(text, a.stations, write_metadata_station);
  write_json_key(out, "support_hash");
  write_json_string(out, a.support_hash);
  write_json_key(out, "tombstones");
  write_metadata_list(text, a.tombstones, write_metadata_tombstone);
  write_json_key(out, "valid_time");
  write_json_string(out, a.valid_time);
  out += "},\"columns\":";
  write_json_string_list(out, columns);
  out += ",\"schema\":\"vesk.scoreboard.columns.v1\"}";
  text.spill(true);
}

// Hands the payload frame's bytes on whenever `chunk_bytes` have gathered,
// and the rest once the frame is finished; `stop` ends the work early.
class PayloadDrain {
 public:
  PayloadDrain(const ByteSink& sink, std::size_t chunk_bytes, const std::atomic<bool>* stop, bool* stopped)
      : sink_(sink), chunk_bytes_(chunk_bytes), stop_(stop), stopped_(stopped) {}

  std::expected<void, ScoreboardError> operator()(ZstdFrameWriter& frame, bool finished) const {
    if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) {
      *stopped_ = true;
      return std::unexpected(scoreboard_error_from_str("columnar artifact writing stopped"));
    }
    if (!finished && frame.produced().size() < chunk_bytes_) return {};
    TRY_VOID(sink_(frame.produced()));
    frame.take();
    return {};
  }

 private:
  const ByteSink& sink_;
  std::size_t chunk_bytes_;
  const std::atomic<bool>* stop_;
  bool* stopped_;
};

// The payload, fed to the compressor in pieces: point columns are gathered
// into a bounded scratch buffer; grid cells go straight from the grids'
// memory unless a stretch holds a non-canonical missing cell.
std::expected<void, ScoreboardError> compress_payload(const Artifact& a, const std::vector<std::string>& columns,
                                                      std::size_t chunk_bytes, const PayloadDrain& drain) {
  std::string out;
  TRY(frame, ZstdFrameWriter::begin(out));
  const std::size_t chunk_values = std::clamp<std::size_t>(chunk_bytes / 8, 1, 1 << 16);
  std::vector<std::uint64_t> scratch;
  scratch.reserve(chunk_values);
  auto feed = [&](const void* data, std::size_t bytes) -> std::expected<void, ScoreboardError> {
    TRY_VOID(frame.feed({static_cast<const char*>(data), bytes}));
    return drain(frame, false);
  };
  auto flush = [&]() -> std::expected<void, ScoreboardError> {
    if (scratch.empty()) return {};
    auto fed = feed(scratch.data(), scratch.size() * 8);
    scratch.clear();
    return fed;
  };
  for (const std::string& column : columns) {
    for (const Point& p : a.points) {
      auto it = p.values.find(column);
      scratch.push_back(it == p.values.end() ? kMissingBits : std::bit_cast<std::uint64_t>(it->second));
      if (scratch.size() == chunk_values) TRY_VOID(flush());
    }
  }
  TRY_VOID(flush());
  for (const Grid& g : a.grids) {
    const double* cells = g.values.data();
    const std::size_t n = g.values.size();
    for (std::size_t start = 0; start < n; start += chunk_values) {
      const std::size_t len = std::min(chunk_values, n - start);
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
      for (std::size_t i = 0; i < len; ++i) {
        const auto bits = std::bit_cast<std::uint64_t>(cells[start + i]);
        scratch.push_back(finite_bits(bits) ? bits : kMissingBits);
      }
      TRY_VOID(flush());
    }
  }
  TRY_VOID(frame.finish());
  return drain(frame, true);
}

// The whole sidecar into `sink`: magic, metadata frame length, metadata
// frame (compressed in memory as its text is written, since its length comes
// first), payload frame.
std::expected<void, ScoreboardError> emit_sidecar(const Artifact& a, std::size_t chunk_bytes,
                                                  const std::atomic<bool>* stop, bool* stopped,
                                                  const ByteSink& sink) {
  chunk_bytes = std::max<std::size_t>(1, chunk_bytes);
  const std::vector<std::string> columns = artifact_columns(a);
  std::string metadata;
  {
    TRY(frame, ZstdFrameWriter::begin(metadata));
    SpillingText text;
    text.threshold = chunk_bytes;
    text.consume = [&frame](std::string_view piece) { return frame.feed(piece); };
    write_columnar_metadata(a, columns, text);
    TRY_VOID(text.status);
    TRY_VOID(frame.finish());
  }
  std::string head(kColumnarMagic);
  const std::uint64_t m = metadata.size();
  for (int i = 0; i < 8; ++i) head += static_cast<char>((m >> (8 * i)) & 0xFF);
  TRY_VOID(sink(head));
  TRY_VOID(sink(metadata));
  std::string().swap(metadata);
  return compress_payload(a, columns, chunk_bytes, PayloadDrain(sink, chunk_bytes, stop, stopped));
}

// A file written in order with its length and digest taken on the way.
struct DigestedFile {
  base::FileWriter file;
  Sha256 sha;
  std::uint64_t bytes = 0;

  std::expected<void, base::FsError> write(std::string_view piece) {
    TRY_VOID(file.write(piece));
    sha.update(piece);
    bytes += piece.size();
    return {};
  }
};

struct WrittenFile {
  std::uint64_t bytes = 0;
  std::string sha256;
};

std::expected<WrittenFile, ScoreboardError> write_sidecar_file(const Artifact& a, const std::string& path,
                                                              const ArtifactWriteTuning& tuning,
                                                              const std::atomic<bool>& stop, bool& stopped) {
  TRY(file, base::FileWriter::create(path));
  DigestedFile out{std::move(file), Sha256(), 0};
  const ByteSink sink = [&out](std::string_view piece) -> std::expected<void, ScoreboardError> {
    TRY_VOID(out.write(piece));
    return {};
  };
  TRY_VOID(emit_sidecar(a, tuning.chunk_bytes, &stop, &stopped, sink));
  TRY_VOID(out.file.close());
  return WrittenFile{out.bytes, out.sha.finish_hex()};
}

// The document file, with its length, its digest and the semantic digest
// taken from the pieces as they go out.
std::expected<WrittenFile, ScoreboardError> write_document_file(const Artifact& a, base::FileWriter file,
                                                               const ArtifactWriteTuning& tuning,
                                                               std::atomic<bool>& stop, bool& stopped,
                                                               std::string& semantic_sha256) {
  std::uint64_t bytes = 0;
  std::optional<base::FsError> failure;
  Sha256 content;
  Sha256 semantic;
  semantic.update(semantic_prefix(a));
  Semantic last = Semantic::none;
  const PieceStage stages[] = {
      [&](const Piece& p) {
        auto written = file.write(p.text);
        if (!written) {
          failure = written.error();
          return false;
        }
        bytes += p.text.size();
        return true;
      },
      [&](const Piece& p) {
        content.update(p.text);
        return true;
      },
      [&](const Piece& p) {
        if (p.semantic == Semantic::none) return true;
        if (last != Semantic::none && p.semantic != last) semantic.update(",");
        last = p.semantic;
        semantic.update(p.text);
        return true;
      },
  };
  stream_document(a, tuning, stages, stop);
  if (failure) return std::unexpected(ScoreboardError(*failure));
  if (stop.load()) {
    stopped = true;
    return std::unexpected(scoreboard_error_from_str("artifact document writing stopped"));
  }
  TRY_VOID(file.close());
  semantic.update("]");
  semantic_sha256 = semantic.finish_hex();
  return WrittenFile{bytes, content.finish_hex()};
}

}  // namespace

std::string columnar_sidecar_path(std::string_view output_path) {
  std::string path(output_path);
  path += kColumnarSuffix;
  return path;
}

std::string artifact_document_json(const Artifact& artifact) { return artifact_document_json(artifact, {}); }

std::string artifact_document_json(const Artifact& artifact, const ArtifactWriteTuning& tuning) {
  std::string out;
  reserve_document(artifact, out);
  std::atomic<bool> stop{false};
  const PieceStage stages[] = {[&out](const Piece& p) {
    out += p.text;
    return true;
  }};
  stream_document(artifact, tuning, stages, stop);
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
  SpillingText text;
  text.out.reserve(1024 + a.stations.size() * 96 + a.points.size() * 200);
  write_columnar_metadata(a, columns, text);
  return std::move(text.out);
}

std::expected<ColumnarSidecar, ScoreboardError> build_columnar_sidecar(const Artifact& artifact) {
  return build_columnar_sidecar(artifact, {});
}

std::expected<ColumnarSidecar, ScoreboardError> build_columnar_sidecar(const Artifact& artifact,
                                                                       const ArtifactWriteTuning& tuning) {
  TRY_VOID(check_grid_cells(artifact));
  ColumnarSidecar sidecar;
  const ByteSink sink = [&sidecar](std::string_view piece) -> std::expected<void, ScoreboardError> {
    sidecar.bytes += piece;
    return {};
  };
  bool stopped = false;
  TRY_VOID(emit_sidecar(artifact, tuning.chunk_bytes, nullptr, &stopped, sink));
  return sidecar;
}

std::expected<ArtifactReceipt, ScoreboardError> write_artifact_files(const Artifact& artifact,
                                                                     const std::string& output_path) {
  return write_artifact_files(artifact, output_path, {});
}

std::expected<ArtifactReceipt, ScoreboardError> write_artifact_files(const Artifact& artifact,
                                                                     const std::string& output_path,
                                                                     const ArtifactWriteTuning& tuning) {
  TRY_VOID(check_grid_cells(artifact));
  // The document is opened first: a path that cannot take it leaves the
  // sidecar's path alone.
  TRY(document_file, base::FileWriter::create(output_path));
  const std::string sidecar_path = columnar_sidecar_path(output_path);

  // Both files only read the artifact, so they are written at once; a
  // failure of either stops the other.
  std::atomic<bool> stop{false};
  std::optional<std::expected<WrittenFile, ScoreboardError>> sidecar;
  std::optional<std::expected<WrittenFile, ScoreboardError>> document;
  bool sidecar_stopped = false, document_stopped = false;
  std::string semantic_sha256;
  {
    std::jthread sidecar_thread([&] {
      sidecar.emplace(write_sidecar_file(artifact, sidecar_path, tuning, stop, sidecar_stopped));
      if (!*sidecar) stop.store(true);
    });
    document.emplace(
        write_document_file(artifact, std::move(document_file), tuning, stop, document_stopped, semantic_sha256));
    if (!*document) stop.store(true);
  }
  // A file that was only stopped because the other failed does not speak
  // for the failure.
  if (!*document && document_stopped && !*sidecar) return std::unexpected(std::move(sidecar->error()));
  TRY(doc, std::move(*document));
  TRY(side, std::move(*sidecar));

  JsonObject receipt;
  json_object_insert_string(receipt, "artifact_path", output_path);
  json_object_insert_u64(receipt, "bytes", doc.bytes);
  json_object_insert_u64(receipt, "columnar_bytes", side.bytes);
  json_object_insert_string(receipt, "columnar_path", sidecar_path);
  json_object_insert_string(receipt, "columnar_sha256", side.sha256);
  json_object_insert_string(receipt, "content_sha256", doc.sha256);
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
