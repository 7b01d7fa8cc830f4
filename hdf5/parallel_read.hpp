#pragma once
// The chunked typed read with its chunks decoded and copied as tasks on the
// process-wide thread pool; other layouts go to the serial read. The result
// equals the serial read's, element for element.
#include <span>

#include "hdf5/typed_read.hpp"

namespace hdf5 {

template <class T>
[[nodiscard]] Result<TypedArray<T>> read_slice_parallel(const DatasetView& d, std::span<const AxisSelection> selection);

#define MARLINTH_PARALLEL_EXTERN(T) \
  extern template Result<TypedArray<T>> read_slice_parallel<T>(const DatasetView&, std::span<const AxisSelection>);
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
