#pragma once
// The header of a classic NetCDF file (all three variants).
#include <cstdint>
#include <span>
#include <string>

#include "netcdf/lib/model.hpp"

namespace netcdf {

// bytes: the whole file from offset 0; parsing starts after the 4-byte magic.
[[nodiscard]] NcResult<ClassicHeader> parse_classic_netcdf_header(std::span<const std::uint8_t> bytes, NcFormat format);

// Lossy UTF-8 (one U+FFFD per maximal invalid subsequence) with trailing
// NULs removed: how every classic char text is decoded.
std::string decode_char_string(std::span<const std::uint8_t> bytes);

}  // namespace netcdf
