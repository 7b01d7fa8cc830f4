/*
 * Gives the gridded.hpp entry points bodies that answer without reading anything. The open and
 * read functions fail with VariableNotFound, and the lookups come back empty. The dimension
 * helpers pass their input through or report nothing overridden.
 */
#include "hollowell/lib/gridded.hpp"

// Bodies land next; until then every read reports the name as unknown.
namespace hollowell {

AccessResult<GriddedFile> open_gridded_file(const std::string& path) {
  // The path itself becomes the error's name, so display() reads "variable not found: " followed
  // by the path.
  return std::unexpected(AccessError::variable_not_found(path));
}
AccessResult<GriddedFile> open_gridded_bytes(std::span<const std::uint8_t>) {
  // Bytes carry no name, so the error's name is empty.
  return std::unexpected(AccessError::variable_not_found(""));
}
AccessResult<VariableArray> read_gridded_variable(const GriddedFile&, std::string_view name) {
  return std::unexpected(AccessError::variable_not_found(std::string(name)));
}
AccessResult<VariableArray> read_gridded_variable_slice(const GriddedFile&, std::string_view name,
                                                        std::span<const AxisSelection>) {
  return std::unexpected(AccessError::variable_not_found(std::string(name)));
}
AccessResult<VariableArray> read_variable_first_record(const GriddedFile&, std::string_view name) {
  return std::unexpected(AccessError::variable_not_found(std::string(name)));
}
// Moves the values out and leaves the array's shape as it was.
std::vector<double> take_array_values(VariableArray&& array) { return std::move(array.values); }
AccessResult<VariableArray> read_raw_hdf5_variable_slice(const hdf5::Hdf5FilePtr&, std::string_view name,
                                                         std::span<const AxisSelection>) {
  return std::unexpected(AccessError::variable_not_found(std::string(name)));
}
AccessResult<VariableArray> read_hdf5_dataset_f64(const hdf5::Dataset& d, std::optional<std::span<const AxisSelection>>) {
  // Dataset readers name the error by the dataset's full path.
  return std::unexpected(AccessError::variable_not_found(d.path));
}
AccessResult<hdf5::TypedArray<double>> read_hdf5_dataset_block_f64(const hdf5::Dataset& d,
                                                                   std::span<const AxisSelection>) {
  return std::unexpected(AccessError::variable_not_found(d.path));
}
std::optional<VariableDescriptor> describe_gridded_variable(const GriddedFile&, std::string_view) { return {}; }
std::optional<netcdf::NcAttribute> find_global_attribute(const GriddedFile&, std::string_view) { return {}; }
std::optional<double> attribute_first_value_f64(const netcdf::NcAttributeValue&) { return {}; }
DimensionOverrides resolve_dimension_overrides(const netcdf::NcFile&, const hdf5::Hdf5FilePtr&) { return {}; }
AccessResult<netcdf::NcDimension> resolve_dimension_length(const netcdf::NcDimension& d, const DimensionOverrides&) {
  // Returns the dimension unchanged, so a zero-length unlimited dimension is not reported as
  // unresolved here.
  return d;
}
AccessResult<std::vector<std::uint64_t>> resolve_variable_shape(std::span<const netcdf::NcDimension>,
                                                                const DimensionOverrides&) {
  // Any dimension list yields an empty shape, so a caller sees rank 0.
  return std::vector<std::uint64_t>{};
}
bool has_overridden_dimension(std::span<const netcdf::NcDimension>, const DimensionOverrides&) { return false; }
// No name counts as a time axis, and any rank yields an empty selection.
bool is_time_axis_name(std::string_view) { return false; }
std::vector<AxisSelection> first_record_selection(std::size_t) { return {}; }

}  // namespace hollowell
