#pragma once
// Reads of a variable of either family as doubles or as texts.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "netcdf/classic/variable.hpp"
#include "netcdf/lib/model.hpp"

namespace netcdf {

NcResult<TypedArray<double>> read_netcdf_variable_slice_f64(const NcFile& file, std::string_view name,
                                                            std::span<const AxisSelection> selection);

// The whole variable: one text per run of the last dimension (one text for
// rank 0 or 1).
// Shared by both families: texts of a char array by its dimension lengths.
NcResult<std::vector<std::string>> split_char_texts(std::string_view name, std::span<const std::uint64_t> lengths,
                                                    std::span<const std::uint8_t> bytes, std::uint64_t file_length);

NcResult<std::vector<std::string>> read_netcdf_variable_strings(const NcFile& file, std::string_view name);

}  // namespace netcdf
