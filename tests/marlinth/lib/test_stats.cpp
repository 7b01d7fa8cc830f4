/*
 * Checks how Stats records convert to and from JSON, merge, and yield named metrics and
 * categorical summaries. Two builders fill either the three error sums or the four contingency
 * counts, leaving the other optional members unset. stats_to_json_value writes only members that
 * are set, and stats_from_json_value reads either an object or a ten-element array and reports
 * errors with a fixed message form. merge_stats adds an addend into a target, and
 * stats_metric_value returns no value where a metric is undefined.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/test_json.hpp"
#include "marlinth/lib/stats.hpp"

namespace marlinth {
namespace {

JsonValue parse(std::string_view text) { return test_support::parse_json(text); }

// Only count and the three sums are set; the contingency counts and fraction members stay absent,
// which the JSON output shows by omitting them.
Stats errors(std::uint64_t n, double e, double a, double q) {
  Stats s;
  s.count = n;
  s.sumError = e;
  s.sumAbsoluteError = a;
  s.sumSquaredError = q;
  return s;
}

// count is the sum of the four cells, so (1, 2, 3, 4) gives 10.
Stats contingency(std::uint64_t h, std::uint64_t m, std::uint64_t f, std::uint64_t c) {
  Stats s;
  s.count = h + m + f + c;
  s.hits = h;
  s.misses = m;
  s.falseAlarms = f;
  s.correctNegatives = c;
  return s;
}

TEST(StatsJson, WritesPresentMembersInKeyOrder) {
  Stats continuous = errors(3, 1.5, 2.5, 4.25);
  EXPECT_EQ(to_json_compact(stats_to_json_value(continuous)),
            R"({"count":3,"sumAbsoluteError":2.5,"sumError":1.5,"sumSquaredError":4.25})");

  Stats full = contingency(1, 2, 3, 4);
  full.fractionsSquaredError = std::numeric_limits<double>::infinity();
  full.fractionsReference = 0.0;
  full.sumError = std::numeric_limits<double>::infinity();
  // Keys come out sorted, infinities as null, and sums that were never set as 0.0, while unset
  // optional counts are left out.
  EXPECT_EQ(to_json_compact(stats_to_json_value(full)),
            R"({"correctNegatives":4,"count":10,"falseAlarms":3,"fractionsReference":0.0,)"
            R"("fractionsSquaredError":null,"hits":1,"misses":2,"sumAbsoluteError":0.0,"sumError":null,)"
            R"("sumSquaredError":0.0})");
}

TEST(StatsJson, ReadsObjectsAndArrays) {
  struct Case {
    std::string_view text;
    std::string_view error;  // empty: reads as `expected`
    Stats expected;
  };
  Stats with_counts = contingency(1, 0, 2, 3);
  with_counts.count = 7;
  with_counts.sumError = -1.0;
  with_counts.fractionsReference = 0.5;
  // The array form is positional: count, the three sums, hits, misses, falseAlarms,
  // correctNegatives, then the two fraction members. So [7,-1.0,0,0,1,0,2,3,null,0.5] reads as
  // with_counts. An integer reads as f64 but 2.0 is not a u64; null fills an optional but not a
  // required sum; unknown names are ignored; and arrays must have exactly ten elements.
  const Case cases[] = {
      {R"({"count":2,"sumError":1,"sumAbsoluteError":1,"sumSquaredError":1,"hits":null,"extra":true})", "",
       errors(2, 1.0, 1.0, 1.0)},
      {R"([2,1,1,1,null,null,null,null,null,null])", "", errors(2, 1.0, 1.0, 1.0)},
      {R"([7,-1.0,0,0,1,0,2,3,null,0.5])", "", with_counts},
      {R"({"count":2.0,"sumError":1,"sumAbsoluteError":1,"sumSquaredError":1})",
       "invalid type: floating point `2.0`, expected u64", {}},
      {R"({"count":-2,"sumError":1,"sumAbsoluteError":1,"sumSquaredError":1})",
       "invalid value: integer `-2`, expected u64", {}},
      {R"({"count":2,"sumError":1,"sumAbsoluteError":1,"sumSquaredError":1,"misses":-1})",
       "invalid value: integer `-1`, expected u64", {}},
      {R"({"count":2,"sumError":null,"sumAbsoluteError":1,"sumSquaredError":1})",
       "invalid type: null, expected f64", {}},
      {R"({"sumAbsoluteError":1,"sumSquaredError":1})", "missing field `count`", {}},
      {R"({"count":1,"sumAbsoluteError":1})", "missing field `sumError`", {}},
      {R"([2,1,1,1])", "invalid length 4, expected struct Stats with 10 elements", {}},
      {R"([2,1,1,1,null,null,null,null,null,null,null])", "invalid length 11, expected fewer elements in array",
       {}},
      {"null", "invalid type: null, expected struct Stats", {}},
      {"\"x\"", "invalid type: string \"x\", expected struct Stats", {}},
  };
  for (const Case& c : cases) {
    auto stats = stats_from_json_value(parse(c.text));
    if (c.error.empty()) {
      ASSERT_TRUE(stats) << c.text << ": " << stats.error().display();
      EXPECT_EQ(*stats, c.expected) << c.text;
    } else {
      ASSERT_FALSE(stats) << c.text;
      EXPECT_EQ(stats.error().display(), c.error) << c.text;
    }
  }
}

TEST(StatsJson, InfiniteSumDoesNotReadBack) {
  Stats s = errors(1, std::numeric_limits<double>::infinity(), 0.0, 0.0);
  // Writing turns the infinite sum into null, which the required f64 then refuses.
  auto back = stats_from_json_value(stats_to_json_value(s));
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().display(), "invalid type: null, expected f64");
}

TEST(StatsMerge, OptionalMembersFollowTheAddend) {
  Stats target = errors(3, 1.0, 2.0, 3.0);
  Stats addend = errors(2, 0.5, 0.5, 0.5);
  addend.hits = 1;
  // Counts and sums add. An optional the target lacks takes the addend's value, and one both lack
  // stays absent.
  merge_stats(target, addend);
  EXPECT_EQ(target.count, 5u);
  EXPECT_EQ(target.hits, std::optional<std::uint64_t>(1));
  EXPECT_FALSE(target.misses);
  EXPECT_EQ(target.sumError, 1.5);

  Stats fractions = errors(4, 0, 0, 0);
  fractions.fractionsSquaredError = 1.0;
  fractions.fractionsReference = 2.0;
  Stats before = fractions;
  // An addend without fraction members leaves the target's fractions as they were.
  merge_stats(fractions, errors(1, 0, 0, 0));
  EXPECT_EQ(fractions.fractionsSquaredError, before.fractionsSquaredError);
  EXPECT_EQ(fractions.count, 5u);

  Stats zero;
  // Merging into a default Stats reproduces the addend exactly.
  merge_stats(zero, addend);
  EXPECT_EQ(zero, addend);
}

TEST(StatsMetric, ValuesAndUndefinedCases) {
  Stats fss = errors(4, 0, 0, 0);
  fss.fractionsReference = 4.0;
  Stats fss_zero = fss;
  fss_zero.fractionsReference = 0.0;
  Stats fss_nan = fss;
  fss_nan.fractionsReference = std::nan("");
  Stats fss_empty = fss;
  fss_empty.count = 0;
  Stats fss_half = fss;
  fss_half.fractionsSquaredError = 1.0;
  // With count 4: mae is 6/4 = 1.5, rmse is sqrt(16/4) = 2, and bias is -2/4 = -0.5.
  const Stats continuous = errors(4, -2.0, 6.0, 16.0);
  const Stats perfect = contingency(10, 0, 0, 0);
  // Hr = (10 + 5) × (10 + 3) / 100 = 1.95, so ets = (10 - 1.95) / (10 + 5 + 3 - 1.95).
  const Stats mixed = contingency(10, 5, 3, 82);  // T 100, Hr 1.95
  const Stats zeros_with_count = [] {
    Stats s = contingency(0, 0, 0, 0);
    s.count = 3;
    return s;
  }();

  struct Case {
    const Stats* stats;
    std::string_view metric;
    std::optional<double> expected;
  };
  // Names match exactly, so "MAE" and "mae " give nothing. fss_half gives 0.75, one less a squared
  // error of 1 over a reference of 4. fss has no value with a zero or NaN reference or a zero
  // count, and ets has none for the perfect table.
  const Case cases[] = {
      {&continuous, "mae", 1.5},      {&continuous, "rmse", 2.0},       {&continuous, "bias", -0.5},
      {&continuous, "fss", {}},       {&continuous, "ets", {}},         {&continuous, "frequency_bias", {}},
      {&continuous, "MAE", {}},       {&continuous, "mae ", {}},        {&fss, "fss", 1.0},
      {&fss_half, "fss", 0.75},       {&fss_zero, "fss", {}},           {&fss_nan, "fss", {}},
      {&fss_empty, "fss", {}},        {&perfect, "ets", {}},            {&mixed, "ets", (10 - 1.95) / (18 - 1.95)},
  };
  for (const Case& c : cases) {
    auto v = stats_metric_value(*c.stats, c.metric);
    ASSERT_EQ(v.has_value(), c.expected.has_value()) << c.metric;
    if (v) {
      EXPECT_DOUBLE_EQ(*v, *c.expected) << c.metric;
    }
  }
  // All four counts zero with a non-zero count: not a number, as computed.
  auto nan_ets = stats_metric_value(zeros_with_count, "ets");
  // Here the zero-over-zero result is not turned into no value: a NaN comes back as a present
  // result.
  ASSERT_TRUE(nan_ets);
  EXPECT_TRUE(std::isnan(*nan_ets));
}

TEST(StatsCategorical, SummaryObjects) {
  struct Case {
    Stats stats;
    std::string_view json;
  };
  // Counts are written as floats, and ratios with a zero denominator as null. For (1, 1, 2, 4):
  // bias is (1 + 2) / (1 + 1) = 1.5, csi 1/4, far 2/3 and pod 1/2. ets is (1 - 0.75) / (4 - 0.75),
  // with Hr = 2 × 3 / 8.
  const Case cases[] = {
      {contingency(10, 0, 0, 0),
       R"({"bias":1.0,"correct_negatives":0.0,"csi":1.0,"ets":null,"false_alarms":0.0,"far":0.0,)"
       R"("hits":10.0,"misses":0.0,"pod":1.0})"},
      {contingency(0, 0, 0, 0),
       R"({"bias":null,"correct_negatives":0.0,"csi":null,"ets":null,"false_alarms":0.0,"far":null,)"
       R"("hits":0.0,"misses":0.0,"pod":null})"},
      {contingency(1, 1, 2, 4),
       R"({"bias":1.5,"correct_negatives":4.0,"csi":0.25,"ets":0.07692307692307693,"false_alarms":2.0,)"
       R"("far":0.6666666666666666,"hits":1.0,"misses":1.0,"pod":0.5})"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_json_compact(categorical_summary_json(c.stats)), c.json);
}

}  // namespace
}  // namespace marlinth
