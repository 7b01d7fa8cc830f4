/*
 * Calendar checks and reference times as UTC seconds, built on civil-date helpers.
 */
#pragma once
// Proleptic Gregorian dates for reference times and interval ends.
#include <cstdint>

#include "grib/grib2/parser/section4_product.hpp"
#include "base/civil.hpp"

namespace grib::detail {

using base::is_valid_date;

constexpr bool is_valid_time(unsigned hour, unsigned minute, unsigned second) {
  // Second 60 is rejected, so a leap second never passes.
  return hour <= 23 && minute <= 59 && second <= 59;
}

using base::days_from_civil;

constexpr UtcSeconds utc_seconds(std::int64_t year, unsigned month, unsigned day, unsigned hour,
                                 unsigned minute, unsigned second) {
  // The time of day adds hour * 3600 + minute * 60 + second: 01:02:03 adds 3723 seconds.
  return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace grib::detail
