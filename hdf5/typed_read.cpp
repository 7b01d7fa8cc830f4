/*
 * Reads a selection of a dataset into a typed array, choosing a path by layout. Compact payloads
 * decode whole and then pick out the selected elements. Contiguous storage reads one byte range,
 * or else the whole dataset, and copies rows or elements. Chunked storage first plans the listed
 * chunks of the selection's box and a strategy, then copies each chunk into the result. Every path
 * ends either in decode_array, which turns file-layout bytes into values, or in a straight byte
 * copy when the stored type is T's native little-endian form. The plan's widen and split fields
 * pass into each chunk's decode source.
 */
#include "hdf5/typed_read.hpp"

#include <cstring>
#include <type_traits>
#include <algorithm>
#include <optional>
#include <set>

#include "base/checked.hpp"
#include "base/try.hpp"
#include "hdf5/bulk_decode.hpp"
#include "hdf5/element.hpp"

namespace hdf5 {

template <class T>
Result<TypedArray<T>> TypedArray<T>::make(std::vector<std::uint64_t> shape, ArrayValues<T> values,
                                          std::string_view error_prefix) {
  // The product must fit in 64 bits, stay at or below 2^63−1, and equal the value count. For
  // example, shape [2, 3] with 5 values gives "prefix: shape [2, 3] does not hold 5 elements".
  const auto product = base::checked_product(shape);
  const bool overflow = !product;
  if (overflow || *product > (~std::uint64_t{0} >> 1) || *product != values.size()) {
    std::string text = std::string(error_prefix) + ": shape [";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    text += overflow ? "] overflows" : "] does not hold " + std::to_string(values.size()) + " elements";
    return std::unexpected(Hdf5Error::invalid_data(std::move(text)));
  }
  return TypedArray{std::move(shape), std::move(values)};
}

template <class T>
bool is_native_form(const Datatype& type) {
  // Both the datatype's element size and its class's own size field must equal sizeof(T). A
  // floating-point T needs a FloatingPoint class, and any integer T needs a FixedPoint.
  constexpr std::size_t w = sizeof(T);
  if (datatype_element_size(type) != w) return false;
  if constexpr (std::is_floating_point_v<T>) {
    const auto* f = type.as<FloatingPoint>();
    return f && f->size == w && f->byte_order == ByteOrder::LittleEndian;
  } else {
    const auto* f = type.as<FixedPoint>();
    return f && f->size == w && f->byte_order == ByteOrder::LittleEndian;
  }
}

template <class T>
Result<TypedArray<T>> decode_array(const Datatype& type, std::span<const std::uint8_t> bytes, std::uint64_t n,
                                   std::vector<std::uint64_t> shape) {
  // The bulk decoder is used whenever bulk_applies accepts these bytes, type and count. Otherwise
  // elements are decoded one at a time with decode_scalar.
  if (bulk_applies<T>(bytes, type, n)) {
    ArrayValues<T> bulk(n);
    decode_bulk_into<T>(bytes, type, n, bulk.data());
    return TypedArray<T>::make(std::move(shape), std::move(bulk), "array shape error");
  }
  const std::uint64_t e = datatype_element_size(type);
  ArrayValues<T> values;
  if (n) {
    // The stored type decides at the first element; refuse before reserving.
    std::vector<std::uint8_t> first(e, 0);
    std::memcpy(first.data(), bytes.data(), std::min<std::uint64_t>(e, bytes.size()));
    TRY(v0, decode_scalar<T>(first, type));
    (void)v0;
    values.reserve(n);
  }
  std::vector<std::uint8_t> scratch;
  for (std::uint64_t i = 0; i < n; ++i) {
    // Both offsets are checked products, so an i·e that overflows fails as an error instead of
    // wrapping.
    TRY(start, checked_mul_quantity(i, e, "decoded element byte offset"));
    TRY(end, checked_mul_quantity(i + 1, e, "decoded element end offset"));
    std::span<const std::uint8_t> el;
    if (end <= bytes.size()) {
      el = bytes.subspan(start, e);
    } else {
      // An element that runs past the bytes decodes from a zero-padded copy. For example, with e =
      // 4 and 10 bytes, element 2 has start 8 and end 12: it gets bytes 8 and 9 followed by two
      // zeros.
      scratch.assign(e, 0);
      if (start < bytes.size()) std::memcpy(scratch.data(), bytes.data() + start, bytes.size() - start);
      el = scratch;
    }
    TRY(v, decode_scalar<T>(el, type));
    values.push_back(v);
  }
  return TypedArray<T>::make(std::move(shape), std::move(values), "array shape error");
}

template <class T>
Result<TypedArray<T>> fill_array(const DatasetView& d, std::uint64_t n, std::vector<std::uint64_t> shape) {
  // The fill value goes through the same decode as stored data. An n of 0 gives an empty array,
  // which suits a shape whose product is 0.
  TRY(size, checked_mul_quantity(n, element_size_of(d), "fill result size in bytes"));
  TRY(buffer, make_fill_buffer(d.fill_value, size));
  return decode_array<T>(*d.datatype, buffer, n, std::move(shape));
}

namespace {
// Orders origin spans lexicographically so a std::set can detect two chunks with the same origin.
// The spans point into the chunks vector, which outlives the set inside the block below.
struct OriginLess {
  bool operator()(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  }
};
}  // namespace

Result<ChunkedReadPlan> plan_chunked_read(const DatasetView& d, const ChunkedLayout& l, const NormalizedSelection& sel,
                                          bool native) {
  const std::size_t r = d.dims.size();
  // The layout may list more extents than the dataset has axes; only the first r are used, and
  // fewer than r is an error.
  if (l.chunk_dims.size() < r)
    return std::unexpected(Hdf5Error::invalid_data("chunk layout has " + std::to_string(l.chunk_dims.size()) +
                                                   " extents for a dataset of " + std::to_string(r) + " axes"));
  ChunkedReadPlan p;
  for (std::size_t i = 0; i < r; ++i) {
    // A zero extent is refused here because the grid test below divides each origin by its extent.
    if (l.chunk_dims[i] == 0) return std::unexpected(Hdf5Error::invalid_data("chunk extent 0 on axis " + std::to_string(i)));
    p.extents.push_back(l.chunk_dims[i]);
  }
  p.element_size = element_size_of(d);
  // The box holds chunk-grid indices, since the test below compares origin divided by extent with
  // box.first and box.last.
  const ChunkBox box = chunk_box_of(sel.ranges, p.extents);
  TRY(chunks, query_chunk_index(chunk_index_source(d, l), &box, *d.query_cache, *d.chunk_list_cell));
  for (const ChunkLocation& c : chunks)
    if (c.origin.size() < r) return std::unexpected(Hdf5Error::invalid_data("chunk location has too few coordinates"));
  // Keep chunks whose origin is on the chunk grid inside the box, each
  // place once (a later listing wins), so no two chunks write one place.
  {
    std::set<std::span<const std::uint64_t>, OriginLess> seen;
    std::vector<ChunkLocation> kept;
    // Walking backward makes the last listing of an origin the one kept. kept is reversed
    // afterwards, so the plan keeps the index's order. For example, with extent 10, origin 25 is
    // dropped as off-grid, while origin 20 gives q = 2 and is kept if the box spans grid index 2.
    for (std::size_t k = chunks.size(); k-- > 0;) {
      const ChunkLocation& c = chunks[k];
      bool ok = true;
      for (std::size_t i = 0; i < r && ok; ++i) {
        const std::uint64_t q = c.origin[i] / p.extents[i];
        ok = c.origin[i] % p.extents[i] == 0 && q >= box.first[i] && q <= box.last[i];
      }
      // Only the first r coordinates form the key, so extra coordinates never make two chunks at
      // one place look distinct.
      if (ok && seen.insert(std::span<const std::uint64_t>(c.origin).first(r)).second) kept.push_back(c);
    }
    p.chunks.assign(std::make_move_iterator(kept.rbegin()), std::make_move_iterator(kept.rend()));
  }
  // The result size is checked for overflow and by check_result_size before any buffer is
  // allocated.
  TRY(bytes, checked_mul_quantity(sel.total, p.element_size, "slice result size in bytes"));
  TRY_VOID(check_result_size(bytes));
  p.result_bytes = bytes;
  TRY(rs, compute_row_major_strides(collect_axis_counts(sel.ranges), "result stride"));
  TRY(cs, compute_row_major_strides(p.extents, "chunk stride"));
  p.result_strides = std::move(rs);
  p.chunk_strides = std::move(cs);
  bool unit = true;
  // Any axis with a step other than 1 forces element-wise gathering, whatever chunks are present.
  for (const AxisRange& a : sel.ranges) unit &= a.step == 1;
  if (!unit) {
    p.strategy = ChunkStrategy::StridedGather;
    return p;
  }
  TRY(k, count_chunks_in_box(box.first, box.last));
  // Without a preset every byte must come from exactly one chunk of the box.
  if (p.chunks.size() != k) {
    p.strategy = ChunkStrategy::FillPresetRows;
  } else {
    p.strategy = native ? ChunkStrategy::NativeCopy : ChunkStrategy::RawRows;
  }
  return p;
}

namespace {

// Every place of the chunk inside the dataset is selected, with unit steps:
// this read takes the chunk whole and has no reason to keep it.
bool chunk_taken_whole(const DatasetView& d, const ChunkedReadPlan& p, const NormalizedSelection& sel,
                       const ChunkLocation& c) {
  // The end clips the chunk to the dataset: origin 90 with extent 20 on an axis of 100 gives an
  // end of 100. An origin at or past the axis length gives an empty span.
  if (p.strategy == ChunkStrategy::StridedGather) return false;
  for (std::size_t i = 0; i < d.dims.size(); ++i) {
    const AxisRange& a = sel.ranges[i];
    const std::uint64_t o = c.origin[i];
    const std::uint64_t end = o >= d.dims[i] ? o : o + std::min(p.extents[i], d.dims[i] - o);
    if (a.step != 1 || a.start > o || a.end < end) return false;
  }
  return true;
}

// The bytes of dst a chunk taken whole fills when they lie there back to
// back as in the chunk: the chunk inside the dataset on every axis, and
// every axis after the first one it spans more than one place of selected
// exactly as the chunk spans it. None otherwise.
struct ResultRun {
  std::size_t offset = 0, length = 0;
};

std::optional<ResultRun> chunk_run_in_result(const DatasetView& d, const ChunkedReadPlan& p,
                                             const NormalizedSelection& sel, const ChunkLocation& c,
                                             std::uint64_t result_size, std::uint64_t z) {
  const std::size_t r = d.dims.size();
  // z must be the result's per-element size, which is a double when widening. A dataset with no
  // axes never takes this path.
  if (r == 0 || z != (p.widen ? sizeof(double) : p.element_size)) return std::nullopt;
  std::size_t first = 0;
  while (first + 1 < r && p.extents[first] == 1) ++first;
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < r; ++i) {
    const AxisRange& a = sel.ranges[i];
    // Edge chunks that overhang the dataset are refused, since their padded bytes would not lie in
    // the result back to back.
    if (c.origin[i] > d.dims[i] || p.extents[i] > d.dims[i] - c.origin[i]) return std::nullopt;
    if (i > first && (a.start != c.origin[i] || a.count != p.extents[i])) return std::nullopt;
    // Below the selection's checked total: the chunk lies inside it.
    at += (c.origin[i] - a.start) * p.result_strides[i];
  }
  const auto cells = base::checked_product(p.extents);
  const auto bytes = cells ? base::checked_mul(*cells, z) : std::nullopt;
  const auto offset = base::checked_mul(at, z);
  // Offset and length are both bounded by result_size, so the caller's subspan stays in range.
  if (!bytes || !offset || *offset > result_size || *bytes > result_size - *offset) return std::nullopt;
  return ResultRun{static_cast<std::size_t>(*offset), static_cast<std::size_t>(*bytes)};
}

}  // namespace

