/*
 * Checks a per-axis selection against a variable's shape and cuts a large selection into blocks of
 * at most kBlockElements elements. validate_selection checks the rank, the index bounds, the steps
 * and the starts, then returns the element count. plan_selection_blocks repeats that validation,
 * clamps each range stop and picks one split axis. next_selection_block then uses the plan's
 * cursor as an odometer and yields blocks in row-major order of the result. Build a plan first,
 * then call next_selection_block until it returns nothing.
 */
#include "hollowell/lib/selection.hpp"

#include <fmt/format.h>

#include "base/checked.hpp"

namespace hollowell {

namespace {

// Clamps stop to len, then divides the span by step, rounding up; step must be nonzero. Example:
// start 1, stop 10, step 3, len 8 gives end 8 and span 7, so 7/3 = 2 with remainder 1, which makes
// 3 elements (1, 4, 7).
std::uint64_t range_count(const AxisSelection& a, std::uint64_t len) {
  std::uint64_t end = a.stop < len ? a.stop : len;
  if (a.start >= end) return 0;
  std::uint64_t span = end - a.start;
  return span / a.step + (span % a.step != 0 ? 1 : 0);
}

}  // namespace

AccessResult<std::uint64_t> validate_selection(std::string_view name, std::span<const std::uint64_t> shape,
                                               std::span<const AxisSelection> selection) {
  if (selection.size() != shape.size())
    return std::unexpected(AccessError::invalid_selection(
        std::string(name),
        fmt::format("selection has {} dimensions but variable has {}", selection.size(), shape.size())));
  std::vector<std::uint64_t> counts;
  for (std::size_t axis = 0; axis < shape.size(); ++axis) {
    const AxisSelection& a = selection[axis];
    const std::uint64_t len = shape[axis];
    // An index axis adds no count, so it drops out of the result shape and acts as a factor of 1.
    if (!a.is_range) {
      if (a.start >= len)
        return std::unexpected(AccessError::invalid_selection(
            std::string(name), fmt::format("index {} is out of bounds for axis {} with length {}", a.start, axis, len)));
      continue;
    }
    if (a.step == 0)
      return std::unexpected(
          AccessError::invalid_selection(std::string(name), fmt::format("axis {} has a zero slice step", axis)));
    // A start equal to len is allowed and gives an empty slice with count 0.
    if (a.start > len)
      return std::unexpected(AccessError::invalid_selection(
          std::string(name),
          fmt::format("slice start {} is out of bounds for axis {} with length {}", a.start, axis, len)));
    counts.push_back(range_count(a, len));
  }
  // An all-index selection yields 1; any empty range yields 0.
  std::uint64_t total = 1;
  for (std::uint64_t c : counts) {
    auto p = base::checked_mul(total, c);
    if (!p) return std::unexpected(shape_overflow_error(name, counts));
    total = *p;
  }
  return total;
}

std::vector<std::uint64_t> selection_result_shape(std::span<const AxisSelection> selection,
                                                  std::span<const std::uint64_t> shape) {
  std::vector<std::uint64_t> out;
  // Uses the shorter length so that mismatched spans are never read past their end. A zero step
  // gives 0 here instead of dividing by zero.
  const std::size_t n = selection.size() < shape.size() ? selection.size() : shape.size();
  for (std::size_t i = 0; i < n; ++i)
    if (selection[i].is_range) out.push_back(selection[i].step == 0 ? 0 : range_count(selection[i], shape[i]));
  return out;
}

AccessResult<SelectionBlockPlan> plan_selection_blocks(std::string_view name, std::span<const std::uint64_t> shape,
                                                       std::span<const AxisSelection> selection) {
  auto total = validate_selection(name, shape, selection);
  if (!total) return std::unexpected(std::move(total.error()));
  SelectionBlockPlan plan;
  plan.selection.assign(selection.begin(), selection.end());
  plan.counts.resize(shape.size(), 1);
  plan.cursor.assign(shape.size(), 0);
  for (std::size_t i = 0; i < shape.size(); ++i) {
    AxisSelection& a = plan.selection[i];
    if (!a.is_range) continue;
    if (a.stop > shape[i]) a.stop = shape[i];
    plan.counts[i] = range_count(a, shape[i]);
  }
  // Scans from the innermost axis, where inner is the product of the counts of the range axes
  // already passed. Because the total exceeds the budget, some axis must exceed its quota.
  // Example: counts {4, 3000, 1000}. Axis 2 has quota 1048576 and fits, so inner becomes 1000.
  // Axis 1 has quota 1048, which 3000 exceeds, so axis 1 is split into chunks of 1048.
  if (*total > kBlockElements) {
    std::uint64_t inner = 1;
    for (std::size_t i = shape.size(); i-- > 0;) {
      if (!plan.selection[i].is_range) continue;
      const std::uint64_t quota = kBlockElements / inner;
      if (plan.counts[i] > quota) {
        plan.split = true;
        plan.split_axis = i;
        plan.block_length = quota;
        break;
      }
      inner *= plan.counts[i];  // stays at or below the budget
    }
  }
  // An empty selection leaves nothing to yield, so the first next_selection_block call returns
  // nullopt.
  plan.done = *total == 0;
  return plan;
}

std::optional<std::vector<AxisSelection>> next_selection_block(SelectionBlockPlan& plan) {
  if (plan.done) return std::nullopt;
  if (!plan.split) {
    plan.done = true;
    return plan.selection;
  }
  const std::size_t k = plan.split_axis;
  std::vector<AxisSelection> block = plan.selection;
  // Range axes before the split axis are pinned to the single element at their cursor, which turns
  // each block into a slab of the result.
  for (std::size_t i = 0; i < k; ++i) {
    const AxisSelection& a = plan.selection[i];
    if (a.is_range) block[i] = AxisSelection::index(a.start + a.step * plan.cursor[i]);
  }
  const AxisSelection& s = plan.selection[k];
  const std::uint64_t c = plan.cursor[k];
  const std::uint64_t left = plan.counts[k] - c;
  const std::uint64_t n = left < plan.block_length ? left : plan.block_length;
  const bool last = c + n == plan.counts[k];
  // The final chunk keeps the clamped stop, so the block ends exactly where the selection does.
  // Example: count 3000 with block length 1048 gives chunks of 1048, 1048 and 904.
  block[k] = AxisSelection::range(s.start + s.step * c, last ? s.stop : s.start + s.step * (c + n), s.step);
  plan.cursor[k] += n;
  // Once the split axis wraps, the carry moves outward through the earlier range axes and skips
  // index axes. If every one of them wraps, the walk is done.
  if (plan.cursor[k] == plan.counts[k]) {
    plan.cursor[k] = 0;
    plan.done = true;
    for (std::size_t i = k; i-- > 0;) {
      if (!plan.selection[i].is_range) continue;
      if (++plan.cursor[i] < plan.counts[i]) {
        plan.done = false;
        break;
      }
      plan.cursor[i] = 0;
    }
  }
  return block;
}

AccessError selection_shape_error(std::string_view name, std::uint64_t values, std::span<const std::uint64_t> shape) {
  return AccessError::invalid_selection(
      std::string(name),
      fmt::format("shape mismatch: {} values cannot be arranged in shape {}", values, format_shape(shape)));
}

AccessError overridden_dimensions_error(std::string_view name, const hdf5::Hdf5Error& error) {
  return AccessError::from_hdf5_while(fmt::format("cannot validate overridden dimensions for dataset {}", name), error);
}

}  // namespace hollowell
