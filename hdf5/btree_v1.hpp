#pragma once
// Version-1 B-trees ("TREE") with their two key kinds: group nodes and raw
// data chunks.
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "hdf5/chunk_records.hpp"
#include "hdf5/error.hpp"
#include "hdf5/io.hpp"
#include "hdf5/storage.hpp"

namespace hdf5 {

struct BTreeV1GroupKey {
  std::uint64_t heap_offset = 0;
  friend bool operator==(const BTreeV1GroupKey&, const BTreeV1GroupKey&) = default;
};

struct BTreeV1ChunkKey {
  std::uint32_t chunk_size = 0;
  std::uint32_t filter_mask = 0;
  std::vector<std::uint64_t> offsets;  // ndims + 1 element offsets, the last for the element dimension
  friend bool operator==(const BTreeV1ChunkKey&, const BTreeV1ChunkKey&) = default;
};

using BTreeV1Key = std::variant<BTreeV1GroupKey, BTreeV1ChunkKey>;

// One leaf child with the key to its left.
struct BTreeV1Record {
  BTreeV1Key key;
  std::uint64_t child_address = 0;
};

// Every leaf record in key order; raw-data (chunk) trees need ndims and may
// keep only the chunks inside a box of chunk indices.
[[nodiscard]] Result<std::vector<BTreeV1Record>> collect_btree_v1_records(const Storage& storage, std::uint64_t root_address,
                                                            std::uint8_t size_of_offsets,
                                                            std::uint8_t size_of_lengths,
                                                            std::optional<std::uint32_t> ndims,
                                                            std::span<const std::uint32_t> chunk_dimensions,
                                                            const ChunkBox* box);

}  // namespace hdf5
