/*
 * Turns a Section 5 byte span into a DataRepresentation. It reads the value count and template
 * number, then dispatches on the template to helpers that fill the simple-packing fields (offsets
 * 11-20), the complex-packing group descriptors (offsets 21-46) or a template's own extra bytes.
 * Explicit size checks come before each helper so a short section fails with a message naming the
 * packing, and every read still goes through TRY. An unknown template still parses; its simple
 * part is filled only when the span reaches offset 20.
 */
#include "grib/grib2/parser/section5_representation.hpp"

#include <bit>

#include "base/try.hpp"
#include "grib/grib2/parser/detail/text.hpp"
#include "grib/grib2/parser/detail/fail.hpp"

namespace grib {

namespace {

using detail::fail;

// The top bit is the sign and the low 15 bits the magnitude, not two's complement: 0x8003 gives
// -3, 0x0003 gives 3, and 0x8000 gives 0.
[[nodiscard]] std::expected<std::int16_t, GribError> read_sign_magnitude_i16(ByteSpan s, std::size_t at) {
  TRY(v, read_u16(s, at));
  const auto magnitude = static_cast<std::int16_t>(v & 0x7fff);
  return static_cast<std::int16_t>((v & 0x8000) != 0 ? -magnitude : magnitude);
}

// Offsets 11-20: reference value, scales, bits per value, original type.
[[nodiscard]] std::expected<void, GribError> read_simple_part(ByteSpan s, DataRepresentation& r) {
  TRY(reference_bits, read_u32(s, 11));
  TRY(binary_scale, read_sign_magnitude_i16(s, 15));
  TRY(decimal_scale, read_sign_magnitude_i16(s, 17));
  TRY(bits, read_u8(s, 19));
  TRY(original, read_u8(s, 20));
  // bit_cast reinterprets the four bytes as an IEEE single, so 0x3F800000 becomes 1.0f rather than
  // a large integer.
  r.reference_value = std::bit_cast<float>(reference_bits);
  r.binary_scale = binary_scale;
  r.decimal_scale = decimal_scale;
  r.bits_per_value = bits;
  r.original_type = original;
  return {};
}

// Offsets 21-46, used only by templates 2 and 3; the caller checks for at least 47 bytes first, so
// the last read at offset 46 fits.
[[nodiscard]] std::expected<void, GribError> read_complex_part(ByteSpan s, DataRepresentation& r) {
  TRY(splitting, read_u8(s, 21));
  TRY(missing_management, read_u8(s, 22));
  TRY(primary, read_u32(s, 23));
  TRY(secondary, read_u32(s, 27));
  TRY(groups, read_u32(s, 31));
  TRY(width_reference, read_u8(s, 35));
  TRY(width_bits, read_u8(s, 36));
  TRY(length_reference, read_u32(s, 37));
  TRY(length_increment, read_u8(s, 41));
  TRY(last_length, read_u32(s, 42));
  TRY(length_bits, read_u8(s, 46));
  r.group_splitting = splitting;
  r.missing_management = missing_management;
  r.primary_missing = primary;
  r.secondary_missing = secondary;
  r.group_count = groups;
  r.group_width_reference = width_reference;
  r.group_width_bits = width_bits;
  r.group_length_reference = length_reference;
  r.group_length_increment = length_increment;
  r.last_group_length = last_length;
  r.group_length_bits = length_bits;
  return {};
}

}  // namespace

std::expected<DataRepresentation, GribError> parse_data_representation(ByteSpan s) {
  // Twelve bytes cover the count at 5-8, the template at 9-10 and the precision byte at 11 that
  // template 4 reads without a further check.
  if (s.size() < 12) return fail("Section 5 too short");
  DataRepresentation r;
  TRY(count, read_u32(s, 5));
  TRY(t, read_u16(s, 9));
  r.value_count = count;
  r.template_number = t;
  switch (t) {
    // These templates take only the simple part here; anything they add beyond offset 20 is not
    // parsed.
    case 0: case 40: case 41: case 50: case 51: case 61: case 200:
      if (s.size() < 21) return fail("Section 5 simple packing too short");
      TRY_VOID(read_simple_part(s, r));
      break;
    case 2: case 3:
      if (s.size() < 21) return fail("Section 5 simple packing too short");
      TRY_VOID(read_simple_part(s, r));
      if (s.size() < 47) return fail("Section 5 complex packing too short");
      TRY_VOID(read_complex_part(s, r));
      // Template 3 adds two bytes, spatial order and descriptor size, after the complex part.
      if (t == 3) {
        if (s.size() < 49) return fail("Section 5 complex+spatial too short");
        r.spatial_order = s[47];
        r.extra_descriptor_octets = s[48];
      }
      break;
    case 42: {
      if (s.size() < 21) return fail("Section 5 simple packing too short");
      TRY_VOID(read_simple_part(s, r));
      // CCSDS needs offsets 21 to 24: flags, block size and a two-byte reference interval.
      if (s.size() < 25) return fail("Section 5 CCSDS packing too short");
      TRY(interval, read_u16(s, 23));
      // The flags and block size are one byte each, widened into 16-bit fields.
      r.ccsds_flags = s[21];
      r.ccsds_block_size = s[22];
      r.ccsds_reference_interval = interval;
      break;
    }
    case 4: {
      // Safe to index because size is at least 12; code 1 maps to 32, 2 to 64 and 3 to 128 bits.
      const std::uint8_t code = s[11];
      if (code < 1 || code > 3) {
        return fail(detail::text("Section 5 template 4 declares precision code ", code,
                                 ", which is not an IEEE width in Code Table 5.7"));
      }
      r.bits_per_value = static_cast<std::uint8_t>(code == 1 ? 32 : code == 2 ? 64 : 128);
      break;
    }
    default:
      // A section of exactly 20 bytes fails, one shorter keeps only the count and template, and 21
      // or more also fills the simple part.
      if (s.size() == 20) return fail("Section 5 simple packing too short");
      if (s.size() >= 21) TRY_VOID(read_simple_part(s, r));
  }
  return r;
}

}  // namespace grib
