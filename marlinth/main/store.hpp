#pragma once
// The artifact store: every artifact lives twice on disk, as its compact JSON
// document and as a columnar sidecar "<output>.columns.zst" (magic
// "VKSBCOL1", metadata frame length, a zstd frame of metadata, a zstd frame of
// little-endian doubles). Either file reads back to the same Artifact.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "marlinth/json/json.hpp"
#include "marlinth/main/error.hpp"
#include "marlinth/records/records.hpp"

namespace marlinth {

inline constexpr std::string_view kColumnarMagic = "VKSBCOL1";
inline constexpr std::string_view kColumnarSuffix = ".columns.zst";
inline constexpr std::uint64_t kColumnarMetadataCap = 67'108'864;   // 64 MiB
inline constexpr std::uint64_t kColumnarPayloadCap = 536'870'912;   // 512 MiB

// The receipt an artifact-producing action returns: a generic JSON object
// ("artifact_path", "bytes", "columnar_bytes", "columnar_path",
// "columnar_sha256", "content_sha256", "diagnostics", "drops", "grids",
// "init_time", "lead_minutes", "lead_seconds", "points", "schema",
// "semantic_sha256", "support_hash").
using ArtifactReceipt = JsonValue;

// The JSON object in the sidecar's first frame, as read back.
struct ColumnarMetadata {
  Artifact artifact;  // points with empty values, grids with no cells
  std::vector<std::string> columns;
};

// The sidecar file as built in memory.
struct ColumnarSidecar {
  std::string bytes;
};

// How the writers cut their work: the text is made in pieces of about
// chunk_bytes, formatted several at once with at most chunks_in_flight held
// (0: one for each thread, each step the pieces pass through, and one). The
// program keeps the defaults; tests make the pieces tiny so that every
// boundary falls somewhere.
struct ArtifactWriteTuning {
  std::size_t chunk_bytes = std::size_t{256} << 10;
  std::size_t chunks_in_flight = 0;
};

// Writes the document at `output_path` and the sidecar beside it, both
// streamed in pieces, then returns the receipt. Each goes to a temporary
// beside its name and both are renamed into place only once complete, so a
// failure to write either leaves whatever stood at both paths. A grid whose cell
// count is not nx * ny is refused before anything is written; a path the
// document cannot be created at leaves the sidecar's path untouched.
[[nodiscard]] std::expected<ArtifactReceipt, ScoreboardError> write_artifact_files(const Artifact& artifact,
                                                                     const std::string& output_path);
[[nodiscard]] std::expected<ArtifactReceipt, ScoreboardError> write_artifact_files(const Artifact& artifact,
                                                                     const std::string& output_path,
                                                                     const ArtifactWriteTuning& tuning);
// The same with the points taken from `table` (when not null) in place of
// artifact.points, which are then not read.
[[nodiscard]] std::expected<ArtifactReceipt, ScoreboardError> write_artifact_files(const Artifact& artifact,
                                                                     const PointTable* table,
                                                                     const std::string& output_path,
                                                                     const ArtifactWriteTuning& tuning = {});

// Reads either file of an artifact, told apart by its first eight bytes.
[[nodiscard]] std::expected<Artifact, ScoreboardError> read_artifact_file(const std::string& path);

// An artifact with its points held flat: the table holds them and
// artifact.points is empty, except when their valid_times differ, which one
// table cannot hold; then there is no table and artifact.points holds them.
struct TabledArtifact {
  Artifact artifact;
  std::optional<PointTable> table;
};

// read_artifact_file with the points as a table: the same artifact, the
// same failures.
[[nodiscard]] std::expected<TabledArtifact, ScoreboardError> read_artifact_file_as_table(const std::string& path);

// Short names for callers.
[[nodiscard]] inline std::expected<ArtifactReceipt, ScoreboardError> write_artifact(const Artifact& artifact,
                                                                      const std::string& output_path) {
  return write_artifact_files(artifact, output_path);
}
[[nodiscard]] inline std::expected<Artifact, ScoreboardError> read_artifact(const std::string& path) {
  return read_artifact_file(path);
}

// output_path + ".columns.zst".
std::string columnar_sidecar_path(std::string_view output_path);

// Pieces of the writer, public for the tests and the benchmark.
std::string artifact_document_json(const Artifact& artifact);
std::string artifact_document_json(const Artifact& artifact, const ArtifactWriteTuning& tuning);
std::string semantic_digest_text(const Artifact& artifact);
std::vector<std::string> artifact_columns(const Artifact& artifact);
std::string columnar_metadata_json(const Artifact& artifact, const std::vector<std::string>& columns);
[[nodiscard]] std::expected<ColumnarSidecar, ScoreboardError> build_columnar_sidecar(const Artifact& artifact);
[[nodiscard]] std::expected<ColumnarSidecar, ScoreboardError> build_columnar_sidecar(const Artifact& artifact,
                                                                       const ArtifactWriteTuning& tuning);

// Reads a sidecar already in memory.
[[nodiscard]] std::expected<Artifact, ScoreboardError> read_columnar_sidecar(std::string_view bytes);
[[nodiscard]] std::expected<TabledArtifact, ScoreboardError> read_columnar_sidecar_as_table(std::string_view bytes);

// The next value of an inflated payload; the cursor moves only on success.
[[nodiscard]] std::expected<double, ScoreboardError> read_payload_f64(std::string_view payload, std::uint64_t& cursor);

}  // namespace marlinth
