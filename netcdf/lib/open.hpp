#pragma once
// Opening a NetCDF file of either family, and variable lookup.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "netcdf/lib/model.hpp"

namespace netcdf {

// Classic files are memory-mapped; the probe handle never outlives the call.
[[nodiscard]] NcResult<NcFilePtr> open_netcdf_file(const std::string& path);
// The file keeps its own copy of the bytes.
[[nodiscard]] NcResult<NcFilePtr> open_netcdf_bytes(std::span<const std::uint8_t> bytes);
// Takes the map over; on a header error it is released before returning.
[[nodiscard]] NcResult<NcFile> open_classic_netcdf_from_map(base::MappedFile map, NcFormat format);

[[nodiscard]] NcResult<const NcVariable*> find_netcdf_variable(const NcFile& file, std::string_view path);

}  // namespace netcdf
