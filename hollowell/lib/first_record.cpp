/*
 * Reads the first record of a variable. When the leading axis is shown to be a record axis, the
 * read takes index 0 along it. Variables of rank below 3 are read whole, and any other case is
 * reported as UnprovenRecordAxis. The NetCDF view is asked first, and there the proof is a leading
 * dimension with a time name. Names the view lacks go to the raw HDF5 dataset. There the proof is
 * an unlimited first axis with every other axis bounded, or a leading extent of 1.
 */
#include "base/checked.hpp"
#include "base/try.hpp"
#include "hdf5/dataset_lookup.hpp"
#include "hollowell/lib/gridded.hpp"
#include "hollowell/lib/model_access.hpp"
#include "hollowell/lib/selection.hpp"

namespace hollowell {

// Folds ASCII letters only, then matches the listed names exactly or any "time_" prefix:
// "Time_Counter" matches, "timestamp" does not.
bool is_time_axis_name(std::string_view name) {
  std::string folded(name);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const char* t : {"t", "time", "times", "xtime", "valid_time", "forecast_time"})
    if (folded == t) return true;
  return folded.size() >= 5 && folded.starts_with("time_");
}

// Rank 3 gives {index 0, all, all}, and rank 0 gives an empty selection; the result shape keeps
// range axes only, so the indexed axis drops out.
std::vector<AxisSelection> first_record_selection(std::size_t rank) {
  std::vector<AxisSelection> sel(rank, AxisSelection::all());
  if (rank > 0) sel[0] = AxisSelection::index(0);
  return sel;
}

namespace {

// Only overflow matters; the product itself is discarded, and no axes give 1 and pass.
[[nodiscard]] AccessResult<void> check_extent_product(std::string_view name, std::span<const std::uint64_t> dims) {
  std::uint64_t product = 1;
  for (std::uint64_t d : dims) {
    auto p = base::checked_mul(product, d);
    if (!p) return std::unexpected(shape_overflow_error(name, dims));
    product = *p;
  }
  return {};
}

bool has_unlimited_record_axis(const hdf5::Dataspace& space) {
  // Requires max_dims present, non-empty and of the same rank as dims: max {kToEnd, 10, 20}
  // passes, {kToEnd, kToEnd, 5} fails.
  if (!space.max_dims || space.max_dims->size() != space.dims.size() || space.max_dims->empty()) return false;
  const auto& max = *space.max_dims;
  if (max[0] != hdf5::AxisSelection::kToEnd) return false;
  for (std::size_t i = 1; i < max.size(); ++i)
    if (max[i] == hdf5::AxisSelection::kToEnd) return false;
  return true;
}

}  // namespace

AccessResult<VariableArray> read_variable_first_record(const GriddedFile& handle, std::string_view name) {
  TRY(found, netcdf_variable(*handle.file, name));
  if (found) {
    const auto& dims = found->dimensions;
    if (dims.size() < 3) return read_gridded_variable(handle, name);
    if (is_time_axis_name(dims[0].name))
      return read_gridded_variable_slice(handle, name, first_record_selection(dims.size()));
    // The shape is resolved only to put it in the error, so a resolution failure such as an
    // unresolved unlimited dimension is reported in its place.
    auto shape = resolve_variable_shape(dims, *handle.overrides, record_count_known(handle));
    if (!shape) return std::unexpected(std::move(shape.error()));
    return std::unexpected(AccessError::unproven_record_axis(std::string(name), std::move(*shape)));
  }
  // Without a raw opening (a classic file), a name the view lacks cannot be found.
  if (!handle.raw_hdf5) return std::unexpected(AccessError::variable_not_found(std::string(name)));
  auto dataset = hdf5::open_dataset_by_path(handle.raw_hdf5, name);
  if (!dataset) return std::unexpected(AccessError::variable_not_found(std::string(name)));
  const auto& dims = dataset->dataspace.dims;
  if (dims.size() < 3) {
    if (auto r = check_extent_product(name, dims); !r) return std::unexpected(std::move(r.error()));
    return read_hdf5_dataset_f64(*dataset, std::nullopt);
  }
  if (has_unlimited_record_axis(dataset->dataspace)) {
    auto sel = first_record_selection(dims.size());
    auto n = validate_selection(name, dims, sel);
    if (!n) return std::unexpected(std::move(n.error()));
    return read_hdf5_dataset_f64(*dataset, std::span<const AxisSelection>(sel));
  }
  // A leading extent of 1 makes the whole dataset the record, but unlike the index path the result
  // keeps that size-1 axis in its shape.
  if (dims[0] == 1) {
    if (auto r = check_extent_product(name, dims); !r) return std::unexpected(std::move(r.error()));
    return read_hdf5_dataset_f64(*dataset, std::nullopt);
  }
  return std::unexpected(AccessError::unproven_record_axis(std::string(name), dims));
}

}  // namespace hollowell
