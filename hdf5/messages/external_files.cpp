/*
 * Decodes the external data files message: a heap address, then `used` entries, each three
 * length-sized values read in order (name offset, file offset, size).
 */
#include "hdf5/messages/external_files.hpp"

#include "base/try.hpp"

namespace hdf5 {

Result<ExternalFiles> decode_external_files(ByteCursor& c, std::uint8_t offsets, std::uint8_t lengths) {
  TRY_VOID(c.skip_bytes(1));  // version
  TRY_VOID(c.skip_bytes(3));
  TRY_VOID(c.skip_bytes(2));  // allocated slots
  TRY(used, c.read_le_u16());
  TRY(heap, c.read_sized_offset(offsets));
  ExternalFiles x;
  x.heap_address = heap;
  // Checks up front that used*3*lengths bytes remain, so a large count in a short message fails
  // before reserve allocates.
  if (lengths == 2 || lengths == 4 || lengths == 8) TRY_VOID(c.require(std::uint64_t{used} * 3 * lengths));
  x.entries.reserve(used);
  for (std::uint16_t i = 0; i < used; ++i) {
    ExternalFileEntry e;
    TRY(name, c.read_sized_length(lengths));
    TRY(offset, c.read_sized_length(lengths));
    TRY(size, c.read_sized_length(lengths));
    e.name_offset = name;
    e.file_offset = offset;
    e.size = size;
    x.entries.push_back(e);
  }
  return x;
}

}  // namespace hdf5
