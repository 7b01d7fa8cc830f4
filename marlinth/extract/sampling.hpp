#pragma once
// Sampling a forecast frame at stations and on a lattice: bilinear in the
// native cell, present only where all four corners are.
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "marlinth/extract/frame.hpp"
#include "marlinth/records/records.hpp"

namespace marlinth {

inline constexpr std::uint64_t kMaxLatticeCells = 4'000'000;

// The weighted corner sum; for "reflectivity" (held linear) the dBZ of it.
std::optional<double> corner_sample(const BilinearCell& cell, std::span<const double> values, bool reflectivity);

// Every plain station value of the frame at the cell, in name order.
std::vector<std::pair<std::string, double>> sample_station_fields(const ForecastFrame& frame, bool include_cumulative,
                                                                  const BilinearCell& cell);

// Precipitation over the window at one point: current minus previous
// "precipitation_total", each sampled on its own frame's grid.
std::optional<double> interval_precipitation_at(const ForecastFrame& current, const ForecastFrame& previous,
                                                double lat, double lon);

std::vector<BilinearCell> locate_lattice_cells(const NativeGridInterpolator& grid, const GridSpec& spec);
std::vector<double> sample_lattice_field(std::span<const BilinearCell> cells, std::span<const double> values,
                                         bool reflectivity);
std::vector<double> sample_lattice_window_precipitation(const ForecastFrame& current, const ForecastFrame& previous,
                                                        const GridSpec& spec);

// The station step: one point per station inside the grid, drops for
// stations outside it or without a usable terrain adjustment.
void sample_stations(const ForecastFrame& frame, const ForecastFrame* previous, bool include_cumulative,
                     Artifact& artifact);

// The lattice step (the size is checked by the caller).
void sample_lattice(const ForecastFrame& frame, const ForecastFrame* previous, bool include_cumulative,
                    std::uint32_t window_minutes, const GridSpec& spec, Artifact& artifact);

}  // namespace marlinth
