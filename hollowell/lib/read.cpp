/*
 * Reads variables as row-major doubles through the NetCDF view or the raw HDF5 opening.
 * read_gridded_variable_slice resolves the shape from the view and checks the selection, then
 * picks a road. Variables with overridden dimensions go to raw HDF5 and NetCDF-4 ones to the
 * parallel NetCDF-4 reader; the rest are read in planned blocks. When a NetCDF-4 or block read
 * fails, the raw HDF5 read is tried, and the first error is kept if that also fails.
 * read_selection_in_blocks reads small selections in one call. Larger ones get the whole result
 * reserved and pre-faulted, then filled block by block with each block's count checked.
 */
#include <fmt/format.h>

#include <functional>
#include <new>
#include <optional>

#include "base/checked.hpp"
#include "base/huge_pages.hpp"
#include "base/try.hpp"
#include "hdf5/dataset_lookup.hpp"
#include "hdf5/parallel_read.hpp"
#include "hollowell/lib/gridded.hpp"
#include "hollowell/lib/model_access.hpp"
#include "hollowell/lib/selection.hpp"
#include "netcdf/classic/variable.hpp"
#include "netcdf/lib/open.hpp"
#include "netcdf/nc4/variables.hpp"

namespace hollowell {

namespace {

// n doubles would take more than 2^63 - 1 bytes.
constexpr std::uint64_t kAddressableElements = std::uint64_t{1} << 60;

using BlockReader = std::function<AccessResult<hdf5::TypedArray<double>>(std::span<const AxisSelection>)>;
// Reads a block straight onto the end of the result and gives its shape.
using BlockAppender = std::function<AccessResult<std::vector<std::uint64_t>>(std::span<const AxisSelection>,
                                                                             hdf5::ArrayValues<double>& out)>;
// Refuses a result the file cannot back before room for it is asked for.
using ResultGuard = std::function<AccessResult<void>(std::uint64_t n)>;

// One all() per axis; rank 0 gives an empty selection.
std::vector<AxisSelection> full_selection(std::size_t rank) { return std::vector<AxisSelection>(rank, AxisSelection::all()); }

AccessError allocation_refused(std::string_view name, std::uint64_t n) {
  // The byte size in the message is n*8, the width of a double: n = 1000 reports 8000 bytes.
  return AccessError::allocation(
      std::string(name), n,
      fmt::format("{} bytes: memory allocation failed because the memory allocator returned an error", n * 8));
}

[[nodiscard]] AccessResult<void> check_addressable(std::string_view name, std::uint64_t n) {
  // n = 2^60 is refused, while 2^60 - 1 passes.
  if (n >= kAddressableElements)
    return std::unexpected(
        AccessError::allocation(std::string(name), n, "result byte size exceeds addressable allocation"));
  return {};
}

// HDF5 data need not be backed byte for byte (fill values, compression), so
// its results share the HDF5 reader's budget for sizes built from extents.
[[nodiscard]] AccessResult<void> check_hdf5_result(std::string_view name, std::uint64_t n) {
  // The addressable check comes first, so n*8 below cannot wrap.
  if (auto r = check_addressable(name, n); !r) return r;
  if (n * 8 > hdf5::kMaxResultBytes)
    return std::unexpected(AccessError::allocation(
        std::string(name), n, fmt::format("{} bytes exceed the read limit of {} bytes", n * 8, hdf5::kMaxResultBytes)));
  return {};
}

VariableArray to_variable_array(hdf5::TypedArray<double>&& a) { return {std::move(a.shape), std::move(a.values)}; }

std::string_view last_component(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

[[nodiscard]] AccessResult<VariableArray> read_selection_in_blocks(std::string_view name, std::span<const std::uint64_t> shape,
                                                     std::span<const AxisSelection> selection,
                                                     const BlockReader& reader, const ResultGuard& guard,
                                                     const BlockAppender& appender = nullptr) {
  auto counted = validate_selection(name, shape, selection);
  if (!counted) return std::unexpected(std::move(counted.error()));
  // n is the selected element count that validate_selection derived from shape and selection.
  const std::uint64_t n = *counted;
  if (auto r = check_addressable(name, n); !r) return std::unexpected(std::move(r.error()));
  // Planning happens before any read or allocation, so a selection that cannot be split fails
  // early.
  auto planned = plan_selection_blocks(name, shape, selection);
  if (!planned) return std::unexpected(std::move(planned.error()));
  std::vector<std::uint64_t> result_shape = selection_result_shape(selection, shape);
  // A selection of 1 to kBlockElements values is one reader call and never uses the appender; n =
  // 0 takes the blocked path and ends with an empty result.
  if (n >= 1 && n <= kBlockElements) {
    auto one = reader(selection);
    if (!one) return std::unexpected(std::move(one.error()));
    return to_variable_array(std::move(*one));
  }
  // The guard runs before reserve, so a refused size never allocates.
  if (auto r = guard(n); !r) return std::unexpected(std::move(r.error()));
  hdf5::ArrayValues<double> values;
  try {
    // The whole result is reserved up front; bad_alloc and length_error both become an Allocation
    // error.
    values.reserve(n);
  } catch (const std::bad_alloc&) {
    return std::unexpected(allocation_refused(name, n));
  } catch (const std::length_error&) {
    return std::unexpected(allocation_refused(name, n));
  }
  // The blocks fill the reservation front to back on this thread; its pages
  // are faulted in on the pool first, so that the kernel's clearing of them
  // is spread over it.
  base::advise_huge_pages(values.data(), values.capacity() * sizeof(double));
  hdf5::populate_pages_in_parallel(values.data(), n * sizeof(double));
  while (auto block = next_selection_block(*planned)) {
    // before marks where this block starts, so the appender's output can be counted.
    const std::size_t before = values.size();
    std::optional<hdf5::TypedArray<double>> got;
    std::vector<std::uint64_t> block_shape;
    // The appender writes straight into values; the reader returns its own array, copied in only
    // after the checks.
    if (appender) {
      auto appended = appender(*block, values);
      if (!appended) return std::unexpected(std::move(appended.error()));
      block_shape = std::move(*appended);
    } else {
      auto read = reader(*block);
      if (!read) return std::unexpected(std::move(read.error()));
      got = std::move(*read);
      block_shape = got->shape;
    }
    // The expected count is recomputed from the block's own selection.
    auto expected = validate_selection(name, shape, *block);
    if (!expected) return std::unexpected(std::move(expected.error()));
    std::uint64_t returned = 1;
    for (std::uint64_t e : block_shape) returned *= e;  // the reader built the array, so this fits
    const std::size_t count = got ? got->values.size() : values.size() - before;
    // Both the block shape's product and the values actually produced must equal the expected
    // count: a 2x3 block expecting 6 with only 5 appended values fails.
    if (returned != *expected || count != returned)
      return std::unexpected(AccessError::invalid_selection(
          std::string(name), fmt::format("slab returned {} values, expected {}", returned, *expected)));
    if (got) values.insert(values.end(), got->values.begin(), got->values.end());
  }
  std::uint64_t product = 1;
  for (std::uint64_t e : result_shape) product *= e;  // validated above
  // The total must also match the product of the selection's result shape.
  if (values.size() != product) return std::unexpected(selection_shape_error(name, values.size(), result_shape));
  return VariableArray{std::move(result_shape), std::move(values)};
}

// Reads elements as T through the parallel reader, which returns them as doubles; HDF5 errors are
// wrapped whole.
template <class T>
[[nodiscard]] AccessResult<hdf5::TypedArray<double>> read_typed_as_f64(const hdf5::Dataset& dataset,
                                                         std::span<const AxisSelection> selection) {
  const hdf5::DatasetView view = dataset.view();
  auto values = hdf5::read_slice_f64_parallel<T>(view, selection);
  if (!values) return std::unexpected(AccessError::from_hdf5(values.error()));
  return std::move(*values);
}

// Ten element types are read: 4- and 8-byte floats and 1-, 2-, 4- and 8-byte integers, signed or
// not. Any other class or size, such as a 2-byte float, becomes TypeMismatch.
[[nodiscard]] AccessResult<hdf5::TypedArray<double>> dispatch_block(const hdf5::Dataset& dataset,
                                                      std::span<const AxisSelection> selection) {
  const hdf5::Datatype& t = dataset.datatype;
  if (const auto* f = t.as<hdf5::FloatingPoint>()) {
    if (f->size == 8) return read_typed_as_f64<double>(dataset, selection);
    if (f->size == 4) return read_typed_as_f64<float>(dataset, selection);
  } else if (const auto* x = t.as<hdf5::FixedPoint>()) {
    switch (x->size) {
      case 1: return x->is_signed ? read_typed_as_f64<std::int8_t>(dataset, selection)
                                  : read_typed_as_f64<std::uint8_t>(dataset, selection);
      case 2: return x->is_signed ? read_typed_as_f64<std::int16_t>(dataset, selection)
                                  : read_typed_as_f64<std::uint16_t>(dataset, selection);
      case 4: return x->is_signed ? read_typed_as_f64<std::int32_t>(dataset, selection)
                                  : read_typed_as_f64<std::uint32_t>(dataset, selection);
      case 8: return x->is_signed ? read_typed_as_f64<std::int64_t>(dataset, selection)
                                  : read_typed_as_f64<std::uint64_t>(dataset, selection);
      default: break;
    }
  }
  return std::unexpected(
      AccessError::from_hdf5(hdf5::Hdf5Error::type_mismatch("numeric type", hdf5::fmt_debug_datatype(t))));
}

// Saturates at the largest uint64 on overflow; the count only feeds the allocation message.
std::uint64_t selected_elements(std::span<const std::uint64_t> dims, std::span<const AxisSelection> selection) {
  std::uint64_t n = 1;
  for (std::uint64_t e : selection_result_shape(selection, dims)) {
    auto p = base::checked_mul(n, e);
    n = p ? *p : ~std::uint64_t{0};
  }
  return n;
}

[[nodiscard]] AccessResult<VariableArray> read_netcdf4(const GriddedFile& handle, std::string_view name,
                                         std::span<const AxisSelection> selection) {
  // NetCDF errors travel whole inside the access error.
  auto read = netcdf::read_netcdf_variable_slice_f64_parallel(*handle.file, name, selection);
  if (!read) return std::unexpected(AccessError::from_netcdf(std::move(read.error())));
  return to_variable_array(std::move(*read));
}

}  // namespace

AccessResult<hdf5::TypedArray<double>> read_hdf5_dataset_block_f64(const hdf5::Dataset& dataset,
                                                                   std::span<const AxisSelection> selection) {
  // bad_alloc from any typed read becomes an Allocation error named by the dataset's last path
  // component.
  try {
    return dispatch_block(dataset, selection);
  } catch (const std::bad_alloc&) {
    std::string_view name = last_component(dataset.path);
    return std::unexpected(allocation_refused(name, selected_elements(dataset.dataspace.dims, selection)));
  }
}

AccessResult<VariableArray> read_hdf5_dataset_f64(const hdf5::Dataset& dataset,
                                                  std::optional<std::span<const AxisSelection>> selection) {
  const std::string_view name = last_component(dataset.path);
  const auto& dims = dataset.dataspace.dims;
  std::vector<AxisSelection> sel =
      selection ? std::vector<AxisSelection>(selection->begin(), selection->end()) : full_selection(dims.size());
  // A chunked dataset is validated, held to the HDF5 budget and read in one call; other layouts go
  // through read_selection_in_blocks.
  if (dataset.layout.as<hdf5::ChunkedLayout>()) {
    auto n = validate_selection(name, dims, sel);
    if (!n) return std::unexpected(std::move(n.error()));
    if (auto r = check_hdf5_result(name, *n); !r) return std::unexpected(std::move(r.error()));
    auto read = read_hdf5_dataset_block_f64(dataset, sel);
    if (!read) return std::unexpected(std::move(read.error()));
    return to_variable_array(std::move(*read));
  }
  return read_selection_in_blocks(
      name, dims, sel, [&](std::span<const AxisSelection> block) { return read_hdf5_dataset_block_f64(dataset, block); },
      [&](std::uint64_t n) { return check_hdf5_result(name, n); });
}

AccessResult<VariableArray> read_raw_hdf5_variable_slice(const hdf5::Hdf5FilePtr& raw, std::string_view name,
                                                         std::span<const AxisSelection> selection) {
  // No raw opening, as for classic files, means the name cannot be found.
  if (!raw) return std::unexpected(AccessError::variable_not_found(std::string(name)));
  auto dataset = hdf5::open_dataset_by_path(raw, name);
  if (!dataset) return std::unexpected(AccessError::variable_not_found(std::string(name)));
  // Validation runs before the read, so a bad selection reports its own error.
  auto n = validate_selection(name, dataset->dataspace.dims, selection);
  if (!n) return std::unexpected(std::move(n.error()));
  return read_hdf5_dataset_f64(*dataset, selection);
}

AccessResult<VariableArray> read_gridded_variable(const GriddedFile& handle, std::string_view name) {
  // An unreadable NetCDF-4 tree fails here; null means the view has no such name.
  TRY(found, netcdf_variable(*handle.file, name));
  if (found) {
    // Only the rank of the resolved shape is used, but resolving refuses unresolved unlimited
    // dimensions before any read.
    auto shape = resolve_variable_shape(found->dimensions, *handle.overrides, record_count_known(handle));
    if (!shape) return std::unexpected(std::move(shape.error()));
    return read_gridded_variable_slice(handle, name, full_selection(shape->size()));
  }
  if (handle.raw_hdf5) {
    // The raw fallback refuses extents whose product overflows before the whole-dataset read.
    if (auto dataset = hdf5::open_dataset_by_path(handle.raw_hdf5, name)) {
      const auto& dims = dataset->dataspace.dims;
      std::uint64_t product = 1;
      for (std::uint64_t d : dims) {
        auto p = base::checked_mul(product, d);
        if (!p) return std::unexpected(shape_overflow_error(name, dims));
        product = *p;
      }
      return read_hdf5_dataset_f64(*dataset, std::nullopt);
    }
  }
  return std::unexpected(AccessError::variable_not_found(std::string(name)));
}

AccessResult<VariableArray> read_gridded_variable_slice(const GriddedFile& handle, std::string_view name,
                                                        std::span<const AxisSelection> selection) {
  TRY(found, netcdf_variable(*handle.file, name));
  // Names outside the view go to the raw HDF5 road unchanged.
  if (!found) return read_raw_hdf5_variable_slice(handle.raw_hdf5, name, selection);
  const netcdf::NcVariable& variable = *found;
  auto shape = resolve_variable_shape(variable.dimensions, *handle.overrides, record_count_known(handle));
  if (!shape) return std::unexpected(std::move(shape.error()));
  auto n = validate_selection(name, *shape, selection);
  if (!n) return std::unexpected(std::move(n.error()));

  // The view's stored length is 0 on an overridden dimension, so the data come from raw HDF5, once
  // the selection also fits the raw extents.
  if (has_overridden_dimension(variable.dimensions, *handle.overrides)) {
    if (!handle.raw_hdf5)
      return std::unexpected(
          AccessError::hdf5(fmt::format("cannot validate overridden dimensions for dataset {}", name)));
    auto dataset = hdf5::open_dataset_by_path(handle.raw_hdf5, name);
    if (!dataset) return std::unexpected(overridden_dimensions_error(name, dataset.error()));
    auto raw_n = validate_selection(name, dataset->dataspace.dims, selection);
    if (!raw_n) return std::unexpected(std::move(raw_n.error()));
    // The raw read opens and validates the dataset again before reading.
    return read_raw_hdf5_variable_slice(handle.raw_hdf5, name, selection);
  }

  if (is_netcdf4(*handle.file)) {
    // The HDF5 budget is checked on the count from the resolved shape before reading.
    if (auto r = check_hdf5_result(name, *n); !r) return std::unexpected(std::move(r.error()));
    // The lambda turns bad_alloc from the NetCDF-4 reader into an Allocation error for n values.
    AccessResult<VariableArray> first = [&]() -> AccessResult<VariableArray> {
      try {
        return read_netcdf4(handle, name, selection);
      } catch (const std::bad_alloc&) {
        return std::unexpected(allocation_refused(name, *n));
      }
    }();
    if (first) return first;
    // On failure the raw read is tried, and the first error is returned when it fails too,
    // including the not-found of a null raw opening.
    auto raw = read_raw_hdf5_variable_slice(handle.raw_hdf5, name, selection);
    if (raw) return raw;
    return first;
  }

  const auto* classic = handle.file->classic();
  // An element width of 0 is treated as 1 in the guard.
  const std::uint64_t width = netcdf::netcdf_type_size(variable.dtype);
  // Every selected element is a distinct position holding `width` bytes.
  auto guard = [&](std::uint64_t count) -> AccessResult<void> {
    // Only classic files are bounded by their byte size: 1,000,000 doubles of width 8 need
    // 8,000,000 bytes, so a 1 MB file refuses them. Others always pass.
    auto bytes = base::checked_mul(count, width == 0 ? std::uint64_t{1} : width);
    if (classic && (!bytes || *bytes > classic->bytes().size()))
      return std::unexpected(AccessError::from_netcdf(
          netcdf::NcError::invalid_data(fmt::format("variable '{}' slice data extends beyond file", name))));
    return {};
  };
  auto blocked = read_selection_in_blocks(
      name, *shape, selection,
      [&](std::span<const AxisSelection> block) -> AccessResult<hdf5::TypedArray<double>> {
        // This reader serves the single-call path and every block when the file is not classic.
        auto r = netcdf::read_netcdf_variable_slice_f64(*handle.file, name, block);
        if (!r) return std::unexpected(AccessError::from_netcdf(std::move(r.error())));
        return std::move(*r);
      },
      guard,
      // The blocks of a classic file land straight in the result: no block
      // of its own, no copy.
      classic == nullptr ? BlockAppender{}
                         : BlockAppender([&](std::span<const AxisSelection> block, hdf5::ArrayValues<double>& out)
                                             -> AccessResult<std::vector<std::uint64_t>> {
                             auto r = netcdf::append_classic_variable_slice_f64(*handle.file, name, block, out);
                             if (!r) return std::unexpected(AccessError::from_netcdf(std::move(r.error())));
                             return std::move(*r);
                           }));
  if (blocked) return blocked;
  // Same fallback as the NetCDF-4 road: raw HDF5 on failure, the first error if that fails too.
  auto raw = read_raw_hdf5_variable_slice(handle.raw_hdf5, name, selection);
  if (raw) return raw;
  return blocked;
}

// Moves the values out and clears the shape, so the emptied array claims no extents.
hdf5::ArrayValues<double> take_array_values(VariableArray&& array) {
  hdf5::ArrayValues<double> values = std::move(array.values);
  array.shape.clear();
  return values;
}

}  // namespace hollowell
