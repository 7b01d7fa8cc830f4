/*
 * Turns a per-axis request into normalized ranges against a dataset's extents, and supplies the
 * size arithmetic the readers build on: strides, chunk counts, a chunk's overlap with a selection,
 * the single byte run of a contiguous selection, fill buffers and the selected coordinates inside
 * an interval. normalize_selection produces the AxisRange list that overlap_chunk_with_selection,
 * find_contiguous_byte_range and selected_in consume. No function reads the file or keeps state.
 */
#include "hdf5/selection.hpp"

#include <cstring>
#include <string>

#include "base/checked.hpp"

namespace hdf5 {

Result<NormalizedSelection> normalize_selection(std::span<const AxisSelection> selection,
                                                std::span<const std::uint64_t> extents) {
  // The request must give one selection per extent, or the call fails InvalidData before anything
  // is built.
  if (selection.size() != extents.size())
    return std::unexpected(Hdf5Error::invalid_data("slice has " + std::to_string(selection.size()) +
                                                   " dimensions but dataset has " + std::to_string(extents.size())));
  NormalizedSelection out;
  out.ranges.reserve(extents.size());
  for (std::size_t i = 0; i < extents.size(); ++i) {
    const AxisSelection& s = selection[i];
    const std::uint64_t d = extents[i];
    // A single index must lie inside the extent. It yields a one-element range but adds nothing to
    // shape, so the axis drops out of the result's rank and total is unchanged.
    if (!s.is_range) {
      if (s.start >= d) return std::unexpected(Hdf5Error::slice_out_of_bounds(i, s.start, d));
      out.ranges.push_back({s.start, s.start + 1, 1, 1});
      continue;
    }
    if (s.step == 0) return std::unexpected(Hdf5Error::invalid_data("slice step cannot be 0"));
    // A range may start exactly at the extent: start == d gives count 0, an empty axis, whereas a
    // single index at d fails.
    if (s.start > d) return std::unexpected(Hdf5Error::slice_out_of_bounds(i, s.start, d));
    // stop is clamped to the extent, so kToEnd means to the end. Example: start 2, stop 10, step
    // 2, extent 7 gives end 7 and count (7 - 2 - 1) / 2 + 1 = 3, the indices 2, 4, 6.
    const std::uint64_t end = s.stop < d ? s.stop : d;
    // (end - start - 1) / step + 1: no sum that could wrap.
    const std::uint64_t count = end > s.start ? (end - s.start - 1) / s.step + 1 : 0;
    out.ranges.push_back({s.start, end, s.step, count});
    out.shape.push_back(count);
    // An empty axis makes total 0; a product past u64 fails with the quantity named.
    TRY(total, checked_mul_quantity(out.total, count, "slice result element count"));
    out.total = total;
  }
  return out;
}

std::vector<std::uint64_t> collect_axis_counts(std::span<const AxisRange> ranges) {
  std::vector<std::uint64_t> out;
  out.reserve(ranges.size());
  for (const AxisRange& r : ranges) out.push_back(r.count);
  return out;
}

Result<std::uint64_t> checked_product_quantity(std::span<const std::uint64_t> values, std::string_view quantity) {
  const auto p = base::checked_product(values);
  if (!p) return std::unexpected(overflow_error(quantity));
  return *p;
}

Result<std::vector<std::uint64_t>> compute_row_major_strides(std::span<const std::uint64_t> shape,
                                                             std::string_view quantity) {
  // Built from the last axis back: each stride is the next stride times the next extent, so shape
  // {4, 5, 6} gives {30, 6, 1}. The first extent is never multiplied.
  std::vector<std::uint64_t> s(shape.size(), 1);
  for (std::size_t i = shape.size(); i-- > 1;) {
    TRY(next, checked_mul_quantity(s[i], shape[i], quantity));
    s[i - 1] = next;
  }
  return s;
}

Result<std::uint64_t> count_chunks_in_box(std::span<const std::uint64_t> first, std::span<const std::uint64_t> last) {
  std::uint64_t n = 1;
  // Only axes present in both spans count; with none the product stays 1, and any axis whose last
  // is below its first makes the box empty.
  const std::size_t axes = first.size() < last.size() ? first.size() : last.size();
  for (std::size_t i = 0; i < axes; ++i) {
    if (last[i] < first[i]) return 0;
    TRY(span, checked_add_quantity(last[i] - first[i], 1, "selected chunk count"));
    TRY(next, checked_mul_quantity(n, span, "selected chunk count"));
    n = next;
  }
  return n;
}

ChunkOverlap overlap_chunk_with_selection(std::span<const std::uint64_t> origin, std::span<const std::uint64_t> extents,
                                          std::span<const std::uint64_t> dims, std::span<const AxisRange> ranges) {
  ChunkOverlap o;
  const std::size_t r = dims.size();
  o.length.reserve(r);
  o.chunk_start.reserve(r);
  o.result_start.reserve(r);
  for (std::size_t i = 0; i < r; ++i) {
    // Per axis the overlap is [max(origin, range start), min(dims, chunk end, range end)). The
    // step is ignored, so this is the chunk's share of the selection's bounding box. Example:
    // origin 8, extent 8, dims 20, range [5, 12) gives [8, 12): length 4, chunk_start 0,
    // result_start 3.
    const std::uint64_t lo = origin[i] > ranges[i].start ? origin[i] : ranges[i].start;
    // origin + extent saturates: a chunk reaching past the u64 range ends at the dims anyway.
    const std::uint64_t chunk_end = base::checked_add<std::uint64_t>(origin[i], extents[i]).value_or(~std::uint64_t{0});
    std::uint64_t hi = dims[i] < chunk_end ? dims[i] : chunk_end;
    if (ranges[i].end < hi) hi = ranges[i].end;
    // One empty axis empties the whole overlap, dropping the partly filled vectors so that empty()
    // reports it.
    if (lo >= hi) return {};
    o.length.push_back(hi - lo);
    o.chunk_start.push_back(lo - origin[i]);
    o.result_start.push_back(lo - ranges[i].start);
  }
  return o;
}

Result<std::optional<std::pair<std::uint64_t, std::uint64_t>>> find_contiguous_byte_range(
    std::span<const std::uint64_t> dims, std::span<const std::uint64_t> strides, const NormalizedSelection& sel,
    std::uint64_t element_size, std::uint64_t storage_length) {
  using Out = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  const auto& ranges = sel.ranges;
  // A rank mismatch or any step other than 1 is reported as no single run, not as an error.
  if (ranges.size() != dims.size()) return Out{};
  for (const AxisRange& r : ranges)
    if (r.step != 1) return Out{};
  const auto whole = [&](std::size_t i) { return ranges[i].start == 0 && ranges[i].end == dims[i] && ranges[i].count == dims[i]; };
  // A single run needs leading axes of count 1, then at most one partial axis, then whole axes.
  // tail is the first axis that must be whole: the first whole axis found, or the one after the
  // first axis whose count is not 1.
  std::size_t tail = ranges.size();
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (whole(i)) {
      tail = i;
      break;
    }
    if (ranges[i].count != 1) {
      tail = i + 1;
      break;
    }
  }
  // Example: dims {4, 5, 6}, strides {30, 6, 1}, ranges [2, 3), [1, 4), [0, 6). Axis 1 has count
  // 3, so tail is 2; axis 2 is whole, and the run starts at element 2 * 30 + 1 * 6 = 66.
  for (std::size_t i = tail; i < ranges.size(); ++i)
    if (!whole(i)) return Out{};
  std::uint64_t start = 0;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    TRY(term, checked_mul_quantity(ranges[i].start, strides[i], "contiguous selection start offset"));
    TRY(sum, checked_add_quantity(start, term, "contiguous selection start offset"));
    start = sum;
  }
  TRY(offset, checked_mul_quantity(start, element_size, "contiguous selection byte offset"));
  // The length comes from the selection's total, so an empty axis gives a zero-length run.
  TRY(length, checked_mul_quantity(element_size, sel.total, "contiguous selection byte length"));
  TRY(end, checked_add_quantity(offset, length, "contiguous selection byte end"));
  // A run past the stored bytes is corrupt data and fails, rather than reporting no run.
  if (end > storage_length)
    return std::unexpected(Hdf5Error::invalid_data("contiguous selection byte range " + std::to_string(offset) + ".." +
                                                   std::to_string(end) + " exceeds dataset storage length " +
                                                   std::to_string(storage_length)));
  return Out{std::pair{offset, length}};
}

