#pragma once
// What the three parts of the store share: the document writer, the sidecar
// writer and the sidecar reader.
#include <atomic>
#include <bit>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/fs.hpp"
#include "marlinth/main/digest.hpp"
#include "marlinth/main/store.hpp"

namespace marlinth::store_detail {

static_assert(std::endian::native == std::endian::little,
              "the payload is little-endian doubles copied straight from memory");

inline constexpr std::uint64_t kMissingBits = 0x7FF8000000000000ULL;
inline constexpr std::uint64_t kExponentBits = 0x7FF0000000000000ULL;

inline bool finite_bits(std::uint64_t bits) { return (bits & kExponentBits) != kExponentBits; }

// A grid's cell list must match its lattice, or the sidecar would hand cells
// to the wrong grid when read back.
[[nodiscard]] std::expected<void, ScoreboardError> check_grid_cells(const Artifact& a);

// A file complete under its temporary name, not yet renamed into place.
struct WrittenFile {
  std::uint64_t bytes = 0;
  std::string sha256;
  base::ReplacingFile file;
};

// The sidecar file, with its length and digest; `stop` ends the work early
// and sets `stopped`. The points are the table's rows when it is given.
[[nodiscard]] std::expected<WrittenFile, ScoreboardError> write_sidecar_file(const Artifact& a, const PointTable* table,
                                                              const std::string& path,
                                                              const ArtifactWriteTuning& tuning,
                                                              const std::atomic<bool>& stop, bool& stopped);

// The sidecar's metadata text as the reader reads it, its long lists apart
// on several threads, and the same read in one pass: the two must agree on
// every text, failures included.
[[nodiscard]] std::expected<ColumnarMetadata, ScoreboardError> read_columnar_metadata_text(std::string_view text);
[[nodiscard]] std::expected<ColumnarMetadata, ScoreboardError> read_columnar_metadata_text_in_turn(
    std::string_view text);

// The sidecar read straight into a table, or nullopt for anything it leaves
// to the record route: failures and whatever is not plain.
[[nodiscard]] std::optional<TabledArtifact> read_sidecar_by_table_route(std::string_view bytes);

}  // namespace marlinth::store_detail
