/*
 * Forwards a GRIB2 field to the decoder's unpacking, returning values or its error.
 */
#include "io/unpacked_values.hpp"

#include "grib/grib2/unpack/unpack.hpp"

namespace marlinth {

std::expected<std::vector<double>, grib::GribError> unpack_field_values(const grib::Grib2Field& field) {
  return grib::unpack_grib2_data(field);
}

}  // namespace marlinth
