#pragma once
// What the access layer asks of the NetCDF model, in one place.
#include "netcdf/lib/model.hpp"

namespace hollowell {

// The root group with its dimensions and variables; null when the
// NetCDF-4 metadata cannot be built.
const netcdf::NcGroup* root_metadata(const netcdf::NcFile& file);
// The whole group tree's root; null when it cannot be built.
const netcdf::NcGroup* metadata_tree(const netcdf::NcFile& file);

bool is_netcdf4(const netcdf::NcFile& file);

}  // namespace hollowell
