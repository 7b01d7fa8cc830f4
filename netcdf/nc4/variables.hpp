#pragma once
// Reads of a variable of either family as doubles or as texts.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "netcdf/classic/variable.hpp"
#include "netcdf/lib/model.hpp"

namespace netcdf {

// Classic files go to the classic read; a NetCDF-4 name is the dataset's
// '/'-separated path, read with the serial typed read of its element type.
[[nodiscard]] NcResult<TypedArray<double>> read_netcdf_variable_slice_f64(const NcFile& file, std::string_view name,
                                                            std::span<const AxisSelection> selection);
// The same, with a NetCDF-4 dataset's chunks read on the thread pool.
[[nodiscard]] NcResult<TypedArray<double>> read_netcdf_variable_slice_f64_parallel(const NcFile& file, std::string_view name,
                                                                     std::span<const AxisSelection> selection);

// The whole variable: one text per run of the last dimension (one text for
// rank 0 or 1).
// Shared by both families: texts of a char array by its dimension lengths.
[[nodiscard]] NcResult<std::vector<std::string>> split_char_texts(std::string_view name, std::span<const std::uint64_t> lengths,
                                                    std::span<const std::uint8_t> bytes, std::uint64_t file_length);

// Classic: a char variable of the root group by exact name. NetCDF-4: the
// dataset at the path; a char variable (1-byte fixed strings) reads as a
// classic one does, other strings one text per element.
[[nodiscard]] NcResult<std::vector<std::string>> read_netcdf_variable_strings(const NcFile& file, std::string_view name);

}  // namespace netcdf