Hdf5Error element_count_overflow_error() { return Hdf5Error::invalid_data("dataset element count exceeds u64 capacity"); }

Result<void> check_result_size(std::uint64_t bytes) {
  if (bytes > kMaxResultBytes)
    return std::unexpected(Hdf5Error::invalid_data("result of " + std::to_string(bytes) +
                                                   " bytes exceeds the reader's limit of " +
                                                   std::to_string(kMaxResultBytes) + " bytes"));
  return {};
}

Result<std::vector<std::uint8_t>> make_fill_buffer(std::span<const std::uint8_t> fill, std::uint64_t n) {
  // The limit is checked before allocating, so a huge declared extent fails instead of asking for
  // the memory.
  TRY_VOID(check_result_size(n));
  std::vector<std::uint8_t> out(n, 0);
  const std::size_t l = fill.size();
  // With an empty fill value, or one longer than n, the buffer stays all zero.
  if (l == 0 || n < l) return out;
  if (l == 1) {
    std::memset(out.data(), fill[0], n);
    return out;
  }
  // Only whole copies are written. For a 3-byte fill and n = 10, whole is 9; done goes 3, 6, 9,
  // and byte 9 stays zero.
  const std::size_t whole = n / l * l;
  std::memcpy(out.data(), fill.data(), l);
  // Doubling copies: each pass copies what is already there.
  std::size_t done = l;
  while (done < whole) {
    // k never exceeds done, so the source [0, k) and the destination [done, done + k) never
    // overlap. done stays a multiple of l, keeping the pattern in phase.
    const std::size_t k = done < whole - done ? done : whole - done;
    std::memcpy(out.data() + done, out.data(), k);
    done += k;
  }
  return out;
}

AxisRun selected_in(const AxisRange& r, std::uint64_t lo, std::uint64_t hi) {
  const std::uint64_t limit = hi < r.end ? hi : r.end;
  std::uint64_t first = r.start;
  if (lo > r.start) {
    // k rounds up, so first is the smallest start + k * step at or above lo. Example: start 1,
    // step 3, end 15, interval [5, 20): k = (4 + 2) / 3 = 2, first 7, limit 15, count (15 - 7 - 1)
    // / 3 + 1 = 3, the coordinates 7, 10, 13.
    const std::uint64_t k = (lo - r.start + r.step - 1) / r.step;  // lo - start < 2^64, step >= 1
    const auto f = base::checked_mul<std::uint64_t>(k, r.step);
    const auto at = f ? base::checked_add<std::uint64_t>(*f, r.start) : std::nullopt;
    // A first coordinate past the u64 range cannot be selected, so overflow gives an empty run.
    if (!at) return {};
    first = *at;
  }
  if (first >= limit) return {};
  return {first, (limit - first - 1) / r.step + 1};
}

}  // namespace hdf5
