/*
 * Decodes a version 1 link message: the flags byte says which optional fields come before the
 * name, and the link type picks how the target is read.
 */
#include "hdf5/messages/link.hpp"

#include "base/try.hpp"
#include "hdf5/messages/detail.hpp"

namespace hdf5 {

namespace {

using K = Hdf5Error::Kind;

}  // namespace

Result<LinkMessage> decode_link_message(ByteCursor& c, std::uint8_t offsets, std::uint64_t message_size) {
  const std::uint64_t start = c.position();
  TRY(version, c.read_le_u8());
  if (version != 1) return std::unexpected(Hdf5Error::byte(K::UnsupportedLinkVersion, version));
  TRY(flags, c.read_le_u8());
  std::uint8_t type = 0;
  // Without flag 0x08 no type byte is stored and the link is hard, type 0.
  if (flags & 0x08) {
    TRY(t, c.read_le_u8());
    type = t;
  }
  LinkMessage l;
  if (flags & 0x04) {
    TRY(order, c.read_le_u64());
    l.creation_order = order;
  }
  if (flags & 0x10) TRY_VOID(c.skip_bytes(1));
  // The low two flag bits give the width of the name length: flags 0x01 means 1 << 1, a 2-byte
  // length.
  TRY(name_length, c.read_variable_uint(std::uint64_t{1} << (flags & 0x03)));
  TRY(name, read_padded_text(c, name_length));
  l.name = std::move(name);
  switch (type) {
    case 0: {
      TRY(address, c.read_sized_offset(offsets));
      l.target = HardLink{address};
      break;
    }
    case 1: {
      TRY(n, c.read_le_u16());
      TRY(path, read_padded_text(c, n));
      l.target = SoftLink{std::move(path)};
      break;
    }
    case 64: {
      TRY(n, c.read_le_u16());
      TRY(body, c.read_byte_slice(n));
      // The external body gets its own cursor: one leading byte is skipped, then the file name and
      // object path are read, each NUL-terminated; c has already passed all n bytes.
      ByteCursor inner(body);
      TRY_VOID(inner.skip_bytes(1));
      TRY(file_name, read_nul_terminated_text(inner));
      TRY(object_path, read_nul_terminated_text(inner));
      l.target = ExternalLink{std::move(file_name), std::move(object_path)};
      break;
    }
    default:
      return std::unexpected(Hdf5Error::byte(K::UnsupportedLinkType, type));
  }
  TRY_VOID(skip_to(c, start + message_size));
  return l;
}

}  // namespace hdf5