Result<void> copy_one_chunk(const DatasetView& d, const ChunkedLayout& l, const ChunkedReadPlan& p,
                            const NormalizedSelection& sel, const ChunkLocation& c, const ResultBytes& dst,
                            std::uint64_t result_size, std::uint64_t z) {
  ChunkDecodeSource source = chunk_decode_source(d, l, p.extents);
  source.spread_unshuffle = p.spread_unshuffle;
  source.split_inflate = p.split_inflate;
  source.widen = p.widen;
  // When widening, the copy plan uses the stored element size; otherwise it uses z.
  const CopyPlan cp{d.dims, sel.ranges, p.result_strides, p.extents, p.chunk_strides, p.widen ? p.element_size : z, p.widen};
  if (chunk_taken_whole(d, p, sel, c)) {
    if (const auto run = chunk_run_in_result(d, p, sel, c, result_size, z)) {
      // The destination is asked for only when the in-place decode needs it. A destination that
      // yields none makes this yield none too.
      const auto into = [&]() -> std::optional<std::span<std::uint8_t>> {
        const auto out = dst();
        if (!out) return std::nullopt;
        return out->subspan(run->offset, run->length);
      };
      TRY(placed, decode_chunk_in_place(source, c, run->length, into));
      // When the in-place decode does not place the chunk, the whole chunk falls back to a
      // borrowed copy by rows.
      if (placed) return {};
    }
    TRY(borrowed, borrow_chunk_once(source, c));
    const auto out = dst();
    // A destination that yields none means no result will come, so the chunk is dropped without
    // error.
    if (!out) return {};
    return copy_chunk_rows(cp, c.origin, borrowed.bytes, *out);
  }
  TRY(bytes, get_or_decode_chunk(source, c));
  const auto out = dst();
  if (!out) return {};
  if (p.strategy == ChunkStrategy::StridedGather) return copy_chunk_elements(cp, c.origin, *bytes, *out);
  return copy_chunk_rows(cp, c.origin, *bytes, *out);
}

