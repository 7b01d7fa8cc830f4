/*
 * Samples one ForecastFrame at stations and on a regular lat/lon lattice, locating each point's
 * bilinear cell on the frame's native grid and taking corner_sample of each variable there. Window
 * precipitation is the current total minus a previous frame's total: declines up to 0.0001 become
 * zero and larger ones are missing. Stations go through two passes. sample_station_values fills a
 * fixed-width table of values and presence flags in parallel, then add_station_samples turns
 * stations inside the grid into Points and records drops for the rest. Sampled model terrain
 * adjusts temperature and pressure to each station's elevation.
 */
#include "marlinth/extract/sampling.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <tbb/blocked_range.h>

#include "base/parallel.hpp"

namespace marlinth {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Null when the frame lacks the variable, which callers treat as no value.
const NodeValues* variable(const ForecastFrame& frame, const std::string& name) {
  auto it = frame.variables.find(name);
  return it == frame.variables.end() ? nullptr : &it->second;
}

std::optional<double> sample_named(const ForecastFrame& frame, const std::string& name, const BilinearCell& cell) {
  const auto* values = variable(frame, name);
  if (!values) return std::nullopt;
  // Only the reflectivity variable sets the flag.
  return corner_sample(cell, *values, name == "reflectivity");
}

JsonValue drop(std::string_view reason, const std::string& station_id) {
  JsonObject o;
  json_object_insert_string(o, "reason", reason);
  json_object_insert_string(o, "station_id", station_id);
  return JsonValue(std::move(o));
}

// Counts j rows and i columns from the southwest corner; for example, south 30, dlat 0.5 and j 4
// give latitude 32.
void lattice_point(const GridSpec& spec, std::uint64_t j, std::uint64_t i, double& lat, double& lon) {
  lat = spec.south + static_cast<double>(j) * spec.dlat;
  lon = spec.west + static_cast<double>(i) * spec.dlon;
}

}  // namespace

// Each frame locates the point on its own interpolator, so the two frames may lie on different
// grids.
std::optional<double> interval_precipitation_at(const ForecastFrame& current, const ForecastFrame& previous,
                                                double lat, double lon) {
  const auto* cur_values = variable(current, "precipitation_total");
  if (!cur_values) return std::nullopt;
  const auto cur = corner_sample(locate_bilinear_cell(current.interpolator, lat, lon), *cur_values, false);
  if (!cur) return std::nullopt;
  const auto* prev_values = variable(previous, "precipitation_total");
  if (!prev_values) return std::nullopt;
  const auto prev = corner_sample(locate_bilinear_cell(previous.interpolator, lat, lon), *prev_values, false);
  if (!prev) return std::nullopt;
  const double d = *cur - *prev;
  // Example: 5.0 minus 5.00005 gives -0.00005, which is clamped to 0, while 4.9 minus 5.0 gives
  // none.
  if (d < -0.0001) return std::nullopt;
  return d > 0 ? d : 0.0;
}

// Rows are split across threads, and each thread writes only the slots j*nx+i of its own rows.
std::vector<BilinearCell> locate_lattice_cells(const NativeGridInterpolator& grid, const GridSpec& spec) {
  std::vector<BilinearCell> cells(spec.nx * spec.ny);
  base::parallel_for(tbb::blocked_range<std::uint64_t>(0, spec.ny), [&](const tbb::blocked_range<std::uint64_t>& rows) {
    for (std::uint64_t j = rows.begin(); j < rows.end(); ++j)
      for (std::uint64_t i = 0; i < spec.nx; ++i) {
        double lat, lon;
        lattice_point(spec, j, i, lat, lon);
        cells[j * spec.nx + i] = locate_bilinear_cell(grid, lat, lon);
      }
  });
  return cells;
}

std::vector<double> sample_lattice_field(std::span<const BilinearCell> cells, std::span<const double> values,
                                         bool reflectivity) {
  std::vector<double> out(cells.size());
  // A point with no sample becomes NaN.
  for (std::size_t k = 0; k < cells.size(); ++k) out[k] = corner_sample(cells[k], values, reflectivity).value_or(kNaN);
  return out;
}

// Serial, row-major counterpart of the lattice window case, locating each point on both frames.
std::vector<double> sample_lattice_window_precipitation(const ForecastFrame& current, const ForecastFrame& previous,
                                                        const GridSpec& spec) {
  std::vector<double> out;
  out.reserve(spec.nx * spec.ny);
  for (std::uint64_t j = 0; j < spec.ny; ++j)
    for (std::uint64_t i = 0; i < spec.nx; ++i) {
      double lat, lon;
      lattice_point(spec, j, i, lat, lon);
      out.push_back(interval_precipitation_at(current, previous, lat, lon).value_or(kNaN));
    }
  return out;
}

