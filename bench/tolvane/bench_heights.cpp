// qarlo_isobaric_heights on a WRF-sized domain against the same formula in
// numpy, on the same generated columns, in one run.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tolvane.h"

int main(int argc, char** argv) {
  // There are 50 mass levels, so there are 51 interfaces.
  const std::uint64_t nz = 50;
  // The default column count equals the 1799 x 1059 lattice of the other benchmarks.
  const std::uint64_t ncol = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1905141;
  const std::vector<double> levels{100000, 92500, 85000, 70000, 50000, 40000, 30000, 25000, 20000, 10000};

  // The columns of heights_numpy.generated_columns.
  std::vector<double> eta_interface(nz + 1), eta_mass(nz);
  // eta falls from 1 at k=0 to 0 at k=50 in steps of 0.02.
  for (std::uint64_t k = 0; k <= nz; ++k) eta_interface[k] = 1.0 - double(k) / double(nz);
  // Each mass level is the mean of its two interfaces. For example, k=0 gives 0.99.
  for (std::uint64_t k = 0; k < nz; ++k) eta_mass[k] = (eta_interface[k] + eta_interface[k + 1]) * 0.5;
  std::vector<double> pressure(nz * ncol), values((nz + 1) * ncol);
  for (std::uint64_t c = 0; c < ncol; ++c) {
    const double surface = 95000.0 + 8000.0 * std::sin(double(c) * 0.001);
    const double terrain = 1500.0 + 1500.0 * std::cos(double(c) * 0.0007);
    // Arrays are level-major (k * ncol + c). With surface 95000, level 0 gets 0.99*90000 + 5000 =
    // 94100, and pressure nears 5000 at the top.
    for (std::uint64_t k = 0; k < nz; ++k) pressure[k * ncol + c] = eta_mass[k] * (surface - 5000.0) + 5000.0;
    for (std::uint64_t k = 0; k <= nz; ++k)
      values[k * ncol + c] = terrain + 18000.0 * std::pow(1.0 - eta_interface[k], 1.3);
  }
  std::vector<double> out(levels.size() * ncol);

  double best = 1e300;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    // Takes the best of three calls. out receives levels.size() * ncol values.
    const int status = qarlo_isobaric_heights(values.data(), nullptr, 1.0, pressure.data(), nz, ncol, nullptr,
                                              eta_interface.data(), levels.data(), levels.size(), out.data());
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != 0) {
      std::fprintf(stderr, "qarlo_isobaric_heights failed\n");
      return 1;
    }
    best = std::min(best, s);
  }
  double checksum = 0.0;
  // NaN outputs are left out of the checksum.
  for (double v : out)
    if (!std::isnan(v)) checksum += v;

  const std::string cmd = std::string(MARLINTH_PYTHON) + " " NUMPY_PEER " bench " + std::to_string(nz) + " " +
                          std::to_string(ncol);
  FILE* pipe = popen(cmd.c_str(), "r");
  double numpy_seconds = -1.0, numpy_checksum = 0.0;
  char line[256];
  // A line that matches neither pattern leaves both values unchanged.
  while (pipe != nullptr && std::fgets(line, sizeof line, pipe)) {
    std::sscanf(line, "numpy_seconds %lf", &numpy_seconds);
    std::sscanf(line, "numpy_checksum %lf", &numpy_checksum);
  }
  // The peer counts as failed if it could not start, exited nonzero, or never printed a positive
  // time.
  if (pipe == nullptr || pclose(pipe) != 0 || numpy_seconds <= 0) {
    std::fprintf(stderr, "numpy peer failed: %s\n", cmd.c_str());
    return 1;
  }
  std::printf("isobaric heights: %llu columns x %llu levels, %zu pressure levels\n",
              static_cast<unsigned long long>(ncol), static_cast<unsigned long long>(nz), levels.size());
  std::printf("  tolvane  %9.3f s   checksum %.6e\n", best, checksum);
  std::printf("  numpy    %9.3f s   checksum %.6e\n", numpy_seconds, numpy_checksum);
  // Values above 1 mean tolvane ran faster than numpy.
  std::printf("  ratio    %9.2fx (numpy / tolvane, goal >= 5x)\n", numpy_seconds / best);
  return 0;
}
