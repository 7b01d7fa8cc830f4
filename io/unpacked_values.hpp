#pragma once
// The decoder's unpacking, reached through its own translation unit: the
// grid-coordinate and unpack headers cannot yet be included together.
#include <expected>
#include <vector>

#include "grib/grib2/parser/messages.hpp"

namespace marlinth {

std::expected<std::vector<double>, grib::GribError> unpack_field_values(const grib::Grib2Field& field);

}  // namespace marlinth
