#include "marlinth/extract/sampling.hpp"

#include <cmath>
#include <limits>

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
  std::vector<BilinearCell> cells;
  cells.reserve(spec.nx * spec.ny);
  for (std::uint64_t j = 0; j < spec.ny; ++j)
    for (std::uint64_t i = 0; i < spec.nx; ++i) {
      double lat, lon;
      lattice_point(spec, j, i, lat, lon);
      cells.push_back(locate_bilinear_cell(grid, lat, lon));
    }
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

void sample_stations(const ForecastFrame& frame, const ForecastFrame* previous, bool include_cumulative,
                     Artifact& artifact) {
  for (const Station& station : artifact.stations) {
    const BilinearCell cell = locate_bilinear_cell(frame.interpolator, station.lat, station.lon);
    if (!cell.found) {
      artifact.drops.push_back(drop("outside_domain", station.station_id));
      continue;
    }
    Point point;
    point.station_id = station.station_id;
    point.valid_time = artifact.valid_time;
    for (auto& [name, value] : sample_station_fields(frame, include_cumulative, cell)) point.values[name] = value;
    const std::optional<double> terrain = sample_named(frame, "terrain_m", cell);
    if (previous) {
      if (auto p = interval_precipitation_at(frame, *previous, station.lat, station.lon))
        point.values["precipitation"] = *p;
    }
    if (!terrain) {
      artifact.drops.push_back(drop("missing_model_terrain_adjusted_only", station.station_id));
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
        artifact.drops.push_back(std::move(d));
      }
    }
    auto u = point.values.find("u_wind_10m");
    auto v = point.values.find("v_wind_10m");
    if (u != point.values.end() && v != point.values.end()) point.values["wind_speed_10m"] = std::hypot(u->second, v->second);
    // Derived values that came out non-finite are missing, like any other.
    std::erase_if(point.values, [](const auto& kv) { return !std::isfinite(kv.second); });
    point.terrain_m = terrain;
    artifact.points.push_back(std::move(point));
  }
}

void sample_lattice(const ForecastFrame& frame, const ForecastFrame* previous, bool include_cumulative,
                    std::uint32_t window_minutes, const GridSpec& spec, Artifact& artifact) {
  const std::vector<BilinearCell> cells = locate_lattice_cells(frame.interpolator, spec);
  auto add = [&](const std::string& name, std::uint32_t window, std::vector<double> values) {
    Grid grid;
    grid.spec = spec;
    grid.variable = name;
    grid.window_minutes = window;
    grid.values = std::move(values);
    artifact.grids.push_back(std::move(grid));
  };
  for (const std::string name : {"precipitation", "reflectivity", "precipitation_total"}) {
    const std::uint32_t window = name == "precipitation" ? window_minutes : 0;
    if (name == "precipitation" && previous) {
      const auto* cur = variable(frame, "precipitation_total");
      const auto* prev = variable(*previous, "precipitation_total");
      if (!cur || !prev) continue;
      if (!previous->interpolator.shares_grid_with(frame.interpolator)) {
        add(name, window, sample_lattice_window_precipitation(frame, *previous, spec));
        continue;
      }
      // One grid under both frames: the cells located once serve both.
      std::vector<double> values(cells.size(), kNaN);
      for (std::size_t k = 0; k < cells.size(); ++k) {
        const auto c = corner_sample(cells[k], *cur, false);
        const auto p = c ? corner_sample(cells[k], *prev, false) : std::nullopt;
        if (!p) continue;
        const double d = *c - *p;
        if (d >= -0.0001) values[k] = d > 0 ? d : 0.0;
      }
      add(name, window, std::move(values));
      continue;
    }
    if (name == "precipitation_total" && !include_cumulative) continue;
    if (const auto* values = variable(frame, name)) add(name, window, sample_lattice_field(cells, *values, name == "reflectivity"));
  }
}

}  // namespace marlinth
