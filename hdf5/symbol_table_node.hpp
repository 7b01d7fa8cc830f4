#pragma once
// Symbol table nodes ("SNOD"): the entries of an old-style group, found
// through its version-1 B-tree and named in its local heap.
#include <cstdint>
#include <string>
#include <vector>

#include "hdf5/error.hpp"
#include "hdf5/io.hpp"
#include "hdf5/storage.hpp"

namespace hdf5 {

// One entry of a symbol table with its name; the entry keeps its cache type
// and scratch pad for callers that need them.
struct SymbolTableMember {
  std::string name;
  SymbolTableEntry entry;
};

// Every entry of a symbol-table group: B-tree order, then entry order.
[[nodiscard]] Result<std::vector<SymbolTableMember>> read_symbol_table(const Storage& storage, std::uint8_t size_of_offsets,
                                                         std::uint8_t size_of_lengths, std::uint64_t btree_address,
                                                         std::uint64_t local_heap_address);

}  // namespace hdf5
