/*
 * Computes an HDF5 Fletcher-32 checksum over big-endian 16-bit words and checks it against a
 * chunk's last four bytes. verify_fletcher32 reads the stored value little-endian, runs fletcher32
 * over the bytes before it, and on a match returns a copy of the data without those four bytes.
 */
#include "hdf5/filters/filters.hpp"

namespace hdf5 {

std::uint32_t fletcher32(std::span<const std::uint8_t> data) {
  std::uint32_t sum1 = 0, sum2 = 0;
  std::size_t words = data.size() / 2;
  const std::uint8_t* p = data.data();
  // Runs of 360 words keep both sums from overflowing before they fold.
  while (words) {
    const std::size_t run = words > 360 ? 360 : words;
    words -= run;
    for (std::size_t i = 0; i < run; ++i, p += 2) {
      sum1 += (std::uint32_t{p[0]} << 8) | p[1];
      sum2 += sum1;
    }
    sum1 = (sum1 & 0xFFFF) + (sum1 >> 16);
    sum2 = (sum2 & 0xFFFF) + (sum2 >> 16);
  }
  // An odd last byte counts as the high byte of a word whose low byte is zero: for the data
  // {0x12}, both sums become 0x1200 and the result is 0x12001200.
  if (data.size() % 2) {
    sum1 += std::uint32_t{*p} << 8;
    sum2 += sum1;
    sum1 = (sum1 & 0xFFFF) + (sum1 >> 16);
    sum2 = (sum2 & 0xFFFF) + (sum2 >> 16);
  }
  sum1 = (sum1 & 0xFFFF) + (sum1 >> 16);
  sum2 = (sum2 & 0xFFFF) + (sum2 >> 16);
  return (sum2 << 16) | sum1;
}

Result<ByteVec> verify_fletcher32(std::span<const std::uint8_t> in) {
  if (in.size() < 4)
    return std::unexpected(Hdf5Error::with_text(Hdf5Error::Kind::FilterError, "data too short for Fletcher-32 checksum"));
  const std::size_t n = in.size() - 4;
  const std::uint32_t stored = std::uint32_t{in[n]} | (std::uint32_t{in[n + 1]} << 8) |
                               (std::uint32_t{in[n + 2]} << 16) | (std::uint32_t{in[n + 3]} << 24);
  const std::uint32_t computed = fletcher32(in.first(n));
  if (computed != stored) return std::unexpected(Hdf5Error::checksum_mismatch(stored, computed));
  return ByteVec(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace hdf5
