// The normalised observation archive: "VKSBOBS1", then one zstd frame of the
// compact ObservationArchive document.
#include <cmath>

#include "base/fs.hpp"
#include "base/try.hpp"
#include "marlinth/main/digest.hpp"
#include "marlinth/main/zstd_stream.hpp"
#include "marlinth/observe/observe.hpp"

namespace marlinth {

namespace {

// The document is compressed as it is written, a piece at a time, so that a
// large batch never holds its whole text.
constexpr std::size_t kPiece = std::size_t{1} << 20;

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
void write_report(std::string& out, const ObservationBatch& batch, const BatchReport& r) {
  out += "{\"station\":";
  write_station_json(r.station, out);
  out += ",\"t\":";
  write_json_i64(out, r.t);
  out += ",\"values\":{";
  bool first = true;
  for (const BatchValue& v : batch.values_of(r)) {
    if (!std::isfinite(v.value)) continue;
    if (!first) out += ',';
    first = false;
    write_json_string(out, batch.variables[v.variable]);
    out += ':';
    write_json_f64(out, v.value);
  }
  out += "},\"source\":";
  write_json_string(out, batch.sources[r.source]);
  out += ",\"rejected\":[";
  first = true;
  for (std::uint32_t n : batch.rejected_of(r)) {
    if (!first) out += ',';
    first = false;
    write_json_string(out, batch.variables[n]);
  }
  out += "]}";
}

}  // namespace

std::string observation_archive_document(const ObservationBatch& batch, std::string_view source_sha256) {
  std::string out;
  write_head(out, batch, source_sha256);
  for (std::size_t i = 0; i < batch.reports.size(); ++i) {
    if (i > 0) out += ',';
    write_report(out, batch, batch.reports[i]);
  }
  out += "]}";
  return out;
}

std::expected<JsonObject, ScoreboardError> write_observation_archive(const std::string& path,
                                                                     const ObservationBatch& batch,
                                                                     std::string_view source_sha256) {
  std::string file(kObservationArchiveMagic);
  {
    TRY(writer, ZstdFrameWriter::begin(file));
    std::string piece;
    piece.reserve(kPiece + 4096);
    write_head(piece, batch, source_sha256);
    for (std::size_t i = 0; i < batch.reports.size(); ++i) {
      if (i > 0) piece += ',';
      write_report(piece, batch, batch.reports[i]);
      if (piece.size() >= kPiece) {
        TRY_VOID(writer.feed(piece));
        piece.clear();
      }
    }
    piece += "]}";
    TRY_VOID(writer.feed(piece));
    TRY_VOID(writer.finish());
  }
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
  for (const Report& r : archive.reports) out.batch.add_report(r);
  return out;
}

}  // namespace marlinth
