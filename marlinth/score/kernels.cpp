/*
 * Implements the per-cell kernels of one gridded cohort: a finiteness mask over a cell range,
 * threshold contingency counts with error sums, box widths per row, and the lattice comparison.
 */
#include "marlinth/score/kernels.hpp"

#include <algorithm>
#include <cmath>

namespace marlinth {

ValidityMask gridded_validity_mask(const Grid& forecast, const Grid& observed, const Grid* baseline,
                                   std::uint64_t begin, std::uint64_t end) {
  // Mask entries are indexed from begin, so entry 0 is cell begin; an empty or reversed range
  // gives an empty mask.
  ValidityMask mask(end > begin ? end - begin : 0);
  const double* f = forecast.values.data();
  const double* o = observed.values.data();
  const double* b = baseline ? baseline->values.data() : nullptr;
  for (std::uint64_t i = begin; i < end; ++i) {
    bool ok = std::isfinite(f[i]) && std::isfinite(o[i]);
    if (b) ok = ok && std::isfinite(b[i]);
    mask[i - begin] = ok ? 1 : 0;
  }
  return mask;
}

Stats accumulate_gridded_contingency(std::span<const double> forecast, std::span<const double> observed,
                                     std::span<const std::uint8_t> mask, double threshold) {
  Stats stats;
  std::uint64_t hits = 0, misses = 0, false_alarms = 0, correct_negatives = 0;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (!mask[i]) continue;
    const double f = forecast[i];
    const double o = observed[i];
    // Error sums are gathered in the same pass, and count ends up equal to the number of masked
    // cells.
    const double d = f - o;
    ++stats.count;
    stats.sumError += d;
    stats.sumAbsoluteError += std::fabs(d);
    stats.sumSquaredError += d * d;
    // Events are inclusive: with threshold 1, f = 1 and o = 0.5 is a false alarm. Each cell lands
    // in exactly one of the four counts.
    const bool fe = f >= threshold;
    const bool oe = o >= threshold;
    hits += fe && oe;
    false_alarms += fe && !oe;
    misses += !fe && oe;
    correct_negatives += !fe && !oe;
  }
  stats.hits = hits;
  stats.misses = misses;
  stats.falseAlarms = false_alarms;
  stats.correctNegatives = correct_negatives;
  return stats;
}

Stats accumulate_baseline_contingency(std::span<const double> baseline, std::span<const double> observed,
                                      std::span<const std::uint8_t> mask, double threshold) {
  return accumulate_gridded_contingency(baseline, observed, mask, threshold);
}

std::vector<double> fss_box_widths(std::span<const double> row_widths, double scale_km, const Grid& grid) {
  std::vector<double> widths;
  widths.reserve(row_widths.size());
  for (const double w : row_widths) {
    const std::uint64_t rx = std::min<std::uint64_t>(grid.spec.nx, fss_half_width(w, scale_km));
    // E.g. a 2000 m row with a capped half-width of 3 gives (2 * 3 + 1) * 2000 = 14000 m.
    widths.push_back((2.0 * static_cast<double>(rx) + 1.0) * w);
  }
  return widths;
}

bool grid_spec_differs(const Grid& a, const Grid& b) { return !grid_spec_equals(a.spec, b.spec); }

}  // namespace marlinth