namespace {

// Where each value lands in a station's row, worked out once for all
// stations: the frame's plain fields in name order, then the derived ones.
struct StationLayout {
  struct Field {
    // Points into the frame's variables, so the layout is valid only while the frame lives.
    const NodeValues* values;
    bool reflectivity;
    std::size_t column;
  };
  std::vector<Field> fields;
  // Columns of the raw inputs to the derived values; none when the frame lacks them.
  std::optional<std::size_t> t_raw, p_raw, u, v, precipitation;
  // The derived names are always added to columns, so these are plain indices.
  std::size_t temperature = 0, pressure = 0, wind = 0;
};

// Binary search, so columns must already be sorted.
std::optional<std::size_t> column_of(const std::vector<std::string>& columns, std::string_view name) {
  auto it = std::lower_bound(columns.begin(), columns.end(), name);
  if (it == columns.end() || *it != name) return std::nullopt;
  return static_cast<std::size_t>(it - columns.begin());
}

StationLayout station_layout(const ForecastFrame& frame, const ForecastFrame* previous, bool include_cumulative,
                             std::vector<std::string>& columns) {
  StationLayout layout;
  for (const auto& [name, values] : frame.variables) {
    // terrain_m and mixing_ratio_2m get no column; terrain is sampled separately for every
    // station.
    if (name == "terrain_m" || name == "mixing_ratio_2m") continue;
    if (name == "precipitation_total" && !include_cumulative) continue;
    columns.push_back(name);
    layout.fields.push_back({&values, name == "reflectivity", 0});
  }
  const std::size_t plain = columns.size();
  std::vector<std::string> derived = {"pressure_surface", "temperature_2m", "wind_speed_10m"};
  if (previous) derived.push_back("precipitation");
  // A derived name already among the plain names is not added twice.
  for (std::string& d : derived)
    if (std::find(columns.begin(), columns.end(), d) == columns.end()) columns.push_back(std::move(d));
  // The plain names came in name order; their places after the sort follow.
  std::vector<std::string> names(columns.begin(), columns.begin() + static_cast<std::ptrdiff_t>(plain));
  std::sort(columns.begin(), columns.end());
  // The dereference holds because each plain name was just inserted.
  for (std::size_t i = 0; i < plain; ++i) layout.fields[i].column = *column_of(columns, names[i]);
  layout.t_raw = column_of(columns, "temperature_2m_raw");
  layout.p_raw = column_of(columns, "pressure_surface_raw");
  layout.u = column_of(columns, "u_wind_10m");
  layout.v = column_of(columns, "v_wind_10m");
  if (previous) layout.precipitation = column_of(columns, "precipitation");
  layout.temperature = *column_of(columns, "temperature_2m");
  layout.pressure = *column_of(columns, "pressure_surface");
  layout.wind = *column_of(columns, "wind_speed_10m");
  return layout;
}

// One station's row: the same values, in the same order of assignment, as
// a map filled field by field would hold.
void sample_station_row(const ForecastFrame& frame, const ForecastFrame* previous, const StationLayout& layout,
                        const Station& station, StationSamples& out, std::size_t k) {
  // Row k holds width values and width presence flags. Rows of different stations do not overlap,
  // so threads write without sharing.
  const std::size_t width = out.columns.size();
  double* row = out.values.data() + k * width;
  std::uint8_t* has = out.present.data() + k * width;
  auto set = [&](std::size_t c, double v) {
    row[c] = v;
    has[c] = 1;
  };
  auto get = [&](std::optional<std::size_t> c) -> std::optional<double> {
    if (!c || !has[*c]) return std::nullopt;
    return row[*c];
  };
  const BilinearCell cell = locate_bilinear_cell(frame.interpolator, station.lat, station.lon);
  // A station outside the grid gets only a drop kind; inside stays 0, so no point is built for it.
  if (!cell.found) {
    out.drop_kinds[k] = DropKind::OutsideDomain;
    return;
  }
  // Stations that later lack terrain or mismatch it still count as inside and keep their plain
  // fields.
  out.inside[k] = 1;
  for (const StationLayout::Field& f : layout.fields)
    if (auto s = corner_sample(cell, *f.values, f.reflectivity)) set(f.column, *s);
  const std::optional<double> terrain = sample_named(frame, "terrain_m", cell);
  // Window precipitation is set only when both totals sample at the station.
  if (previous) {
    if (auto p = interval_precipitation_at(frame, *previous, station.lat, station.lon))
      set(*layout.precipitation, *p);
  }
  if (!terrain) {
    out.drop_kinds[k] = DropKind::MissingTerrain;
  } else {
    const double dz = station.elevation_m - *terrain;
    // Adjustment applies only within 500 m of model terrain. For example, a station at 1200 m over
    // terrain at 1000 m gives dz 200, and the temperature becomes the raw value minus 1.3.
    if (std::fabs(dz) <= 500.0) {
      if (const auto t_raw = get(layout.t_raw)) {
        set(layout.temperature, *t_raw + -0.0065 * dz);
        // t_raw + dz*-0.00325 is the midpoint of the raw and adjusted temperatures, and it sets
        // the scale of the exponential pressure correction.
        if (const auto p_raw = get(layout.p_raw))
          set(layout.pressure, *p_raw * std::exp((dz * -9.80665) / ((*t_raw + dz * -0.00325) * 287.05)));
      }
    } else {
      // Beyond 500 m the adjusted values are left out and the difference is kept for the drop
      // record.
      out.drop_kinds[k] = DropKind::TerrainMismatch;
      out.elevation_differences[k] = dz;
    }
  }
  const auto u = get(layout.u), v = get(layout.v);
  // Example: u 3 and v 4 give a speed of 5.
  if (u && v) set(layout.wind, std::hypot(*u, *v));
  out.terrain[k] = terrain;
}

}  // namespace

