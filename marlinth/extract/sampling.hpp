#pragma once
// Sampling a forecast frame at stations and on a lattice: bilinear in the
// native cell, present only where all four corners are.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "marlinth/extract/frame.hpp"
#include "marlinth/records/records.hpp"
#include "marlinth/support/corner_sample.hpp"

namespace marlinth {

inline constexpr std::uint64_t kMaxLatticeCells = 4'000'000;


// Precipitation over the window at one point: current minus previous
// "precipitation_total", each sampled on its own frame's grid.
std::optional<double> interval_precipitation_at(const ForecastFrame& current, const ForecastFrame& previous,
                                                double lat, double lon);

std::vector<BilinearCell> locate_lattice_cells(const NativeGridInterpolator& grid, const GridSpec& spec);
std::vector<double> sample_lattice_field(std::span<const BilinearCell> cells, std::span<const double> values,
                                         bool reflectivity);
std::vector<double> sample_lattice_window_precipitation(const ForecastFrame& current, const ForecastFrame& previous,
                                                        const GridSpec& spec);

// Why a station is dropped, if it is; a dropped station inside the grid
// still gives a point.
enum class DropKind : std::uint8_t { None, OutsideDomain, MissingTerrain, TerrainMismatch };

// What the station step takes from a frame, held apart from any point so
// that the frame can be freed before the points are built.
struct StationSamples {
  std::vector<std::string> columns;  // value names, ascending
  std::vector<double> values;        // one row of columns per station
  std::vector<std::uint8_t> present;  // beside values: the row holds this value
  std::vector<std::uint8_t> inside;   // the station lies in the grid and becomes a point
  std::vector<DropKind> drop_kinds;
  std::vector<double> elevation_differences;
  std::vector<std::optional<double>> terrain;
};

StationSamples sample_station_values(const ForecastFrame& frame, const ForecastFrame* previous,
                                     bool include_cumulative, std::span<const Station> stations);

// The points and drops of the samples, for the artifact's stations in order.
void add_station_samples(const StationSamples& samples, Artifact& artifact);

// The station step: one point per station inside the grid, drops for
// stations outside it or without a usable terrain adjustment.
void sample_stations(const ForecastFrame& frame, const ForecastFrame* previous, bool include_cumulative,
                     Artifact& artifact);

// The lattice step (the size is checked by the caller).
void sample_lattice(const ForecastFrame& frame, const ForecastFrame* previous, bool include_cumulative,
                    std::uint32_t window_minutes, const GridSpec& spec, Artifact& artifact);

}  // namespace marlinth
