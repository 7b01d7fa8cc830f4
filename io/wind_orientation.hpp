#pragma once
// Wind components resolved along a grid's own axes, turned to east and north.
#include <array>
#include <expected>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "io/extraction.hpp"

namespace marlinth {

// Per point (cos, sin) of the angle from local east to the grid's +i
// direction, counter-clockwise, from the neighbours along its row; the
// detail text of the failure at a point without a usable tangent.
[[nodiscard]] std::expected<std::vector<std::array<float, 2>>, std::string> grid_orientation(const LatLonGrid& grid);

// Pairs the U and V fields on the given grid slots by level and product and
// turns each pair to earth-relative components.
[[nodiscard]] std::expected<void, FieldIoError> orient_grid_relative_winds(ForecastModel model,
                                                             std::vector<ExtractedGribField>& fields,
                                                             const std::set<std::size_t>& grid_relative_slots,
                                                             const NativeGridCache& cache);

// Whether U/V on this grid are grid-relative (Lambert with bit 0x08 of the
// resolution flags) and, if so, whether the grid is one whose axes can be
// trusted for turning them.
enum class WindFrame { EarthRelative, GridRelative, Unsafe };
WindFrame grid_wind_frame(const grib::GridDefinition& grid);

inline constexpr const char* kUnsafeLambertDetail =
    "grid-relative winds require a finite northern spherical Lambert grid with positive i/j scanning, matching "
    "declared dimensions, positive spacing, and its first standard parallel as the grid-spacing latitude";

}  // namespace marlinth
