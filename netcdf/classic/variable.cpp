/*
 * Reads the selected elements of a classic NetCDF variable straight from the file's bytes and
 * decodes them from big-endian into a caller's vector. normalize_classic_selection checks each
 * axis against the dimension lengths, where the record dimension takes numrecs, and counts the
 * result's elements. plan_classic_copy turns that into row-major strides plus one contiguous
 * block, built from the trailing whole axes. copy_classic_hyperslab then walks the outer axes and
 * decodes one block per position. Record variables are read one record at a time at begin + record
 * * stride, with the stride from classic_record_stride, and append_classic_variable_slice_f64
 * finds a variable by name and dispatches on its stored type to read it as doubles.
 */
#include "netcdf/classic/variable.hpp"

#include <immintrin.h>
#include <tbb/blocked_range.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <fmt/format.h>
#include <optional>

#include "base/checked.hpp"
#include "base/huge_pages.hpp"
#include "base/parallel.hpp"
#include "base/try.hpp"

namespace netcdf {

namespace {

using detail::invalid;

// A record variable's first length is numrecs rather than the length its dimension declares.
std::vector<std::uint64_t> variable_lengths(const NcVariable& v, std::uint64_t numrecs) {
  std::vector<std::uint64_t> lengths;
  lengths.reserve(v.dimensions.size());
  for (const auto& d : v.dimensions) lengths.push_back(d.length);
  if (v.is_record && !lengths.empty()) lengths[0] = numrecs;
  return lengths;
}

// Big-endian f32 and f64 to doubles, four at a time: a byte shuffle and a
// widening, exact like the scalar casts (a signalling NaN is quieted by both).
__attribute__((target("avx2"))) void be_f32_to_f64_avx2(const std::uint8_t* p, std::uint64_t n, double* dst) {
  // Reverses the bytes inside each 4-byte lane, so the four big-endian floats become native x86
  // floats before _mm256_cvtps_pd widens them.
  const __m128i reverse = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  // Only whole groups of four are handled here; the caller passes a multiple of four and finishes
  // the tail itself.
  for (std::uint64_t i = 0; i + 4 <= n; i += 4) {
    const __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * i)), reverse);
    _mm256_storeu_pd(dst + i, _mm256_cvtps_pd(_mm_castsi128_ps(v)));
  }
}

__attribute__((target("avx2"))) void be_f64_to_f64_avx2(const std::uint8_t* p, std::uint64_t n, double* dst) {
  // The pattern repeats for each 128-bit half because _mm256_shuffle_epi8 shuffles only within a
  // lane; each group of 8 is one double reversed.
  const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1,
                                           0, 15, 14, 13, 12, 11, 10, 9, 8);
  for (std::uint64_t i = 0; i + 4 <= n; i += 4) {
    const __m256i v = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8 * i)), reverse);
    // The swapped bits already are the doubles, so they are stored as raw integer bits with no
    // conversion.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), v);
  }
}

