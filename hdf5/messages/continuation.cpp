#include "hdf5/messages/continuation.hpp"

#include "base/try.hpp"

namespace hdf5 {

// Reads an address and then a length, their widths given by the caller's offset and length sizes.
Result<ContinuationMessage> decode_continuation(ByteCursor& c, std::uint8_t size_of_offsets,
                                                std::uint8_t size_of_lengths) {
  TRY(address, c.read_sized_offset(size_of_offsets));
  TRY(length, c.read_sized_length(size_of_lengths));
  return ContinuationMessage{address, length};
}

}  // namespace hdf5