Result<void> copy_one_chunk(const DatasetView& d, const ChunkedLayout& l, const ChunkedReadPlan& p,
                            const NormalizedSelection& sel, const ChunkLocation& c, std::span<std::uint8_t> dst,
                            std::uint64_t z) {
  // The fixed span is wrapped in a callable that always returns it, with its length as the result
  // size.
  return copy_one_chunk(d, l, p, sel, c, [dst] { return std::optional(dst); }, dst.size(), z);
}

namespace {

template <class T>
std::span<std::uint8_t> bytes_of(ArrayValues<T>& v) {
  // Views the value buffer as bytes so row copies write T values directly; the length is
  // size·sizeof(T).
  return {reinterpret_cast<std::uint8_t*>(v.data()), v.size() * sizeof(T)};
}

template <class T>
[[nodiscard]] Result<TypedArray<T>> read_compact(const DatasetView& d, const CompactLayout& c, const NormalizedSelection& sel) {
  TRY(n, dataset_element_count(d));
  const std::uint64_t s = element_size_of(d);
  TRY(need, checked_mul_quantity(n, s, "dataset size in bytes"));
  // A payload shorter than the dataset is an error here; decode_array would otherwise zero-pad it.
  if (c.data.size() < need)
    return std::unexpected(Hdf5Error::invalid_data("compact payload holds " + std::to_string(c.data.size()) +
                                                   " bytes, the dataset needs " + std::to_string(need)));
  TRY(full, decode_array<T>(*d.datatype, c.data, n, std::vector<std::uint64_t>(d.dims.begin(), d.dims.end())));
  TRY(strides, compute_row_major_strides(d.dims, "dataset stride"));
  ArrayValues<T> out;
  out.reserve(sel.total);
  const std::size_t r = d.dims.size();
  std::vector<std::uint64_t> pos(r, 0);
  // Walks the selection in row-major order with pos as an odometer. For example, with dims [4, 5],
  // rows start 1 step 2 and all columns, pos [1, 3] maps to coordinate (3, 3) and index 3·5 + 3 =
  // 18.
  for (std::uint64_t m = 0; m < sel.total; ++m) {
    std::uint64_t idx = 0;
    for (std::size_t i = 0; i < r; ++i) {
      TRY(off, checked_mul_quantity(sel.ranges[i].step, pos[i], "slice source index offset"));
      TRY(coord, checked_add_quantity(sel.ranges[i].start, off, "slice source index"));
      idx += coord * strides[i];  // coord below its extent: inside the dataset
    }
    out.push_back(full.values[idx]);
    // The last axis advances fastest; reaching its count resets it to 0 and carries into the axis
    // before.
    for (std::size_t i = r; i-- > 0;) {
      if (++pos[i] < sel.ranges[i].count) break;
      pos[i] = 0;
    }
  }
  return TypedArray<T>::make(sel.shape, std::move(out), "slice shape error");
}

template <class T>
[[nodiscard]] Result<TypedArray<T>> read_contiguous(const DatasetView& d, const ContiguousLayout& c, const NormalizedSelection& sel) {
  const std::uint64_t n = sel.total;
  if (n == 0) return fill_array<T>(d, 0, sel.shape);
  // Zero-size storage or an undefined address reads as all fill value, not as an error.
  if (c.size == 0 || d.file->is_undefined(c.address)) return fill_array<T>(d, n, sel.shape);
  const std::uint64_t s = element_size_of(d);
  TRY(b, checked_mul_quantity(n, s, "contiguous slice result size in bytes"));
  TRY_VOID(check_result_size(b));
  TRY(ds, compute_row_major_strides(d.dims, "contiguous dataset stride"));
  TRY(count, dataset_element_count(d));
  TRY(need, checked_mul_quantity(count, s, "dataset size in bytes"));
  // Storage that cannot hold every element is damage, not fill.
  if (c.size < need)
    return std::unexpected(Hdf5Error::invalid_data("contiguous storage holds " + std::to_string(c.size) +
                                                   " bytes, the dataset needs " + std::to_string(need)));
  // When the selection maps to one byte range, only that range is read and decoded. Otherwise the
  // whole dataset is read once and gathered from.
  TRY(run, find_contiguous_byte_range(d.dims, ds, sel, s, c.size));
  const Storage& st = d.file->storage();
  if (run) {
    const auto at = base::checked_add<std::uint64_t>(c.address, run->first);
    if (!at)
      return std::unexpected(Hdf5Error::invalid_data("contiguous selection address " + std::to_string(c.address) +
                                                     " + " + std::to_string(run->first) + " overflows"));
    TRY(slice, st.read_at(*at, run->second));
    return decode_array<T>(*d.datatype, slice.bytes(), n, sel.shape);
  }
  TRY(slice, st.read_at(c.address, need));
  TRY(rs, compute_row_major_strides(collect_axis_counts(sel.ranges), "result stride"));
  std::vector<std::uint64_t> origin(d.dims.size(), 0);
  bool unit = true;
  for (const AxisRange& a : sel.ranges) unit &= a.step == 1;
  if (!unit) {
    // Strided selections gather element by element into a buffer preset with the fill value.
    TRY(buf, make_fill_buffer(d.fill_value, b));
    TRY_VOID(copy_chunk_elements(CopyPlan{d.dims, sel.ranges, rs, d.dims, ds, s}, origin, slice.bytes(), buf));
    return decode_array<T>(*d.datatype, buf, n, sel.shape);
  }
  if (is_native_form<T>(*d.datatype)) {
    // The product is checked only so that n·sizeof(T) cannot overflow before the values are
    // allocated.
    TRY(m, checked_mul_quantity(n, sizeof(T), "typed contiguous slice size in bytes"));
    (void)m;
    // The storage holds the whole dataset (checked above), so every row is copied.
    ArrayValues<T> vals(n);
    TRY_VOID(copy_chunk_rows(CopyPlan{d.dims, sel.ranges, rs, d.dims, ds, sizeof(T)}, origin, slice.bytes(), bytes_of<T>(vals)));
    return TypedArray<T>::make(sel.shape, std::move(vals), "contiguous slice shape error");
  }
  // This buffer starts unset, so the row copy from the whole dataset must write every selected
  // element.
  std::vector<std::uint8_t> buf(b);
  TRY_VOID(copy_chunk_rows(CopyPlan{d.dims, sel.ranges, rs, d.dims, ds, s}, origin, slice.bytes(), buf));
  return decode_array<T>(*d.datatype, buf, n, sel.shape);
}

template <class T>
[[nodiscard]] Result<TypedArray<T>> read_chunked(const DatasetView& d, const ChunkedLayout& l, const NormalizedSelection& sel) {
  const std::uint64_t n = sel.total;
  if (n == 0) return fill_array<T>(d, 0, sel.shape);
  // An undefined chunk index address means no chunk was ever written, so the whole result is fill.
  if (d.file->is_undefined(l.index_address)) return fill_array<T>(d, n, sel.shape);
  TRY(p, plan_chunked_read(d, l, sel, is_native_form<T>(*d.datatype)));
  if (p.strategy == ChunkStrategy::NativeCopy) {
    TRY(m, checked_mul_quantity(n, sizeof(T), "typed slice result size in bytes"));
    (void)m;
    // Every chunk of the box is present and decodes whole or fails the
    // read, so every element is written.
    auto vals = base::huge_page_vector<T, typename ArrayValues<T>::allocator_type>(n);
    for (const ChunkLocation& c : p.chunks) TRY_VOID(copy_one_chunk(d, l, p, sel, c, bytes_of<T>(vals), sizeof(T)));
    return TypedArray<T>::make(sel.shape, std::move(vals), "array shape error");
  }
  if (p.strategy == ChunkStrategy::RawRows) {
    // The raw buffer starts unset; RawRows is chosen only when every chunk of the box is listed.
    auto raw = base::huge_page_vector<std::uint8_t, base::DefaultInitAllocator<std::uint8_t>>(p.result_bytes);
    for (const ChunkLocation& c : p.chunks) TRY_VOID(copy_one_chunk(d, l, p, sel, c, raw, p.element_size));
    return decode_array<T>(*d.datatype, raw, n, sel.shape);
  }
  // StridedGather and FillPresetRows start from fill, so places no chunk writes keep the fill
  // value.
  TRY(buf, make_fill_buffer(d.fill_value, p.result_bytes));
  for (const ChunkLocation& c : p.chunks) TRY_VOID(copy_one_chunk(d, l, p, sel, c, buf, p.element_size));
  return decode_array<T>(*d.datatype, buf, n, sel.shape);
}

}  // namespace