bool has_avx2() {
  // The CPU is queried once, on the first call; later calls read the cached static.
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

// Stored big-endian T to Out in one pass over the result: the swap and
// the conversion share the loop, so no array of T is ever made.
template <class T, class Out>
void decode_big_endian_piece(const std::uint8_t* p, std::uint64_t n, Out* dst) {
  if constexpr (std::is_same_v<Out, double> && (std::is_same_v<T, float> || std::is_same_v<T, double>)) {
    if (has_avx2()) {
      // For example, with n = 10, done = 8: the SIMD kernel converts 8 and the scalar loop below
      // converts the last 2.
      const std::uint64_t done = n - n % 4;
      if constexpr (std::is_same_v<T, float>)
        be_f32_to_f64_avx2(p, done, dst);
      else
        be_f64_to_f64_avx2(p, done, dst);
      p += done * sizeof(T);
      dst += done;
      n -= done;
    }
  }
  // A one-byte type read as itself needs no swap and no conversion, so a plain copy is enough.
  if constexpr (sizeof(T) == 1 && std::is_same_v<T, Out>) {
    std::memcpy(dst, p, n);
  } else if constexpr (sizeof(T) == 1) {
    // The byte is read as uint8_t, so it passes through T first; a signed Byte 0xFF then becomes
    // -1.0 rather than 255.0.
    for (std::uint64_t i = 0; i < n; ++i) dst[i] = static_cast<Out>(static_cast<T>(p[i]));
  } else {
    using U = std::conditional_t<sizeof(T) == 2, std::uint16_t, std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>;
    // U is the unsigned integer of T's width that std::byteswap accepts; memcpy moves the bits in
    // and out without reading T through an integer pointer.
    for (std::uint64_t i = 0; i < n; ++i) {
      U u;
      std::memcpy(&u, p + i * sizeof(T), sizeof u);
      u = std::byteswap(u);
      T t;
      std::memcpy(&t, &u, sizeof t);
      dst[i] = static_cast<Out>(t);
    }
  }
}

// Blocks this large are decoded on several threads, a piece each, so that
// the first touch of the result's fresh pages is spread over them too.
constexpr std::uint64_t kParallelBytes = std::uint64_t{8} << 20;
// The threshold applies to output bytes. For doubles, 8 MiB is 1 Mi elements, and each 1 MiB piece
// holds 131072 elements.
constexpr std::uint64_t kParallelPieceBytes = std::uint64_t{1} << 20;

// Appends the n elements at p to out, every one written: growing the
// vector leaves its new elements unset.
template <class T, class Out>
void decode_big_endian(const std::uint8_t* p, std::uint64_t n, ArrayValues<Out>& out) {
  // `at` is where this call's elements begin, after anything the vector already held.
  const std::size_t at = out.size();
  out.resize(at + n);
  Out* const dst = out.data() + at;
  // The output size decides, so int8 read as double goes parallel at 1 Mi elements, while int8
  // read as itself needs 8 Mi elements.
  if (n * sizeof(Out) < kParallelBytes) {
    decode_big_endian_piece<T, Out>(p, n, dst);
    return;
  }
  // This is the grain of blocked_range, counted in elements. TBB may split a range down to this
  // size but not below it.
  constexpr std::uint64_t piece = kParallelPieceBytes / sizeof(Out);
  base::parallel_for(tbb::blocked_range<std::uint64_t>(0, n, piece), [&](const tbb::blocked_range<std::uint64_t>& r) {
    // The input is offset by sizeof(T) per element and the output by one slot per element, so the
    // pieces write disjoint parts of dst.
    decode_big_endian_piece<T, Out>(p + r.begin() * sizeof(T), r.size(), dst + r.begin());
  });
}

// Room for `more` elements after what `out` holds, asked for only when it
// lacks it: a caller that reserved the whole result keeps its buffer.
template <class Out>
void reserve_result(ArrayValues<Out>& out, std::uint64_t more) {
  // capacity() is never below size(), so this subtraction cannot wrap.
  if (out.capacity() - out.size() >= more) return;
  base::reserve_huge_pages(out, out.size() + more);
}

// The end of the selection's furthest element from `base`, or nothing when
// the selection is empty or the arithmetic does not fit; the walk then
// reports those cases itself.
std::optional<std::uint64_t> selection_end(const ClassicCopyPlan& plan, std::uint64_t base) {
  // `o` sums each axis's furthest index times its stride. A range with start 2, count 3 and step 4
  // contributes index 10; an Index axis contributes its start.
  std::uint64_t o = 0;
  for (std::size_t i = 0; i < plan.axes.size(); ++i) {
    const auto& a = plan.axes[i];
    std::uint64_t c = a.start;
    if (a.is_range) {
      if (a.count == 0) return std::nullopt;
      c = a.start + (a.count - 1) * a.step;
    }
    auto term = base::checked_mul(c, plan.strides[i]);
    if (!term) return std::nullopt;
    auto sum = base::checked_add(o, *term);
    if (!sum) return std::nullopt;
    o = *sum;
  }
  // The furthest offset plus one is the number of elements up to and including it, which is then
  // scaled to bytes.
  auto elements = base::checked_add(o, std::uint64_t{1});
  if (!elements) return std::nullopt;
  auto bytes = base::checked_mul(*elements, plan.element_width);
  if (!bytes) return std::nullopt;
  return base::checked_add(base, *bytes);
}

NcError beyond_file(std::string_view name) {
  return invalid(fmt::format("variable '{}' slice data extends beyond file", name));
}

// At most what the file can hold from `from`: header lengths alone never size
// an allocation.
std::uint64_t bounded_reservation(std::uint64_t n, std::span<const std::uint8_t> file, std::uint64_t from,
                                  std::uint64_t width) {
  // The room is counted in whole elements. For example, a 100-byte file with from 60 and width 8
  // gives 5; when from is at or past the end, the room is 0.
  std::uint64_t room = from >= file.size() ? 0 : (file.size() - from) / width;
  return std::min(n, room);
}

// Whether the bytes from `from` to `to` are mostly the selection's own, so
// that mapping them ahead is not mapping other variables' records.
bool worth_advising(std::uint64_t from, std::uint64_t to, std::uint64_t elements, std::uint64_t width) {
  const auto need = base::checked_mul(elements, width);
  // True when the span is at most twice the selection's bytes. With 1000 elements of width 4, a
  // span of 8000 bytes qualifies and 8004 does not.
  return need && to > from && (to - from) / 2 <= *need;
}

}  // namespace

