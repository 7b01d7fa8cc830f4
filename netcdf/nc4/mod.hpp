#pragma once
// The NetCDF-4 view of an HDF5 file: attributes, dimension scales, the
// HDF5-to-NetCDF type mapping, and the variables and groups of the tree,
// built on first use and kept in the file's state.
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "hdf5/attribute_api.hpp"
#include "hdf5/dataset_open.hpp"
#include "hdf5/file.hpp"
#include "hdf5/group.hpp"
#include "hdf5/messages/datatype.hpp"
#include "netcdf/lib/model.hpp"

namespace netcdf {

// Object header address of a dimension scale to a copy of its dimension.
using DimensionScaleMap = std::unordered_map<std::uint64_t, NcDimension, hdf5::AddressHash>;

// Attributes. Bookkeeping attributes of scales and of the NetCDF-4
// conventions are hidden; lenient leaves out what cannot be represented.
[[nodiscard]] NcResult<std::vector<NcAttribute>> read_object_attributes_as_netcdf(const hdf5::Group& object, bool lenient);
// `file` resolves string attributes of several values, which live in the
// global heap; without it they count as unsupported.
[[nodiscard]] NcResult<std::vector<NcAttribute>> decode_netcdf4_attributes(std::span<const hdf5::Attribute> attributes,
                                                             bool lenient, const hdf5::Hdf5File* file);

// Dimension scales of one group's datasets, in dimension-id order.
struct DimensionScales {
  std::vector<NcDimension> dimensions;
  DimensionScaleMap map;
};
[[nodiscard]] NcResult<DimensionScales> collect_dimension_scales(std::span<const hdf5::Dataset> datasets, bool lenient);

// The NetCDF type of a stored datatype; InvalidData when it has none.
[[nodiscard]] NcResult<NcType> netcdf4_type_of_datatype(const hdf5::Datatype& datatype);

// Own dimensions, then the inherited ones no own dimension hides by name.
std::vector<NcDimension> merge_visible_dimensions(std::span<const NcDimension> own,
                                                  std::span<const NcDimension> inherited);

[[nodiscard]] NcResult<std::vector<NcVariable>> build_netcdf4_variables(std::span<const hdf5::Dataset> datasets,
                                                          const hdf5::Hdf5File& file,
                                                          std::span<const NcDimension> visible,
                                                          const DimensionScaleMap& map, bool lenient);

// Groups nest at most this deep below the root.
inline constexpr std::size_t kMaxGroupDepth = 64;

// One group and every group below it. `ancestors` holds the object header
// addresses of the groups enclosing this one, outermost first.
[[nodiscard]] NcResult<NcGroup> build_netcdf4_child_groups(const hdf5::Group& group, std::string name,
                                             std::span<const NcDimension> inherited_dimensions,
                                             const DimensionScaleMap& inherited_map, bool lenient,
                                             std::vector<std::uint64_t>& ancestors);

// The root group "/"; with `recursive` the whole tree below it.
[[nodiscard]] NcResult<NcGroup> build_netcdf4_group_metadata(const hdf5::Hdf5FilePtr& file, bool lenient, bool recursive);

// The two trees of a file, each built at most once; a failed build is
// returned and not kept, so the next call builds again.
[[nodiscard]] NcResult<const NcGroup*> ensure_netcdf4_root_metadata(const Nc4FileState& state);
[[nodiscard]] NcResult<const NcGroup*> ensure_netcdf4_metadata_tree(const Nc4FileState& state);

// Whether the root group carries "_nc3_strict". A root group that cannot be
// read is the file's failure, not a no.
[[nodiscard]] NcResult<bool> root_has_nc3_strict(const hdf5::Hdf5FilePtr& file);

}  // namespace netcdf
