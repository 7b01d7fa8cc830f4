/*
 * Computes the lookup3 little-endian hash that serves as the metadata checksum, and checks
 * structures whose last 4 bytes store it.
 */
#include "hdf5/checksum.hpp"

#include <bit>

namespace hdf5 {

namespace {

inline void mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
  a -= c; a ^= std::rotl(c, 4);  c += b;
  b -= a; b ^= std::rotl(a, 6);  a += c;
  c -= b; c ^= std::rotl(b, 8);  b += a;
  a -= c; a ^= std::rotl(c, 16); c += b;
  b -= a; b ^= std::rotl(a, 19); a += c;
  c -= b; c ^= std::rotl(b, 4);  b += a;
}

inline void final_mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
  c ^= b; c -= std::rotl(b, 14);
  a ^= c; a -= std::rotl(c, 11);
  b ^= a; b -= std::rotl(a, 25);
  c ^= b; c -= std::rotl(b, 16);
  a ^= c; a -= std::rotl(c, 4);
  b ^= a; b -= std::rotl(a, 14);
  c ^= b; c -= std::rotl(b, 24);
}

inline std::uint32_t le32(const std::uint8_t* p) {
  // Built byte by byte, so words read little-endian on any host.
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

}  // namespace

// Blocks are mixed only while more than 12 bytes remain, so the last 1 to 12 bytes always take the
// zero-padded tail and final_mix: 12 bytes skip the loop, 13 bytes mix one block and then one
// byte. Empty input returns the seed 0xDEADBEEF unmixed.
std::uint32_t jenkins_lookup3_checksum(Bytes bytes) {
  std::size_t length = bytes.size();
  const std::uint8_t* k = bytes.data();
  std::uint32_t a, b, c;
  a = b = c = 0xDEADBEEFu + static_cast<std::uint32_t>(length);
  while (length > 12) {
    a += le32(k);
    b += le32(k + 4);
    c += le32(k + 8);
    mix(a, b, c);
    length -= 12;
    k += 12;
  }
  if (length == 0) return c;
  // Zero padding yields the same words as reading only the remaining bytes.
  std::uint8_t last[12] = {};
  for (std::size_t i = 0; i < length; ++i) last[i] = k[i];
  a += le32(last);
  b += le32(last + 4);
  c += le32(last + 8);
  final_mix(a, b, c);
  return c;
}

Result<void> verify_trailing_checksum(Bytes structure) {
  if (structure.size() < 4) return std::unexpected(Hdf5Error::unexpected_eof(0, 4, structure.size()));
  const std::size_t body = structure.size() - 4;
  const std::uint32_t stored = le32(structure.data() + body);
  const std::uint32_t computed = jenkins_lookup3_checksum(structure.first(body));
  if (stored != computed) return std::unexpected(Hdf5Error::checksum_mismatch(stored, computed));
  return {};
}

}  // namespace hdf5
