#pragma once
// Local heaps ("HEAP"): the names of a symbol-table group.
#include <cstdint>
#include <string>

#include "hdf5/error.hpp"
#include "hdf5/io.hpp"
#include "hdf5/storage.hpp"

namespace hdf5 {

struct LocalHeap {
  std::uint64_t data_segment_size = 0;
  std::uint64_t data_segment_address = 0;
};

[[nodiscard]] Result<LocalHeap> read_local_heap(const Storage& storage, std::uint64_t address, std::uint8_t size_of_offsets,
                                  std::uint8_t size_of_lengths);

// The NUL-terminated UTF-8 text at an offset of the heap's data segment,
// read from the file or from a segment read before.
[[nodiscard]] Result<std::string> read_local_heap_string(const Storage& storage, const LocalHeap& heap, std::uint64_t offset);
[[nodiscard]] Result<std::string> local_heap_string_at(Bytes segment, std::uint64_t offset);

}  // namespace hdf5
