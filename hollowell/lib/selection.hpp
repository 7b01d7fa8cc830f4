#pragma once
// Selections tested against a variable's resolved shape, and the plan that
// cuts a large selection into blocks of at most kBlockElements, in
// row-major order of the result.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "hdf5/error.hpp"
#include "hdf5/selection.hpp"
#include "hollowell/lib/error.hpp"

namespace hollowell {

using hdf5::AxisSelection;

inline constexpr std::uint64_t kBlockElements = std::uint64_t{1} << 20;

struct SelectionBlockPlan {
  bool split = false;
  std::size_t split_axis = 0;
  std::vector<AxisSelection> selection;  // range stops clamped to the axis lengths
  std::vector<std::uint64_t> counts;     // 1 for an index axis
  std::vector<std::uint64_t> cursor;
  std::uint64_t block_length = 0;
  bool done = false;
};

// The element count of the selection.
[[nodiscard]] AccessResult<std::uint64_t> validate_selection(std::string_view name, std::span<const std::uint64_t> shape,
                                               std::span<const AxisSelection> selection);
[[nodiscard]] AccessResult<SelectionBlockPlan> plan_selection_blocks(std::string_view name, std::span<const std::uint64_t> shape,
                                                       std::span<const AxisSelection> selection);
std::optional<std::vector<AxisSelection>> next_selection_block(SelectionBlockPlan& plan);

// The counts of the range axes of a validated selection.
std::vector<std::uint64_t> selection_result_shape(std::span<const AxisSelection> selection,
                                                  std::span<const std::uint64_t> shape);

// InvalidSelection around the text of a value count that does not fit a shape.
AccessError selection_shape_error(std::string_view name, std::uint64_t values, std::span<const std::uint64_t> shape);
// Hdf5 "cannot validate overridden dimensions for dataset {}: {}".
AccessError overridden_dimensions_error(std::string_view name, const hdf5::Hdf5Error& error);

}  // namespace hollowell
