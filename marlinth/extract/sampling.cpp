#include "marlinth/extract/sampling.hpp"

#include <cmath>
#include <limits>

#include <tbb/blocked_range.h>

#include "base/parallel.hpp"

namespace marlinth {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const std::vector<double>* variable(const ForecastFrame& frame, const std::string& name) {
  auto it = frame.variables.find(name);
  return it == frame.variables.end() ? nullptr : &it->second;
}

std::optional<double> sample_named(const ForecastFrame& frame, const std::string& name, const BilinearCell& cell) {
  const auto* values = variable(frame, name);
  if (!values) return std::nullopt;
  return corner_sample(cell, *values, name == "reflectivity");
}

JsonValue drop(std::string_view reason, const std::string& station_id) {
  JsonObject o;
  json_object_insert_string(o, "reason", reason);
  json_object_insert_string(o, "station_id", station_id);
  return JsonValue(std::move(o));
}

void lattice_point(const GridSpec& spec, std::uint64_t j, std::uint64_t i, double& lat, double& lon) {
  lat = spec.south + static_cast<double>(j) * spec.dlat;
  lon = spec.west + static_cast<double>(i) * spec.dlon;
}

}  // namespace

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
    s = 10.0 * std::log10(s);
    if (!std::isfinite(s)) return std::nullopt;
  }
  return s;
}

std::vector<std::pair<std::string, double>> sample_station_fields(const ForecastFrame& frame, bool include_cumulative,
                                                                  const BilinearCell& cell) {
  std::vector<std::pair<std::string, double>> out;
  for (const auto& [name, values] : frame.variables) {
    if (name == "terrain_m" || name == "mixing_ratio_2m") continue;
    if (name == "precipitation_total" && !include_cumulative) continue;
    if (auto s = corner_sample(cell, values, name == "reflectivity")) out.emplace_back(name, *s);
  }
  return out;
}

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
  if (d < -0.0001) return std::nullopt;
  return d > 0 ? d : 0.0;
}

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
  for (std::size_t k = 0; k < cells.size(); ++k) out[k] = corner_sample(cells[k], values, reflectivity).value_or(kNaN);
  return out;
}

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

// What one station adds to the artifact: its point, if inside the grid, and
// at most one drop.
struct StationSample {
  std::optional<Point> point;
  std::optional<JsonValue> drop;
};

StationSample sample_station(const ForecastFrame& frame, const ForecastFrame* previous, bool include_cumulative,
                             const Station& station, const std::string& valid_time) {
  StationSample out;
  const BilinearCell cell = locate_bilinear_cell(frame.interpolator, station.lat, station.lon);
  if (!cell.found) {
    out.drop = drop("outside_domain", station.station_id);
    return out;
  }
  Point point;
  point.station_id = station.station_id;
  point.valid_time = valid_time;
  for (auto& [name, value] : sample_station_fields(frame, include_cumulative, cell)) point.values[name] = value;
  const std::optional<double> terrain = sample_named(frame, "terrain_m", cell);
  if (previous) {
    if (auto p = interval_precipitation_at(frame, *previous, station.lat, station.lon))
      point.values["precipitation"] = *p;
  }
  if (!terrain) {
    out.drop = drop("missing_model_terrain_adjusted_only", station.station_id);
  } else {
    const double dz = station.elevation_m - *terrain;
    if (std::fabs(dz) <= 500.0) {
      if (auto t = point.values.find("temperature_2m_raw"); t != point.values.end()) {
        const double t_raw = t->second;
        point.values["temperature_2m"] = t_raw + -0.0065 * dz;
        if (auto p = point.values.find("pressure_surface_raw"); p != point.values.end()) {
          const double p_raw = p->second;
          point.values["pressure_surface"] = p_raw * std::exp((dz * -9.80665) / ((t_raw + dz * -0.00325) * 287.05));
        }
      }
    } else {
      JsonValue d = drop("terrain_mismatch_adjusted_only", station.station_id);
      json_object_insert_f64(d.as_object(), "elevation_difference_m", dz);
      out.drop = std::move(d);
    }
  }
  auto u = point.values.find("u_wind_10m");
  auto v = point.values.find("v_wind_10m");
  if (u != point.values.end() && v != point.values.end()) point.values["wind_speed_10m"] = std::hypot(u->second, v->second);
  // Derived values that came out non-finite are missing, like any other.
  std::erase_if(point.values, [](const auto& kv) { return !std::isfinite(kv.second); });
  point.terrain_m = terrain;
  out.point = std::move(point);
  return out;
}

}  // namespace

