/*
 * Decodes attribute messages of versions 1 to 3. The header gives the flags and the byte sizes of
 * the name, datatype and dataspace. These three parts follow in order, each padded to a multiple
 * of 8 bytes only in version 1. Then come the raw value bytes, and the cursor is moved to the
 * message end.
 */
#include "hdf5/messages/attribute.hpp"

#include "base/try.hpp"
#include "hdf5/messages/detail.hpp"

namespace hdf5 {

namespace {

using K = Hdf5Error::Kind;

}  // namespace

Result<AttributeMessage> decode_attribute_message(ByteCursor& c, std::uint8_t lengths, std::uint64_t message_size) {
  const std::uint64_t start = c.position();
  TRY(version, c.read_le_u8());
  if (version < 1 || version > 3) return std::unexpected(Hdf5Error::byte(K::UnsupportedAttributeVersion, version));
  TRY(flags, c.read_le_u8());
  TRY(name_size, c.read_le_u16());
  TRY(type_size, c.read_le_u16());
  TRY(space_size, c.read_le_u16());
  if (version == 3) {
    TRY_VOID(c.skip_bytes(1));  // name character set
    // Version 3 rejects a message whose flags have either of the two low bits set.
    if (flags & 0x03)
      return std::unexpected(Hdf5Error::invalid_data("shared datatype/dataspace in attribute v3 is not supported"));
  }
  const bool padded = version == 1;
  AttributeMessage a;
  TRY(name, read_padded_text(c, name_size));
  a.name = std::move(name);
  if (padded) TRY_VOID(c.skip_bytes(pad8(name_size)));
  TRY(type, read_datatype_message(c, type_size));
  if (padded) TRY_VOID(c.skip_bytes(pad8(type_size)));
  TRY(space, decode_dataspace_message(c, lengths, space_size));
  if (padded) TRY_VOID(c.skip_bytes(pad8(space_size)));
  a.datatype = std::move(type.datatype);
  a.dataspace = std::move(space);
  TRY(count, dataspace_element_count(a.dataspace, "attribute data size"));
  // Value size is element count times the datatype's stored size, with overflow rejected; a zero
  // size reads no bytes.
  TRY(bytes, checked_mul_quantity(count, type.stored_size, "attribute data size"));
  if (bytes > 0) {
    TRY(data, c.read_byte_slice(bytes));
    a.data.assign(data.begin(), data.end());
  }
  TRY_VOID(skip_to(c, start + message_size));
  return a;
}

}  // namespace hdf5