// For a range axis, start may equal the length, which gives an empty axis, and stop is clamped to
// the length. Only range axes add to the shape and the element count.
NcResult<ClassicSelection> normalize_classic_selection(const NcVariable& v, std::span<const AxisSelection> selection,
                                                       std::uint64_t numrecs) {
  std::vector<std::uint64_t> lengths = variable_lengths(v, numrecs);
  if (selection.size() != lengths.size())
    return std::unexpected(invalid(fmt::format("selection has {} dimensions but variable '{}' has {}", selection.size(),
                                               v.name, lengths.size())));
  ClassicSelection out;
  out.axes.reserve(lengths.size());
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    const auto& s = selection[i];
    std::uint64_t len = lengths[i];
    ClassicAxis a;
    if (s.is_range) {
      if (s.step == 0) return std::unexpected(invalid("slice step cannot be 0"));
      if (s.start > len)
        return std::unexpected(
            invalid(fmt::format("slice start {} out of bounds for dimension {} (size {})", s.start, i, len)));
      std::uint64_t end = std::min(s.stop, len);
      // This is the count of start, start+step, … below end. For start 1, stop 10, step 3 and
      // length 8: end is 8 and count is (8-1-1)/3+1 = 3, giving indices 1, 4 and 7.
      std::uint64_t count = end > s.start ? (end - s.start - 1) / s.step + 1 : 0;
      auto total = base::checked_mul(out.element_count, count);
      if (!total) return std::unexpected(invalid("classic slice result element count exceeds platform usize"));
      out.element_count = *total;
      out.shape.push_back(count);
      // `whole` marks axes that plan_classic_copy may fold into the contiguous block.
      a = ClassicAxis{true, s.start == 0 && end == len && s.step == 1, s.start, s.step, count};
    } else {
      if (s.start >= len)
        return std::unexpected(
            invalid(fmt::format("index {} out of bounds for dimension {} (size {})", s.start, i, len)));
      a = ClassicAxis{false, false, s.start, 1, 1};
    }
    out.axes.push_back(a);
  }
  return out;
}

// Index axes are dropped, so the shape has one entry per range axis.
std::vector<std::uint64_t> classic_selection_shape(std::span<const ClassicAxis> axes) {
  std::vector<std::uint64_t> shape;
  for (const auto& a : axes)
    if (a.is_range) shape.push_back(a.count);
  return shape;
}

