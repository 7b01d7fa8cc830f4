/*
 * Parses UTC timestamps into whole seconds and formats seconds back into text. parse_utc_time
 * tries RFC 3339 first and then three fixed layouts read as UTC. Every parser reads its
 * fixed-position fields through read_date_time and turns them into seconds through seconds_of,
 * which checks the ranges and converts via days_from_civil. Formatting splits the instant into a
 * day and a second of day, then turns the day back into a date with civil_from_days.
 */
#include "marlinth/main/utc.hpp"

#include <fmt/format.h>

#include <optional>

namespace marlinth {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Exactly n digits at text[at], read as a number.
std::optional<int> digits_at(std::string_view text, std::size_t at, std::size_t n) {
  // A field running past the end gives nullopt; signs and spaces are refused. For example, "2024"
  // at 0 with n=4 gives 2024.
  if (at + n > text.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[at + i];
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

struct Fields {
  int year, month, day, hour, minute, second;
};

// A leap second reads as the last second of its minute.
std::optional<UtcSeconds> seconds_of(const Fields& f) {
  if (f.month < 1 || f.month > 12) return std::nullopt;
  // The day is checked against days_in_month, so February 29 passes only in leap years.
  if (f.day < 1 || static_cast<unsigned>(f.day) > base::days_in_month(f.year, static_cast<unsigned>(f.month))) return std::nullopt;
  if (f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
  const int second = f.second == 60 ? 59 : f.second;
  return days_from_civil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)) * 86400 +
         f.hour * 3600 + f.minute * 60 + second;
}

// "YYYY-MM-DD" at 0, then `sep`, then "HH:MM" and, when `with_seconds`,
// ":SS". Returns the position after the last field.
std::optional<std::size_t> read_date_time(std::string_view t, bool with_seconds, Fields& f) {
  auto year = digits_at(t, 0, 4);
  // The size check covers every fixed index through the minute field, so t[4], t[7] and t[13] are
  // in range; the separator at t[10] is left to the callers.
  if (!year || t.size() < 16 || t[4] != '-') return std::nullopt;
  auto month = digits_at(t, 5, 2);
  if (!month || t[7] != '-') return std::nullopt;
  auto day = digits_at(t, 8, 2);
  auto hour = digits_at(t, 11, 2);
  if (!day || !hour || t[13] != ':') return std::nullopt;
  auto minute = digits_at(t, 14, 2);
  if (!minute) return std::nullopt;
  f = Fields{*year, *month, *day, *hour, *minute, 0};
  if (!with_seconds) return 16;
  if (t.size() < 19 || t[16] != ':') return std::nullopt;
  auto second = digits_at(t, 17, 2);
  if (!second) return std::nullopt;
  f.second = *second;
  return 19;
}

std::optional<UtcSeconds> parse_rfc3339(std::string_view t) {
  if (t.size() < 19) return std::nullopt;
  const char sep = t[10];
  if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
  Fields f{};
  auto at = read_date_time(t, true, f);
  if (!at) return std::nullopt;
  std::size_t i = *at;
  // A fraction needs at least one digit and may have any number of them, but its value is dropped:
  // "…:05.999Z" keeps second 5.
  if (i < t.size() && t[i] == '.') {
    ++i;
    const std::size_t first = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    if (i == first) return std::nullopt;
  }
  // A zone is required, so text that ends after the seconds or fraction fails here.
  if (i >= t.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (t[i] == 'Z' || t[i] == 'z') {
    ++i;
  } else {
    bool negative;
    if (t[i] == '+' || t[i] == '-') {
      negative = t[i] == '-';
      ++i;
    } else if (t.substr(i, 3) == "\xE2\x88\x92") {  // U+2212 MINUS SIGN
      negative = true;
      i += 3;
    } else {
      return std::nullopt;
    }
    auto oh = digits_at(t, i, 2);
    if (!oh || i + 2 >= t.size() || t[i + 2] != ':') return std::nullopt;
    // Limiting the first minute digit to 0-5 keeps offset minutes at 59 or below; the 86399 cap
    // below then refuses "+24:00".
    if (i + 3 >= t.size() || t[i + 3] < '0' || t[i + 3] > '5') return std::nullopt;
    auto om = digits_at(t, i + 3, 2);
    if (!om) return std::nullopt;
    i += 5;
    offset = *oh * 3600 + *om * 60;
    if (offset > 86399) return std::nullopt;
    if (negative) offset = -offset;
  }
  // Any text after the zone is refused.
  if (i != t.size()) return std::nullopt;
  auto local = seconds_of(f);
  if (!local) return std::nullopt;
  // Local time minus the offset: "2000-01-01T01:00:00+01:00" gives the same instant as
  // "2000-01-01T00:00:00Z".
  return *local - offset;
}

// The fallback layouts are read as UTC and must match the whole text.
std::optional<UtcSeconds> parse_layout(std::string_view t, char sep, bool with_seconds) {
  // The exact length leaves no room for a fraction or a zone.
  if (t.size() != (with_seconds ? 19u : 16u) || t[10] != sep) return std::nullopt;
  Fields f{};
  if (!read_date_time(t, with_seconds, f)) return std::nullopt;
  return seconds_of(f);
}

}  // namespace

std::expected<UtcSeconds, ScoreboardError> parse_utc_time(std::string_view text) {
  // RFC 3339 also accepts a space separator but needs a zone, so a zoneless "YYYY-MM-DD HH:MM:SS"
  // fails there and falls through to the layouts.
  if (auto s = parse_rfc3339(text)) return *s;
  if (auto s = parse_layout(text, ' ', true)) return *s;
  if (auto s = parse_layout(text, ' ', false)) return *s;
  if (auto s = parse_layout(text, '_', true)) return *s;
  return std::unexpected(scoreboard_error_from_string(fmt::format("invalid UTC time {}", text)));
}

std::expected<std::string, ScoreboardError> format_utc_time(UtcSeconds seconds) {
  if (seconds < kMinUtcSeconds || seconds > kMaxUtcSeconds) {
    return std::unexpected(
        scoreboard_error_from_string(fmt::format("UTC instant {} lies outside the calendar range", seconds)));
  }
  // Floor division, so the second of day stays in 0..86399 before 1970.
  std::int64_t day = seconds / 86400;
  std::int64_t sod = seconds - day * 86400;
  // For seconds = -1, day starts at 0 and sod at -1; the correction gives day -1 and sod 86399,
  // which formats as 1969-12-31T23:59:59Z.
  if (sod < 0) {
    sod += 86400;
    day -= 1;
  }
  const CivilDate date = civil_from_days(day);
  const int hour = static_cast<int>(sod / 3600), minute = static_cast<int>(sod / 60 % 60),
            second = static_cast<int>(sod % 60);
  std::string year;
  // Years outside 0-9999 get an explicit sign and at least four digits: -1 becomes "-0001" and
  // 10000 becomes "+10000".
  if (date.year >= 0 && date.year <= 9999) {
    year = fmt::format("{:04}", date.year);
  } else {
    year = fmt::format("{}{:04}", date.year < 0 ? '-' : '+', date.year < 0 ? -date.year : date.year);
  }
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, date.month, date.day, hour, minute, second);
}

}  // namespace marlinth
