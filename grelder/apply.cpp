/*
 * Applies precomputed regrid plans to a source field, writing destination values and a validity
 * mask into caller buffers. apply_plan takes the index plans of nearest and cell-average remaps,
 * where each plan entry is one source or destination cell index. Cell-sum plans instead hold a
 * fixed block of sub-point entries per source cell. They go through apply_sum, which splits a
 * cell's value evenly over its sub-points, or apply_touch_sum, which gives the full value once to
 * every distinct destination the cell touches. Both return a receipt tallying where the mass went,
 * and every plan index is range-checked before anything is written through it.
 */
#include <cmath>

#include <string>

#include "base/checked.hpp"
#include "base/try.hpp"
#include "grelder/plan.hpp"

namespace grelder {

std::expected<void, RegridError> apply_plan(RemapMethod method, std::span<const std::int64_t> plan,
                                            std::span<const bool> reach, std::uint64_t src_ny,
                                            std::uint64_t src_nx, std::uint64_t dst_ny, std::uint64_t dst_nx,
                                            std::span<const double> values, std::span<const bool> valid,
                                            std::span<double> out, std::span<bool> out_valid) {
  // Both field spans must hold exactly ny*nx entries; an overflowing product fails the same way as
  // a wrong length.
  const auto src_cells = base::checked_mul(src_ny, src_nx);
  if (!src_cells || values.size() != *src_cells || valid.size() != *src_cells)
    return std::unexpected(RegridError::shape_mismatch("field length " + std::to_string(values.size()) + " does not match the plan's source grid (" +
        std::to_string(src_ny) + ", " + std::to_string(src_nx) + ")"));
  // reach, out and out_valid are all sized by the destination grid, whatever the method.
  const auto dst_cells = base::checked_mul(dst_ny, dst_nx);
  if (!dst_cells || reach.size() != *dst_cells || out.size() != *dst_cells || out_valid.size() != *dst_cells)
    return std::unexpected(RegridError::shape_mismatch(
        "the plan's reachability mask and the output buffers must fill the destination grid"));

  switch (method) {
    case RemapMethod::CellSum:
    case RemapMethod::CellSumSplit:
      // Refused here because this path returns no receipt, so mass sent to unreachable sub-points
      // would vanish unreported.
      return std::unexpected(RegridError::invalid_options(
          "cell-sum callers must use apply_sum and retain its receipt; apply_plan cannot report unreachable "
          "emission mass"));
    case RemapMethod::Nearest: {
      // Nearest plans run destination-major: entry i names the source cell that feeds destination
      // i.
      if (plan.size() != *dst_cells)
        return std::unexpected(
            RegridError::shape_mismatch("a nearest plan indexes one source cell per DESTINATION cell"));
      const auto n_src = static_cast<std::int64_t>(*src_cells);
      for (std::size_t i = 0; i < plan.size(); ++i) {
        const std::int64_t s = plan[i];
        if (s < 0 || s >= n_src)
          return std::unexpected(RegridError::shape_mismatch("the plan points destination cell " + std::to_string(i) + " at source cell " + std::to_string(s) +
              ", which is outside the source grid"));
        // A masked source makes the destination invalid whatever its reach, and an unreachable
        // destination is invalid too; both get 0.0. Example: reach[i] true, plan[i]=4 and valid[4]
        // true give out[i]=values[4].
        if (!valid[s]) {
          out_valid[i] = false;
          out[i] = 0.0;
        } else {
          out_valid[i] = reach[i];
          out[i] = reach[i] ? values[s] : 0.0;
        }
      }
      return {};
    }
    case RemapMethod::CellAverage: {
      // Cell-average plans run source-major: entry j names the destination that source j falls
      // into, and a negative entry leaves that source unused.
      if (plan.size() != *src_cells)
        return std::unexpected(
            RegridError::shape_mismatch("a cell_average plan indexes one destination cell per SOURCE cell"));
      std::vector<double> sum(*dst_cells, 0.0);
      std::vector<std::uint64_t> count(*dst_cells, 0);
      const auto n_dst = static_cast<std::int64_t>(*dst_cells);
      for (std::size_t j = 0; j < plan.size(); ++j) {
        const std::int64_t d = plan[j];
        // Masked sources are skipped before the range check, so only indices of valid sources are
        // bounds-checked.
        if (d < 0 || !valid[j]) continue;
        if (d >= n_dst)
          return std::unexpected(RegridError::shape_mismatch("the plan points source cell " + std::to_string(j) + " at destination cell " +
              std::to_string(d) + ", which is outside the destination grid"));
        sum[d] = values[j] + sum[d];
        count[d] += 1;
      }
      // Example: valid sources holding 2.0 and 4.0 that both point at destination 3 give
      // out[3]=3.0; a destination that no valid source points at becomes invalid with 0.0. reach
      // plays no part in this method.
      for (std::size_t d = 0; d < out.size(); ++d) {
        if (count[d] > 0) {
          out[d] = sum[d] / static_cast<double>(count[d]);
          out_valid[d] = true;
        } else {
          out[d] = 0.0;
          out_valid[d] = false;
        }
      }
      return {};
    }
  }
  // Reached only when the method value lies outside the enumerators handled above.
  return std::unexpected(RegridError::invalid_options("unknown remap method"));
}

namespace {

// Separate message sets so that a failure names the entry point, apply_sum or apply_touch_sum.
struct SumTexts {
  const char* wrong_method;
  const char* buffers;
  const char* out_of_grid;
};

constexpr SumTexts kSumTexts{
    "apply_sum requires a cell-sum method; an observation plan has a different index direction",
    "cell-sum buffers do not match source/sub-point/destination counts; refusing out-of-bounds mass assignment",
    "cell-sum destination index is outside the grid; refusing out-of-bounds mass assignment"};

constexpr SumTexts kTouchTexts{
    "apply_touch_sum requires a cell-sum method; an observation plan has a different index direction",
    "cell-sum buffers do not match source/sub-point/destination counts; refusing out-of-bounds assignment",
    "cell-sum destination index is outside the grid; refusing out-of-bounds assignment"};

template <bool Touch>
[[nodiscard]] std::expected<CellSumReceipt, RegridError> apply_cell_sum(RemapMethod method, std::uint64_t n,
                                                          std::span<const std::int64_t> plan,
                                                          std::span<const double> values,
                                                          std::span<const bool> valid, std::span<double> out,
                                                          std::span<bool> out_valid) {
  const SumTexts& texts = Touch ? kTouchTexts : kSumTexts;
  if (method == RemapMethod::Nearest || method == RemapMethod::CellAverage)
    return std::unexpected(RegridError::invalid_options(texts.wrong_method));
  // The split count comes from cell_sum_split_count, and its error is returned unchanged. Each
  // source cell owns n_eff*n_eff consecutive plan entries, e.g. n_eff=3 gives 9.
  TRY(n_eff, cell_sum_split_count(method, n));
  const std::uint64_t per_cell = n_eff * n_eff;
  const auto entries = base::checked_mul<std::uint64_t>(valid.size(), per_cell);
  // The plan must hold exactly one block per source cell, and that product is checked for
  // overflow.
  if (out_valid.size() != out.size() || values.size() != valid.size() || !entries || plan.size() != *entries)
    return std::unexpected(RegridError::shape_mismatch(texts.buffers));

  // Outputs start at zero and valid. Masked or non-finite sources later only clear validity and
  // never remove mass already added.
  for (double& v : out) v = 0.0;
  for (auto&& v : out_valid) v = true;
  CellSumReceipt r;
  const auto n_dst = static_cast<std::int64_t>(out.size());
  const double share_div = static_cast<double>(per_cell);
  std::vector<std::int64_t> distinct;  // reused for every source cell
  // Wide partitions would make the linear first-occurrence scan quadratic;
  // there a per-destination stamp of the last source cell answers instead.
  const bool stamped = Touch && per_cell > 64;
  std::vector<std::uint64_t> stamp;
  if (stamped) stamp.assign(out.size(), 0);

  for (std::size_t i = 0; i < valid.size(); ++i) {
    const double v = values[i];
    const bool finite = std::isfinite(v);
    if (finite) {
      // input totals every finite value, masked or not, while masked totals only the finite values
      // of masked cells.
      r.input += v;
      if (!valid[i]) r.masked += v;
    }
    const std::span<const std::int64_t> cell = plan.subspan(i * per_cell, per_cell);
    // The whole block is checked before any of it is used; -1 marks a sub-point with no
    // destination.
    for (const std::int64_t e : cell)
      if (e < -1 || e >= n_dst) return std::unexpected(RegridError::shape_mismatch(texts.out_of_grid));
    const bool live = finite && valid[i];

    if constexpr (!Touch) {
      if (live) {
        // Even split: with per_cell 4 and v 8.0 each sub-point carries 2.0. A block [5,5,7,-1]
        // therefore adds 4.0 to out[5], 2.0 to out[7] and 2.0 to unreachable.
        const double share = v / share_div;
        for (const std::int64_t e : cell) {
          if (e == -1)
            r.unreachable += share;
          else
            out[e] = out[e] + share;
        }
      } else {
        // A dead cell, masked or non-finite, marks every destination its sub-points reach as
        // invalid.
        for (const std::int64_t e : cell)
          if (e != -1) out_valid[e] = false;
      }
    } else {
      // Touch mode reduces the block to its distinct destinations in first-seen order, so repeated
      // hits count once.
      distinct.clear();
      for (const std::int64_t e : cell) {
        if (e == -1) continue;
        bool seen = false;
        if (stamped) {
          // stamp[e] holds i+1 for the last source cell that touched e; the +1 keeps the initial 0
          // from matching cell 0.
          seen = stamp[e] == i + 1;
          stamp[e] = i + 1;
        } else {
          for (const std::int64_t d : distinct)
            if (d == e) {
              seen = true;
              break;
            }
        }
        if (!seen) distinct.push_back(e);
      }
      if (live) {
        // The full value goes to each distinct destination, so a block [5,5,7,-1] adds v to both
        // out[5] and out[7]. The cell counts as unreachable only when every entry is -1.
        if (distinct.empty())
          r.unreachable += v;
        else
          for (const std::int64_t d : distinct) out[d] += v;
      } else {
        for (const std::int64_t d : distinct) out_valid[d] = false;
      }
    }
  }
  // assigned is summed from the finished output, so it covers every destination's final total.
  for (const double v : out) r.assigned += v;
  return r;
}

}  // namespace

std::expected<CellSumReceipt, RegridError> apply_sum(RemapMethod method, std::uint64_t n,
                                                     std::span<const std::int64_t> plan,
                                                     std::span<const double> values, std::span<const bool> valid,
                                                     std::span<double> out, std::span<bool> out_valid) {
  return apply_cell_sum<false>(method, n, plan, values, valid, out, out_valid);
}

std::expected<CellSumReceipt, RegridError> apply_touch_sum(RemapMethod method, std::uint64_t n,
                                                           std::span<const std::int64_t> plan,
                                                           std::span<const double> values,
                                                           std::span<const bool> valid, std::span<double> out,
                                                           std::span<bool> out_valid) {
  return apply_cell_sum<true>(method, n, plan, values, valid, out, out_valid);
}

}  // namespace grelder
