// The store's document: the compact JSON text, cut into pieces formatted
// several at once and written, hashed and digested in order; and the writer
// of both files of an artifact.
#include "marlinth/main/store.hpp"

#include <fmt/format.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <functional>
#include <optional>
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

std::expected<void, ScoreboardError> store_detail::check_grid_cells(const Artifact& a) {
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

namespace {

// The artifact's points are its own list, or the table's rows when given.
std::size_t point_count(const Artifact& a, const PointTable* table) { return table ? table->size() : a.points.size(); }

std::size_t estimated_document_size(const Artifact& a, const PointTable* table) {
  std::size_t cells = 0;
  for (const Grid& g : a.grids) cells += g.values.size();
  std::size_t values = 0;
  if (table) {
    values = table->members.size();
  } else {
    for (const Point& p : a.points) values += p.values.size();
  }
  return 1024 + a.stations.size() * 96 + point_count(a, table) * 160 + values * 32 + cells * 20 +
         a.tombstones.size() * 160;
}

void reserve_document(const Artifact& a, const PointTable* table, std::string& out) {
  base::reserve_huge_pages(out, estimated_document_size(a, table));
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

PieceItems piece_items(const Artifact& a, const PointTable* table, std::size_t chunk_bytes) {
  std::size_t members = 0;
  if (table) {
    members = 3 * table->members.size();
  } else {
    for (const Point& p : a.points) members += p.values.size() + p.observation_times.size() + p.observation_sources.size();
  }
  const std::size_t points = point_count(a, table);
  const std::size_t point_bytes = 160 + (points == 0 ? 0 : 40 * members / points);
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
  DocumentPlan(const Artifact& a, const PointTable* table, std::size_t chunk_bytes)
      : a_(a), points_(point_count(a, table)), items_(piece_items(a, table, chunk_bytes)) {}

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
        return list(p, Piece::Kind::points, points_, items_.points, Semantic::points, Step::tombstones_key);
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
  std::size_t points_;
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

void format_piece(const Artifact& a, const PointTable* table, Piece& p) {
  std::string& out = p.text;
  switch (p.kind) {
    case Piece::Kind::text:
      return;
    case Piece::Kind::stations:
      return format_list_piece(std::span<const Station>(a.stations), p, out,
                               [](std::span<const Station> s, std::string& o) { write_station_list_json(s, o); });
    case Piece::Kind::points:
      if (table) {
        write_point_table_json(*table, p.begin, p.end, out);
        if (p.begin != 0) out[0] = ',';
        if (p.end != table->size()) out.pop_back();
        return;
      }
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
// in order: pieces are formatted several at once while each stage works
// through earlier ones, and at most `chunks_in_flight` pieces are held (by
// default, one for each thread and stage, and one). Once `stop` is set, by a
// failing stage or from outside, no further piece is planned or formatted and
// the stages see no more pieces.
void stream_document(const Artifact& a, const PointTable* table, const ArtifactWriteTuning& tuning,
                     std::span<const PieceStage> stages, std::atomic<bool>& stop) {
  const std::size_t threads = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  const std::size_t live = tuning.chunks_in_flight != 0 ? tuning.chunks_in_flight : threads + stages.size() + 1;
  DocumentPlan plan(a, table, std::max<std::size_t>(1, tuning.chunk_bytes));
  auto stopped = [&] { return stop.load(std::memory_order_relaxed); };
  base::ordered_pipeline<Piece>(
      live, stages.size(), [&](Piece& p) { return !stopped() && plan.next(p); },
      [&](Piece& p) {
        if (!stopped()) format_piece(a, table, p);
      },
      [&](std::size_t s, const Piece& p) {
        if (!stopped() && !stages[s](p)) stop.store(true, std::memory_order_relaxed);
      });
}

// The document file, with its length, its digest and the semantic digest
// taken from the pieces as they go out.
[[nodiscard]] std::expected<WrittenFile, ScoreboardError> write_document_file(const Artifact& a, const PointTable* table,
                                                               base::ReplacingFile file,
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
  stream_document(a, table, tuning, stages, stop);
  if (failure) return std::unexpected(ScoreboardError(*failure));
  if (stop.load()) {
    stopped = true;
    return std::unexpected(scoreboard_error_from_str("artifact document writing stopped"));
  }
  TRY_VOID(file.finish());
  semantic.update("]");
  semantic_sha256 = semantic.finish_hex();
  return WrittenFile{bytes, content.finish_hex(), std::move(file)};
}

}  // namespace

std::string artifact_document_json(const Artifact& artifact) { return artifact_document_json(artifact, {}); }

std::string artifact_document_json(const Artifact& artifact, const ArtifactWriteTuning& tuning) {
  std::string out;
  reserve_document(artifact, nullptr, out);
  std::atomic<bool> stop{false};
  const PieceStage stages[] = {[&out](const Piece& p) {
    out += p.text;
    return true;
  }};
  stream_document(artifact, nullptr, tuning, stages, stop);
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

std::expected<ArtifactReceipt, ScoreboardError> write_artifact_files(const Artifact& artifact,
                                                                     const std::string& output_path) {
  return write_artifact_files(artifact, output_path, {});
}

std::expected<ArtifactReceipt, ScoreboardError> write_artifact_files(const Artifact& artifact,
                                                                     const std::string& output_path,
                                                                     const ArtifactWriteTuning& tuning) {
  return write_artifact_files(artifact, nullptr, output_path, tuning);
}

std::expected<ArtifactReceipt, ScoreboardError> write_artifact_files(const Artifact& artifact, const PointTable* table,
                                                                     const std::string& output_path,
                                                                     const ArtifactWriteTuning& tuning) {
  TRY_VOID(check_grid_cells(artifact));
  // The document is opened first: a path that cannot take it leaves the
  // sidecar's path alone.
  TRY(document_file, base::ReplacingFile::create(output_path));
  const std::string sidecar_path = columnar_sidecar_path(output_path);

  // Both files only read the artifact, so they are written at once; a
  // failure of either stops the other.
  std::atomic<bool> stop{false};
  std::optional<std::expected<WrittenFile, ScoreboardError>> sidecar;
  std::optional<std::expected<WrittenFile, ScoreboardError>> document;
  bool sidecar_stopped = false, document_stopped = false;
  std::string semantic_sha256;
  base::parallel_invoke(
      [&] {
        sidecar.emplace(write_sidecar_file(artifact, table, sidecar_path, tuning, stop, sidecar_stopped));
        if (!*sidecar) stop.store(true);
      },
      [&] {
        document.emplace(write_document_file(artifact, table, std::move(document_file), tuning, stop,
                                             document_stopped, semantic_sha256));
        if (!*document) stop.store(true);
      });
  // A file that was only stopped because the other failed does not speak
  // for the failure.
  if (!*document && document_stopped && !*sidecar) return std::unexpected(std::move(sidecar->error()));
  TRY(doc, std::move(*document));
  TRY(side, std::move(*sidecar));
  // The document goes last: whoever finds the new one finds its sidecar too.
  base::ReplacingFile* const pair[] = {&side.file, &doc.file};
  TRY_VOID(base::commit_together(pair));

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
  json_object_insert_u64(receipt, "points", point_count(artifact, table));
  json_object_insert_string(receipt, "schema", "vesk.scoreboard.receipt.v1");
  json_object_insert_string(receipt, "semantic_sha256", semantic_sha256);
  json_object_insert_string(receipt, "support_hash", artifact.support_hash);
  TRY(lead_seconds, artifact_lead_seconds(artifact));
  json_object_insert_u64(receipt, "lead_seconds", lead_seconds);
  return JsonValue::object(std::move(receipt));
}

}  // namespace marlinth
