/*
 * Decodes the link info and attribute info layout for either struct through one template. MaxIndex
 * only chooses an 8-byte or a 2-byte maximum creation index. Flag bit 0 sets creation-order
 * tracking and adds that index. Flag bit 1 sets indexing and adds a creation-order index address
 * after the heap and name-index addresses.
 */
#pragma once
// The link info and attribute info messages share their layout but for the
// width of the maximum creation index.
#include <cstdint>
#include <optional>
#include <string>

#include "base/try.hpp"
#include "hdf5/error.hpp"
#include "hdf5/io.hpp"

namespace hdf5 {

template <class Info, class MaxIndex>
[[nodiscard]] Result<Info> decode_info(ByteCursor& c, std::uint8_t offsets, const char* what) {
  TRY(version, c.read_le_u8());
  // Only version 0 is accepted; the error text names `what`.
  if (version != 0)
    return std::unexpected(Hdf5Error::invalid_data(std::string("unsupported ") + what + " version: " +
                                                   std::to_string(version)));
  TRY(flags, c.read_le_u8());
  Info info;
  info.creation_order_tracked = (flags & 0x01) != 0;
  info.creation_order_indexed = (flags & 0x02) != 0;
  if (flags & 0x01) {
    if constexpr (sizeof(MaxIndex) == 8) {
      TRY(v, c.read_le_u64());
      info.max_creation_index = v;
    } else {
      TRY(v, c.read_le_u16());
      info.max_creation_index = v;
    }
  }
  TRY(heap, c.read_sized_offset(offsets));
  TRY(names, c.read_sized_offset(offsets));
  info.fractal_heap_address = heap;
  info.name_index_address = names;
  if (flags & 0x02) {
    TRY(order, c.read_sized_offset(offsets));
    info.creation_order_index_address = order;
  }
  return info;
}

}  // namespace hdf5
