#pragma once
// The failure every section decoder returns for a message it cannot read.
#include <expected>
#include <string>
#include <utility>

#include "grib/grib2/parser/error.hpp"

namespace grib::detail {

inline std::unexpected<GribError> fail(std::string text) { return std::unexpected(GribError::parse(std::move(text))); }

}  // namespace grib::detail
