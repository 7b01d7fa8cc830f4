#include "netcdf/nc4/mod.hpp"

namespace netcdf {

namespace {
NcError not_yet() { return NcError::plain(NcError::Kind::Nc4NotEnabled); }
}  // namespace

NcResult<std::vector<NcAttribute>> read_object_attributes_as_netcdf(const hdf5::Group&, bool) {
  return std::unexpected(not_yet());
}
NcResult<std::vector<NcAttribute>> decode_netcdf4_attributes(std::span<const hdf5::Attribute>, bool) {
  return std::unexpected(not_yet());
}
NcResult<DimensionScales> collect_dimension_scales(std::span<const hdf5::Dataset>, bool) {
  return std::unexpected(not_yet());
}
NcResult<NcType> netcdf4_type_of_datatype(const hdf5::Datatype&) { return std::unexpected(not_yet()); }
std::vector<NcDimension> merge_visible_dimensions(std::span<const NcDimension> own,
                                                  std::span<const NcDimension> inherited) {
  std::vector<NcDimension> out(own.begin(), own.end());
  for (const auto& d : inherited) {
    bool hidden = false;
    for (const auto& o : own) hidden = hidden || o.name == d.name;
    if (!hidden) out.push_back(d);
  }
  return out;
}
NcResult<std::vector<NcVariable>> build_netcdf4_variables(std::span<const hdf5::Dataset>, const hdf5::Hdf5File&,
                                                          std::span<const NcDimension>, const DimensionScaleMap&,
                                                          bool) {
  return std::unexpected(not_yet());
}
NcResult<NcGroup> build_netcdf4_child_groups(const hdf5::Group&, std::string, std::span<const NcDimension>,
                                             const DimensionScaleMap&, bool, std::vector<std::uint64_t>&) {
  return std::unexpected(not_yet());
}
NcResult<NcGroup> build_netcdf4_group_metadata(const hdf5::Hdf5FilePtr&, bool, bool) {
  return std::unexpected(not_yet());
}
NcResult<const NcGroup*> ensure_netcdf4_root_metadata(const Nc4FileState&) { return std::unexpected(not_yet()); }
NcResult<const NcGroup*> ensure_netcdf4_metadata_tree(const Nc4FileState&) { return std::unexpected(not_yet()); }
bool root_has_nc3_strict(const hdf5::Hdf5FilePtr&) { return false; }

}  // namespace netcdf
