#pragma once
// Remap plans between latitude/longitude grids and their application.
#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "grelder/kdtree.hpp"

namespace grelder {

enum class RemapMethod : std::uint32_t { Nearest = 0, CellAverage = 1, CellSum = 2, CellSumSplit = 3 };

// A cell-sum plan holds at most 2^29 entries: 4 GiB of 8-byte indices.
inline constexpr std::uint64_t kMaxCellSumEntries = 536870912;

struct RemapPlan {
  RemapMethod method;
  std::uint64_t n;
  // nearest: one source cell per destination cell (0 with reach 0 when
  // none); otherwise n_eff^2 destination cells per source cell (-1: none).
  std::vector<std::int64_t> plan;
  std::vector<std::uint8_t> reach;  // one 0/1 per destination cell
  std::uint64_t dst_ny, dst_nx, src_ny, src_nx;
  double bound_m;
  double max_used_m;
};

struct CellSumReceipt {
  double input = 0.0;
  double assigned = 0.0;
  double unreachable = 0.0;
  double masked = 0.0;
};

[[nodiscard]] std::expected<std::uint64_t, RegridError> cell_sum_split_count(RemapMethod method, std::uint64_t n);

// (dlat, dlon) of a regular 2-D grid, signs kept.
[[nodiscard]] std::expected<std::pair<double, double>, RegridError> regular_grid_spacing(std::span<const double> lat,
                                                                           std::span<const double> lon,
                                                                           std::uint64_t ny, std::uint64_t nx);

[[nodiscard]] std::expected<RemapPlan, RegridError> build_remap_plan(RemapMethod method, std::uint64_t n,
                                                       std::span<const double> src_lat,
                                                       std::span<const double> src_lon, std::uint64_t src_ny,
                                                       std::uint64_t src_nx, std::span<const double> dst_lat,
                                                       std::span<const double> dst_lon, std::uint64_t dst_ny,
                                                       std::uint64_t dst_nx, double bound_m);

[[nodiscard]] std::expected<void, RegridError> apply_plan(RemapMethod method, std::span<const std::int64_t> plan,
                                            std::span<const bool> reach, std::uint64_t src_ny,
                                            std::uint64_t src_nx, std::uint64_t dst_ny, std::uint64_t dst_nx,
                                            std::span<const double> values, std::span<const bool> valid,
                                            std::span<double> out, std::span<bool> out_valid);

// Spreads each source value evenly over its entries; mass is conserved.
[[nodiscard]] std::expected<CellSumReceipt, RegridError> apply_sum(RemapMethod method, std::uint64_t n,
                                                     std::span<const std::int64_t> plan,
                                                     std::span<const double> values, std::span<const bool> valid,
                                                     std::span<double> out, std::span<bool> out_valid);

// Adds each source value once to every distinct destination it touches.
[[nodiscard]] std::expected<CellSumReceipt, RegridError> apply_touch_sum(RemapMethod method, std::uint64_t n,
                                                           std::span<const std::int64_t> plan,
                                                           std::span<const double> values,
                                                           std::span<const bool> valid, std::span<double> out,
                                                           std::span<bool> out_valid);

}  // namespace grelder
