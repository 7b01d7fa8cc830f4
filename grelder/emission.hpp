#pragma once
// Preparing a coarse emission field before a cell-sum plan spreads it: fill
// values to zero, a byte mask narrowed to a value range, and the sub-point
// count that splits each coarse cell.
#include <cstdint>
#include <expected>
#include <span>

#include "grelder/kdtree.hpp"

namespace grelder {

// Every value equal to the sentinel becomes +0.0; a NaN sentinel matches none.
void replace_sentinel(std::span<double> values, double sentinel);

// False when either bound is NaN or they are reversed.
bool mask_range_is_ordered(double lower, double upper);

// mask[i] becomes 1 when it was non-zero and values[i] is finite within
// [lower, upper], else 0; with use_gate, cells whose gate is zero are left
// exactly as they were. All spans have the same length.
void narrow_mask_to_range(std::span<const double> values, double lower, double upper, std::span<std::uint8_t> mask,
                          std::span<const double> gate, bool use_gate);

// The n of an n x n split of a coarse cell with steps (dlat, dlon) in
// degrees onto a fine grid of the given spacing and map factors.
[[nodiscard]] std::expected<std::uint64_t, RegridError> emission_split_count(double dlat, double dlon, double fine_spacing_m,
                                                               std::span<const double> map_factors);

}  // namespace grelder
