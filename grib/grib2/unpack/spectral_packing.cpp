// Templates 50 and 51: spherical harmonic coefficients, the first one kept
// as an unscaled IEEE single and the rest packed behind it.
#include <bit>
#include <cstring>

#include "base/try.hpp"
#include "grib/grib2/unpack/detail/scaling.hpp"
#include "grib/grib2/unpack/unpack.hpp"

namespace grib {

namespace {

// Byte-swaps the first four bytes before reinterpreting them as a float, so the first octet is
// taken as the most significant. The caller guarantees at least four bytes.
double leading_value(ByteSpan payload) {
  std::uint32_t bits;
  std::memcpy(&bits, payload.data(), 4);
  return static_cast<double>(std::bit_cast<float>(__builtin_bswap32(bits)));
}

}  // namespace

std::expected<std::vector<double>, GribError> unpack_spectral_simple(ByteSpan payload,
                                                                     const DataRepresentation& representation) {
  // A payload shorter than the leading float yields an empty list, not an error.
  if (payload.size() < 4) return std::vector<double>{};
  const double first = leading_value(payload);
  const unsigned n = representation.bits_per_value;
  // Width 0, or nothing after the float, leaves only the leading value.
  if (n == 0 || payload.size() == 4) return std::vector<double>{first};
  const ByteSpan rest = payload.subspan(4);
  // Each coefficient follows the float. For example, 10 remaining bytes at n = 16 give 5 values,
  // so `out` holds 6.
  const std::uint64_t count = static_cast<std::uint64_t>(rest.size()) * 8 / n;
  // Wider fields would keep only their low 64 bits; the reader refuses them.
  if (n > 64 && count > 0)
    return std::unexpected(GribError::unpack(detail::text("cannot read ", n, " bits into u64")));
  std::vector<double> out(static_cast<std::size_t>(count) + 1);
  out[0] = first;
  const detail::Scaling scaling(representation);
  // Widths up to 63 use the shared chunked decoder. Exactly 64 bits are read one by one and
  // reinterpreted as signed 64-bit before scaling.
  if (n <= 63) {
    detail::decode_scaled_run(rest, 0, count, n, scaling, out.data() + 1);
  } else {
    detail::unpack_bit_run(rest.data(), rest.size(), 0, count, n, [&](std::size_t i, std::uint64_t v) {
      out[i + 1] = scaling(static_cast<std::int64_t>(v));
    });
  }
  return out;
}

std::expected<std::vector<double>, GribError> unpack_spectral_complex(ByteSpan payload,
                                                                      const DataRepresentation& representation) {
  if (payload.size() < 4) return std::vector<double>{};
  const double first = leading_value(payload);
  if (payload.size() == 4) return std::vector<double>{first};
  // Everything after the float is decoded as template 2 groups and appended behind it.
  TRY(rest, unpack_complex_groups(payload.subspan(4), representation));
  std::vector<double> out;
  out.reserve(rest.size() + 1);
  out.push_back(first);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

}  // namespace grib
