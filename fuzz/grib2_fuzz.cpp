// Fuzz target for the GRIB2 decoder: parse a file, then place the points
// and unpack the values of every field it yields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "grib/grib2/grid/coordinates.hpp"
#include "grib/grib2/parser/messages.hpp"
#if __has_include("grib/grib2/unpack/unpack.hpp")
#include "grib/grib2/unpack/unpack.hpp"
#define GRIB2_FUZZ_UNPACK 1
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto fields = grib::parse_grib2_messages(grib::ByteSpan(data, size));
  if (!fields) return 0;
  for (const grib::Grib2Field& f : *fields) {
    // A parsed bitmap always covers the grid exactly.
    if (f.bitmap && (f.bitmap->size() != f.grid.points ||
                     f.bitmap->present_count() != f.representation.value_count)) {
      std::abort();
    }
    // Placing a grid larger than the input could describe is refused by the
    // point cap; below it, keep runs short.
    if (static_cast<std::uint64_t>(f.grid.nx) * f.grid.ny <= 1u << 20) {
      if (auto c = grib::grib2_grid_coordinates(f.grid)) {
        if (c->latitudes.size() != c->longitudes.size()) std::abort();
      }
    }
#ifdef GRIB2_FUZZ_UNPACK
    (void)grib::decode_grib2_field_values(f);
#endif
  }
  return 0;
}
