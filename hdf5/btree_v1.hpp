#pragma once
// Version-1 B-trees ("TREE") with their two key kinds, and the symbol-table
// groups built on them: local heaps ("HEAP") and symbol table nodes ("SNOD").
#include <cstdint>
#include <optional>
#include <span>
#include <string>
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
Result<std::vector<BTreeV1Record>> collect_btree_v1_records(const Storage& storage, std::uint64_t root_address,
                                                            std::uint8_t size_of_offsets,
                                                            std::uint8_t size_of_lengths,
                                                            std::optional<std::uint32_t> ndims,
                                                            std::span<const std::uint32_t> chunk_dimensions,
                                                            const ChunkBox* box);

struct LocalHeap {
  std::uint64_t data_segment_size = 0;
  std::uint64_t data_segment_address = 0;
};

Result<LocalHeap> read_local_heap(const Storage& storage, std::uint64_t address, std::uint8_t size_of_offsets,
                                  std::uint8_t size_of_lengths);

// The NUL-terminated UTF-8 text at an offset of the heap's data segment.
Result<std::string> read_local_heap_string(const Storage& storage, const LocalHeap& heap, std::uint64_t offset);

// One entry of a symbol table with its name; the entry keeps its cache type
// and scratch pad for callers that need them.
struct SymbolTableMember {
  std::string name;
  SymbolTableEntry entry;
};

// Every entry of a symbol-table group: B-tree order, then entry order.
Result<std::vector<SymbolTableMember>> read_symbol_table(const Storage& storage, std::uint8_t size_of_offsets,
                                                         std::uint8_t size_of_lengths, std::uint64_t btree_address,
                                                         std::uint64_t local_heap_address);

}  // namespace hdf5
