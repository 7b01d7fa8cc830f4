#pragma once
// The metadata checksum of version-2 structures: Bob Jenkins' lookup3
// hashlittle with initial value 0.
#include <cstdint>

#include "hdf5/error.hpp"
#include "hdf5/io.hpp"

namespace hdf5 {

std::uint32_t jenkins_lookup3_checksum(Bytes bytes);

// A structure whose last 4 bytes are the little-endian checksum of all that
// precede them: ChecksumMismatch {stored, computed} on a difference,
// UnexpectedEof when fewer than 4 bytes are given.
[[nodiscard]] Result<void> verify_trailing_checksum(Bytes structure);

}  // namespace hdf5
