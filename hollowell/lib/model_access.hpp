#pragma once
// What the access layer asks of the NetCDF model, in one place.
//
// A NetCDF-4 tree the HDF5 reader could not read is the file's error. One
// the NetCDF model refuses (a plain HDF5 file) is no tree: its names are
// absent from the view, and the raw HDF5 opening answers for them as it
// answers for names a built tree lacks.
#include <string_view>

#include "hollowell/lib/error.hpp"
#include "netcdf/lib/model.hpp"

namespace hollowell {

// The root group with its dimensions and variables; null when there is no tree.
[[nodiscard]] AccessResult<const netcdf::NcGroup*> root_metadata(const netcdf::NcFile& file);
// The whole group tree's root; null when there is none.
[[nodiscard]] AccessResult<const netcdf::NcGroup*> metadata_tree(const netcdf::NcFile& file);
// The variable under a name or path of the view; null when it has none.
[[nodiscard]] AccessResult<const netcdf::NcVariable*> netcdf_variable(const netcdf::NcFile& file, std::string_view name);

bool is_netcdf4(const netcdf::NcFile& file);

}  // namespace hollowell
