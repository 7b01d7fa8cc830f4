/*
 * Decodes Section 1 into an Identification and a reference time in UTC seconds. It refuses
 * sections under 21 bytes and any date or time that fails the calendar checks.
 */
#include "grib/grib2/parser/section1_identification.hpp"

#include "base/try.hpp"
#include "grib/grib2/parser/detail/calendar.hpp"
#include "grib/grib2/parser/detail/text.hpp"
#include "grib/grib2/parser/detail/fail.hpp"

namespace grib {

namespace {

using detail::fail;

}  // namespace

std::expected<IdentificationSection, GribError> parse_identification(ByteSpan s) {
  if (s.size() < 21) return fail("Section 1 too short");
  TRY(centre, read_u16(s, 5));
  TRY(subcentre, read_u16(s, 7));
  TRY(year, read_u16(s, 12));
  const unsigned month = s[14], day = s[15], hour = s[16], minute = s[17], second = s[18];
  if (!detail::is_valid_date(year, month, day)) {
    return fail(detail::text("Invalid date: ", year, "-", month, "-", day));
  }
  if (!detail::is_valid_time(hour, minute, second)) {
    return fail(detail::text("Invalid time: ", hour, ":", minute, ":", second));
  }
  // The aggregate takes bytes 9, 10, 11, 19 and 20 in field order: table versions, reference time
  // significance, production status, data type.
  return IdentificationSection{Identification{centre, subcentre, s[9], s[10], s[11], s[19], s[20]},
                               detail::utc_seconds(year, month, day, hour, minute, second)};
}

}  // namespace grib
