#pragma once
// Classic variable data: hyperslab selections copied straight out of the
// file's bytes, decoded from big-endian, and the read as doubles.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "hdf5/selection.hpp"
#include "hdf5/typed_read.hpp"
#include "netcdf/lib/model.hpp"

namespace netcdf {

using hdf5::ArrayValues;
using hdf5::AxisSelection;
using hdf5::TypedArray;

struct ClassicAxis {
  bool is_range = false;
  bool whole = false;        // start 0, step 1, reaching the end
  std::uint64_t start = 0;   // the index of an Index axis
  std::uint64_t step = 1;
  std::uint64_t count = 0;
};

struct ClassicSelection {
  std::vector<ClassicAxis> axes;
  std::vector<std::uint64_t> shape;
  std::uint64_t element_count = 1;
};

struct ClassicCopyPlan {
  std::vector<ClassicAxis> axes;
  std::vector<std::uint64_t> strides;
  std::size_t outer_axes = 0;
  std::uint64_t block_elements = 1;
  std::uint64_t block_bytes = 0;
  std::uint64_t element_width = 1;
};

struct ClassicBlockSource {
  std::span<const std::uint8_t> file;
  std::string_view name;
  const ClassicCopyPlan* plan = nullptr;
  std::uint64_t base_offset = 0;
};

struct ClassicRecordSource {
  std::span<const std::uint8_t> file;
  std::string_view name;
  const ClassicSelection* record_selection = nullptr;
  const ClassicCopyPlan* plan = nullptr;
  std::uint64_t begin = 0;
  std::uint64_t record_stride = 0;
};

[[nodiscard]] NcResult<ClassicSelection> normalize_classic_selection(const NcVariable& v, std::span<const AxisSelection> selection,
                                                       std::uint64_t numrecs);
std::vector<std::uint64_t> classic_selection_shape(std::span<const ClassicAxis> axes);
[[nodiscard]] NcResult<std::vector<std::uint64_t>> classic_row_major_strides(std::span<const std::uint64_t> lengths);
[[nodiscard]] NcResult<ClassicCopyPlan> plan_classic_copy(std::span<const std::uint64_t> lengths, std::span<const ClassicAxis> axes,
                                            std::uint64_t element_width);

// T is one of the ten numeric element types as stored; Out is T itself
// or double, converted in the same pass as the byte swap.
template <class T, class Out = T>
[[nodiscard]] NcResult<ArrayValues<Out>> read_classic_block(const ClassicBlockSource& source, std::uint64_t n);
template <class T, class Out = T>
[[nodiscard]] NcResult<void> read_classic_record(const ClassicRecordSource& source, std::uint64_t record,
                                                 ArrayValues<Out>& out);
template <class T, class Out = T>
[[nodiscard]] NcResult<void> copy_classic_hyperslab(std::size_t axis, std::uint64_t offset, const ClassicBlockSource& source,
                                      ArrayValues<Out>& out);

[[nodiscard]] NcResult<std::uint64_t> classic_record_stride(std::span<const NcVariable> variables);

// Appends the selection's values to `out` as doubles, row-major, after
// what it already holds, and gives back their shape; on failure `out` may
// hold some of them. A caller that reserved room for them gets them
// written straight into it.
[[nodiscard]] NcResult<std::vector<std::uint64_t>> append_classic_variable_slice_f64(const NcFile& file, std::string_view name,
                                                                                     std::span<const AxisSelection> selection,
                                                                                     ArrayValues<double>& out);
[[nodiscard]] NcResult<TypedArray<double>> read_classic_variable_slice_f64(const NcFile& file, std::string_view name,
                                                             std::span<const AxisSelection> selection);

}  // namespace netcdf
