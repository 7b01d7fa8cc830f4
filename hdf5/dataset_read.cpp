/*
 * Reads a dataset's bytes in file layout and provides the chunk helpers that other reads share.
 * read_dataset_bytes branches on the layout. Compact payloads are copied, contiguous storage is
 * read as one slice, and chunked data goes through the chunk index query and the decoded-chunk
 * cache into a buffer preset with the fill value. copy_chunk_rows and copy_chunk_elements place
 * one chunk's overlap with a selection into a row-major result using the CopyPlan strides.
 * chunk_box_of and chunks_tile_box tell which chunks a selection touches and whether the listed
 * ones cover it wholly.
 */
#include "hdf5/dataset_read.hpp"

#include <cstring>
#include <string>

#include "base/checked.hpp"
#include "base/try.hpp"

namespace hdf5 {

std::uint64_t element_size_of(const DatasetView& d) { return datatype_element_size(*d.datatype); }

Result<std::uint64_t> dataset_element_count(const DatasetView& d) {
  // A null dataspace with no extents holds 0 elements and any other kind holds 1. dims {3, 4} give
  // 12, and an overflowing product is an error.
  if (d.dims.empty()) return d.kind == DataspaceKind::Null ? 0 : 1;
  const auto n = base::checked_product(d.dims);
  if (!n) return std::unexpected(element_count_overflow_error());
  return *n;
}

ChunkIndexSource chunk_index_source(const DatasetView& d, const ChunkedLayout& l) {
  ChunkIndexSource s;
  s.storage = &d.file->storage();
  s.size_of_offsets = d.file->size_of_offsets();
  s.size_of_lengths = d.file->size_of_lengths();
  s.index_address = l.index_address;
  s.chunk_dims = l.chunk_dims;
  // A version-1 B-tree index gets no parameter pointer; any other index kind borrows the layout's
  // parameters.
  s.params = l.index.kind == ChunkIndexKind::BTreeV1 ? nullptr : &l.index;
  s.dims = d.dims;
  s.max_dims = d.max_dims;
  s.element_size = element_size_of(d);
  return s;
}

ChunkDecodeSource chunk_decode_source(const DatasetView& d, const ChunkedLayout& l,
                                      std::span<const std::uint64_t> chunk_extents) {
  return {&d.file->storage(), d.filters, d.file->filter_registry().get(), d.file->chunk_cache().get(),
          l.index_address, chunk_extents, element_size_of(d)};
}

// end is exclusive. A range with start 5 and end 25 over extent 10 needs chunks 0 through 2, and a
// range ending at 0 gives last 0.
ChunkBox chunk_box_of(std::span<const AxisRange> ranges, std::span<const std::uint64_t> e) {
  ChunkBox b;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    b.first.push_back(ranges[i].start / e[i]);
    b.last.push_back(ranges[i].end == 0 ? 0 : (ranges[i].end - 1) / e[i]);
  }
  return b;
}

bool chunks_tile_box(std::span<const ChunkLocation> chunks, const ChunkBox& box, std::span<const std::uint64_t> e,
                     std::uint64_t box_count) {
  // Each chunk gets a cell number, row-major over the box, and no cell may repeat. With box first
  // {1,0}, last {2,1} and extents {10,10}, origin {20,10} gives indices {2,1} and cell
  // (2-1)*2+(1-0) = 3 of 4.
  if (chunks.size() != box_count) return false;
  const std::size_t r = box.first.size();
  std::vector<std::uint64_t> extent(r);
  for (std::size_t i = 0; i < r; ++i) extent[i] = box.last[i] - box.first[i] + 1;
  std::vector<bool> seen(box_count, false);  // box_count == chunks listed: bounded by the index
  for (const ChunkLocation& c : chunks) {
    // Coordinates beyond the box's axis count are ignored.
    if (c.origin.size() < r) return false;
    std::uint64_t cell = 0;
    for (std::size_t i = 0; i < r; ++i) {
      if (c.origin[i] % e[i] != 0) return false;
      const std::uint64_t k = c.origin[i] / e[i];
      if (k < box.first[i] || k > box.last[i]) return false;
      cell = cell * extent[i] + (k - box.first[i]);
    }
    if (seen[cell]) return false;
    seen[cell] = true;
  }
  return true;
}

