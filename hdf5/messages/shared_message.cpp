/*
 * Decodes a shared message reference of version 1, 2 or 3 into a header address or an 8-byte heap
 * ID, then skips the cursor to start + data_size.
 */
#include "hdf5/messages/shared_message.hpp"

#include <cstring>
#include <string>

#include "base/try.hpp"
#include "hdf5/messages/detail.hpp"

namespace hdf5 {

Result<SharedMessageRef> decode_shared_message_ref(ByteCursor& c, std::uint8_t offsets, std::uint64_t data_size) {
  const std::uint64_t start = c.position();
  TRY(version, c.read_le_u8());
  SharedMessageRef ref;
  if (version == 1) {
    // Version 1 skips seven bytes, one then six, before the address.
    TRY_VOID(c.skip_bytes(1));
    TRY_VOID(c.skip_bytes(6));
    TRY(address, c.read_sized_offset(offsets));
    ref.kind = SharedMessageRef::Kind::HeaderAddress;
    ref.address = address;
  } else if (version == 2 || version == 3) {
    TRY(type, c.read_le_u8());
    // Types 0 and 2 give a header address, and types 1 and 3 give an 8-byte heap ID, copied as raw
    // bytes.
    if (type == 0 || type == 2) {
      TRY(address, c.read_sized_offset(offsets));
      ref.kind = SharedMessageRef::Kind::HeaderAddress;
      ref.address = address;
    } else if (type == 1 || type == 3) {
      TRY(id, c.read_byte_slice(8));
      ref.kind = SharedMessageRef::Kind::HeapId;
      std::memcpy(ref.heap_id.data(), id.data(), 8);
    } else {
      return std::unexpected(Hdf5Error::invalid_data("unknown shared message type: " + std::to_string(type)));
    }
  } else {
    return std::unexpected(Hdf5Error::invalid_data("unsupported shared message version: " + std::to_string(version)));
  }
  TRY_VOID(skip_to(c, start + data_size));
  return ref;
}

}  // namespace hdf5
