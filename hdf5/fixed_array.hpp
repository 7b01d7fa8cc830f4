#pragma once
// Fixed arrays ("FAHD", "FADB" and paged data blocks): the chunk index of a
// dataset whose extents cannot grow.
#include <cstdint>
#include <vector>

#include "hdf5/chunk_index.hpp"
#include "hdf5/chunk_records.hpp"
#include "hdf5/error.hpp"
#include "hdf5/storage.hpp"

namespace hdf5 {

[[nodiscard]] Result<std::vector<ChunkLocation>> list_fixed_array_chunks(const Storage& storage, std::uint64_t header_address,
                                                           std::uint8_t size_of_offsets, std::uint8_t size_of_lengths,
                                                           const ChunkGrid& grid, const ChunkBox* box);

}  // namespace hdf5