Result<void> copy_chunk_rows(const CopyPlan& p, std::span<const std::uint64_t> origin, std::span<const std::uint8_t> src,
                             std::span<std::uint8_t> dst) {
  const std::size_t r = p.dims.size();
  const std::uint64_t z = p.element_size;
  // With zero axes a single element moves. Under widen it is converted only if the source holds a
  // whole element and the destination a double; otherwise the smallest of the element size and the
  // two buffer sizes is copied.
  if (r == 0) {
    if (p.widen) {
      if (src.size() >= z && dst.size() >= sizeof(double)) p.widen(src.data(), 1, reinterpret_cast<double*>(dst.data()));
      return {};
    }
    const std::uint64_t n = std::min<std::uint64_t>({z, src.size(), dst.size()});
    if (n) std::memcpy(dst.data(), src.data(), n);
    return {};
  }
  const ChunkOverlap o = overlap_chunk_with_selection(origin, p.chunk_extents, p.dims, p.ranges);
  if (o.empty()) return {};
  TRY(row_bytes, checked_mul_quantity(o.length[r - 1], z, "unit-stride slice row bytes"));
  // What one element and one row take in the destination.
  const std::uint64_t out_z = p.widen ? sizeof(double) : z;
  TRY(out_row_bytes, checked_mul_quantity(o.length[r - 1], out_z, "unit-stride slice row bytes"));
  std::uint64_t sb = 0, db = 0;
  // sb and db become the element offsets of the overlap's first element in the chunk and in the
  // result.
  for (std::size_t i = 0; i < r; ++i) {
    TRY(st, checked_mul_quantity(o.chunk_start[i], p.chunk_strides[i], "chunk overlap origin"));
    TRY(dt, checked_mul_quantity(o.result_start[i], p.result_strides[i], "slice result origin"));
    TRY(ss, checked_add_quantity(sb, st, "chunk overlap origin"));
    TRY(ds, checked_add_quantity(db, dt, "slice result origin"));
    sb = ss;
    db = ds;
  }
  // rows is the product of every overlap length but the last. j counts positions over those outer
  // axes like an odometer.
  TRY(rows, checked_product_quantity(std::span(o.length).first(r - 1), "unit-stride slice row count"));
  std::vector<std::uint64_t> j(r - 1, 0);
  std::uint64_t s = sb, d = db;
  for (std::uint64_t row = 0; row < rows; ++row) {
    // Offsets stay below the chunk and result sizes, which are products checked above.
    const std::uint64_t so = s * z, dof = d * out_z;
    if (so <= src.size() && row_bytes <= src.size() - so && dof <= dst.size() && out_row_bytes <= dst.size() - dof) {
      if (p.widen)
        p.widen(src.data() + so, static_cast<std::size_t>(o.length[r - 1]), reinterpret_cast<double*>(dst.data() + dof));
      else
        std::memcpy(dst.data() + dof, src.data() + so, row_bytes);
    }
    // This step moves the innermost outer axis forward. When it reaches its length, its stride
    // share is taken back and the carry moves one axis out. With lengths {2, 3, L}, once j[1]
    // reaches 3, s loses 3 * chunk_strides[1] and j[0] advances.
    for (std::size_t k = r - 1; k-- > 0;) {
      ++j[k];
      s += p.chunk_strides[k];
      d += p.result_strides[k];
      if (j[k] < o.length[k]) break;
      s -= j[k] * p.chunk_strides[k];
      d -= j[k] * p.result_strides[k];
      j[k] = 0;
    }
  }
  return {};
}

Result<void> copy_chunk_elements(const CopyPlan& p, std::span<const std::uint64_t> origin,
                                 std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
  const std::size_t r = p.dims.size();
  const std::uint64_t z = p.element_size;
  // Per axis: (offset inside the chunk, index inside the result).
  std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> lists(r);
  for (std::size_t i = 0; i < r; ++i) {
    const AxisRange& a = p.ranges[i];
    // The chunk's end is capped at the dataset extent, and an origin plus extent that overflows
    // saturates before the cap.
    std::uint64_t hi = base::checked_add<std::uint64_t>(origin[i], p.chunk_extents[i]).value_or(~std::uint64_t{0});
    if (p.dims[i] < hi) hi = p.dims[i];
    // An axis with nothing selected in this chunk means the chunk adds nothing. With start 1, step
    // 3, a run starting at 7 with count 2, and origin 6, the pairs are (1,2) and (4,3).
    const AxisRun run = selected_in(a, origin[i], hi);
    if (run.count == 0) return {};
    lists[i].reserve(run.count);  // at most the chunk extent
    for (std::uint64_t k = 0, c = run.first; k < run.count; ++k, c += a.step)
      lists[i].emplace_back(c - origin[i], (c - a.start) / a.step);
  }
  // The counters step the last axis fastest, and the loop ends when the first axis wraps. Elements
  // are copied z bytes at a time without widening.
  std::vector<std::size_t> k(r, 0);
  for (;;) {
    std::uint64_t s = 0, d = 0;
    for (std::size_t i = 0; i < r; ++i) {
      s += lists[i][k[i]].first * p.chunk_strides[i];
      d += lists[i][k[i]].second * p.result_strides[i];
    }
    const std::uint64_t so = s * z, dof = d * z;
    if (so <= src.size() && z <= src.size() - so && dof <= dst.size() && z <= dst.size() - dof)
      std::memcpy(dst.data() + dof, src.data() + so, z);
    std::size_t i = r;
    while (i > 0) {
      --i;
      if (++k[i] < lists[i].size()) break;
      k[i] = 0;
      if (i == 0) return {};
    }
    // With zero axes, one element at offset 0 has been copied and the loop stops.
    if (r == 0) return {};
  }
}

