// Template 200: pairs of a value and a repeat count, filling the grid.
#include <algorithm>
#include <cmath>

#include "grib/grib2/parser/detail/text.hpp"
#include "grib/grib2/unpack/unpack.hpp"

namespace grib {

std::expected<std::vector<double>, GribError> unpack_run_length_values(
    ByteSpan payload, const DataRepresentation& representation, std::uint64_t points) {
  const double reference = static_cast<double>(representation.reference_value);
  if (points > kMaxGridPoints)
    return std::unexpected(GribError::unpack(
        detail::text("grid has ", points, " points which exceeds the 100M sanity limit")));
  if (payload.empty()) return std::vector<double>(static_cast<std::size_t>(points), 0.0);
  const unsigned n = representation.bits_per_value;
  if (n == 0) return std::vector<double>(static_cast<std::size_t>(points), reference);
  const std::uint64_t total = static_cast<std::uint64_t>(payload.size()) * 8;
  // Wider fields would keep only their low 64 bits; the reader refuses them.
  if (n > 64 && total >= 2ull * n) return std::unexpected(GribError::unpack(detail::text("cannot read ", n, " bits into u64")));

  // This template scales in its own order: X * 2^E * 10^-D + R.
  const double binary = std::pow(2.0, static_cast<double>(representation.binary_scale));
  const double decimal = std::pow(10.0, -static_cast<double>(representation.decimal_scale));
  std::vector<double> out(static_cast<std::size_t>(points), reference);
  std::uint64_t bit = 0;
  std::uint64_t written = 0;
  while (written < points && total - bit >= 2ull * n) {
    const std::uint64_t x = detail::read_bits_unchecked(payload, bit, n);
    std::uint64_t repeat = detail::read_bits_unchecked(payload, bit + n, n);
    bit += 2ull * n;
    if (repeat == 0) repeat = 1;
    const std::uint64_t copies = std::min(repeat, points - written);
    const double y = static_cast<double>(x) * binary * decimal + reference;
    std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(written), copies, y);
    written += copies;
  }
  return out;
}

}  // namespace grib
