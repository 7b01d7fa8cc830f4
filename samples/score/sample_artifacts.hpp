#pragma once
// A small frozen support (five stations, a 12 x 10 lattice of 0.05 degrees)
// with a forecast, an older-cycle baseline and observations on it: station
// values and precipitation and reflectivity grids. Values are closed-form so
// the artifacts are the same on every machine.
#include <cmath>
#include <string>
#include <vector>

#include "marlinth/main/digest.hpp"
#include "marlinth/main/support.hpp"
#include "marlinth/records/records.hpp"

namespace marlinth::samples {

inline GridSpec sample_lattice() { return GridSpec{39.5, -105.5, 0.05, 0.05, 12, 10, 5000.0}; }

inline std::vector<Station> sample_stations() {
  return {{"KAPA", 39.57, -104.85, 1793.0},
          {"KBJC", 39.91, -105.12, 1724.0},
          {"KDEN", 39.85, -104.66, 1656.0},
          {"KEIK", 39.78, -105.05, 1573.0},
          {"KFNL", 40.45, -105.01, 1529.0}};
}

struct SampleArtifacts {
  Artifact forecast, baseline, observations;
};

// kind 0: forecast, 1: baseline, 2: observations.
inline Artifact sample_artifact(int kind) {
  Artifact a;
  a.schema = "vesk.scoreboard.artifact.v1";
  a.method_id = "scoreboard-v1";
  a.valid_time = "2024-05-01T06:00:00Z";
  a.domain = "d01";
  a.stations = sample_stations();
  a.support_hash = compute_support_hash(a.stations, sample_lattice());
  const char* names[] = {"forecast", "baseline", "observations"};
  a.source_sha256 = sha256_hex(std::string("sample ") + names[kind]);
  if (kind == 0) {
    a.init_time = "2024-05-01T00:00:00Z";
    a.lead_minutes = 360;
    a.lead_seconds = 21600;
  } else if (kind == 1) {
    a.init_time = "2024-04-30T18:00:00Z";
    a.lead_minutes = 720;
    a.lead_seconds = 43200;
  }

  const double shift = kind == 0 ? 0.4 : kind == 1 ? -0.7 : 0.0;
  for (std::size_t i = 0; i < a.stations.size(); ++i) {
    const Station& s = a.stations[i];
    // One station short of a value per artifact, so that drops show.
    if (kind == 1 && i == 3) continue;
    Point p;
    p.station_id = s.station_id;
    p.valid_time = a.valid_time;
    const double x = static_cast<double>(i);
    p.values["temperature_2m"] = 288.15 + 2.0 * std::sin(x) + shift;
    p.values["temperature_2m_raw"] = 287.65 + 2.0 * std::sin(x) + 1.5 * shift;
    if (!(kind == 2 && i == 1)) p.values["dewpoint_2m"] = 275.0 + std::cos(x) - shift;
    p.values["wind_speed_10m"] = 4.0 + x * 0.5 + shift * std::cos(x);
    p.values["u_wind_10m"] = 2.0 - x * 0.25 + shift;
    p.values["v_wind_10m"] = -1.0 + x * 0.5 - shift;
    p.values["pressure_surface"] = 83000.0 + 150.0 * x + 40.0 * shift;
    p.terrain_m = s.elevation_m;
    if (kind == 2) {
      p.observation_time = "2024-05-01T05:53:00Z";
      p.observation_times["temperature_2m"] = "2024-05-01T05:55:00Z";
      p.observation_sources["temperature_2m"] = "metar";
    }
    a.points.push_back(std::move(p));
  }

  const GridSpec lattice = sample_lattice();
  const std::size_t n = lattice.nx * lattice.ny;
  Grid precipitation{lattice, "precipitation", 60, std::vector<double>(n)};
  Grid reflectivity{lattice, "reflectivity", 0, std::vector<double>(n)};
  for (std::size_t r = 0; r < lattice.ny; ++r) {
    for (std::size_t c = 0; c < lattice.nx; ++c) {
      const std::size_t i = r * lattice.nx + c;
      const double cx = static_cast<double>(c) - 5.5 - (kind == 0 ? 1.0 : kind == 1 ? -2.0 : 0.0);
      const double cy = static_cast<double>(r) - 4.5;
      const double bump = std::exp(-(cx * cx + cy * cy) / 12.0);
      precipitation.values[i] = std::round(30.0 * bump * 10.0) / 10.0;
      reflectivity.values[i] = std::round((10.0 + 40.0 * bump) * 2.0) / 2.0;
      // The radar misses a corner and one gauge is out.
      if (kind == 2 && r < 2 && c < 3) reflectivity.values[i] = std::nan("");
      if (kind == 2 && i == 57) precipitation.values[i] = std::nan("");
    }
  }
  a.grids.push_back(std::move(precipitation));
  a.grids.push_back(std::move(reflectivity));
  // A total that scoring never looks at.
  a.grids.push_back(Grid{lattice, "precipitation_total", 360, std::vector<double>(n, 1.0)});
  a.diagnostics = JsonValue::object();
  return a;
}

inline SampleArtifacts sample_artifacts() { return {sample_artifact(0), sample_artifact(1), sample_artifact(2)}; }

}  // namespace marlinth::samples
