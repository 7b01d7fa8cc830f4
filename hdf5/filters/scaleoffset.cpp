// Scale-offset: each value an unsigned offset of minbits bits from the
// chunk's minimum; floating point under decimal scaling.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "base/checked.hpp"
#include "hdf5/filters/filters.hpp"

namespace hdf5 {
namespace {

Hdf5Error so_error(std::string text) { return Hdf5Error::with_text(Hdf5Error::Kind::FilterError, std::move(text)); }

// Packed data starts at byte 21. Bytes 0-3 hold minbits, byte 4 holds the minimum's byte length,
// and the minimum starts at byte 5.
constexpr std::size_t kHeader = 21;

// Filled from client-data words 0-7 in field order. count and size are widened from 32-bit words,
// and fill is true when word 7 is nonzero.
struct ScaleOffsetParams {
  std::uint32_t scale_type;
  std::int32_t scale_factor;
  std::uint64_t count;
  std::uint32_t cls;
  std::uint64_t size;
  std::uint32_t sign;
  std::uint32_t order;
  bool fill;
};

// Returns the all-ones offset of minbits bits, which marks an element that held the fill value.
// For example, minbits 3 gives 7. Zero bits give 0, and 64 or more give all ones.
std::uint64_t sentinel(std::uint32_t minbits) {
  if (minbits == 0) return 0;
  if (minbits >= 64) return ~std::uint64_t{0};
  return (std::uint64_t{1} << minbits) - 1;
}

// Takes the fill value's bytes little-endian from client data starting at word 8, four bytes per
// word. An 8-byte fill reads words 8 and 9. Any byte that would fall past word 19 fails, so n
// above 48 is rejected.
[[nodiscard]] Result<ByteVec> fill_bytes(std::span<const std::uint32_t> cd, std::uint64_t n) {
  ByteVec out(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t value = 8 + i / 4;
    if (value > 19) return std::unexpected(so_error("scaleoffset fill value is truncated"));
    out[i] = static_cast<std::uint8_t>(cd[value] >> (8 * (i % 4)));
  }
  return out;
}

std::uint64_t load_le(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  // Walks from the highest address down, so byte 0 ends up least significant. n must be at most 8.
  for (std::size_t i = n; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

void store_le(std::uint8_t* p, std::size_t n, std::uint64_t v) {
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Unpacks count offsets of minbits bits each from an MSB-first bit stream. Each offset's bytes go
// into its element, starting from the highest byte that holds any of those bits. m is the number
// of unused high bits and b is the index of that top byte.
[[nodiscard]] Result<void> unpack(ByteVec& out, std::uint64_t count, std::span<const std::uint8_t> packed, std::uint64_t size,
                    std::uint32_t minbits) {
  if (count == 0) return {};
  const auto bits = base::checked_mul<std::uint64_t>(size, 8);
  if (!bits) return std::unexpected(so_error("scaleoffset datatype width overflowed"));
  const std::uint64_t width = *bits;
  const std::uint64_t m = width - minbits;
  // For size 4 and minbits 12: width is 32, m is 20, and b = 4 - 1 - 2 = 1. Byte 1 takes 4 bits
  // and byte 0 takes 8, for 12 in total.
  const std::int64_t b = static_cast<std::int64_t>(size) - 1 - static_cast<std::int64_t>(m / 8);
  std::size_t index = 0;
  unsigned left = 8;
  // Reads k bits (at most 8) that may straddle a byte boundary. index and left are shared across
  // calls, so the stream position carries from one element to the next. It fails when the packed
  // bytes run out.
  const auto read = [&](unsigned k) -> Result<std::uint8_t> {
    unsigned result = 0;
    while (k) {
      if (index >= packed.size()) return std::unexpected(so_error("scaleoffset packed stream ended early"));
      const unsigned t = left < k ? left : k;
      // Takes the top t of the bits still unread in the current byte.
      result = (result << t) | ((packed[index] >> (left - t)) & ((1u << t) - 1));
      left -= t;
      k -= t;
      if (left == 0) {
        ++index;
        left = 8;
      }
    }
    return static_cast<std::uint8_t>(result);
  };
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto at = base::checked_mul<std::uint64_t>(i, size);
    if (!at) return std::unexpected(so_error("scaleoffset output offset overflowed"));
    const std::uint64_t o = *at;
    // Checks that the element fits in out before writing, using the checked product i*size.
    if (o + size > out.size()) return std::unexpected(so_error("scaleoffset output range is out of bounds"));
    std::uint8_t* el = out.data() + o;
    for (std::int64_t k = b; k >= 0; --k) {
      // Only the top byte is partial: it gets 8 - m%8 bits, so a multiple of 8 gives a full byte.
      const unsigned bits = k == b ? static_cast<unsigned>(8 - (m % 8)) : 8u;
      TRY(v, read(bits));
      el[k] = v;
    }
  }
  return {};
}

// Adds minimum to each offset, or copies in the fill bytes where the offset equals the sentinel.
// The sum wraps modulo 2^64 and store_le keeps only the low s bytes, so signed types come back
// through two's complement. sign is checked for range but not used otherwise.
[[nodiscard]] Result<void> restore_integers(ByteVec& out, std::span<const std::uint32_t> cd, const ScaleOffsetParams& p, std::uint32_t minbits,
                              std::uint64_t minimum) {
  ByteVec fill;
  if (p.fill) {
    TRY(f, fill_bytes(cd, p.size));
    fill = std::move(f);
  }
  const std::uint64_t sent = sentinel(minbits);
  if (p.sign > 1) return std::unexpected(so_error("scaleoffset integer sign code is not supported"));
  if (p.size != 1 && p.size != 2 && p.size != 4 && p.size != 8)
    return std::unexpected(so_error("scaleoffset integer decode only supports 1-, 2-, 4-, and 8-byte values"));
  const std::size_t s = p.size;
  for (std::uint64_t i = 0; i < p.count; ++i) {
    // Element i starts at i*s, and out must hold count*size bytes.
    std::uint8_t* el = out.data() + i * s;
    const std::uint64_t v = load_le(el, s);
    if (p.fill && v == sent) {
      std::memcpy(el, fill.data(), s);
    } else {
      store_le(el, s, v + minimum);
    }
  }
  return {};
}

// Divides each offset by 10^scale_factor and adds the minimum, whose bits are the float's own bit
// pattern. For example, scale_factor 2, offset 150 and minimum 1.0 give 1.5 + 1.0 = 2.5.
[[nodiscard]] Result<void> restore_floats(ByteVec& out, std::span<const std::uint32_t> cd, const ScaleOffsetParams& p, std::uint32_t minbits,
                            std::uint64_t minimum) {
  const double divisor = std::pow(10.0, static_cast<double>(p.scale_factor));
  const std::uint64_t sent = sentinel(minbits);
  ByteVec fill;
  if (p.fill) {
    TRY(f, fill_bytes(cd, p.size));
    fill = std::move(f);
  }
  if (p.size == 4) {
    float min_value;
    // For 4-byte floats, only the low 32 bits of minimum carry the float.
    const std::uint32_t low = static_cast<std::uint32_t>(minimum);
    std::memcpy(&min_value, &low, 4);
    for (std::uint64_t i = 0; i < p.count; ++i) {
      std::uint8_t* el = out.data() + i * 4;
      const std::uint32_t v = static_cast<std::uint32_t>(load_le(el, 4));
      if (p.fill && v == static_cast<std::uint32_t>(sent)) {
        std::memcpy(el, fill.data(), 4);
        continue;
      }
      // The offset is read as a signed value, divided in double, rounded to float, and then the
      // float minimum is added.
      const float r = static_cast<float>(static_cast<double>(static_cast<std::int32_t>(v)) / divisor) + min_value;
      std::memcpy(el, &r, 4);
    }
    return {};
  }
  if (p.size == 8) {
    double min_value;
    std::memcpy(&min_value, &minimum, 8);
    for (std::uint64_t i = 0; i < p.count; ++i) {
      std::uint8_t* el = out.data() + i * 8;
      const std::uint64_t v = load_le(el, 8);
      if (p.fill && v == sent) {
        std::memcpy(el, fill.data(), 8);
        continue;
      }
      const double r = static_cast<double>(static_cast<std::int64_t>(v)) / divisor + min_value;
      std::memcpy(el, &r, 8);
    }
    return {};
  }
  return std::unexpected(so_error("scaleoffset floating-point decode only supports 4-byte and 8-byte values"));
}

}  // namespace

Result<ByteVec> decode_scaleoffset(std::span<const std::uint32_t> cd, std::span<const std::uint8_t> in,
                                 std::uint64_t max_output) {
  // Every lookup below, including the fill words up to index 19, relies on exactly 20 words.
  if (cd.size() != 20)
    return std::unexpected(so_error("scaleoffset client data length does not match the required parameter count"));
  ScaleOffsetParams p{cd[0], static_cast<std::int32_t>(cd[1]), cd[2], cd[3], cd[4], cd[5], cd[6], cd[7] != 0};
  // This case returns UnsupportedFilter rather than FilterError, so a caller can tell a missing
  // scale mode apart from corrupt data.
  if (p.cls == 1 && p.scale_type == 1)
    return std::unexpected(Hdf5Error::with_text(Hdf5Error::Kind::UnsupportedFilter, "scaleoffset float E-scale"));
  // When the scale factor equals the type's full bit width (32 for 4-byte values), the input is
  // returned unchanged and no header is parsed.
  if (p.scale_type != 0 && static_cast<std::int64_t>(p.scale_factor) == static_cast<std::int64_t>(8 * p.size))
    return ByteVec(in.begin(), in.end());
  // Integers must use scale type 2 and floats scale type 0. Any other class fails.
  if (p.cls == 0) {
    if (p.scale_type != 2) return std::unexpected(so_error("scaleoffset integer filter has an invalid scale type"));
  } else if (p.cls == 1) {
    if (p.scale_type != 0) return std::unexpected(so_error("scaleoffset float filter has an invalid scale type"));
  } else {
    return std::unexpected(so_error("scaleoffset datatype class is not supported"));
  }
  if (in.size() < kHeader) return std::unexpected(so_error("scaleoffset payload is shorter than the filter header"));
  const std::uint32_t minbits = static_cast<std::uint32_t>(load_le(in.data(), 4));
  if (minbits > 8 * p.size)
    return std::unexpected(so_error("scaleoffset header encodes more bits than the datatype can hold"));
  // Caps the minimum's length at 8. With the 21-byte header already checked, the read at bytes
  // 5-12 stays inside the input.
  const std::size_t min_len = in[4] < 8 ? in[4] : 8;
  const std::uint64_t minimum = load_le(in.data() + 5, min_len);
  const std::uint64_t size = p.count * p.size;  // two 32-bit values: no wrap
  // Count and size come from the file: the output must fit the chunk.
  if (size > max_output)
    return std::unexpected(so_error("scaleoffset output of " + std::to_string(size) +
                                    " bytes exceeds the chunk limit of " + std::to_string(max_output)));
  ByteVec out(size);
  // When minbits is the full width, values follow the header raw and are copied without restoring
  // minimum or fill.
  if (minbits == 8 * p.size) {
    if (in.size() - kHeader < size)
      return std::unexpected(so_error("scaleoffset payload is shorter than the expected output"));
    if (size) std::memcpy(out.data(), in.data() + kHeader, size);
  } else {
    // With minbits 0 there are no packed bits, so unpack is skipped and restoration works from the
    // bytes already in out.
    if (minbits >= 1) TRY_VOID(unpack(out, p.count, in.subspan(kHeader), p.size, minbits));
    if (p.cls == 0) {
      TRY_VOID(restore_integers(out, cd, p, minbits, minimum));
    } else {
      TRY_VOID(restore_floats(out, cd, p, minbits, minimum));
    }
  }
  // Decoding yields little-endian elements. A nonzero order reverses each element in place,
  // turning bytes 01 02 03 04 into 04 03 02 01. This applies to both the raw and the restored
  // paths.
  if (p.order != 0 && p.size > 1) {
    for (std::uint64_t i = 0; i + p.size <= out.size(); i += p.size)
      std::reverse(out.begin() + static_cast<std::ptrdiff_t>(i), out.begin() + static_cast<std::ptrdiff_t>(i + p.size));
  }
  return out;
}

}  // namespace hdf5