template <class T>
Result<TypedArray<T>> read_slice(const DatasetView& d, std::span<const AxisSelection> selection) {
  // Any layout that is neither compact nor contiguous is taken as chunked.
  TRY(sel, normalize_selection(selection, d.dims));
  if (const auto* c = d.layout->as<CompactLayout>()) return read_compact<T>(d, *c, sel);
  if (const auto* c = d.layout->as<ContiguousLayout>()) return read_contiguous<T>(d, *c, sel);
  return read_chunked<T>(d, *d.layout->as<ChunkedLayout>(), sel);
}

// Explicit instantiations for the ten element types, matching the extern declarations so other
// units link against these.
#define MARLINTH_TYPED_READ(T)                                                                                   \
  template struct TypedArray<T>;                                                                                 \
  template Result<TypedArray<T>> decode_array<T>(const Datatype&, std::span<const std::uint8_t>, std::uint64_t, \
                                                 std::vector<std::uint64_t>);                                    \
  template Result<TypedArray<T>> fill_array<T>(const DatasetView&, std::uint64_t, std::vector<std::uint64_t>);  \
  template bool is_native_form<T>(const Datatype&);                                                              \
  template Result<TypedArray<T>> read_slice<T>(const DatasetView&, std::span<const AxisSelection>);
MARLINTH_TYPED_READ(std::int8_t)
MARLINTH_TYPED_READ(std::uint8_t)
MARLINTH_TYPED_READ(std::int16_t)
MARLINTH_TYPED_READ(std::uint16_t)
MARLINTH_TYPED_READ(std::int32_t)
MARLINTH_TYPED_READ(std::uint32_t)
MARLINTH_TYPED_READ(std::int64_t)
MARLINTH_TYPED_READ(std::uint64_t)
MARLINTH_TYPED_READ(float)
MARLINTH_TYPED_READ(double)
#undef MARLINTH_TYPED_READ

}  // namespace hdf5
