#pragma once
// The error every unpacking kernel returns for data it cannot decode.
#include <string>
#include <utility>

#include "grib/grib2/parser/error.hpp"

namespace grib::detail {

inline GribError unpack_error(std::string message) { return GribError::unpack(std::move(message)); }

}  // namespace grib::detail
