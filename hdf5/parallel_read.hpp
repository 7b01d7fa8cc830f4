#pragma once
// The chunked typed read with its chunks decoded and copied as tasks on the
// process-wide thread pool; other layouts go to the serial read. The result
// equals the serial read's, element for element.
#include <cstdint>
#include <span>

#include "hdf5/typed_read.hpp"

namespace hdf5 {

template <class T>
[[nodiscard]] Result<TypedArray<T>> read_slice_parallel(const DatasetView& d, std::span<const AxisSelection> selection);

// widen_to_f64_parallel(read_slice_parallel<T>(...)), element for element,
// with the chunks' elements widened as they land in the result when every
// chunk of the selection is stored in T's own form: no array of T between
// the chunks and the doubles, and no double set before its chunk writes it.
template <class T>
[[nodiscard]] Result<TypedArray<double>> read_slice_f64_parallel(const DatasetView& d,
                                                                 std::span<const AxisSelection> selection);

// widen_to_f64 with a large array widened on the pool, element for element
// the same doubles.
template <class T>
TypedArray<double> widen_to_f64_parallel(TypedArray<T>&& typed);

// Faults in the whole pages inside [data, data + n) for writing, a piece on
// each thread of the pool, so that the kernel's clearing of fresh pages is
// spread too. Only a hint like the huge-page advice: the contents are
// untouched, and a refusal (an older kernel) leaves the pages to be faulted
// by the first write.
void populate_pages_in_parallel(void* data, std::uint64_t n);

#define MARLINTH_PARALLEL_EXTERN(T)                                                                                 \
  extern template Result<TypedArray<T>> read_slice_parallel<T>(const DatasetView&, std::span<const AxisSelection>); \
  extern template Result<TypedArray<double>> read_slice_f64_parallel<T>(const DatasetView&,                      \
                                                                        std::span<const AxisSelection>);         \
  extern template TypedArray<double> widen_to_f64_parallel<T>(TypedArray<T>&&);
MARLINTH_PARALLEL_EXTERN(std::int8_t)
MARLINTH_PARALLEL_EXTERN(std::uint8_t)
MARLINTH_PARALLEL_EXTERN(std::int16_t)
MARLINTH_PARALLEL_EXTERN(std::uint16_t)
MARLINTH_PARALLEL_EXTERN(std::int32_t)
MARLINTH_PARALLEL_EXTERN(std::uint32_t)
MARLINTH_PARALLEL_EXTERN(std::int64_t)
MARLINTH_PARALLEL_EXTERN(std::uint64_t)
MARLINTH_PARALLEL_EXTERN(float)
MARLINTH_PARALLEL_EXTERN(double)
#undef MARLINTH_PARALLEL_EXTERN

}  // namespace hdf5
