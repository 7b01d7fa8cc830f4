#pragma once
// Steps every message decoder takes.
#include <cstdint>

#include "hdf5/io.hpp"

namespace hdf5 {

// Bytes of padding that bring n to a multiple of eight.
inline std::uint64_t pad8(std::uint64_t n) { return (8 - n % 8) % 8; }

// Moves the cursor to `end` when a decoder stopped short of it.
[[nodiscard]] inline Result<void> skip_to(ByteCursor& c, std::uint64_t end) {
  if (c.position() >= end) return {};
  return c.skip_bytes(end - c.position());
}

}  // namespace hdf5
