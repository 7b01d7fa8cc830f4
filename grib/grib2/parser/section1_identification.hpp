#pragma once
// Section 1, the identification: who made the message and its reference time.
#include <cstdint>
#include <expected>

#include "grib/grib2/parser/bytes.hpp"
#include "grib/grib2/parser/error.hpp"
#include "grib/grib2/parser/section4_product.hpp"

namespace grib {

struct Identification {
  std::uint16_t centre = 0;
  std::uint16_t subcentre = 0;
  std::uint8_t master_table_version = 0;
  std::uint8_t local_table_version = 0;
  std::uint8_t reference_time_significance = 0;
  std::uint8_t production_status = 0;
  std::uint8_t data_type = 0;
  bool operator==(const Identification&) const = default;
};

struct IdentificationSection {
  Identification identification;
  UtcSeconds reference_time = 0;
};

// s: the whole section, its 5-byte header included.
[[nodiscard]] std::expected<IdentificationSection, GribError> parse_identification(ByteSpan s);

}  // namespace grib
