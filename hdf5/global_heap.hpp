#pragma once
// Global heap collections ("GCOL"): the home of variable-length data, which
// elements reference by (length, collection address, object index).
#include <cstdint>
#include <optional>
#include <vector>

#include "hdf5/error.hpp"
#include "hdf5/io.hpp"
#include "hdf5/storage.hpp"

namespace hdf5 {

struct GlobalHeapObject {
  std::uint16_t index = 0;
  std::uint16_t reference_count = 0;
  std::vector<std::uint8_t> data;  // exactly the stored size, no padding
};

// The objects of the collection at the address, in file order.
[[nodiscard]] Result<std::vector<GlobalHeapObject>> read_global_heap_collection(const Storage& storage, std::uint64_t address,
                                                                  std::uint8_t size_of_lengths);

// The objects of a whole collection; the cursor stands at its signature.
[[nodiscard]] Result<std::vector<GlobalHeapObject>> parse_global_heap_objects(ByteCursor& cursor, std::uint8_t size_of_lengths);

// The bytes one stored reference (8 + size of offsets bytes) points to:
// empty for a null reference, nothing when anything fails.
std::optional<std::vector<std::uint8_t>> read_vlen_heap_bytes(Bytes reference, const Storage& storage,
                                                              std::uint8_t size_of_offsets,
                                                              std::uint8_t size_of_lengths);

}  // namespace hdf5
