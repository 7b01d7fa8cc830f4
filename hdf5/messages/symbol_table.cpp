/*
 * Reads the symbol table message as two addresses of size_of_offsets bytes each, the B-tree's
 * first and then the local heap's.
 */
#include "hdf5/messages/symbol_table.hpp"

#include "base/try.hpp"

namespace hdf5 {

Result<SymbolTableMessage> decode_symbol_table_message(ByteCursor& c, std::uint8_t size_of_offsets) {
  TRY(btree, c.read_sized_offset(size_of_offsets));
  TRY(heap, c.read_sized_offset(size_of_offsets));
  return SymbolTableMessage{btree, heap};
}

}  // namespace hdf5
