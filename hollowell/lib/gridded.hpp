#pragma once
// One handle over an opened NetCDF file (classic or NetCDF-4) and, when the
// same file also opens as plain HDF5, that second opening; variables read
// as row-major doubles, with the raw HDF5 dataset of the same name as the
// fallback where the NetCDF view cannot serve.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hdf5/dataset_open.hpp"
#include "hdf5/file.hpp"
#include "hdf5/selection.hpp"
#include "hdf5/typed_read.hpp"
#include "hollowell/lib/error.hpp"
#include "netcdf/lib/model.hpp"

namespace hollowell {

using hdf5::AxisSelection;

// Root dimensions stored with length 0, by exact name, with the length the
// datasets using them agree on (never 0). Read-only once built.
using DimensionOverrides = std::unordered_map<std::string, std::uint64_t, hdf5::TextHash>;
using DimensionOverridesPtr = std::shared_ptr<const DimensionOverrides>;

struct GriddedFile {
  std::optional<std::string> path;  // absent when opened from bytes
  netcdf::NcFilePtr file;
  DimensionOverridesPtr overrides;
  hdf5::Hdf5FilePtr raw_hdf5;       // null: the file is not plain HDF5 (classic)
};

// The access layer's result: shape (range axes only) and row-major values,
// in the form the readers make them, so that they move on without a copy.
struct VariableArray {
  std::vector<std::uint64_t> shape;
  hdf5::ArrayValues<double> values;
};

// A self-contained snapshot of one variable; it may outlive the handle.
struct VariableDescriptor {
  netcdf::NcFilePtr file;
  hdf5::Hdf5FilePtr raw_hdf5;
  std::string name;
  std::vector<netcdf::NcDimension> dimensions;  // resolved lengths
  std::vector<netcdf::NcAttribute> attributes;
  bool dimensions_overridden = false;
  std::uint8_t element_type = 0;  // the NcType tag number
};

// The chunk cache of the raw opening.
inline constexpr std::uint64_t kRawChunkCacheBytes = 67'108'864;
inline constexpr std::uint64_t kRawChunkCacheSlots = 521;

// The NetCDF view, then the raw HDF5 opening (left out when it fails), then
// the overrides from both. Fails when the NetCDF open fails, or when the
// root group could not be read.
[[nodiscard]] AccessResult<GriddedFile> open_gridded_file(const std::string& path);
[[nodiscard]] AccessResult<GriddedFile> open_gridded_bytes(std::span<const std::uint8_t> bytes);

// Reads as doubles; names are variable names or '/'-separated paths.
[[nodiscard]] AccessResult<VariableArray> read_gridded_variable(const GriddedFile& handle, std::string_view name);
[[nodiscard]] AccessResult<VariableArray> read_gridded_variable_slice(const GriddedFile& handle, std::string_view name,
                                                        std::span<const AxisSelection> selection);
// Index 0 of a proven leading record axis; variables of rank below 3 whole.
[[nodiscard]] AccessResult<VariableArray> read_variable_first_record(const GriddedFile& handle, std::string_view name);
hdf5::ArrayValues<double> take_array_values(VariableArray&& array);

// The raw HDF5 road.
[[nodiscard]] AccessResult<VariableArray> read_raw_hdf5_variable_slice(const hdf5::Hdf5FilePtr& raw, std::string_view name,
                                                         std::span<const AxisSelection> selection);
// Whole when no selection is given.
[[nodiscard]] AccessResult<VariableArray> read_hdf5_dataset_f64(const hdf5::Dataset& dataset,
                                                  std::optional<std::span<const AxisSelection>> selection);
// One block: the ten numeric element types, anything else TypeMismatch.
[[nodiscard]] AccessResult<hdf5::TypedArray<double>> read_hdf5_dataset_block_f64(const hdf5::Dataset& dataset,
                                                                   std::span<const AxisSelection> selection);

// Descriptions: none for a name the NetCDF view does not hold (nor for a
// variable on an unlimited dimension of unresolved length); an error when
// the file's NetCDF-4 tree could not be read.
[[nodiscard]] AccessResult<std::optional<VariableDescriptor>> describe_gridded_variable(const GriddedFile& handle,
                                                                                      std::string_view name);
[[nodiscard]] AccessResult<std::optional<netcdf::NcAttribute>> find_global_attribute(const GriddedFile& handle,
                                                                                     std::string_view name);
// Whether describe_gridded_variable gives a descriptor: the readers' test
// of presence.
[[nodiscard]] AccessResult<bool> has_gridded_variable(const GriddedFile& handle, std::string_view name);
std::optional<double> attribute_first_value_f64(const netcdf::NcAttributeValue& value);

// Dimension overrides. `raw` may be null. Fails only when the root group
// could not be read.
[[nodiscard]] AccessResult<DimensionOverrides> resolve_dimension_overrides(const netcdf::NcFile& file,
                                                                         const hdf5::Hdf5FilePtr& raw);
// A classic header counts its records, so a record dimension of length 0
// there is a file without records, not an unknown length.
[[nodiscard]] AccessResult<netcdf::NcDimension> resolve_dimension_length(const netcdf::NcDimension& dimension,
                                                           const DimensionOverrides& overrides,
                                                           bool record_count_known = false);
[[nodiscard]] AccessResult<std::vector<std::uint64_t>> resolve_variable_shape(std::span<const netcdf::NcDimension> dimensions,
                                                                const DimensionOverrides& overrides,
                                                                bool record_count_known = false);
inline bool record_count_known(const GriddedFile& handle) { return handle.file && handle.file->classic() != nullptr; }
bool has_overridden_dimension(std::span<const netcdf::NcDimension> dimensions, const DimensionOverrides& overrides);

// First records.
bool is_time_axis_name(std::string_view name);
std::vector<AxisSelection> first_record_selection(std::size_t rank);

}  // namespace hollowell
