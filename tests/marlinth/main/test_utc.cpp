/*
 * Tests UTC text parsing and formatting and the calendar day-count helpers. parse_utc_time is fed
 * accepted and refused texts with their expected seconds. format_utc_time is checked at the edges
 * of its range, including signed years outside 0000–9999, which parsing refuses. A strided walk
 * round-trips format then parse across years 0000–9999, and days_from_civil is checked against
 * civil_from_days.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "marlinth/main/utc.hpp"

namespace marlinth {
namespace {

constexpr UtcSeconds kNoon = 1714564800;  // 2024-05-01T12:00:00Z

TEST(ParseUtcTime, AcceptedAndRefusedTexts) {
  struct Case {
    std::string text;
    std::optional<UtcSeconds> seconds;  // nullopt: refused
  };
  // An offset is subtracted to reach UTC, so 14:00+02:00 and 10:00-02:00 both give noon, and a
  // U+2212 minus sign counts as '-'. Offsets must be HH:MM and under 24 hours. A second of 60 maps
  // onto :59 of the same minute. Fractions are dropped toward the past: 23:59:59.5 in 1969 gives
  // -1. 2100-02-29 is refused and 2000-02-29 accepted. Without a zone, only a space or underscore
  // separator is accepted, and seconds are optional only after a space.
  const Case cases[] = {
      {"2024-05-01T12:00:00Z", kNoon},
      {"2024-05-01t12:00:00z", kNoon},
      {"2024-05-01 12:00:00Z", kNoon},
      {"2024-05-01T14:00:00+02:00", kNoon},
      {"2024-05-01T10:00:00-02:00", kNoon},
      {"2024-05-01T10:00:00\xE2\x88\x92" "02:00", kNoon},
      {"2024-05-01T12:00:00+23:59", kNoon - 86340},
      {"2024-05-01T12:00:00+24:00", std::nullopt},
      {"2024-05-01T12:00:00+02:60", std::nullopt},
      {"2024-05-01T12:00:00+0200", std::nullopt},
      {"2024-05-01T12:00:00+02", std::nullopt},
      {"2024-05-01T12:00:00*02:00", std::nullopt},
      {"2016-12-31T23:59:60Z", 1483228799},
      {"2024-05-01T12:30:60Z", kNoon + 30 * 60 + 59},
      {"2024-05-01T12:00:00.999Z", kNoon},
      {"1969-12-31T23:59:59.5Z", -1},
      {"2024-05-01T12:00:00.123456789012Z", kNoon},
      {"2024-05-01T12:00:00.Z", std::nullopt},
      {"2024-02-30T00:00:00Z", std::nullopt},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2100-02-29T00:00:00Z", std::nullopt},
      {"2000-02-29T00:00:00Z", 951782400},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-00-01T00:00:00Z", std::nullopt},
      {"2024-05-00T00:00:00Z", std::nullopt},
      {"2024-05-01T24:00:00Z", std::nullopt},
      {"2024-05-01T12:60:00Z", std::nullopt},
      {"2024-05-01T12:00:61Z", std::nullopt},
      {"2024-05-01T12:00:00", std::nullopt},
      {"2024-05-01T12:00Z", std::nullopt},
      {"2024-05-01T12:00:00Z ", std::nullopt},
      {"2024-05-01T12:00:00+02:00x", std::nullopt},
      {" 2024-05-01T12:00:00Z", std::nullopt},
      {"2024-05-01X12:00:00Z", std::nullopt},
      {"2024-05-01 12:00:00", kNoon},
      {"2024-05-01 12:00", kNoon},
      {"2024-05-01_12:00:00", kNoon},
      {"2024-05-01 12:00:60", kNoon + 59},
      {"2024-05-01_12:00", std::nullopt},
      {"2024-05-01T12:00", std::nullopt},
      {"2024-05-01 12:00:00.5", std::nullopt},
      {"2024-02-30 00:00", std::nullopt},
      {"0000-01-01T00:00:00Z", -62167219200},
      {"0000-02-29T00:00:00Z", -62167219200 + 59 * 86400},
      {"9999-12-31T23:59:59Z", 253402300799},
      {"+10000-01-01T00:00:00Z", std::nullopt},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_utc_time(c.text);
    if (c.seconds) {
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().display();
      EXPECT_EQ(*got, *c.seconds) << c.text;
    } else {
      // *got is streamed only when the assertion fails, which is when got holds a value.
      ASSERT_FALSE(got.has_value()) << c.text << " gave " << *got;
      // Every refused text must give the same message: the fixed prefix followed by the text
      // itself.
      EXPECT_EQ(got.error().display(), "invalid UTC time " + c.text);
    }
  }
}

TEST(FormatUtcTime, CanonicalTextAndRangeEdges) {
  struct Case {
    UtcSeconds seconds;
    std::optional<std::string> text;  // nullopt: outside the range
  };
  // Outside 0000–9999 the year gets a sign: 253402300800 formats as +10000, and one second before
  // year 0000 formats as -0001. Both INT64 extremes fall outside the range.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {-86400, "1969-12-31T00:00:00Z"},
      {kNoon, "2024-05-01T12:00:00Z"},
      {-62167219200, "0000-01-01T00:00:00Z"},
      {-62167219201, "-0001-12-31T23:59:59Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, "+10000-01-01T00:00:00Z"},
      {8210266876799, "+262142-12-31T23:59:59Z"},
      {8210266876800, std::nullopt},
      // The range's lower edge is one day before 262143 BCE's first day: the
      // calendar decides the text.
      {-8334601315200, "-262144-12-31T00:00:00Z"},
      {-8334601228800, "-262143-01-01T00:00:00Z"},
      {-8334601315201, std::nullopt},
      {INT64_MAX, std::nullopt},
      {INT64_MIN, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = format_utc_time(c.seconds);
    if (c.text) {
      ASSERT_TRUE(got.has_value()) << c.seconds;
      EXPECT_EQ(*got, *c.text);
    } else {
      EXPECT_FALSE(got.has_value()) << c.seconds << " gave " << *got;
    }
  }
}

TEST(FormatUtcTime, SignedYearsAreNotParsedBack) {
  // Both instants format with a signed year, +10000 and -0001, and parse_utc_time refuses both
  // texts.
  for (UtcSeconds s : {253402300800LL, -62167219201LL}) {
    auto text = format_utc_time(s);
    ASSERT_TRUE(text.has_value());
    EXPECT_FALSE(parse_utc_time(*text).has_value()) << *text;
  }
}

// Every canonical text of years 0000-9999 parses back to its instant; the
// stride walks through every month, leap days and both sides of 1970.
TEST(FormatUtcTime, RoundTripsThroughParse) {
  // The step is 86399*37+1234 = 3197997 seconds. Because it is not a whole number of days, both
  // the date and the time of day move on each step.
  for (UtcSeconds s = -62167219200; s <= 253402300799; s += 86399 * 37 + 1234) {
    auto text = format_utc_time(s);
    ASSERT_TRUE(text.has_value());
    auto back = parse_utc_time(*text);
    ASSERT_TRUE(back.has_value()) << *text;
    ASSERT_EQ(*back, s) << *text;
  }
}

TEST(DaysFromCivil, AgreesWithItsInverse) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  // 2000-03-01 lies 11017 days after 1970-01-01.
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  // These tie the helpers to the range limits. The first day of year -262143 starts one day after
  // kMinUtcSeconds, and the last second of 262142 is kMaxUtcSeconds.
  EXPECT_EQ(days_from_civil(-262143, 1, 1) * 86400, kMinUtcSeconds + 86400);
  EXPECT_EQ(days_from_civil(262142, 12, 31) * 86400 + 86399, kMaxUtcSeconds);
  // Days step by 97 across ±1000000 days, roughly ±2738 years, and each must survive the civil
  // round trip.
  for (std::int64_t d = -1000000; d <= 1000000; d += 97) {
    const CivilDate c = civil_from_days(d);
    ASSERT_EQ(days_from_civil(c.year, c.month, c.day), d);
  }
}

}  // namespace
}  // namespace marlinth