// The last stride is 1 and each earlier stride is the next stride times the next length. Lengths
// {3,4,5} give {20,5,1}; the first length is never used.
NcResult<std::vector<std::uint64_t>> classic_row_major_strides(std::span<const std::uint64_t> lengths) {
  std::vector<std::uint64_t> strides(lengths.size(), 1);
  for (std::size_t i = lengths.size(); i-- > 1;) {
    auto s = base::checked_mul(strides[i], lengths[i]);
    if (!s) return std::unexpected(overflow_error("classic slice stride"));
    strides[i - 1] = *s;
  }
  return strides;
}

NcResult<ClassicCopyPlan> plan_classic_copy(std::span<const std::uint64_t> lengths, std::span<const ClassicAxis> axes,
                                            std::uint64_t element_width) {
  TRY(strides, classic_row_major_strides(lengths));
  ClassicCopyPlan p;
  p.axes.assign(axes.begin(), axes.end());
  p.strides = std::move(strides);
  p.element_width = element_width;
  // Trailing whole axes cover contiguous memory. With lengths {10,4,5} and axes (index 2, whole,
  // whole), outer_axes is 1 and the block is 20 elements at element offset 40.
  std::size_t d = axes.size();
  while (d > 0 && axes[d - 1].is_range && axes[d - 1].whole) --d;
  p.outer_axes = d;
  p.block_elements = 1;
  for (std::size_t i = d; i < axes.size(); ++i) {
    auto e = base::checked_mul(p.block_elements, lengths[i]);
    if (!e) return std::unexpected(overflow_error("classic slice contiguous block element count"));
    p.block_elements = *e;
  }
  auto b = base::checked_mul(p.block_elements, element_width);
  if (!b) return std::unexpected(overflow_error("classic slice contiguous block size in bytes"));
  p.block_bytes = *b;
  return p;
}

// Each position of the outer axes from `axis` yields an element offset `offset + Σ index·stride`.
// That offset is scaled to bytes, bounds-checked against the file, and one block is decoded there.
template <class T, class Out>
NcResult<void> copy_classic_hyperslab(std::size_t axis, std::uint64_t offset, const ClassicBlockSource& source,
                                      ArrayValues<Out>& out) {
  const ClassicCopyPlan& p = *source.plan;
  // Depth-first over the outer axes with an odometer instead of recursion:
  // a header may declare thousands of dimensions.
  for (std::size_t i = axis; i < p.outer_axes; ++i)
    if (p.axes[i].is_range && p.axes[i].count == 0) return {};
  // Only the counters from `axis` onward are read or advanced.
  std::vector<std::uint64_t> at(p.outer_axes, 0);
  while (true) {
    std::uint64_t o = offset;
    for (std::size_t i = axis; i < p.outer_axes; ++i) {
      const auto& a = p.axes[i];
      std::uint64_t c = a.is_range ? a.start + at[i] * a.step : a.start;
      auto term = base::checked_mul(c, p.strides[i]);
      if (!term) return std::unexpected(overflow_error("classic slice logical element offset"));
      auto sum = base::checked_add(o, *term);
      if (!sum) return std::unexpected(invalid("classic slice logical element offset exceeds u64"));
      o = *sum;
    }
    auto byte_offset = base::checked_mul(o, p.element_width);
    if (!byte_offset) return std::unexpected(overflow_error("classic slice element byte offset"));
    auto position = base::checked_add(source.base_offset, *byte_offset);
    if (!position) return std::unexpected(invalid("classic slice byte offset exceeds platform usize"));
    auto end = base::checked_add(*position, p.block_bytes);
    if (!end) return std::unexpected(invalid("classic slice byte range exceeds platform usize"));
    // Every block is checked against the file before it is decoded, so a failure leaves only
    // earlier blocks in `out`.
    if (*end > source.file.size()) return std::unexpected(beyond_file(source.name));
    decode_big_endian<T, Out>(source.file.data() + *position, p.block_elements, out);
    // The odometer advances the innermost outer axis first and carries on overflow. Index axes
    // never advance: they reset and carry at once, and a carry out of `axis` ends the walk.
    std::size_t i = p.outer_axes;
    while (i > axis) {
      --i;
      if (p.axes[i].is_range && ++at[i] < p.axes[i].count) break;
      at[i] = 0;
      if (i == axis) return {};
    }
    // With no outer axes the whole selection is one block, decoded once.
    if (i == axis && p.outer_axes == axis) return {};
  }
}

