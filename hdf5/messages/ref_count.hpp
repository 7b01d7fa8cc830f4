#pragma once
// The object reference count message.
#include <cstdint>

#include "hdf5/error.hpp"
#include "hdf5/io.hpp"

namespace hdf5 {

struct RefCount {
  std::uint32_t count = 0;
  friend bool operator==(const RefCount&, const RefCount&) = default;
};

[[nodiscard]] Result<RefCount> decode_ref_count(ByteCursor& c);

}  // namespace hdf5
