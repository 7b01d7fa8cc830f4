#pragma once
// The scaling rule shared by the packed templates, computed once a field,
// and the bulk decode of runs of packed integers into scaled values.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/huge_pages.hpp"

#include "grib/grib2/parser/detail/text.hpp"
#include "grib/grib2/parser/error.hpp"
#include "grib/grib2/parser/section5_representation.hpp"
#include "grib/grib2/unpack/bit_reader.hpp"

namespace grib::detail {

struct Scaling {
  double binary;     // 2^E, exact
  double reference;  // R
  double decimal;    // 10^-D

  explicit Scaling(const DataRepresentation& r)
      : binary(std::ldexp(1.0, r.binary_scale)),
        reference(static_cast<double>(r.reference_value)),
        decimal(std::pow(10.0, -static_cast<double>(r.decimal_scale))) {}

  double operator()(std::int64_t x) const {
    return (static_cast<double>(x) * binary + reference) * decimal;
  }
};

// Kept apart from the bit extraction so the compiler can vectorise it.
template <class Int>
inline void scale_run(const Int* in, std::size_t count, double* out, const Scaling& s) {
  const double b = s.binary, r = s.reference, d = s.decimal;
  for (std::size_t i = 0; i < count; ++i) out[i] = (static_cast<double>(in[i]) * b + r) * d;
}

// `count` integers of `width` bits (0 to 63) from `bit` on, scaled into
// `out`. The caller has checked that they lie within the bytes.
void decode_scaled_run(ByteSpan bytes, std::uint64_t bit, std::size_t count, unsigned width,
                       const Scaling& scaling, double* out);

// A list of `count` values, all `fill`. A field's values are fresh memory
// of up to hundreds of megabytes: huge pages spare a fault every 4 KiB.
inline std::vector<double> value_list(std::size_t count, double fill = 0.0) {
  std::vector<double> out;
  out.reserve(count);
  base::advise_huge_pages(out.data(), count * sizeof(double));
  out.assign(count, fill);
  return out;
}

// Value lists are sized from value_count only below this bound.
[[nodiscard]] inline std::expected<void, GribError> check_value_room(std::uint64_t count) {
  if (count > 100'000'000)
    return std::unexpected(GribError::unpack(
        text("Section 5 declares ", count, " values, above the 100M point limit")));
  return {};
}

}  // namespace grib::detail