// Stations are sampled side by side into one row each.
StationSamples sample_station_values(const ForecastFrame& frame, const ForecastFrame* previous,
                                     bool include_cumulative, std::span<const Station> stations) {
  StationSamples out;
  const StationLayout layout = station_layout(frame, previous, include_cumulative, out.columns);
  const std::size_t n = stations.size(), width = out.columns.size();
  // Every table is sized and zeroed before the parallel pass, so each thread writes only into its
  // own station's entries.
  out.values.assign(n * width, 0.0);
  out.present.assign(n * width, 0);
  out.inside.assign(n, 0);
  out.drop_kinds.assign(n, DropKind::None);
  out.elevation_differences.assign(n, 0.0);
  out.terrain.assign(n, std::nullopt);
  // Stations are handed out in chunks with a grain of 256.
  base::parallel_for(tbb::blocked_range<std::size_t>(0, n, 256), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t k = r.begin(); k < r.end(); ++k) sample_station_row(frame, previous, layout, stations[k], out, k);
  });
  return out;
}

// Points are built in station order, side by side; derived values that came
// out non-finite are missing, like any other.
void add_station_samples(const StationSamples& samples, Artifact& artifact) {
  const std::span<const Station> stations = artifact.stations;
  const std::size_t width = samples.columns.size();
  std::vector<std::size_t> slot(stations.size());
  const std::size_t first = artifact.points.size();
  std::size_t count = first;
  // This pass is serial. slot[k] is the point index for station k, counting only inside stations
  // after the existing points. For example, 2 existing points and inside flags 1, 0, 1 give slots
  // 2, 3, 3 and a count of 4.
  for (std::size_t k = 0; k < stations.size(); ++k) {
    slot[k] = count;
    count += samples.inside[k];
    switch (samples.drop_kinds[k]) {
      case DropKind::None:
        break;
      case DropKind::OutsideDomain:
        artifact.drops.push_back(drop("outside_domain", stations[k].station_id));
        break;
      case DropKind::MissingTerrain:
        artifact.drops.push_back(drop("missing_model_terrain_adjusted_only", stations[k].station_id));
        break;
      case DropKind::TerrainMismatch: {
        JsonValue d = drop("terrain_mismatch_adjusted_only", stations[k].station_id);
        json_object_insert_f64(d.as_object(), "elevation_difference_m", samples.elevation_differences[k]);
        artifact.drops.push_back(std::move(d));
        break;
      }
    }
  }
  artifact.points.resize(count);
  // Each inside station fills its own preassigned point, so threads touch disjoint points.
  base::parallel_for(tbb::blocked_range<std::size_t>(0, stations.size(), 512),
                     [&](const tbb::blocked_range<std::size_t>& r) {
                       for (std::size_t k = r.begin(); k < r.end(); ++k) {
                         if (!samples.inside[k]) continue;
                         Point& point = artifact.points[slot[k]];
                         point.station_id = stations[k].station_id;
                         point.valid_time = artifact.valid_time;
                         const double* row = samples.values.data() + k * width;
                         const std::uint8_t* has = samples.present.data() + k * width;
                         for (std::size_t c = 0; c < width; ++c)
                           if (has[c] && std::isfinite(row[c]))
                             point.values.emplace_hint(point.values.end(), samples.columns[c], row[c]);
                         point.terrain_m = samples.terrain[k];
                       }
                     });
}