namespace {

Hdf5Error short_storage(const char* what, std::uint64_t have, std::uint64_t need) {
  return Hdf5Error::invalid_data(std::string(what) + " holds " + std::to_string(have) + " bytes, the dataset needs " +
                                 std::to_string(need));
}

[[nodiscard]] Result<std::vector<std::uint8_t>> read_chunked_bytes(const DatasetView& d, const ChunkedLayout& l, std::uint64_t n,
                                                     std::uint64_t s) {
  const std::size_t r = d.dims.size();
  // Chunk extents beyond the axis count are ignored. An extent of 0 is refused because every axis
  // divides by it.
  if (l.chunk_dims.size() < r)
    return std::unexpected(Hdf5Error::invalid_data("chunk layout has fewer extents than the dataset has axes"));
  std::vector<std::uint64_t> e(l.chunk_dims.begin(), l.chunk_dims.begin() + static_cast<std::ptrdiff_t>(r));
  for (std::uint64_t v : e)
    if (v == 0) return std::unexpected(Hdf5Error::invalid_data("chunk extent 0"));
  TRY(dstrides, compute_row_major_strides(d.dims, "dataset stride"));
  TRY(cstrides, compute_row_major_strides(e, "chunk stride"));
  TRY(list, query_chunk_index(chunk_index_source(d, l), nullptr, *d.query_cache, *d.chunk_list_cell));
  // full is the chunk count of the grid, each axis rounded up: dims {25,10} with extents {10,10}
  // give 3 * 1 = 3.
  std::uint64_t full = 1;
  for (std::size_t i = 0; i < r; ++i) {
    TRY(next, checked_mul_quantity(full, d.dims[i] / e[i] + (d.dims[i] % e[i] != 0), "full dataset chunk count"));
    full = next;
  }
  // The whole result is kept in raw_bytes_cell only when it is at most 32 MiB and the index lists
  // as many chunks as the grid holds. A hit returns a copy of the kept bytes.
  const bool storable = n <= (std::uint64_t{32} << 20) && list.size() == full;
  if (storable)
    if (auto cached = d.raw_bytes_cell->get()) return **cached;
  // The buffer is preset with the fill value, so chunks the index does not list read as fill.
  TRY(out, make_fill_buffer(d.fill_value, n));
  std::vector<AxisRange> whole;
  // Each axis is selected whole with a unit step, so copy_chunk_rows places every chunk at its own
  // origin.
  for (std::uint64_t v : d.dims) whole.push_back({0, v, 1, v});
  const CopyPlan plan{d.dims, whole, dstrides, e, cstrides, s};
  const ChunkDecodeSource src = chunk_decode_source(d, l, e);
  for (const ChunkLocation& c : list) {
    if (c.origin.size() < r) return std::unexpected(Hdf5Error::invalid_data("chunk location has too few coordinates"));
    TRY(bytes, get_or_decode_chunk(src, c));
    TRY_VOID(copy_chunk_rows(plan, c.origin, *bytes, out));
  }
  // If another thread stored first, its bytes are kept, but this call still returns its own
  // buffer.
  if (storable) d.raw_bytes_cell->set(std::make_shared<const std::vector<std::uint8_t>>(out));
  return out;
}

}  // namespace

Result<std::vector<std::uint8_t>> read_dataset_bytes(const DatasetView& d) {
  const std::uint64_t s = element_size_of(d);
  TRY(count, dataset_element_count(d));
  TRY(n, checked_mul_quantity(count, s, "dataset size in bytes"));
  TRY_VOID(check_result_size(n));
  const auto wrap = [&](Hdf5Error e) { return std::unexpected(with_path_context(std::move(e), d.path)); };
  if (const auto* c = d.layout->as<CompactLayout>()) {
    // A longer payload is cut to n bytes. A shorter one fails, and this error is not given the
    // path.
    if (c->data.size() < n) return std::unexpected(short_storage("compact payload", c->data.size(), n));
    return std::vector<std::uint8_t>(c->data.begin(), c->data.begin() + static_cast<std::ptrdiff_t>(n));
  }
  if (const auto* c = d.layout->as<ContiguousLayout>()) {
    // Zero size or an undefined address means nothing was written, so the whole result is fill.
    if (c->size == 0 || d.file->is_undefined(c->address)) return make_fill_buffer(d.fill_value, n);
    if (c->size < n) return wrap(short_storage("contiguous storage", c->size, n));
    auto slice = d.file->storage().read_at(c->address, n);
    if (!slice) return wrap(std::move(slice.error()));
    return std::vector<std::uint8_t>(slice->bytes().begin(), slice->bytes().end());
  }
  const auto& l = *d.layout->as<ChunkedLayout>();
  // An undefined index address means no chunk was written, so the whole result is fill.
  if (d.file->is_undefined(l.index_address)) return make_fill_buffer(d.fill_value, n);
  auto out = read_chunked_bytes(d, l, n, s);
  if (!out) return wrap(std::move(out.error()));
  return out;
}

}  // namespace hdf5
