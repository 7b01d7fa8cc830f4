#pragma once
// UTC instants: whole seconds since 1970-01-01T00:00:00Z on the proleptic
// Gregorian calendar, no leap seconds.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "marlinth/main/error.hpp"
#include "base/civil.hpp"

namespace marlinth {

using UtcSeconds = std::int64_t;

// The range format_utc_time writes: +262142-12-31T23:59:59Z at the top, and
// at the bottom -262144-12-31T00:00:00Z, the day before -262143-01-01.
inline constexpr UtcSeconds kMinUtcSeconds = -8334601315200;
inline constexpr UtcSeconds kMaxUtcSeconds = 8210266876799;

// RFC 3339 first, then "%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M" and
// "%Y-%m-%d_%H:%M:%S" as UTC; otherwise "invalid UTC time {text}".
[[nodiscard]] std::expected<UtcSeconds, ScoreboardError> parse_utc_time(std::string_view text);

// "%Y-%m-%dT%H:%M:%SZ"; fails outside [kMinUtcSeconds, kMaxUtcSeconds].
[[nodiscard]] std::expected<std::string, ScoreboardError> format_utc_time(UtcSeconds seconds);

using base::days_from_civil;

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1-12
  unsigned day;    // 1-31
};

// The inverse of days_from_civil.
constexpr CivilDate civil_from_days(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

}  // namespace marlinth
