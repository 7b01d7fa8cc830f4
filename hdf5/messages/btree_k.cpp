#include "hdf5/messages/btree_k.hpp"

#include "base/try.hpp"

namespace hdf5 {

// Skips the version byte and keeps only the first 16-bit K value.
Result<BTreeK> decode_btree_k(ByteCursor& c) {
  TRY_VOID(c.skip_bytes(1));  // version
  TRY(k, c.read_le_u16());
  return BTreeK{k};
}

}  // namespace hdf5
