// Every named variable of a file read whole as doubles through the NetCDF
// reader: a classic file serially, a NetCDF-4 file serially, with each
// variable's chunks in parallel, or with the variables themselves read at
// once as well. Prints
// seconds (best of the repetitions, a fresh open each), MB/s of doubles,
// the cores the pool offers and the cores used (CPU time over wall time),
// and peak memory.
//   bench_netcdf classic|serial|parallel|concurrent FILE REPS NAME...
#include <sys/resource.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "netcdf/lib/open.hpp"
#include "netcdf/nc4/variables.hpp"

namespace {

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::exit(1);
}

double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Totals {
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> check_bits{0};  // sum of sampled values, as double bits
  void add(std::span<const double> v) {
    double s = 0;
    for (std::size_t i = 0; i < v.size(); i += 997) s += v[i];
    bytes += v.size() * sizeof(double);
    std::uint64_t old = check_bits.load();
    for (;;) {
      double d;
      std::memcpy(&d, &old, sizeof d);
      d += s;
      std::uint64_t next;
      std::memcpy(&next, &d, sizeof d);
      if (check_bits.compare_exchange_weak(old, next)) break;
    }
  }
  double check() const {
    std::uint64_t b = check_bits.load();
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
  }
};

std::vector<hdf5::AxisSelection> whole(std::size_t rank) { return std::vector<hdf5::AxisSelection>(rank, hdf5::AxisSelection::all()); }

void read_classic(const std::string& path, const std::vector<std::string>& names, Totals& t) {
  auto f = netcdf::open_netcdf_file(path);
  if (!f) fail(f.error().display());
  for (const auto& name : names) {
    auto v = netcdf::find_netcdf_variable(**f, name);
    if (!v) fail(v.error().display());
    auto a = netcdf::read_netcdf_variable_slice_f64(**f, name, whole((*v)->dimensions.size()));
    if (!a) fail(a.error().display());
    t.add(a->values);
  }
}

void read_nc4(const std::string& path, const std::vector<std::string>& names, const std::string& mode, Totals& t) {
  auto f = netcdf::open_netcdf_file(path);
  if (!f) fail(f.error().display());
  auto one = [&](const std::string& name) {
    auto v = netcdf::find_netcdf_variable(**f, name);
    if (!v) fail(v.error().display());
    const auto sel = whole((*v)->dimensions.size());
    auto a = mode == "serial" ? netcdf::read_netcdf_variable_slice_f64(**f, name, sel)
                              : netcdf::read_netcdf_variable_slice_f64_parallel(**f, name, sel);
    if (!a) fail(a.error().display());
    t.add(a->values);
  };
  if (mode == "concurrent") {
    tbb::parallel_for(std::size_t{0}, names.size(), [&](std::size_t i) { one(names[i]); });
  } else {
    for (const auto& name : names) one(name);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: bench_netcdf classic|serial|parallel|concurrent FILE REPS NAME...\n");
    return 2;
  }
  const std::string mode = argv[1], path = argv[2];
  const int reps = std::atoi(argv[3]);
  const std::vector<std::string> names(argv + 4, argv + argc);
  double best = 1e30, best_cores = 0;
  std::uint64_t bytes = 0;
  double check = 0;
  for (int r = 0; r < reps; ++r) {
    Totals t;
    const double c0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    if (mode == "classic")
      read_classic(path, names, t);
    else
      read_nc4(path, names, mode, t);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (wall < best) {
      best = wall;
      best_cores = (cpu_seconds() - c0) / wall;
    }
    bytes = t.bytes;
    check = t.check();
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // The classic read widens large variables on the pool as well.
  const bool threaded = mode != "serial";
  const int offered = threaded ? tbb::info::default_concurrency() : 1;
  const char* label = mode == "classic" ? "64-bit" : "NetCDF-4";
  std::printf("marlinth %-9s %-10s %8.3f s %9.1f MB/s  cores %2d (used %4.1f)  peak %7.1f MB  (check %.9g)\n", label,
              mode == "classic" ? "serial" : mode.c_str(), best, bytes / best / 1e6, offered, best_cores,
              ru.ru_maxrss / 1024.0, check);
  return 0;
}
