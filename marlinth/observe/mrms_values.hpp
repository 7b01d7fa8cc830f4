#pragma once
// The MRMS reader's use of the GRIB2 unpacker, in a unit of its own: the
// unpacker's header and the coordinate header cannot be included together.
#include <cstdint>
#include <expected>
#include <vector>

#include "grib/grib2/parser/messages.hpp"
#include "marlinth/main/error.hpp"

namespace marlinth {

// One value per point, rows north-up as decode_grib2_field_values gives them.
std::expected<std::vector<double>, ScoreboardError> decode_mrms_values(const grib::Grib2Field& field);

// The same row reversal, for lists that must stay aligned with the values.
void flip_mrms_rows(std::vector<double>& list, std::uint32_t nx, std::uint32_t ny);

}  // namespace marlinth
