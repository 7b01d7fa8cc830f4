/*
 * Decodes the new-style modification time: the version must be 1, three bytes are skipped, and a
 * little-endian 32-bit count of seconds follows.
 */
#include "hdf5/messages/modification_time.hpp"

#include <string>

#include "base/try.hpp"

namespace hdf5 {

Result<ModificationTime> decode_modification_time(ByteCursor& c) {
  TRY(version, c.read_le_u8());
  if (version != 1)
    return std::unexpected(
        Hdf5Error::invalid_data("unsupported modification time version: " + std::to_string(version)));
  TRY_VOID(c.skip_bytes(3));
  TRY(seconds, c.read_le_u32());
  return ModificationTime{seconds};
}

}  // namespace hdf5
