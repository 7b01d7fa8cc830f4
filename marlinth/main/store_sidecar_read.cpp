// The store's reader: either file of an artifact back into the record.
#include "marlinth/main/store.hpp"

#include <tbb/blocked_range.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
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
[[nodiscard]] std::expected<ColumnarMetadata, ScoreboardError> read_metadata_value(std::string_view text) {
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

[[nodiscard]] std::expected<ColumnarMetadata, ScoreboardError> read_metadata_region(std::string_view region) {
  TRY(text, zstd_decompress_bounded(region, kColumnarMetadataCap));
  if (auto fast = read_metadata_text(text.view())) return std::move(*fast);
  return read_metadata_value(text.view());
}

// Appends within the room already reserved.
void append_cells(std::vector<double>& into, const char* from, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i, from += 8) {
    std::uint64_t bits;
    std::memcpy(&bits, from, 8);
    into.push_back(std::bit_cast<double>(finite_bits(bits) ? bits : kMissingBits));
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
  base::parallel_for(tbb::blocked_range<int>(0, 2, 1), [&](const tbb::blocked_range<int>& r) {
    for (int task = r.begin(); task != r.end(); ++task) {
      if (task == 0) {
        parsed_slot.emplace(read_metadata_region(metadata_region));
      } else {
        inflated_slot.emplace(zstd_decompress_bounded(payload_region, kColumnarPayloadCap));
      }
    }
  });
  auto& parsed = *parsed_slot;
  auto& inflated = *inflated_slot;
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (!inflated) return std::unexpected(std::move(inflated.error()));
  Artifact& artifact = parsed->artifact;
  const std::vector<std::string>& columns = parsed->columns;
  const std::string_view payload = inflated->view();

  // Every size is checked before anything is filled; then the points and
  // the grids are filled side by side, each grid written once straight into
  // its fresh memory rather than zeroed first and copied over.
  const std::size_t point_count = artifact.points.size();
  const auto point_cells = base::checked_mul<std::uint64_t>(columns.size(), point_count);
  if (!point_cells || *point_cells > payload.size() / 8) {
    return std::unexpected(scoreboard_error_from_str("columnar data is truncated"));
  }
  std::uint64_t cursor = *point_cells * 8;
  std::vector<std::pair<std::size_t, std::uint64_t>> grid_cells;  // cell count, payload offset
  grid_cells.reserve(artifact.grids.size());
  for (const Grid& g : artifact.grids) {
    const auto cells = base::checked_mul(g.spec.nx, g.spec.ny);
    if (!cells) return std::unexpected(scoreboard_error_from_str("columnar grid size overflow"));
    // Only what the payload actually holds decides how much room to take.
    if (*cells > (payload.size() - cursor) / 8) {
      return std::unexpected(scoreboard_error_from_str("columnar data is truncated"));
    }
    grid_cells.emplace_back(static_cast<std::size_t>(*cells), cursor);
    cursor += *cells * 8;
  }
  if (cursor != payload.size()) {
    return std::unexpected(scoreboard_error_from_str("columnar payload has unexplained trailing bytes"));
  }

  // Column c of point i sits at (c * points + i) * 8; each point takes its
  // columns in ascending order, so every value lands at its map's end.
  constexpr std::size_t kPointsPerTask = 4096;
  const std::size_t grid_tasks = grid_cells.size();
  const std::size_t point_tasks = (point_count + kPointsPerTask - 1) / kPointsPerTask;
  auto fill_points = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      Point& p = artifact.points[i];
      for (std::size_t c = 0; c < columns.size(); ++c) {
        std::uint64_t bits;
        std::memcpy(&bits, payload.data() + (c * point_count + i) * 8, 8);
        if (finite_bits(bits)) p.values.insert_or_assign(p.values.end(), columns[c], std::bit_cast<double>(bits));
      }
    }
  };
  auto fill_grid = [&](std::size_t k) {
    std::vector<double>& values = artifact.grids[k].values;
    const auto [n, offset] = grid_cells[k];
    values.reserve(values.size() + n);
    base::advise_huge_pages(values.data(), values.capacity() * sizeof(double));
    append_cells(values, payload.data() + offset, n);
  };
  base::parallel_for(tbb::blocked_range<std::size_t>(0, grid_tasks + point_tasks, 1),
                     [&](const tbb::blocked_range<std::size_t>& r) {
                       for (std::size_t t = r.begin(); t != r.end(); ++t) {
                         if (t < grid_tasks) {
                           fill_grid(t);
                         } else {
                           const std::size_t begin = (t - grid_tasks) * kPointsPerTask;
                           fill_points(begin, std::min(point_count, begin + kPointsPerTask));
                         }
                       }
                     });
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
