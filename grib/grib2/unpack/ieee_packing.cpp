// Template 4: values stored as big-endian IEEE numbers, unscaled.
#include <bit>
#include <cstring>

#include "base/try.hpp"
#include "grib/grib2/unpack/detail/scaling.hpp"
#include "grib/grib2/unpack/unpack.hpp"

namespace grib {

// Reads value_count numbers of 4 or 8 bytes each, big-endian, with no scaling; a payload longer
// than needed is accepted and its tail ignored.
std::expected<std::vector<double>, GribError> unpack_ieee_values(ByteSpan payload,
                                                                 const DataRepresentation& representation) {
  const unsigned n = representation.bits_per_value;
  if (n != 32 && n != 64) {
    // For an unsupported width, an empty payload gives an empty list rather than an error.
    if (payload.empty()) return std::vector<double>{};
    return std::unexpected(GribError::unpack(
        detail::text("IEEE float packing: unsupported bits_per_value=", n, " (expected 32 or 64)")));
  }
  const std::uint64_t count = representation.value_count;
  const std::uint64_t width = n / 8;
  const std::uint64_t required = count * width;
  if (payload.size() < required)
    return std::unexpected(GribError::unpack(detail::text("IEEE-packed Section 7 has ", payload.size(),
                                                          " bytes; Section 5 declares ", count,
                                                          " values needing ", required)));
  std::vector<double> out(static_cast<std::size_t>(count));
  const std::uint8_t* p = payload.data();
  if (n == 32) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      std::uint32_t bits;
      std::memcpy(&bits, p + 4 * i, 4);
      // The four bytes are reversed before the bit cast, and the float is widened to double, which
      // holds it exactly.
      out[i] = static_cast<double>(std::bit_cast<float>(__builtin_bswap32(bits)));
    }
  } else {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::bit_cast<double>(detail::load_be64(p + 8 * i));
  }
  return out;
}

}  // namespace grib
