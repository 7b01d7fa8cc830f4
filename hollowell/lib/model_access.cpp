#include "hollowell/lib/model_access.hpp"

namespace hollowell {

bool is_netcdf4(const netcdf::NcFile& file) {
  return file.format == netcdf::NcFormat::Netcdf4 || file.format == netcdf::NcFormat::Netcdf4Classic;
}

const netcdf::NcGroup* root_metadata(const netcdf::NcFile& file) {
  if (const auto* c = file.classic()) return &c->root;
  return nullptr;
}

const netcdf::NcGroup* metadata_tree(const netcdf::NcFile& file) {
  if (const auto* c = file.classic()) return &c->root;
  return nullptr;
}

}  // namespace hollowell
