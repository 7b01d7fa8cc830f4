/*
 * Weights the four corner values of a located cell. It gives nothing when the cell was not found,
 * a corner index lies outside the values, or a value is nonfinite.
 */
#include "marlinth/support/corner_sample.hpp"

#include <cmath>

namespace marlinth {

std::optional<double> corner_sample(const BilinearCell& cell, std::span<const double> values, bool reflectivity) {
  if (!cell.found) return std::nullopt;
  double s = 0.0;
  for (int c = 0; c < 4; ++c) {
    if (cell.corners[c] >= values.size()) return std::nullopt;
    const double v = values[cell.corners[c]];
    if (!std::isfinite(v)) return std::nullopt;
    s = s + v * cell.weights[c];
  }
  if (reflectivity) {
    // A zero or negative linear sum has no finite dBZ.
    s = 10.0 * std::log10(s);
    if (!std::isfinite(s)) return std::nullopt;
  }
  return s;
}

}  // namespace marlinth
