/*
 * Decodes the reference count message: one version byte, skipped without a check, then a
 * little-endian 32-bit count.
 */
#include "hdf5/messages/ref_count.hpp"

#include "base/try.hpp"

namespace hdf5 {

Result<RefCount> decode_ref_count(ByteCursor& c) {
  TRY_VOID(c.skip_bytes(1));  // version
  TRY(count, c.read_le_u32());
  return RefCount{count};
}

}  // namespace hdf5
