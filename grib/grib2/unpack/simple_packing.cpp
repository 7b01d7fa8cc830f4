// Template 0, simple packing, and the pieces every packed template shares.
#include <algorithm>

#include "grib/grib2/unpack/detail/scaling.hpp"
#include "grib/grib2/unpack/unpack.hpp"

namespace grib {

namespace detail {

// Decodes `count` unsigned integers of `width` bits, starting at bit offset `bit` of `bytes`, and
// writes each one scaled into `out`. `out` must hold `count` doubles. The byte-aligned path reads
// through `data` directly, so the bytes must cover count * width bits from `bit` on.
void decode_scaled_run(ByteSpan bytes, std::uint64_t bit, std::size_t count, unsigned width,
                       const Scaling& scaling, double* out) {
  if (count == 0) return;
  // Width 0 carries no bits, so every output is the scaling of zero.
  if (width == 0) {
    std::fill_n(out, count, scaling(0));
    return;
  }
  const std::uint8_t* data = bytes.data();
  // The fast path needs a byte-aligned start and a width of 8 or 16. For example, bit 24 at width
  // 16 reads big-endian pairs from byte 3 onward.
  if ((bit & 7) == 0 && (width == 8 || width == 16)) {
    // Whole bytes: plain loops the compiler vectorises.
    const std::uint8_t* p = data + (bit >> 3);
    const double b = scaling.binary, r = scaling.reference, d = scaling.decimal;
    if (width == 8) {
      for (std::size_t i = 0; i < count; ++i) out[i] = (static_cast<double>(p[i]) * b + r) * d;
    } else {
      for (std::size_t i = 0; i < count; ++i) {
        // The high byte comes first: bytes 0x01 0x02 give 258.
        const int v = (p[2 * i] << 8) | p[2 * i + 1];
        out[i] = (static_cast<double>(v) * b + r) * d;
      }
    }
    return;
  }
  // Extract a chunk of integers, then scale it in one vectorised pass.
  constexpr std::size_t kChunk = 1024;
  // Below 32 bits every value is under 2^31, so an int32 holds it without turning negative. Wider
  // values go through an int64 buffer.
  if (width <= 31) {
    std::int32_t buffer[kChunk];
    for (std::size_t done = 0; done < count;) {
      const std::size_t n = std::min(kChunk, count - done);
      unpack_bit_run(data, bytes.size(), bit, n, width,
                     [&](std::size_t i, std::uint64_t v) { buffer[i] = static_cast<std::int32_t>(v); });
      scale_run(buffer, n, out + done, scaling);
      // The bit cursor moves past this chunk so the next chunk starts where this one stopped.
      bit += static_cast<std::uint64_t>(n) * width;
      done += n;
    }
  } else {
    std::int64_t buffer[kChunk];
    for (std::size_t done = 0; done < count;) {
      const std::size_t n = std::min(kChunk, count - done);
      unpack_bit_run(data, bytes.size(), bit, n, width,
                     [&](std::size_t i, std::uint64_t v) { buffer[i] = static_cast<std::int64_t>(v); });
      scale_run(buffer, n, out + done, scaling);
      bit += static_cast<std::uint64_t>(n) * width;
      done += n;
    }
  }
}

}  // namespace detail

std::vector<double> scale_packed_values(std::span<const std::int64_t> packed,
                                        const DataRepresentation& representation) {
  std::vector<double> out(packed.size());
  detail::scale_run(packed.data(), packed.size(), out.data(), detail::Scaling(representation));
  return out;
}

std::expected<std::vector<double>, GribError> unpack_simple_values(ByteSpan bytes,
                                                                   const DataRepresentation& representation) {
  const unsigned n = representation.bits_per_value;
  // With n = 0 the result is one value R (or none for empty bytes); the dispatcher expands a
  // constant to the full count.
  if (n == 0) {
    if (bytes.empty()) return std::vector<double>{};
    return std::vector<double>{static_cast<double>(representation.reference_value)};
  }
  if (n > 63)
    return std::unexpected(GribError::unpack(
        detail::text("simple packing bits_per_value ", n, " exceeds the signed 63-bit decoder limit")));
  // Trailing bits that cannot fill a value are dropped. For example, 5 bytes at n = 12 give 40 /
  // 12 = 3 values and 4 unused bits.
  const std::uint64_t count = static_cast<std::uint64_t>(bytes.size()) * 8 / n;
  std::vector<double> out(count);
  detail::decode_scaled_run(bytes, 0, count, n, detail::Scaling(representation), out.data());
  return out;
}

}  // namespace grib