void sample_stations(const ForecastFrame& frame, const ForecastFrame* previous, bool include_cumulative,
                     Artifact& artifact) {
  add_station_samples(sample_station_values(frame, previous, include_cumulative, artifact.stations), artifact);
}

// Rows of lattice cells are located side by side, a block at a time, and
// every grid is sampled from the block's cells before the next is located,
// so the cells of the whole lattice are never held at once.
void sample_lattice(const ForecastFrame& frame, const ForecastFrame* previous, bool include_cumulative,
                    std::uint32_t window_minutes, const GridSpec& spec, Artifact& artifact) {
  // Field samples one variable; Window differences two totals on shared cells; WindowOnTwoGrids
  // locates the point again on each frame.
  enum class Kind { Field, Window, WindowOnTwoGrids };
  struct Output {
    Kind kind;
    const NodeValues* values;
    const NodeValues* previous;
    bool reflectivity;
    Grid grid;
  };
  std::vector<Output> outputs;
  const std::uint64_t count = spec.nx * spec.ny;
  auto add = [&](Kind kind, const std::string& name, std::uint32_t window, const NodeValues* values,
                 const NodeValues* prev) {
    Grid grid;
    grid.spec = spec;
    grid.variable = name;
    grid.window_minutes = window;
    grid.values.assign(count, kNaN);
    outputs.push_back({kind, values, prev, name == "reflectivity", std::move(grid)});
  };
  // Outputs are added in this fixed order, so grids are appended as precipitation, reflectivity,
  // then precipitation_total.
  for (const std::string name : {"precipitation", "reflectivity", "precipitation_total"}) {
    // Only the window grid carries window_minutes; the others carry 0.
    const std::uint32_t window = name == "precipitation" ? window_minutes : 0;
    if (name == "precipitation" && previous) {
      const auto* cur = variable(frame, "precipitation_total");
      const auto* prev = variable(*previous, "precipitation_total");
      // Window precipitation is skipped unless both frames have totals.
      if (!cur || !prev) continue;
      // One grid under both frames: the cells located once serve both.
      const Kind kind = previous->interpolator.shares_grid_with(frame.interpolator) ? Kind::Window
                                                                                    : Kind::WindowOnTwoGrids;
      add(kind, name, window, cur, prev);
      continue;
    }
    if (name == "precipitation_total" && !include_cumulative) continue;
    if (const auto* values = variable(frame, name)) add(Kind::Field, name, window, values, nullptr);
  }
  // With nothing to sample, no cells are located and no grids are appended.
  if (outputs.empty()) return;

  // Blocks of rows with a grain of 4 are located per thread, and their cells are dropped once the
  // block is sampled.
  base::parallel_for(tbb::blocked_range<std::uint64_t>(0, spec.ny, 4), [&](const tbb::blocked_range<std::uint64_t>& rows) {
    std::vector<BilinearCell> cells;
    cells.reserve((rows.end() - rows.begin()) * spec.nx);
    for (std::uint64_t j = rows.begin(); j < rows.end(); ++j)
      for (std::uint64_t i = 0; i < spec.nx; ++i) {
        double lat, lon;
        lattice_point(spec, j, i, lat, lon);
        cells.push_back(locate_bilinear_cell(frame.interpolator, lat, lon));
      }
    // The block's first flat index, used to offset every output grid.
    const std::uint64_t first = rows.begin() * spec.nx;
    for (Output& o : outputs) {
      double* out = o.grid.values.data() + first;
      for (std::size_t k = 0; k < cells.size(); ++k) {
        switch (o.kind) {
          case Kind::Field:
            out[k] = corner_sample(cells[k], *o.values, o.reflectivity).value_or(kNaN);
            break;
          case Kind::Window: {
            const auto c = corner_sample(cells[k], *o.values, false);
            // The previous total is sampled only when the current one was; a point missing either
            // stays NaN.
            const auto p = c ? corner_sample(cells[k], *o.previous, false) : std::nullopt;
            if (!p) break;
            const double d = *c - *p;
            // Declines beyond 0.0001 stay NaN, matching interval_precipitation_at.
            if (d >= -0.0001) out[k] = d > 0 ? d : 0.0;
            break;
          }
          case Kind::WindowOnTwoGrids: {
            // Row and column come back from the flat index; for example, nx 10 and index 23 give j
            // 2 and i 3.
            const std::uint64_t at = first + k, j = at / spec.nx, i = at % spec.nx;
            double lat, lon;
            lattice_point(spec, j, i, lat, lon);
            out[k] = interval_precipitation_at(frame, *previous, lat, lon).value_or(kNaN);
            break;
          }
        }
      }
    }
  });
  // Grids are moved out only after all blocks have finished.
  for (Output& o : outputs) artifact.grids.push_back(std::move(o.grid));
}

}  // namespace marlinth
