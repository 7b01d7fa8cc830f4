/*
 * Decodes the attribute info layout with a 16-bit maximum creation index.
 */
#include "hdf5/messages/attribute_info.hpp"

#include "hdf5/messages/creation_order_info.hpp"

namespace hdf5 {

Result<AttributeInfo> decode_attribute_info(ByteCursor& c, std::uint8_t size_of_offsets) {
  return decode_info<AttributeInfo, std::uint16_t>(c, size_of_offsets, "attribute info");
}

}  // namespace hdf5
