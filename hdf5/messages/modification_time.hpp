#pragma once
// The modification time of an object: the old message (type 14, a text
// date) and the new one (type 18, seconds since the epoch).
#include <cstdint>

#include "hdf5/error.hpp"
#include "hdf5/io.hpp"

namespace hdf5 {

struct ModificationTime {
  std::uint32_t seconds = 0;
  friend bool operator==(const ModificationTime&, const ModificationTime&) = default;
};

// The old form keeps its date as text, which no reader needs: its seconds stay 0.
inline ModificationTime decode_old_modification_time() { return ModificationTime{0}; }

[[nodiscard]] Result<ModificationTime> decode_modification_time(ByteCursor& c);

}  // namespace hdf5
