// Decodes every field of one GRIB2 file: bench_grib2 FILE
// Prints fields, seconds, milliseconds per field and peak resident memory.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "base/fs.hpp"
#include "grib/grib2/parser/messages.hpp"
#include "grib/grib2/unpack/unpack.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_grib2 FILE\n");
    return 2;
  }
  // The file is memory-mapped; an open failure prints the error's display text and exits with
  // status 1.
  auto file = base::MappedFile::open(argv[1]);
  if (!file) {
    std::fprintf(stderr, "%s: %s\n", argv[1], file.error().display().c_str());
    return 1;
  }
  // Timing starts after the mapping and covers parsing every message and decoding every field.
  const auto start = std::chrono::steady_clock::now();
  // adopt takes the mapped file by move, so file is not used after this.
  const auto fields = grib::parse_grib2_messages(grib::SharedBytes::adopt(std::move(*file)));
  if (!fields) {
    std::fprintf(stderr, "%s\n", fields.error().display().c_str());
    return 1;
  }
  // NaN values are skipped so that one missing point cannot turn the whole sum into NaN; the sum
  // gives runs a figure to compare.
  double checksum = 0;
  for (const grib::Grib2Field& f : *fields) {
    const auto values = grib::decode_grib2_field_values(f);
    if (!values) {
      std::fprintf(stderr, "%s\n", values.error().display().c_str());
      return 1;
    }
    for (double v : *values) {
      if (!std::isnan(v)) checksum += v;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is in kilobytes on Linux, hence the division by 1024 for megabytes.
  std::printf("fields=%zu seconds=%.3f ms_per_field=%.2f peak_mb=%.1f checksum=%.6e\n",
              fields->size(), seconds, 1000 * seconds / static_cast<double>(fields->size()),
              static_cast<double>(usage.ru_maxrss) / 1024.0, checksum);
  return 0;
}