namespace {

template <class T, class Out>
[[nodiscard]] NcResult<void> append_classic_block(const ClassicBlockSource& source, std::uint64_t n,
                                                  ArrayValues<Out>& out) {
  // An empty request returns before any bounds check or reservation.
  if (n == 0) return {};
  // Checking the furthest element first rejects an out-of-file selection before anything is
  // appended. When that end cannot be computed, the walk reports its own error per block.
  if (auto end = selection_end(*source.plan, source.base_offset); end && *end > source.file.size())
    return std::unexpected(beyond_file(source.name));
  // The reservation is capped by the bytes the file holds after base_offset, so a large header
  // count cannot force a huge allocation.
  reserve_result(out, bounded_reservation(n, source.file, source.base_offset, sizeof(T)));
  return copy_classic_hyperslab<T, Out>(0, 0, source, out);
}

}  // namespace

template <class T, class Out>
NcResult<ArrayValues<Out>> read_classic_block(const ClassicBlockSource& source, std::uint64_t n) {
  ArrayValues<Out> out;
  TRY_VOID((append_classic_block<T, Out>(source, n, out)));
  return out;
}

template <class T, class Out>
NcResult<void> read_classic_record(const ClassicRecordSource& source, std::uint64_t record, ArrayValues<Out>& out) {
  // The record's first byte is begin + record × record_stride, checked for overflow at both steps.
  auto product = base::checked_mul(record, source.record_stride);
  std::optional<std::uint64_t> base = product ? base::checked_add(*product, source.begin) : std::nullopt;
  if (!base) return std::unexpected(invalid("classic record byte offset exceeds platform usize"));
  // record_selection is consulted only here, to skip empty selections.
  if (source.record_selection->element_count == 0) return {};
  // Appended straight to the caller's vector: no per-record copy.
  ClassicBlockSource block{source.file, source.name, source.plan, *base};
  return copy_classic_hyperslab<T, Out>(0, 0, block, out);
}

// With one record variable, the stride is its type size times its non-record lengths, unpadded; a
// short of shape (rec, 3) gives 6. With several, each record_size is rounded up to a multiple of 4
// and summed, so sizes 6 and 8 give 16.
NcResult<std::uint64_t> classic_record_stride(std::span<const NcVariable> variables) {
  // The error is built once and returned from each overflow point.
  NcError overflow = invalid("record stride overflows u64");
  std::vector<const NcVariable*> records;
  for (const auto& v : variables)
    if (v.is_record) records.push_back(&v);
  if (records.empty()) return std::uint64_t{0};
  if (records.size() == 1) {
    const NcVariable& v = *records[0];
    std::uint64_t size = netcdf_type_size(v.dtype);
    for (std::size_t i = 1; i < v.dimensions.size(); ++i) {
      auto s = base::checked_mul(size, v.dimensions[i].length);
      if (!s) return std::unexpected(overflow);
      size = *s;
    }
    return size;
  }
  std::uint64_t sum = 0;
  for (const auto* v : records) {
    std::uint64_t pad = (4 - v->record_size % 4) % 4;
    auto rounded = base::checked_add(v->record_size, pad);
    if (!rounded) return std::unexpected(overflow);
    auto s = base::checked_add(sum, *rounded);
    if (!s) return std::unexpected(overflow);
    sum = *s;
  }
  return sum;
}

