// The WRF frame reader over arbitrary NetCDF bytes: the clock, every field
// read and derivation, the reflectivity bands and the native grid. The
// request asks for the valid time the file's own Times names, so inputs get
// past the clock. Must never crash, hang or allocate without bound.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "marlinth/extract/wrf_frame.hpp"
#include "marlinth/main/utc.hpp"
#include "netcdf/nc4/variables.hpp"

using namespace marlinth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto file = hollowell::open_gridded_bytes(std::span<const std::uint8_t>(data, size));
  if (!file) {
    (void)file.error().display();
    return 0;
  }
  std::string valid = "2024-06-01T06:00:00Z";
  if (auto times = netcdf::read_netcdf_variable_strings(*file->file, "Times"); times && !times->empty())
    if (auto t = parse_utc_time(times->front()))
      if (auto text = format_utc_time(*t)) valid = *text;
  auto request = parse_json_text(R"({"valid_time":")" + valid + R"(","init_time":"2024-06-01T00:00:00Z"})");
  if (!request) return 0;
  auto frame = wrf_frame_from_gridded(*file, *request, nullptr);
  if (!frame) (void)frame.error().display();
  // Small bands walk the banded road on inputs of any size.
  (void)reflectivity_column_maximum(*file, 6, 5);
  return 0;
}
