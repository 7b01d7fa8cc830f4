// Fuzz target for the "stations" file reader: whenever the text is read
// straight into stations, the value tree must read the very same stations
// (ids, and coordinates bit for bit).
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "marlinth/main/support.hpp"

using namespace marlinth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto direct = support_detail::stations_direct(text);
  auto tree = support_detail::stations_by_tree(text);
  if (!tree && tree.error().display().empty()) std::abort();
  if (!direct) return 0;
  if (!tree || !*tree || (*tree)->size() != direct->size()) std::abort();
  const auto same = [](double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); };
  for (std::size_t i = 0; i < direct->size(); ++i) {
    const Station &a = (*direct)[i], &b = (**tree)[i];
    if (a.station_id != b.station_id || !same(a.lat, b.lat) || !same(a.lon, b.lon) ||
        !same(a.elevation_m, b.elevation_m))
      std::abort();
  }
  return 0;
}