// Stations are sampled side by side, then added in station order.
void sample_stations(const ForecastFrame& frame, const ForecastFrame* previous, bool include_cumulative,
                     Artifact& artifact) {
  std::vector<StationSample> samples(artifact.stations.size());
  base::parallel_for(tbb::blocked_range<std::size_t>(0, samples.size(), 256),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t k = r.begin(); k < r.end(); ++k)
                        samples[k] = sample_station(frame, previous, include_cumulative, artifact.stations[k],
                                                    artifact.valid_time);
                    });
  artifact.points.reserve(artifact.points.size() + samples.size());
  for (StationSample& s : samples) {
    if (s.drop) artifact.drops.push_back(std::move(*s.drop));
    if (s.point) artifact.points.push_back(std::move(*s.point));
  }
}

// Rows of lattice cells are located side by side, a block at a time, and
// every grid is sampled from the block's cells before the next is located,
// so the cells of the whole lattice are never held at once.
void sample_lattice(const ForecastFrame& frame, const ForecastFrame* previous, bool include_cumulative,
                    std::uint32_t window_minutes, const GridSpec& spec, Artifact& artifact) {
  enum class Kind { Field, Window, WindowOnTwoGrids };
  struct Output {
    Kind kind;
    const std::vector<double>* values;
    const std::vector<double>* previous;
    bool reflectivity;
    Grid grid;
  };
  std::vector<Output> outputs;
  const std::uint64_t count = spec.nx * spec.ny;
  auto add = [&](Kind kind, const std::string& name, std::uint32_t window, const std::vector<double>* values,
                 const std::vector<double>* prev) {
    Grid grid;
    grid.spec = spec;
    grid.variable = name;
    grid.window_minutes = window;
    grid.values.assign(count, kNaN);
    outputs.push_back({kind, values, prev, name == "reflectivity", std::move(grid)});
  };
  for (const std::string name : {"precipitation", "reflectivity", "precipitation_total"}) {
    const std::uint32_t window = name == "precipitation" ? window_minutes : 0;
    if (name == "precipitation" && previous) {
      const auto* cur = variable(frame, "precipitation_total");
      const auto* prev = variable(*previous, "precipitation_total");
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
  if (outputs.empty()) return;

  base::parallel_for(tbb::blocked_range<std::uint64_t>(0, spec.ny, 4), [&](const tbb::blocked_range<std::uint64_t>& rows) {
    std::vector<BilinearCell> cells;
    cells.reserve((rows.end() - rows.begin()) * spec.nx);
    for (std::uint64_t j = rows.begin(); j < rows.end(); ++j)
      for (std::uint64_t i = 0; i < spec.nx; ++i) {
        double lat, lon;
        lattice_point(spec, j, i, lat, lon);
        cells.push_back(locate_bilinear_cell(frame.interpolator, lat, lon));
      }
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
            const auto p = c ? corner_sample(cells[k], *o.previous, false) : std::nullopt;
            if (!p) break;
            const double d = *c - *p;
            if (d >= -0.0001) out[k] = d > 0 ? d : 0.0;
            break;
          }
          case Kind::WindowOnTwoGrids: {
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
  for (Output& o : outputs) artifact.grids.push_back(std::move(o.grid));
}

}  // namespace marlinth
