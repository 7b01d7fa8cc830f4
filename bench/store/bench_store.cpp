// Writes and reads back an artifact of 100,000 stations x 7 variables and
// three 2,000 x 2,000 grids, beside `zstd -3` on the same sidecar payload and
// `sha256sum` over both files.
#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "base/fs.hpp"
#include "marlinth/main/store.hpp"
#include "marlinth/main/zstd_stream.hpp"

using namespace marlinth;

namespace {

// Returns the fastest wall time over the repeats. Side effects repeat too, so each timed write
// rewrites the same files three times.
double seconds_of(const std::function<void()>& f, int repeats = 3) {
  double best = 1e300;
  for (int i = 0; i < repeats; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

// Model fields arrive as single precision, so their doubles carry the long
// shortest-digit forms that real artifacts hold.
double as_model_value(double x) { return static_cast<double>(static_cast<float>(x)); }

// The fixed seed 42 makes every run build identical inputs.
Artifact make_artifact(std::uint64_t stations, std::uint64_t grid_side) {
  std::mt19937_64 rng(42);
  std::normal_distribution<double> noise(0.0, 1.0);
  Artifact a;
  a.schema = "vesk.scoreboard.artifact.v1";
  a.method_id = "scoreboard-v1";
  a.valid_time = "2024-05-01T12:00:00Z";
  a.init_time = "2024-05-01T00:00:00Z";
  a.domain = "d01";
  a.lead_minutes = 720;
  a.lead_seconds = 43200;
  a.source_sha256 = std::string(64, 'a');
  a.support_hash = std::string(64, 'b');
  const char* variables[] = {"dewpoint_2m", "pressure_surface", "temperature_2m", "terrain_m",
                             "u_wind_10m", "v_wind_10m", "wind_speed_10m"};
  const double bases[] = {275.0, 98000.0, 285.0, 500.0, 0.0, 0.0, 5.0};
  const double spreads[] = {5.0, 800.0, 6.0, 300.0, 4.0, 4.0, 2.0};
  for (std::uint64_t i = 0; i < stations; ++i) {
    // Latitude cycles through 1000 steps from 25 to 49.975 by i%1000. Longitude steps by 0.6 every
    // 1000 stations, so 100,000 stations reach -125 + 0.6*99 = -65.6. Elevation is rounded through
    // float.
    Station s{fmt::format("S{:06d}", i), 25.0 + 25.0 * (i % 1000) / 1000.0, -125.0 + 60.0 * (i / 1000) / 100.0,
              as_model_value(500.0 + 300.0 * noise(rng))};
    Point p;
    p.station_id = s.station_id;
    p.valid_time = a.valid_time;
    // Values are drawn in variable order, one normal draw per variable per station, so the rng
    // sequence depends on this order.
    for (int v = 0; v < 7; ++v) p.values[variables[v]] = as_model_value(bases[v] + spreads[v] * noise(rng));
    // The point's terrain copies the station elevation.
    p.terrain_m = s.elevation_m;
    a.stations.push_back(std::move(s));
    a.points.push_back(std::move(p));
  }
  const char* grid_variables[] = {"precipitation", "reflectivity", "temperature_2m"};
  for (int g = 0; g < 3; ++g) {
    Grid grid;
    // All three grids share one spec.
    grid.spec = GridSpec{25.0, -125.0, 0.01, 0.015, grid_side, grid_side, 1000.0};
    grid.variable = grid_variables[g];
    grid.window_minutes = g == 0 ? 60 : 0;
    grid.values.resize(grid_side * grid_side);
    for (std::uint64_t j = 0; j < grid_side; ++j) {
      for (std::uint64_t i = 0; i < grid_side; ++i) {
        // The smooth term stays within [-1, 1].
        const double smooth = std::sin(0.003 * i + g) * std::cos(0.002 * j);
        // Precipitation is clipped at zero, reflectivity centres on 20 and temperature on 285.
        // Noise is drawn before any NaN is set, so the rng sequence does not depend on the mask.
        double v = g == 0 ? std::max(0.0, 3.0 * smooth + 0.2 * noise(rng))
                 : g == 1 ? 20.0 + 25.0 * smooth + noise(rng)
                          : 285.0 + 10.0 * smooth + 0.3 * noise(rng);
        // Only reflectivity gets NaNs, where smooth is below -0.6.
        if (g == 1 && smooth < -0.6) v = std::nan("");  // no echo
        // NaN skips the float rounding and is stored as is.
        grid.values[j * grid_side + i] = std::isfinite(v) ? as_model_value(v) : v;
      }
    }
    a.grids.push_back(std::move(grid));
  }
  a.diagnostics = JsonValue::object();
  return a;
}

// Times the command three times through seconds_of, and any nonzero status ends the program.
double run_shell(const std::string& command) {
  return seconds_of([&] {
    if (std::system(command.c_str()) != 0) {
      fmt::print(stderr, "failed: {}\n", command);
      std::exit(1);
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  // The defaults are a temp-directory folder, 100,000 stations and a 2,000-cell side.
  const std::string dir = argc > 1 ? argv[1] : (std::filesystem::temp_directory_path() / "marlinth-bench-store").string();
  const std::uint64_t stations = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100000;
  const std::uint64_t side = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 2000;
  std::filesystem::create_directories(dir);
  const std::string out = dir + "/artifact.json";
  // The sidecar name is the document path plus ".columns.zst", both written by
  // write_artifact_files.
  const std::string sidecar = out + ".columns.zst";

  fmt::print("artifact: {} stations x 7 variables, 3 grids of {} x {}\n", stations, side, side);
  double load_start[3] = {0, 0, 0};
  // A value of -1 marks start loads the system did not report.
  if (getloadavg(load_start, 3) != 3) load_start[0] = load_start[1] = load_start[2] = -1;
  const Artifact artifact = make_artifact(stations, side);

  double write_s = seconds_of([&] {
    auto r = write_artifact_files(artifact, out);
    if (!r) {
      fmt::print(stderr, "write failed: {}\n", r.error().display());
      std::exit(1);
    }
  });
  // These sizes come from the last of the three writes.
  const auto doc_bytes = std::filesystem::file_size(out);
  const auto side_bytes = std::filesystem::file_size(sidecar);

  // The same payload the sidecar holds, for the zstd tool.
  const std::string payload_path = dir + "/payload.bin";
  {
    auto file = base::MappedFile::open(sidecar);
    const std::string_view bytes = file->bytes();
    std::uint64_t m = 0;
    // Reads the 8 bytes at offset 8 as a little-endian count m, and the compressed stream starts
    // at 16 + m. For example, a count of 32 puts it at offset 48.
    for (int i = 0; i < 8; ++i) m |= std::uint64_t{static_cast<unsigned char>(bytes[8 + i])} << (8 * i);
    // The size bound is UINT64_MAX, so the payload is decompressed whole.
    auto payload = zstd_decompress_bounded(bytes.substr(16 + m), UINT64_MAX);
    if (!payload || !base::write_file(payload_path, payload->view())) return 1;
  }
  const auto payload_bytes = std::filesystem::file_size(payload_path);

  // Each read is the fastest of three, and a failed read exits with status 1.
  const double read_doc_s = seconds_of([&] {
    if (!read_artifact_file(out)) std::exit(1);
  });
  const double read_side_s = seconds_of([&] {
    if (!read_artifact_file(sidecar)) std::exit(1);
  });

  const double read_table_s = seconds_of([&] {
    if (!read_artifact_file_as_table(sidecar)) std::exit(1);
  });

  // zstd level 3, one thread, quiet, overwriting; its .zst output is deleted at the end.
  const double zstd_s = run_shell(fmt::format("zstd -3 -T1 -q -f '{}' -o '{}.zst'", payload_path, payload_path));
  // Hashes both artifact files and discards the digests.
  const double sha_s = run_shell(fmt::format("sha256sum '{}' '{}' > /dev/null", out, sidecar));

  const double mb = 1e6;
  fmt::print("document {:.1f} MB, sidecar {:.1f} MB (payload {:.1f} MB)\n", doc_bytes / mb, side_bytes / mb,
             payload_bytes / mb);
  fmt::print("write both files           {:8.3f} s\n", write_s);
  fmt::print("  zstd -3 on payload       {:8.3f} s\n", zstd_s);
  fmt::print("  sha256sum both files     {:8.3f} s\n", sha_s);
  // A value above 1 means the writer took longer than zstd and sha256sum together.
  fmt::print("  writer / (zstd + sha)    {:8.2f} x\n", write_s / (zstd_s + sha_s));
  fmt::print("read document              {:8.3f} s\n", read_doc_s);
  fmt::print("read sidecar               {:8.3f} s\n", read_side_s);
  fmt::print("  document / sidecar       {:8.2f} x\n", read_doc_s / read_side_s);
  fmt::print("read sidecar as table     {:8.3f} s\n", read_table_s);
  fmt::print("  document / table         {:8.2f} x\n", read_doc_s / read_table_s);
  fmt::print("  table / sidecar          {:8.2f} x\n", read_table_s / read_side_s);
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  // On Linux, ru_maxrss counts kilobytes, so dividing by 1024 gives MiB.
  fmt::print("peak resident, whole run   {:8.0f} MiB\n", usage.ru_maxrss / 1024.0);
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3) {
    fmt::print("load average {:.2f} {:.2f} {:.2f} at the start, {:.2f} {:.2f} {:.2f} at the end, {} CPUs\n",
               load_start[0], load_start[1], load_start[2], load[0], load[1], load[2],
               std::thread::hardware_concurrency());
  }
  // Only the payload copies are removed; the artifact and sidecar stay in DIR.
  std::filesystem::remove(payload_path);
  std::filesystem::remove(payload_path + ".zst");
  return 0;
}