namespace {

template <class T, class Out>
[[nodiscard]] NcResult<void> append_typed(const ClassicBody& body, const NcVariable& v, const ClassicSelection& sel,
                                          ArrayValues<Out>& out) {
  std::span<const std::uint8_t> file = body.bytes();
  std::vector<std::uint64_t> lengths = variable_lengths(v, body.numrecs);
  // A non-record variable is one hyperslab over all axes, based at v.begin.
  if (!v.is_record) {
    TRY(plan, plan_classic_copy(lengths, sel.axes, sizeof(T)));
    // The read-ahead hint is given only when the span from begin to the furthest element is mostly
    // the selection's own bytes.
    if (const auto end = selection_end(plan, v.begin); end && worth_advising(v.begin, *end, sel.element_count, sizeof(T)))
      body.will_read(v.begin, *end - v.begin);
    return append_classic_block<T, Out>(ClassicBlockSource{file, v.name, &plan, v.begin}, sel.element_count, out);
  }
  TRY(stride, classic_record_stride(body.root.variables));
  // The stride is computed and checked before this check, so a stride overflow is reported even
  // for an empty selection.
  if (sel.element_count == 0) return {};
  ClassicSelection inner;
  // The record axis is removed; the inner plan covers a single record's dimensions.
  inner.axes.assign(sel.axes.begin() + 1, sel.axes.end());
  inner.shape = classic_selection_shape(inner.axes);
  for (auto c : inner.shape) inner.element_count *= c;  // divides the checked total, cannot wrap
  std::span<const std::uint64_t> inner_lengths(lengths.begin() + 1, lengths.end());
  TRY(plan, plan_classic_copy(inner_lengths, inner.axes, sizeof(T)));
  ClassicRecordSource source{file, v.name, &inner, &plan, v.begin, stride};
  const ClassicAxis& first = sel.axes[0];
  // This is the highest record the selection touches, used to check the file bound once, before
  // any record is appended.
  std::uint64_t last_record = first.is_range ? first.start + (first.count - 1) * first.step : first.start;
  auto last_base = base::checked_mul(last_record, stride);
  if (last_base) last_base = base::checked_add(*last_base, v.begin);
  if (last_base) {
    const auto end = selection_end(plan, *last_base);
    if (end && *end > file.size()) return std::unexpected(beyond_file(v.name));
    const auto first_base = base::checked_add(first.start * stride, v.begin);  // below last_base
    if (end && first_base && worth_advising(*first_base, *end, sel.element_count, sizeof(T)))
      body.will_read(*first_base, *end - *first_base);
  }
  // Records may overlap (a stride of 0 is legitimate), so only the first
  // record's reach is known to be bounded by the file.
  reserve_result(out, bounded_reservation(sel.element_count, file, v.begin, sizeof(T)));
  // An Index on the record axis reads exactly one record.
  if (!first.is_range) return read_classic_record<T, Out>(source, first.start, out);
  // Range records are read in order, each appended after the previous one. The first failure stops
  // the loop and leaves the earlier records in `out`.
  for (std::uint64_t j = 0; j < first.count; ++j)
    TRY_VOID((read_classic_record<T, Out>(source, first.start + j * first.step, out)));
  return {};
}

}  // namespace

