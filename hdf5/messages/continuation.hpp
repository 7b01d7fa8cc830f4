#pragma once
// The header continuation message: where the next block of messages is.
#include <cstdint>

#include "hdf5/error.hpp"
#include "hdf5/io.hpp"

namespace hdf5 {

struct ContinuationMessage {
  std::uint64_t address = 0;
  std::uint64_t length = 0;
  friend bool operator==(const ContinuationMessage&, const ContinuationMessage&) = default;
};

[[nodiscard]] Result<ContinuationMessage> decode_continuation(ByteCursor& c, std::uint8_t size_of_offsets,
                                                              std::uint8_t size_of_lengths);

}  // namespace hdf5
