#pragma once
// The cell kernels of one gridded cohort: its validity mask, contingency
// counts at a threshold, and the east-west widths of neighbourhood boxes.
#include <cstdint>
#include <span>
#include <vector>

#include "marlinth/lib/fractions.hpp"
#include "marlinth/lib/stats.hpp"
#include "marlinth/records/records.hpp"

namespace marlinth {

// For cells [begin, end): usable in the forecast, the observation and, when
// given (non-null), the baseline. Each grid must hold the cells of the range.
ValidityMask gridded_validity_mask(const Grid& forecast, const Grid& observed, const Grid* baseline,
                                   std::uint64_t begin, std::uint64_t end);

// Error sums and the four event counts over the masked cells; an event is a
// value of at least the threshold.
Stats accumulate_gridded_contingency(std::span<const double> forecast, std::span<const double> observed,
                                     std::span<const std::uint8_t> mask, double threshold);
Stats accumulate_baseline_contingency(std::span<const double> baseline, std::span<const double> observed,
                                      std::span<const std::uint8_t> mask, double threshold);

// (2 rx + 1) w for each row width w, rx = min(nx, half-width of w): the box
// extent before cutting at the lattice's edges.
std::vector<double> fss_box_widths(std::span<const double> row_widths, double scale_km, const Grid& grid);

// Whether two grids lie on different lattices (NaN fields always differ).
bool grid_spec_differs(const Grid& a, const Grid& b);

}  // namespace marlinth
