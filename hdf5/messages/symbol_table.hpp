#pragma once
// The symbol table message of an old-style group: where its B-tree and its
// local heap of names are.
#include <cstdint>

#include "hdf5/error.hpp"
#include "hdf5/io.hpp"

namespace hdf5 {

struct SymbolTableMessage {
  std::uint64_t btree_address = 0;
  std::uint64_t local_heap_address = 0;
  friend bool operator==(const SymbolTableMessage&, const SymbolTableMessage&) = default;
};

[[nodiscard]] Result<SymbolTableMessage> decode_symbol_table_message(ByteCursor& c, std::uint8_t size_of_offsets);

}  // namespace hdf5
