#pragma once
// Section 5, the data representation: how Section 7 packs the values.
// A field the template does not carry stays 0.
#include <cstdint>
#include <expected>

#include "grib/grib2/parser/bytes.hpp"
#include "grib/grib2/parser/error.hpp"

namespace grib {

struct DataRepresentation {
  std::uint32_t value_count = 0;
  std::uint16_t template_number = 0;
  float reference_value = 0.0f;  // R, IEEE single precision
  std::int16_t binary_scale = 0;   // E
  std::int16_t decimal_scale = 0;  // D
  std::uint8_t bits_per_value = 0; // template 4: 32, 64 or 128 from the precision code
  std::uint8_t original_type = 0;
  // Templates 2 and 3.
  std::uint8_t group_splitting = 0;
  std::uint8_t missing_management = 0;
  std::uint32_t primary_missing = 0;    // raw bits
  std::uint32_t secondary_missing = 0;  // raw bits
  std::uint32_t group_count = 0;
  std::uint8_t group_width_reference = 0;
  std::uint8_t group_width_bits = 0;
  std::uint32_t group_length_reference = 0;
  std::uint8_t group_length_increment = 0;
  std::uint32_t last_group_length = 0;
  std::uint8_t group_length_bits = 0;
  // Template 3.
  std::uint8_t spatial_order = 0;
  std::uint8_t extra_descriptor_octets = 0;
  // Template 42.
  std::uint16_t ccsds_flags = 0;
  std::uint16_t ccsds_block_size = 0;
  std::uint16_t ccsds_reference_interval = 0;

  bool operator==(const DataRepresentation&) const = default;
};

// Parses one whole Section 5 (from its length field on). Any template
// number passes; unpacking refuses the ones it cannot decode.
[[nodiscard]] std::expected<DataRepresentation, GribError> parse_data_representation(ByteSpan section);

}  // namespace grib
