// The normalised observation archive: "VKSBOBS1", then one zstd frame of the
// compact ObservationArchive document.
#include <algorithm>
#include <cmath>
#include <optional>

#include <tbb/task_arena.h>

#include "base/fs.hpp"
#include "base/parallel.hpp"
#include "base/try.hpp"
#include "marlinth/main/digest.hpp"
#include "marlinth/main/zstd_stream.hpp"
#include "marlinth/observe/observe.hpp"

namespace marlinth {

namespace {

// Names are written many times each, so each is escaped once.
struct QuotedNames {
  // Each list holds, at the same index as the batch's own name list, that name already quoted and
  // escaped as JSON, so a report's variable or source id picks its text directly.
  std::vector<std::string> variables, sources;
  explicit QuotedNames(const ObservationBatch& batch) {
    for (const std::string& v : batch.variables) write_json_string(variables.emplace_back(), v);
    for (const std::string& v : batch.sources) write_json_string(sources.emplace_back(), v);
  }
};

// Opens the document up to the start of the reports array; write_reports and a closing "]}" must
// follow, as both callers below do.
void write_head(std::string& out, const ObservationBatch& batch, std::string_view source_sha256) {
  out += "{\"schema\":";
  write_json_string(out, kObservationArchiveSchema);
  out += ",\"method_id\":";
  write_json_string(out, "scoreboard-v1");
  out += ",\"source_sha256\":";
  write_json_string(out, source_sha256);
  out += ",\"diagnostics\":";
  write_json_compact(out, batch.diagnostics);
  out += ",\"reports\":[";
}

// The same bytes as write_report_json of the report as a record.
void write_report(std::string& out, const ObservationBatch& batch, const QuotedNames& names, const BatchReport& r) {
  out += "{\"station\":";
  write_station_json(batch.station_of(r), out);
  out += ",\"t\":";
  write_json_i64(out, r.t);
  out += ",\"values\":{";
  bool first = true;
  for (const BatchValue& v : batch.values_of(r)) {
    // A value that is not finite is left out of the values object, so reading the archive back
    // yields the report without it.
    if (!std::isfinite(v.value)) continue;
    if (!first) out += ',';
    first = false;
    out += names.variables[v.variable];
    out += ':';
    write_json_f64(out, v.value);
  }
  out += "},\"source\":";
  out += names.sources[r.source];
  out += ",\"rejected\":[";
  first = true;
  for (std::uint32_t n : batch.rejected_of(r)) {
    if (!first) out += ',';
    first = false;
    out += names.variables[n];
  }
  out += "]}";
}

// Reports [begin, end) with a comma before each but the very first.
std::string write_reports(const ObservationBatch& batch, const QuotedNames& names, std::size_t begin,
                          std::size_t end) {
  std::string out;
  out.reserve((end - begin) * 384);
  for (std::size_t i = begin; i < end; ++i) {
    // The comma test uses the absolute index, not the block's: a block starting at 8192 opens with
    // a comma, so blocks written apart join into one valid array.
    if (i > 0) out += ',';
    write_report(out, batch, names, batch.reports[i]);
  }
  return out;
}

}  // namespace

// Holds the whole text in one string; write_observation_archive streams the same head, reports and
// closing bytes into its compressor instead.
std::string observation_archive_document(const ObservationBatch& batch, std::string_view source_sha256) {
  const QuotedNames names(batch);
  std::string out;
  write_head(out, batch, source_sha256);
  out += write_reports(batch, names, 0, batch.reports.size());
  out += "]}";
  return out;
}

std::expected<JsonObject, ScoreboardError> write_observation_archive(const std::string& path,
                                                                     const ObservationBatch& batch,
                                                                     std::string_view source_sha256) {
  // The compressed frame is appended after the magic, so the size and digest reported below cover
  // both.
  std::string file(kObservationArchiveMagic);
  {
    const QuotedNames names(batch);
    TRY(writer, ZstdFrameWriter::begin(file));
    std::string head;
    write_head(head, batch, source_sha256);
    TRY_VOID(writer.feed(head));
    // One frame has to be compressed in order on one thread; the text of
    // the blocks ahead of it is written meanwhile on others, a few blocks
    // at a time so that the whole text is never held.
    constexpr std::size_t kBlockReports = 8192;
    const std::size_t n = batch.reports.size();
    // One more than the arena's concurrency clamped to 2..8, passed as the pipeline's first
    // argument: 16 threads give 9, one thread gives 3.
    const std::size_t ahead =
        std::clamp<std::size_t>(static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()), 2, 8) + 1;
    struct Block {
      std::size_t begin = 0, end = 0;
      std::string text;
    };
    std::size_t next = 0;
    std::optional<ZstdError> failed;
    base::ordered_pipeline<Block>(
        ahead, 1,
        [&](Block& b) {
          // Hands out the next range until every report is assigned or a feed has failed; 20000
          // reports make [0,8192), [8192,16384) and [16384,20000).
          if (failed || next == n) return false;
          b.begin = next;
          b.end = next = std::min(n, next + kBlockReports);
          return true;
        },
        [&](Block& b) { b.text = write_reports(batch, names, b.begin, b.end); },
        [&](std::size_t, const Block& b) {
          // After a failed feed, later blocks are not fed; the first error is kept and returned
          // once the pipeline returns.
          if (failed) return;
          if (auto fed = writer.feed(b.text); !fed) failed = std::move(fed.error());
        });
    if (failed) return std::unexpected(std::move(*failed));
    TRY_VOID(writer.feed("]}"));
    TRY_VOID(writer.finish());
  }
  // The members are built before the file is written, and a failed write_file returns its error
  // instead of them.
  JsonObject members;
  json_object_insert_u64(members, "archive_bytes", file.size());
  json_object_insert_string(members, "archive_path", path);
  json_object_insert_u64(members, "archive_reports", batch.reports.size());
  json_object_insert_string(members, "archive_sha256", sha256_hex(file));
  json_object_insert_string(members, "archive_source_sha256", source_sha256);
  TRY_VOID(base::write_file(path, file));
  return members;
}

std::expected<ArchiveRead, ScoreboardError> read_observation_archive(std::string_view bytes) {
  if (bytes.size() < kObservationArchiveMagic.size() || !bytes.starts_with(kObservationArchiveMagic)) {
    return std::unexpected(scoreboard_error_from_str("normalized observation archive magic mismatch"));
  }
  TRY(text, zstd_decompress_bounded(bytes.substr(kObservationArchiveMagic.size()), kObservationArchiveCap,
                                    "observation archive exceeds bounded expansion"));
  TRY(archive, parse_observation_archive_json_text(text.view()));
  if (archive.schema != kObservationArchiveSchema || archive.method_id != "scoreboard-v1") {
    return std::unexpected(scoreboard_error_from_str("normalized observation archive schema/method mismatch"));
  }
  // The selection adds its members to the diagnostics, so only an object
  // (or null, read as an empty one) can carry them.
  if (!archive.diagnostics.is_object() && !archive.diagnostics.is_null()) {
    return std::unexpected(scoreboard_error_from_str("normalized observation archive diagnostics must be an object"));
  }
  ArchiveRead out;
  out.source_sha256 = std::move(archive.source_sha256);
  out.batch.diagnostics = std::move(archive.diagnostics);
  out.batch.reports.reserve(archive.reports.size());
  // Each report is interned again through add_report, so the batch gets its own ids and sorted
  // runs, whatever order the archive text had.
  for (const Report& r : archive.reports) out.batch.add_report(r);
  return out;
}

}  // namespace marlinth