// The name is found by linear search, and the first variable with that name wins.
NcResult<std::vector<std::uint64_t>> append_classic_variable_slice_f64(const NcFile& file, std::string_view name,
                                                                       std::span<const AxisSelection> selection,
                                                                       ArrayValues<double>& out) {
  const ClassicBody& body = *file.classic();
  const NcVariable* v = nullptr;
  for (const auto& candidate : body.root.variables) {
    if (candidate.name == name) {
      v = &candidate;
      break;
    }
  }
  if (v == nullptr) return std::unexpected(NcError::variable_not_found(std::string(name)));
  using Tag = NcType::Tag;
  // Char is rejected by name, and so is any tag numbered above UInt64. This leaves the numeric
  // tags for the switch below.
  if (v->dtype.tag == Tag::Char) return std::unexpected(NcError::type_mismatch("numeric type", "Char"));
  if (static_cast<unsigned>(v->dtype.tag) > static_cast<unsigned>(Tag::UInt64))
    return std::unexpected(NcError::type_mismatch("numeric type", debug_netcdf_type(v->dtype)));
  TRY(sel, normalize_classic_selection(*v, selection, body.numrecs));
  // The type switch is wrapped in a lambda so that every case returns through one result, checked
  // once below.
  auto appended = [&]() -> NcResult<void> {
    switch (v->dtype.tag) {
      case Tag::Byte: return append_typed<std::int8_t, double>(body, *v, sel, out);
      case Tag::Short: return append_typed<std::int16_t, double>(body, *v, sel, out);
      case Tag::Int: return append_typed<std::int32_t, double>(body, *v, sel, out);
      case Tag::Float: return append_typed<float, double>(body, *v, sel, out);
      case Tag::Double: return append_typed<double, double>(body, *v, sel, out);
      case Tag::UByte: return append_typed<std::uint8_t, double>(body, *v, sel, out);
      case Tag::UShort: return append_typed<std::uint16_t, double>(body, *v, sel, out);
      case Tag::UInt: return append_typed<std::uint32_t, double>(body, *v, sel, out);
      case Tag::Int64: return append_typed<std::int64_t, double>(body, *v, sel, out);
      default: return append_typed<std::uint64_t, double>(body, *v, sel, out);
    }
  }();
  // Only the error is passed on; `out` keeps whatever elements were appended before the failure.
  if (!appended) return std::unexpected(std::move(appended.error()));
  // The shape counts range axes only, matching the row-major order of the appended values.
  return std::move(sel.shape);
}

// The values go into a fresh vector, so the reservation inside append_typed sizes it.
NcResult<TypedArray<double>> read_classic_variable_slice_f64(const NcFile& file, std::string_view name,
                                                             std::span<const AxisSelection> selection) {
  TypedArray<double> out;
  TRY(shape, append_classic_variable_slice_f64(file, name, selection, out.values));
  out.shape = std::move(shape);
  return out;
}

// Each stored type is instantiated read as itself and read as double. Double is paired only once,
// because both pairs would be <double, double>.
#define MARLINTH_CLASSIC_READ_PAIR(T, Out)                                                                   \
  template NcResult<ArrayValues<Out>> read_classic_block<T, Out>(const ClassicBlockSource&, std::uint64_t);  \
  template NcResult<void> read_classic_record<T, Out>(const ClassicRecordSource&, std::uint64_t,              \
                                                      ArrayValues<Out>&);                                     \
  template NcResult<void> copy_classic_hyperslab<T, Out>(std::size_t, std::uint64_t, const ClassicBlockSource&, \
                                                         ArrayValues<Out>&);
#define MARLINTH_CLASSIC_READ_INSTANCE(T) MARLINTH_CLASSIC_READ_PAIR(T, T) MARLINTH_CLASSIC_READ_PAIR(T, double)
MARLINTH_CLASSIC_READ_INSTANCE(std::int8_t)
MARLINTH_CLASSIC_READ_INSTANCE(std::uint8_t)
MARLINTH_CLASSIC_READ_INSTANCE(std::int16_t)
MARLINTH_CLASSIC_READ_INSTANCE(std::uint16_t)
MARLINTH_CLASSIC_READ_INSTANCE(std::int32_t)
MARLINTH_CLASSIC_READ_INSTANCE(std::uint32_t)
MARLINTH_CLASSIC_READ_INSTANCE(std::int64_t)
MARLINTH_CLASSIC_READ_INSTANCE(std::uint64_t)
MARLINTH_CLASSIC_READ_INSTANCE(float)
MARLINTH_CLASSIC_READ_PAIR(double, double)
#undef MARLINTH_CLASSIC_READ_INSTANCE
#undef MARLINTH_CLASSIC_READ_PAIR

}  // namespace netcdf
