/*
 * Decodes Section 4 into a ProductDefinition. parse_product_definition reads the coordinate count
 * and template number, sends templates 40, 41, 42, 44 and 48 to parse_chemical and all others to
 * parse_common, then reads any vertical coordinates from the section's tail. parse_chemical checks
 * for an exact length and copies the shared fields into a 34-byte template-0 image, so that
 * parse_common reads them at template-0 offsets. It then adds the chemical-specific fields.
 * parse_scaled_optional returns missing values as an empty optional, while fixed surface values
 * are always decoded.
 */
#include "grib/grib2/parser/section4_product.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "base/try.hpp"
#include "grib/grib2/parser/detail/calendar.hpp"
#include "grib/grib2/parser/detail/text.hpp"
#include "grib/grib2/parser/detail/fail.hpp"

namespace grib {

namespace {

using detail::fail;

// Scale byte as sign and magnitude: top bit the sign, magnitude in the low 7.
int signed_scale(std::uint8_t b) {
  // Examples: 0x82 gives -2, 0x02 gives 2 and 0xFF gives -127.
  const int magnitude = b & 0x7f;
  return (b & 0x80) != 0 ? -magnitude : magnitude;
}

// Fixed surfaces carry no missing-value test: 255 / all ones is just large.
[[nodiscard]] std::expected<double, GribError> fixed_surface_value(ByteSpan s, std::size_t scale_at,
                                                     std::size_t value_at) {
  TRY(scale_byte, read_u8(s, scale_at));
  TRY(value, read_u32(s, value_at));
  // Scale 2 with value 85000 gives 850; a scale byte of 0x82 multiplies by 100 instead.
  const int scale = signed_scale(scale_byte);
  const double v = static_cast<double>(value);
  if (scale >= 0) return v / std::pow(10.0, scale);
  return v * std::pow(10.0, -scale);
}

bool is_chemical(std::uint16_t t) { return t == 40 || t == 41 || t == 42 || t == 44 || t == 48; }

// p is the offset of the interval-end year. The end time is set only when its date and time are
// valid, and is otherwise left unset. Process, unit and length need 24 bytes from p and come from
// p+12, p+14 and p+15 to p+18. Short sections keep the defaults without failing.
void parse_statistical_interval(ByteSpan s, std::size_t p, ProductDefinition& out) {
  if (s.size() >= p + 7) {
    const unsigned year = static_cast<unsigned>(s[p]) << 8 | s[p + 1];
    const unsigned month = s[p + 2], day = s[p + 3], hour = s[p + 4], minute = s[p + 5],
                   second = s[p + 6];
    if (detail::is_valid_date(year, month, day) && detail::is_valid_time(hour, minute, second)) {
      out.interval_end = detail::utc_seconds(year, month, day, hour, minute, second);
    }
  }
  if (s.size() >= p + 24) {
    out.statistical_process = s[p + 12];
    out.time_range_unit = s[p + 14];
    out.time_range_length = static_cast<std::uint32_t>(s[p + 15]) << 24 |
                            static_cast<std::uint32_t>(s[p + 16]) << 16 |
                            static_cast<std::uint32_t>(s[p + 17]) << 8 | s[p + 18];
  }
}

[[nodiscard]] std::expected<void, GribError> parse_probability_limits(ByteSpan s, ProductDefinition& out) {
  // A section under 47 bytes leaves the probability fields at their defaults rather than failing.
  if (s.size() < 47) return {};
  out.probability_number = s[34];
  out.probability_count = s[35];
  out.probability_type = s[36];
  TRY(lower, parse_scaled_optional(s, 37, 38));
  TRY(upper, parse_scaled_optional(s, 42, 43));
  out.probability_lower_limit = lower;
  out.probability_upper_limit = upper;
  return {};
}

// Fixed length of a template whose length depends on its count of time
// ranges n (the byte at n_at): base + 12 n.
[[nodiscard]] std::expected<std::size_t, GribError> with_time_ranges(ByteSpan s, std::uint16_t t,
                                                       std::size_t base, std::size_t n_at) {
  TRY(n, read_u8(s, n_at));
  if (n == 0) return fail(detail::text("Section 4 template ", t, " has zero time ranges"));
  // Template 8 with one time range needs 46 + 12 = 58 bytes.
  return base + 12 * static_cast<std::size_t>(n);
}

// Consulted only when coordinate values are present. An unlisted template then fails, while with
// nv = 0 any template parses.
[[nodiscard]] std::expected<std::size_t, GribError> fixed_length(ByteSpan s, std::uint16_t t, std::uint16_t nv) {
  switch (t) {
    case 0: return 34;
    case 1: return 37;
    case 2: return 36;
    case 5: return 47;
    case 6: return 35;
    case 8: return with_time_ranges(s, t, 46, 41);
    case 9: return with_time_ranges(s, t, 59, 54);
    case 10: return with_time_ranges(s, t, 47, 42);
    case 11: return with_time_ranges(s, t, 49, 44);
    case 12: return with_time_ranges(s, t, 48, 43);
    case 40: return 36;
    case 41: return 39;
    case 42: return with_time_ranges(s, t, 48, 43);
    case 44: return 45;
    case 48: return 58;
    default:
      return fail(detail::text(
          "Section 4 declares ", nv, " coordinate values behind product definition template ", t,
          ", whose fixed length is not modeled here; the coordinate tail cannot be located"));
  }
}

[[nodiscard]] std::expected<std::vector<double>, GribError> parse_vertical_coordinates(ByteSpan s,
                                                                         std::uint16_t t,
                                                                         std::uint16_t nv) {
  if (nv == 0) return std::vector<double>{};
  TRY(fixed, fixed_length(s, t, nv));
  // The section may be longer than need; only a shortfall fails.
  const std::size_t need = fixed + 4 * static_cast<std::size_t>(nv);
  if (s.size() < need) {
    return fail(detail::text("Section 4 declares ", nv, " coordinate values but is ", s.size(),
                             " bytes; template ", t, " plus the coordinate tail needs ", need));
  }
  std::vector<double> values(nv);
  // Coordinates come from the last 4 nv bytes of the section, not from the end of the fixed part,
  // so any bytes in between are skipped.
  const std::size_t tail = s.size() - 4 * static_cast<std::size_t>(nv);
  for (std::size_t i = 0; i < nv; ++i) {
    const std::size_t at = tail + 4 * i;
    const std::uint32_t bits = static_cast<std::uint32_t>(s[at]) << 24 |
                               static_cast<std::uint32_t>(s[at + 1]) << 16 |
                               static_cast<std::uint32_t>(s[at + 2]) << 8 | s[at + 3];
    // Each value is a big-endian 32-bit float widened to double.
    values[i] = static_cast<double>(std::bit_cast<float>(bits));
  }
  return values;
}

// Steps shared by template 0 and the chemical images: the common fields and
// the template-specific ones, but not the coordinate tail.
[[nodiscard]] std::expected<ProductDefinition, GribError> parse_common(ByteSpan s, std::uint16_t t) {
  // Only template 0 demands its full fixed part; other templates read each group only when the
  // section reaches it and otherwise keep the defaults.
  if (t == 0 && s.size() < 34) {
    return fail("Section 4 template 0 is truncated before the second fixed surface");
  }
  ProductDefinition out;
  out.template_number = t;
  if (s.size() >= 28) {
    out.parameter_category = s[9];
    out.parameter_number = s[10];
    out.generating_process_type = s[11];
    out.background_process = s[12];
    out.generating_process = s[13];
    out.time_unit = s[17];
    TRY(forecast_time, read_u32(s, 18));
    out.forecast_time = forecast_time;
    out.first_surface_type = s[22];
    TRY(first, fixed_surface_value(s, 23, 24));
    out.first_surface_value = first;
  }
  if (s.size() >= 34) {
    out.second_surface_type = s[28];
    // A second surface type of 255 leaves its value at the default; the first surface value is
    // decoded whatever its type.
    if (out.second_surface_type != 255) {
      TRY(second, fixed_surface_value(s, 29, 30));
      out.second_surface_value = second;
    }
  }
  switch (t) {
    case 1:
      if (s.size() >= 37) {
        out.ensemble_type = s[34];
        out.perturbation_number = s[35];
        out.ensemble_size = s[36];
      }
      break;
    case 2:
      if (s.size() >= 36) {
        out.derived_forecast = s[34];
        out.ensemble_size = s[35];
      }
      break;
    case 5: TRY_VOID(parse_probability_limits(s, out)); break;
    case 6:
      if (s.size() >= 35) out.percentile = s[34];
      break;
    case 8: parse_statistical_interval(s, 34, out); break;
    case 9:
      // Template 9 carries the probability block first, so its interval starts at 47 instead of
      // 34.
      TRY_VOID(parse_probability_limits(s, out));
      parse_statistical_interval(s, 47, out);
      break;
    case 10:
      if (s.size() >= 35) out.percentile = s[34];
      parse_statistical_interval(s, 35, out);
      break;
    case 11:
      if (s.size() >= 37) {
        out.ensemble_type = s[34];
        out.perturbation_number = s[35];
        out.ensemble_size = s[36];
      }
      parse_statistical_interval(s, 37, out);
      break;
    case 12:
      if (s.size() >= 36) {
        out.derived_forecast = s[34];
        out.ensemble_size = s[35];
      }
      parse_statistical_interval(s, 36, out);
      break;
    default: break;
  }
  return out;
}

[[nodiscard]] std::expected<ProductDefinition, GribError> parse_chemical(ByteSpan s, std::uint16_t t,
                                                           std::uint16_t nv) {
  std::size_t fixed = 0;
  switch (t) {
    case 40: fixed = 36; break;
    case 41: fixed = 39; break;
    case 44: fixed = 45; break;
    case 48: fixed = 58; break;
    default: {
      // Template 42 takes its time-range count from byte 43; for example, n = 1 gives 60 bytes
      // before the coordinates.
      TRY(n, read_u8(s, 43));
      if (n == 0) return fail("Section 4 template 42 has zero time ranges");
      fixed = 48 + 12 * static_cast<std::size_t>(n);
    }
  }
  const std::size_t expected = fixed + 4 * static_cast<std::size_t>(nv);
  // Unlike the other templates, the size must match exactly: fixed part plus 4 nv coordinate
  // bytes. This also keeps every fixed offset read below in range.
  if (s.size() != expected) {
    return fail(detail::text("Section 4 template ", t, " truncated or inconsistent: ", s.size(),
                             " bytes, expected ", expected, " including coordinate values"));
  }
  // The chemical layouts are the template-0 fields at other offsets: copy
  // them into a template-0 image and read that.
  std::array<std::uint8_t, 34> image{};
  image[9] = s[9];
  image[10] = s[10];
  // g is where the 7 bytes landing at template-0 offsets 11 to 17 start, and f where the 12
  // surface bytes start; templates 44 and 48 place them further along.
  const std::size_t g = t == 44 ? 24 : t == 48 ? 35 : 13;
  std::memcpy(&image[11], &s[g], 7);
  // Template 44 supplies only two forecast-time bytes. They fill the low half and image[18] and
  // image[19] stay zero, so the forecast time is that 16-bit value.
  if (t == 44) {
    image[20] = s[31];
    image[21] = s[32];
  } else {
    std::memcpy(&image[18], &s[g + 7], 4);
  }
  const std::size_t f = t == 44 ? 33 : t == 48 ? 46 : 24;
  std::memcpy(&image[22], &s[f], 12);
  // The image is exactly 34 bytes, so template 0's length check passes and both surfaces are read;
  // the template number is then restored.
  TRY(out, parse_common(ByteSpan(image), 0));
  out.template_number = t;

  // A value of 65535 in bytes 11 and 12 leaves the type unset.
  const std::uint16_t kind = static_cast<std::uint16_t>(s[11] << 8 | s[12]);
  if (t == 40 || t == 41 || t == 42) {
    if (kind != 65535) out.constituent_type = kind;
  } else {
    if (kind != 65535) out.aerosol_type = kind;
    TRY(first, parse_scaled_optional(s, 14, 15));
    TRY(second, parse_scaled_optional(s, 19, 20));
    out.aerosol_size = AerosolInterval{s[13], first, second};
  }
  if (t == 48) {
    TRY(first, parse_scaled_optional(s, 25, 26));
    TRY(second, parse_scaled_optional(s, 30, 31));
    out.optical_wavelength = AerosolInterval{s[24], first, second};
  } else if (t == 41) {
    out.ensemble_type = s[36];
    out.perturbation_number = s[37];
    out.ensemble_size = s[38];
  } else if (t == 42) {
    parse_statistical_interval(s, 36, out);
    // Unlike template 8, template 42 fails when the interval end is not a valid date and time.
    if (!out.interval_end) return fail("Section 4 template 42 invalid interval end");
  }
  // Since the length matched exactly, the coordinate tail begins right at the fixed length.
  TRY(coordinates, parse_vertical_coordinates(s, t, nv));
  out.vertical_coordinates = std::move(coordinates);
  return std::move(out);
}

}  // namespace

std::expected<std::optional<double>, GribError> parse_scaled_optional(ByteSpan section,
                                                                      std::size_t scale_offset,
                                                                      std::size_t value_offset) {
  TRY(scale_byte, read_u8(section, scale_offset));
  TRY(value, read_u32(section, value_offset));
  // Missing when the scale byte is 255 or the value is all ones. Otherwise the result is value
  // times 10^-scale, so scale 0x01 with value 273 gives 27.3.
  if (scale_byte == 255 || value == 0xffffffffu) return std::optional<double>{};
  return std::optional<double>(static_cast<double>(value) *
                               std::pow(10.0, -signed_scale(scale_byte)));
}

std::expected<ProductDefinition, GribError> parse_product_definition(ByteSpan section) {
  // 11 bytes covers nv at offset 5 and the template number at offset 7.
  if (section.size() < 11) return fail("Section 4 too short");
  TRY(nv, read_u16(section, 5));
  TRY(t, read_u16(section, 7));
  if (is_chemical(t)) return parse_chemical(section, t, nv);
  TRY(out, parse_common(section, t));
  TRY(coordinates, parse_vertical_coordinates(section, t, nv));
  out.vertical_coordinates = std::move(coordinates);
  return std::move(out);
}

}  // namespace grib
