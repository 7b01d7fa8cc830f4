#pragma once
// Selections of part of a dataset and the size arithmetic the readers share.
// Nothing here reads the file; every quantity is overflow-checked.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/try.hpp"
#include "hdf5/error.hpp"

namespace hdf5 {

// One axis of a request: a single index (stop and step unread) or a range.
struct AxisSelection {
  static constexpr std::uint64_t kToEnd = ~std::uint64_t{0};
  bool is_range = false;
  std::uint64_t start = 0;
  std::uint64_t stop = kToEnd;  // exclusive; beyond the extent means to the end
  std::uint64_t step = 1;

  static AxisSelection index(std::uint64_t i) { return {false, i, 0, 1}; }
  static AxisSelection range(std::uint64_t start = 0, std::uint64_t stop = kToEnd, std::uint64_t step = 1) {
    return {true, start, stop, step};
  }
  static AxisSelection all() { return range(); }
};

struct AxisRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // exclusive, at most the extent
  std::uint64_t step = 1;
  std::uint64_t count = 0;

  friend bool operator==(const AxisRange&, const AxisRange&) = default;
};

struct NormalizedSelection {
  std::vector<AxisRange> ranges;  // one per dataset axis
  std::vector<std::uint64_t> shape;  // the counts of the range axes
  std::uint64_t total = 1;
};

[[nodiscard]] Result<NormalizedSelection> normalize_selection(std::span<const AxisSelection> selection,
                                                std::span<const std::uint64_t> extents);

// The count of every axis, single-index axes included (1).
std::vector<std::uint64_t> collect_axis_counts(std::span<const AxisRange> ranges);

[[nodiscard]] Result<std::uint64_t> checked_product_quantity(std::span<const std::uint64_t> values, std::string_view quantity);
[[nodiscard]] Result<std::vector<std::uint64_t>> compute_row_major_strides(std::span<const std::uint64_t> shape,
                                                             std::string_view quantity);
// Chunks in the inclusive box, "selected chunk count" on overflow.
[[nodiscard]] Result<std::uint64_t> count_chunks_in_box(std::span<const std::uint64_t> first, std::span<const std::uint64_t> last);

// Per axis: overlap length, start inside the chunk, start inside the
// selection's bounding box. All empty when the chunk misses it.
struct ChunkOverlap {
  std::vector<std::uint64_t> length;
  std::vector<std::uint64_t> chunk_start;
  std::vector<std::uint64_t> result_start;
  bool empty() const { return length.empty(); }
};
ChunkOverlap overlap_chunk_with_selection(std::span<const std::uint64_t> origin, std::span<const std::uint64_t> extents,
                                          std::span<const std::uint64_t> dims, std::span<const AxisRange> ranges);

// (byte offset, byte length) of the one run of stored bytes that holds the
// selection, or nothing when there is no single run.
[[nodiscard]] Result<std::optional<std::pair<std::uint64_t, std::uint64_t>>> find_contiguous_byte_range(
    std::span<const std::uint64_t> dims, std::span<const std::uint64_t> strides, const NormalizedSelection& selection,
    std::uint64_t element_size, std::uint64_t storage_length);

// InvalidData "dataset element count exceeds u64 capacity".
Hdf5Error element_count_overflow_error();

// The most bytes one read builds from declared extents: a result or a fill
// buffer past it fails InvalidData instead of asking for the memory.
inline constexpr std::uint64_t kMaxResultBytes = std::uint64_t{4} << 30;
[[nodiscard]] Result<void> check_result_size(std::uint64_t bytes);

// n bytes holding whole copies of the fill value from byte 0, the rest zero.
[[nodiscard]] Result<std::vector<std::uint8_t>> make_fill_buffer(std::span<const std::uint8_t> fill_value, std::uint64_t n);

// The selected coordinates of one axis inside [lo, hi): the first one and
// how many, with the step of the range. Nothing wraps.
struct AxisRun {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
};
AxisRun selected_in(const AxisRange& r, std::uint64_t lo, std::uint64_t hi);

}  // namespace hdf5
