/*
 * Reads the indicator at offset 5 of Section 6: 0 returns the bytes after it as the packed bitmap,
 * 254 and 255 return no bytes, and any other value is an error.
 */
#include "grib/grib2/parser/section6_bitmap.hpp"

#include "grib/grib2/parser/detail/text.hpp"

namespace grib {

std::expected<BitmapSection, GribError> parse_bitmap_section(const SharedBytes& section) {
  if (section.size() < 6) return std::unexpected(GribError::parse("Section 6 too short"));
  const std::uint8_t indicator = section[5];
  switch (indicator) {
    // The packed bits run from offset 6 to the end of the section, padding bits included.
    case 0: return BitmapSection{0, section.slice(6, section.size() - 6)};
    case 254:
    case 255: return BitmapSection{indicator, {}};
    default:
      return std::unexpected(GribError::parse(detail::text("unsupported Section 6 bitmap indicator ", indicator)));
  }
}

}  // namespace grib
