// Template 61: simple packing of log10(1 + value).
#include <cmath>

#include "base/try.hpp"
#include "grib/grib2/unpack/unpack.hpp"

namespace grib {

// Decodes with simple packing first, then maps each y back through 10^y − 1; y = 2 gives 99.
std::expected<std::vector<double>, GribError> unpack_logarithmic_values(
    ByteSpan payload, const DataRepresentation& representation) {
  TRY(values, unpack_simple_values(payload, representation));
  for (double& y : values) y = std::pow(10.0, y) - 1.0;
  return std::move(values);
}

}  // namespace grib
