/*
 * Decodes the link info message through decode_info, instantiated with a 64-bit maximum creation
 * index.
 */
#include "hdf5/messages/link_info.hpp"

#include "hdf5/messages/creation_order_info.hpp"

namespace hdf5 {

Result<LinkInfo> decode_link_info(ByteCursor& c, std::uint8_t size_of_offsets) {
  return decode_info<LinkInfo, std::uint64_t>(c, size_of_offsets, "link info");
}

}  // namespace hdf5
