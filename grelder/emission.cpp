/*
 * Prepares a coarse emission field for a cell-sum plan: fill values become zero, a byte mask is
 * narrowed to a value range, and the n of each coarse cell's n x n split is derived from its
 * degree steps, the fine spacing and the largest map factor. The three steps share no state.
 */
#include "grelder/emission.hpp"

#include <algorithm>
#include <cmath>

namespace grelder {

namespace {
constexpr const char* kSplitNeedsSpacing =
    "emission split requires positive finite spacing and map factors; otherwise a coarse fire cell concentrates in "
    "one fine cell";
// NaN, infinities, zero and negatives all fail.
bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }
}  // namespace

void replace_sentinel(std::span<double> values, double sentinel) {
  for (double& v : values)
    if (v == sentinel) v = 0.0;
}

bool mask_range_is_ordered(double lower, double upper) {
  return !std::isnan(lower) && !std::isnan(upper) && lower <= upper;
}

void narrow_mask_to_range(std::span<const double> values, double lower, double upper, std::span<std::uint8_t> mask,
                          std::span<const double> gate, bool use_gate) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    // A gated cell's mask byte is left untouched, and gate is read only when use_gate is set.
    if (use_gate && gate[i] == 0.0) continue;
    const double v = values[i];
    mask[i] = (mask[i] != 0 && std::isfinite(v) && lower <= v && v <= upper) ? 1 : 0;
  }
}

std::expected<std::uint64_t, RegridError> emission_split_count(double dlat, double dlon, double fine_spacing_m,
                                                               std::span<const double> map_factors) {
  if (!positive_finite(fine_spacing_m)) return std::unexpected(RegridError::invalid_options(kSplitNeedsSpacing));
  const double coarse = std::max(std::abs(dlat), std::abs(dlon));
  if (!std::isfinite(coarse) || coarse == 0.0) return std::unexpected(RegridError::invalid_options(kSplitNeedsSpacing));
  if (map_factors.empty() || !std::all_of(map_factors.begin(), map_factors.end(), positive_finite))
    return std::unexpected(RegridError::invalid_options(kSplitNeedsSpacing));
  // The largest factor gives the finest split. Example: 0.25-degree steps, factor 1 and 4000 m
  // spacing give x of about 6.95, so n is 7.
  const double f = *std::max_element(map_factors.begin(), map_factors.end());
  // The larger step is taken as a meridian distance for both directions.
  const double x = coarse * DEG_TO_RAD * EARTH_RADIUS_M * f / fine_spacing_m;
  const double n = std::max(std::ceil(x), 1.0);
  // Values of 2^64 and above cannot be converted to uint64_t.
  if (std::isinf(n) || n >= 18446744073709551616.0)
    return std::unexpected(RegridError::invalid_options(
        "emission split count cannot fit usize; sub-point buffers cannot be represented"));
  return static_cast<std::uint64_t>(n);
}

}  // namespace grelder
