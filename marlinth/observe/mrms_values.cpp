/*
 * Gives the MRMS reader the GRIB2 unpacker's decoding and row reversal; a decode error becomes a
 * ScoreboardError built from the unpacker error's displayed text.
 */
#include "marlinth/observe/mrms_values.hpp"

#include "grib/grib2/unpack/unpack.hpp"

namespace marlinth {

std::expected<std::vector<double>, ScoreboardError> decode_mrms_values(const grib::Grib2Field& field) {
  auto values = grib::decode_grib2_field_values(field);
  if (!values) return std::unexpected(scoreboard_error_from_string(values.error().display()));
  return std::move(*values);
}

void flip_mrms_rows(std::vector<double>& list, std::uint32_t nx, std::uint32_t ny) {
  grib::flip_grid_rows(list, nx, ny);
}

}  // namespace marlinth
