// Writes the two endpoints of the interpolation benchmark: forecast
// artifacts valid at 06:00 and 07:00 with 100,000 stations (eight values
// each) and three grids on a 1799 x 1059 lattice, plus their raw values for
// the numpy peer (DIR/<lower|upper>.<name>.f64).
//   bench_temporal_generate DIR [stations]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "marlinth/main/store.hpp"
#include "marlinth/main/support.hpp"

using namespace marlinth;

namespace {

// Same 1799 x 1059 lattice, 1,905,141 cells per grid.
constexpr std::uint64_t kNx = 1799, kNy = 1059;
// These eight names set both each point's values and the order of the point column files.
const char* const kPointVariables[] = {"dewpoint_2m",  "precipitation_total", "pressure_surface", "reflectivity",
                                       "temperature_2m", "u_wind_10m",        "v_wind_10m",       "wind_speed_10m"};
// A grid's index here is the kind passed to field: 0 temperature, 1 reflectivity, 2
// precipitation_total.
const char* const kGridVariables[] = {"temperature_2m", "reflectivity", "precipitation_total"};

GridSpec lattice() { return GridSpec{21.0, -122.0, 0.025, 0.025, kNx, kNy, 2500.0}; }

// Smooth fields with fine texture, shifted between the two hours; values
// rounded the way model output is stored (a few significant digits).
double field(int kind, double x, double y, double shift) {
  // The product term lies in [-1, 1] and the texture in [-0.2, 0.2], so wave stays within [-1.2,
  // 1.2].
  const double wave = std::sin(x * 0.013 + shift) * std::cos(y * 0.017 - shift) + 0.2 * std::sin(x * 0.37 + y * 0.29);
  switch (kind) {
    // Temperature is rounded to 0.01 K. For example, wave = 0.5 gives 289.00.
    case 0: return std::round((285.0 + 8.0 * wave) * 100.0) / 100.0;               // K
    // Reflectivity is rounded to half a dBZ. For example, wave = 0.5 gives 30.0.
    case 1: return std::round((15.0 + 30.0 * wave) * 2.0) / 2.0;                   // dBZ
    // Shift here adds to precipitation directly. For example, wave = 0.5 gives 18.0 mm at 06:00
    // and 18.7 mm at 07:00, clipped at zero and rounded to 0.1.
    default: return std::round(std::max(0.0, 12.0 * (wave + 1.0) + shift) * 10.0) / 10.0;  // mm
  }
}

// The same station list feeds both endpoints, so their stations and support hash match.
std::vector<Station> stations(std::size_t n) {
  std::vector<Station> out;
  out.reserve(n);
  char id[32];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(id, sizeof id, "S%06zu", i);
    // Multiplying by a prime and taking a prime remainder scatters the stations. Latitude falls in
    // [21.5, 46.5) and longitude in [-121.5, -78.5), both rounded to four decimals.
    const double lat = 21.5 + 25.0 * static_cast<double>((i * 7919) % 10007) / 10007.0;
    const double lon = -121.5 + 43.0 * static_cast<double>((i * 104729) % 10009) / 10009.0;
    // Elevation is (i*31)%3000 as a whole number. For example, i = 100 gives 100.
    out.push_back({id, std::round(lat * 1e4) / 1e4, std::round(lon * 1e4) / 1e4,
                   std::round(static_cast<double>((i * 31) % 3000)) / 1.0});
  }
  return out;
}

// which 0 is the lower endpoint (06:00, lead 360 minutes, shift 0) and 1 is the upper (07:00, lead
// 420 minutes, shift 0.7).
Artifact make(int which, const std::vector<Station>& frozen) {
  const double shift = which == 0 ? 0.0 : 0.7;
  Artifact a;
  a.schema = "vesk.scoreboard.artifact.v1";
  a.method_id = "scoreboard-v1";
  a.valid_time = which == 0 ? "2024-05-01T06:00:00Z" : "2024-05-01T07:00:00Z";
  a.init_time = "2024-05-01T00:00:00Z";
  a.domain = "conus";
  a.lead_minutes = which == 0 ? 360 : 420;
  a.lead_seconds = a.lead_minutes * 60ull;
  a.source_sha256 = std::string(64, which == 0 ? 'a' : 'b');
  a.support_hash = compute_support_hash(frozen, lattice());
  a.stations = frozen;
  a.points.reserve(frozen.size());
  for (std::size_t i = 0; i < frozen.size(); ++i) {
    // Values come from lattice cell (i%1799, i/1799), not from the station's coordinates. For
    // example, i = 1800 reads cell (1, 1).
    const double x = static_cast<double>(i % 1799), y = static_cast<double>(i / 1799);
    Point p;
    p.station_id = frozen[i].station_id;
    p.valid_time = a.valid_time;
    // Wind u reuses the reflectivity field with x and y swapped, then round(z*10)/100 turns z =
    // 30.0 into 3.0. Wind v reads three columns to the right.
    const double t = field(0, x, y, shift), z = field(1, x, y, shift), u = std::round(field(1, y, x, shift) * 10) / 100;
    const double v = std::round(field(1, x + 3, y, shift) * 10) / 100;
    // Dewpoint is temperature minus 6.5. Pressure is 98000 + 40t rounded to a whole number, so t =
    // 285 gives 109400. Speed is hypot(u, v).
    p.values = {{"dewpoint_2m", t - 6.5},        {"precipitation_total", field(2, x, y, shift)},
                {"pressure_surface", std::round(98000.0 + 40.0 * t)}, {"reflectivity", z},
                {"temperature_2m", t},           {"u_wind_10m", u},
                {"v_wind_10m", v},               {"wind_speed_10m", std::hypot(u, v)}};
    p.terrain_m = frozen[i].elevation_m;
    a.points.push_back(std::move(p));
  }
  for (int kind = 0; kind < 3; ++kind) {
    // None of the three grids carries a window.
    Grid g{lattice(), kGridVariables[kind], 0, {}};
    g.values.resize(kNx * kNy);
    for (std::uint64_t r = 0; r < kNy; ++r) {
      for (std::uint64_t c = 0; c < kNx; ++c) {
        g.values[r * kNx + c] = field(kind, static_cast<double>(c), static_cast<double>(r), shift);
      }
    }
    a.grids.push_back(std::move(g));
  }
  a.diagnostics = JsonValue::object();
  return a;
}

// Writes raw native-order doubles with no header.
void dump(const std::string& path, const std::vector<double>& values) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 8));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_temporal_generate DIR [stations]\n");
    return 1;
  }
  const std::string dir = argv[1];
  const std::size_t n = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100000;
  const std::vector<Station> frozen = stations(n);
  const char* names[] = {"lower", "upper"};
  for (int which = 0; which < 2; ++which) {
    const Artifact a = make(which, frozen);
    auto receipt = write_artifact(a, dir + "/" + names[which] + ".json");
    if (!receipt) {
      std::fprintf(stderr, "bench_temporal_generate: %s\n", receipt.error().display().c_str());
      return 1;
    }
    // Grid files are DIR/<lower|upper>.grid.<variable>.f64.
    for (const Grid& g : a.grids) dump(dir + "/" + names[which] + ".grid." + g.variable + ".f64", g.values);
    for (const char* variable : kPointVariables) {
      std::vector<double> column;
      column.reserve(a.points.size());
      // Each column is in station order. at() finds every name because all eight are set above.
      for (const Point& p : a.points) column.push_back(p.values.at(variable));
      dump(dir + "/" + names[which] + ".point." + variable + ".f64", column);
    }
  }
  return 0;
}
