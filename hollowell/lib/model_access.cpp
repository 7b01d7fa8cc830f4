/*
 * Puts the NetCDF model lookups into access results. Classic files answer from their parsed root
 * group, and NetCDF-4 files answer from the tree that the ensure_netcdf4 calls provide.
 * unless_unread splits model errors in two: HDF5 read failures become the file's error, and other
 * refusals become null.
 */
#include "hollowell/lib/model_access.hpp"

#include "netcdf/lib/open.hpp"
#include "netcdf/nc4/mod.hpp"

namespace hollowell {

namespace {

// A failure of the model alone is released here; the reader keeps nothing of it.
template <class T>
AccessResult<const T*> unless_unread(netcdf::NcResult<const T*> found) {
  if (found) return *found;
  if (found.error().hdf5_failure()) return std::unexpected(AccessError::from_netcdf(std::move(found.error())));
  // Any other model error, such as refusing a plain HDF5 file, becomes null, so the raw opening
  // can answer for the name.
  return nullptr;
}

}  // namespace

bool is_netcdf4(const netcdf::NcFile& file) {
  // Both NetCDF-4 formats, classic-model included, are stored as HDF5 and count here.
  return file.format == netcdf::NcFormat::Netcdf4 || file.format == netcdf::NcFormat::Netcdf4Classic;
}

AccessResult<const netcdf::NcGroup*> root_metadata(const netcdf::NcFile& file) {
  if (const auto* c = file.classic()) return &c->root;
  if (const auto* s = file.netcdf4()) return unless_unread(netcdf::ensure_netcdf4_root_metadata(*s));
  // A file that is neither classic nor NetCDF-4 has no tree.
  return nullptr;
}

AccessResult<const netcdf::NcGroup*> metadata_tree(const netcdf::NcFile& file) {
  if (const auto* c = file.classic()) return &c->root;
  if (const auto* s = file.netcdf4()) return unless_unread(netcdf::ensure_netcdf4_metadata_tree(*s));
  return nullptr;
}

AccessResult<const netcdf::NcVariable*> netcdf_variable(const netcdf::NcFile& file, std::string_view name) {
  return unless_unread(netcdf::find_netcdf_variable(file, name));
}

}  // namespace hollowell
