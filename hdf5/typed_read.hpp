#pragma once
// The one serial typed read of a selection, over compact, contiguous and
// chunked storage, into an array of one of ten element types. Written once
// and instantiated for each type; NetCDF, the access layer and the parallel
// read all use these instances.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/default_init.hpp"
#include "base/huge_pages.hpp"
#include "hdf5/dataset_read.hpp"

namespace hdf5 {

// The elements of a typed array. A read writes every element it hands back,
// so the buffer starts unset rather than zeroed; the layers above keep the
// doubles in this same form, so they move on without a copy.
template <class T>
using ArrayValues = base::DefaultInitVector<T>;

// A row-major n-dimensional array; no axes means one element.
template <class T>
struct TypedArray {
  std::vector<std::uint64_t> shape;
  ArrayValues<T> values;

  // Refuses a vector whose length is not the product of the shape.
  [[nodiscard]] static Result<TypedArray> make(std::vector<std::uint64_t> shape, ArrayValues<T> values, std::string_view error_prefix);
};

// Every element as a double (64-bit integers to the nearest); doubles are
// handed back as they are.
template <class T>
TypedArray<double> widen_to_f64(TypedArray<T>&& typed) {
  if constexpr (std::is_same_v<T, double>) {
    return std::move(typed);
  } else {
    TypedArray<double> out;
    out.shape = std::move(typed.shape);
    base::reserve_huge_pages(out.values, typed.values.size());
    out.values.assign(typed.values.begin(), typed.values.end());
    return out;
  }
}

// Raw element bytes in file layout to an array of `shape` (product n).
// Elements past the end of the bytes decode from zero bytes.
template <class T>
[[nodiscard]] Result<TypedArray<T>> decode_array(const Datatype& type, std::span<const std::uint8_t> bytes, std::uint64_t n,
                                   std::vector<std::uint64_t> shape);

// n elements holding the dataset's fill value.
template <class T>
[[nodiscard]] Result<TypedArray<T>> fill_array(const DatasetView& d, std::uint64_t n, std::vector<std::uint64_t> shape);

// Whether the stored datatype is T's own little-endian form, so its bytes
// can be copied straight into a vector of T.
template <class T>
bool is_native_form(const Datatype& type);

template <class T>
[[nodiscard]] Result<TypedArray<T>> read_slice(const DatasetView& d, std::span<const AxisSelection> selection);

#define MARLINTH_TYPED_READ_EXTERN(T)                                                                                 \
  extern template struct TypedArray<T>;                                                                               \
  extern template Result<TypedArray<T>> decode_array<T>(const Datatype&, std::span<const std::uint8_t>, std::uint64_t, \
                                                        std::vector<std::uint64_t>);                                  \
  extern template Result<TypedArray<T>> fill_array<T>(const DatasetView&, std::uint64_t, std::vector<std::uint64_t>); \
  extern template bool is_native_form<T>(const Datatype&);                                                            \
  extern template Result<TypedArray<T>> read_slice<T>(const DatasetView&, std::span<const AxisSelection>);
MARLINTH_TYPED_READ_EXTERN(std::int8_t)
MARLINTH_TYPED_READ_EXTERN(std::uint8_t)
MARLINTH_TYPED_READ_EXTERN(std::int16_t)
MARLINTH_TYPED_READ_EXTERN(std::uint16_t)
MARLINTH_TYPED_READ_EXTERN(std::int32_t)
MARLINTH_TYPED_READ_EXTERN(std::uint32_t)
MARLINTH_TYPED_READ_EXTERN(std::int64_t)
MARLINTH_TYPED_READ_EXTERN(std::uint64_t)
MARLINTH_TYPED_READ_EXTERN(float)
MARLINTH_TYPED_READ_EXTERN(double)
#undef MARLINTH_TYPED_READ_EXTERN

// What the chunked branches of the serial and the parallel read share:
// the plan of one chunked selection read and the choice of copy strategy.
enum class ChunkStrategy { StridedGather, FillPresetRows, NativeCopy, RawRows };

struct ChunkedReadPlan {
  std::vector<std::uint64_t> extents;        // chunk extents, one per axis
  std::vector<std::uint64_t> result_strides;
  std::vector<std::uint64_t> chunk_strides;
  std::vector<ChunkLocation> chunks;
  std::uint64_t element_size = 0;
  std::uint64_t result_bytes = 0;            // N x S
  ChunkStrategy strategy = ChunkStrategy::FillPresetRows;
  bool spread_unshuffle = false;  // set by the parallel read
  bool split_inflate = false;     // likewise, when the chunks are too few for the pool
  // Set by the parallel read of doubles, with NativeCopy only: the result
  // holds a double per element, widened from the stored one.
  WidenFn widen = nullptr;
};

// Lists the chunks of the selection's box and picks the strategy; `native`
// says whether the stored type is the element type's native form.
[[nodiscard]] Result<ChunkedReadPlan> plan_chunked_read(const DatasetView& d, const ChunkedLayout& layout,
                                          const NormalizedSelection& sel, bool native);

}  // namespace hdf5

namespace hdf5 {

// Where a chunk copy writes, asked for only once the chunk is decoded as
// far as it goes without it, so that the result may still be in the making
// while the first chunks decode. None: no result will come, and the copy
// writes nothing.
using ResultBytes = std::function<std::optional<std::span<std::uint8_t>>()>;

// Fetches one chunk through the file's cache and copies its part of the
// selection into dst (`result_size` bytes), rows (unit steps) or elements,
// `z` bytes an element of the result.
[[nodiscard]] Result<void> copy_one_chunk(const DatasetView& d, const ChunkedLayout& layout, const ChunkedReadPlan& plan,
                            const NormalizedSelection& sel, const ChunkLocation& chunk, const ResultBytes& dst,
                            std::uint64_t result_size, std::uint64_t z);
[[nodiscard]] Result<void> copy_one_chunk(const DatasetView& d, const ChunkedLayout& layout, const ChunkedReadPlan& plan,
                            const NormalizedSelection& sel, const ChunkLocation& chunk, std::span<std::uint8_t> dst,
                            std::uint64_t z);

}  // namespace hdf5
