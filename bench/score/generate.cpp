// Writes forecast, baseline and observation artifacts on a 1799 x 1059
// lattice with precipitation and reflectivity grids, plus the raw fields for
// the numpy peer:  bench_score_generate DIR
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "marlinth/main/store.hpp"
#include "marlinth/main/support.hpp"

using namespace marlinth;

namespace {

// The lattice is 1799 columns by 1059 rows, so each grid holds 1,905,141 values in row-major
// order, with row r starting at offset r * kNx.
constexpr std::uint64_t kNx = 1799, kNy = 1059;

// All three artifacts build their support hash and every grid spec from this one lattice, so the
// two always agree.
GridSpec lattice() { return GridSpec{21.0, -122.0, 0.025, 0.025, kNx, kNy, 2500.0}; }

// Deterministic storm-like fields: a few moving cells plus fine texture.
double field(int kind, std::uint64_t r, std::uint64_t c, double shift) {
  // The column index serves as x and the row index as y.
  const double x = static_cast<double>(c), y = static_cast<double>(r);
  double v = 0.0;
  // Six Gaussian cells each add up to 1. Each centre moves 4 columns per unit of shift, and cy
  // cycles through (k*7)%5 = 0,2,4,1,3,0, which gives rows 120, 440, 760, 280, 600, 120.
  for (int k = 0; k < 6; ++k) {
    const double cx = 150.0 + 270.0 * k + shift * 4.0, cy = 120.0 + 160.0 * ((k * 7) % 5);
    // The width grows with k. For cell 0, a point 50 cells from the centre has d2 = 2500/2500 = 1
    // and adds exp(-1), about 0.37.
    const double d2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (2500.0 + 900.0 * k);
    v += std::exp(-d2);
  }
  // Fine texture adds at most plus or minus 0.15, and it also moves with shift.
  v += 0.15 * std::sin(x * 0.37 + shift) * std::cos(y * 0.29 - shift);
  // Precipitation is v * 30 rounded to 0.1 and clipped at zero. For example, v = 0.5 gives
  // round(150)/10 = 15.0 mm.
  if (kind == 0) return std::max(0.0, std::round(v * 300.0) / 10.0);  // mm
  // Reflectivity is 5 + 45v rounded to half a dBZ. For example, v = 0.5 gives 27.5.
  return std::round((5.0 + 45.0 * v) * 2.0) / 2.0;                    // dBZ
}

Artifact make(int which) {
  Artifact a;
  a.schema = "vesk.scoreboard.artifact.v1";
  a.method_id = "scoreboard-v1";
  a.valid_time = "2024-05-01T06:00:00Z";
  a.domain = "conus";
  a.support_hash = compute_support_hash({}, lattice());
  a.source_sha256 = std::string(64, static_cast<char>('a' + which));
  if (which < 2) a.init_time = which == 0 ? "2024-05-01T00:00:00Z" : "2024-05-01T00:00:00Z";
  // With forecast shift 1.0, baseline shift -2.5 and observation shift 0, the forecast cells sit 4
  // columns right of the observed ones and the baseline cells 10 columns left.
  const double shift = which == 0 ? 1.0 : which == 1 ? -2.5 : 0.0;
  const GridSpec spec = lattice();
  for (int kind = 0; kind < 2; ++kind) {
    // Precipitation carries a 60 window and reflectivity carries 0.
    Grid g{spec, kind == 0 ? "precipitation" : "reflectivity", kind == 0 ? 60u : 0u, {}};
    g.values.resize(kNx * kNy);
    for (std::uint64_t r = 0; r < kNy; ++r)
      for (std::uint64_t c = 0; c < kNx; ++c) {
        double v = field(kind, r, c, shift);
        // Observations miss a coastal strip and scattered cells.
        if (which == 2 && (c < 40 || (r * 31 + c * 17) % 97 == 0)) v = std::nan("");
        g.values[r * kNx + c] = v;
      }
    a.grids.push_back(std::move(g));
  }
  a.diagnostics = JsonValue::object();
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_score_generate DIR\n");
    return 1;
  }
  const std::string dir = argv[1];
  const char* names[] = {"forecast", "baseline", "observations"};
  for (int which = 0; which < 3; ++which) {
    const Artifact a = make(which);
    auto receipt = write_artifact(a, dir + "/" + names[which] + ".json");
    if (!receipt) {
      std::fprintf(stderr, "bench_score_generate: %s\n", receipt.error().display().c_str());
      return 1;
    }
    for (const Grid& g : a.grids) {
      // Each raw file is kNx*kNy doubles in native byte order with no header, NaNs included.
      std::ofstream out(dir + "/" + names[which] + "." + g.variable + ".f64", std::ios::binary);
      out.write(reinterpret_cast<const char*>(g.values.data()), static_cast<std::streamsize>(g.values.size() * 8));
    }
  }
  return 0;
}
