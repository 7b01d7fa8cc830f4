#pragma once
// Most-significant-bit-first reads of packed integers. `read_packed_bits`
// is the checked reader every template shares; the hot loops validate a
// whole run of reads once and then use `unpack_bit_run`, which reads a
// machine word per value instead of a byte at a time.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>

#include "grib/grib2/parser/bytes.hpp"
#include "grib/grib2/parser/error.hpp"

namespace grib {

struct PackedBitReader {
  ByteSpan bytes;
  std::uint64_t bit_position = 0;  // bits consumed from the slice start

  std::uint64_t remaining_bits() const {
    const std::uint64_t total = static_cast<std::uint64_t>(bytes.size()) * 8;
    return bit_position >= total ? 0 : total - bit_position;
  }
};

[[nodiscard]] std::expected<std::uint64_t, GribError> read_packed_bits(PackedBitReader& reader, std::uint64_t count);
void align_to_byte(PackedBitReader& reader);

// The failure `count` consecutive reads of `width` bits each would meet
// first, or nothing when all of them fit in what the reader has left.
[[nodiscard]] std::expected<void, GribError> check_bit_run(const PackedBitReader& reader, std::uint64_t count,
                                             std::uint64_t width);

namespace detail {

inline std::uint64_t load_be64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// Reads `count` integers of `width` bits (1 to 64) starting `bit` bits into
// `data`; the caller has checked that they lie within `size` bytes. Each
// value reaches `sink(index, value)`.
template <class Sink>
inline void unpack_bit_run(const std::uint8_t* data, std::size_t size, std::uint64_t bit,
                           std::size_t count, unsigned width, Sink&& sink) {
  std::size_t i = 0;
  if (width <= 56) {
    // One unaligned 8-byte load per value while 8 bytes lie ahead of it.
    const std::uint64_t safe_end = size >= 8 ? (static_cast<std::uint64_t>(size) - 8) * 8 : 0;
    const unsigned drop = 64 - width;
    if (size >= 8) {
      for (; i < count && bit <= safe_end; ++i, bit += width) {
        const std::uint64_t word = load_be64(data + (bit >> 3));
        sink(i, (word << (bit & 7)) >> drop);
      }
    }
  }
  // The tail (and widths above 56): byte by byte.
  for (; i < count; ++i) {
    std::uint64_t value = 0;
    unsigned need = width;
    while (need > 0) {
      const unsigned in_byte = 8 - static_cast<unsigned>(bit & 7);
      const unsigned take = need < in_byte ? need : in_byte;
      const unsigned byte = data[bit >> 3];
      const unsigned part = (byte >> (in_byte - take)) & ((1u << take) - 1u);
      value = (value << take) | part;
      need -= take;
      bit += take;
    }
    sink(i, value);
  }
}

// One read of `width` bits (0 to 64) at `bit`, already checked to fit.
inline std::uint64_t read_bits_unchecked(ByteSpan bytes, std::uint64_t bit, unsigned width) {
  if (width == 0) return 0;
  if (width <= 56 && (bit >> 3) + 8 <= bytes.size())
    return (load_be64(bytes.data() + (bit >> 3)) << (bit & 7)) >> (64 - width);
  std::uint64_t value = 0;
  unpack_bit_run(bytes.data(), bytes.size(), bit, 1, width, [&](std::size_t, std::uint64_t v) { value = v; });
  return value;
}

}  // namespace detail
}  // namespace grib
