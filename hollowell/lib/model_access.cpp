#include "hollowell/lib/model_access.hpp"

#include "netcdf/nc4/mod.hpp"

namespace hollowell {

bool is_netcdf4(const netcdf::NcFile& file) {
  return file.format == netcdf::NcFormat::Netcdf4 || file.format == netcdf::NcFormat::Netcdf4Classic;
}

// A failed NetCDF-4 build is released here; the reader keeps nothing of it.
const netcdf::NcGroup* root_metadata(const netcdf::NcFile& file) {
  if (const auto* c = file.classic()) return &c->root;
  if (const auto* s = file.netcdf4()) {
    auto root = netcdf::ensure_netcdf4_root_metadata(*s);
    return root ? *root : nullptr;
  }
  return nullptr;
}

const netcdf::NcGroup* metadata_tree(const netcdf::NcFile& file) {
  if (const auto* c = file.classic()) return &c->root;
  if (const auto* s = file.netcdf4()) {
    auto tree = netcdf::ensure_netcdf4_metadata_tree(*s);
    return tree ? *tree : nullptr;
  }
  return nullptr;
}

}  // namespace hollowell
