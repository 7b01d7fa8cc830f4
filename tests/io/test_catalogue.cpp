/*
 * Exercises the GRIB catalogue. next_catalogue_entry turns a field selector into an entry with
 * units and a packed level, and message_matches_catalogue_entry checks a message's parameter
 * triplet and first surface against it. catalogue_candidate_score ranks an accepted message by
 * product and, when given a forecast hour, by time. select_catalogue_messages then picks, for each
 * entry, the index of the lowest-scoring message, with ties going to the earlier one. The helpers
 * build selectors and bare CatalogueMessage records holding only the fields each case needs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "io/catalogue.hpp"

namespace marlinth {
namespace {

using K = VerticalLevelKind;
using F = CanonicalField;

// Defaults to the plain product, with no percentile and no probability selection.
FieldSelector sel(F f, VerticalLevel v, FieldProduct p = {FieldProductKind::Default, 0, {}}) { return {f, v, p}; }
FieldProduct kind(FieldProductKind k, std::uint8_t percentile = 0) { return {k, percentile, {}}; }
VerticalLevel agl(std::uint16_t m) { return VerticalLevel::with_value(K::HeightAboveGroundMeters, m); }
VerticalLevel hpa(std::uint16_t p) { return VerticalLevel::with_value(K::IsobaricHpa, p); }
const VerticalLevel kSurface = VerticalLevel::of(K::Surface);

// Builds a message with the given triplet, first surface and template; time_unit is 1, the unit in
// which forecast_time counts straight in hours (TimeRule's at(1, 6) matches hour 6).
CatalogueMessage msg(std::uint8_t discipline, std::uint8_t category, std::uint8_t number, std::uint8_t surface,
                     double value = 0.0, std::uint16_t tmpl = 0) {
  CatalogueMessage m;
  m.discipline = discipline, m.parameter_category = category, m.parameter_number = number;
  m.first_surface_type = surface, m.first_surface_value = value, m.template_number = tmpl;
  m.time_unit = 1;
  return m;
}

// A template-8 total precipitation message accumulated from start_hour over length_hours; both
// time units are set so the time rule can locate the end of the window.
CatalogueMessage accumulation(std::uint32_t start_hour, std::uint32_t length_hours) {
  CatalogueMessage m = msg(0, 1, 8, 1, 0.0, 8);
  m.forecast_time = start_hour;
  m.statistical_process = 1;
  m.time_range_unit = 1;
  m.time_range_length = length_hours;
  return m;
}

// Fails the current test, naming the selector, when the selector has no entry.
CatalogueEntry entry(const FieldSelector& s) {
  auto e = next_catalogue_entry(s);
  EXPECT_TRUE(e) << format_field_selector(s);
  return *e;
}

TEST(Catalogue, ResolvesSupportedLevelsOnly) {
  struct Case {
    FieldSelector selector;
    bool supported;
    std::string_view units;
    std::uint32_t level;
  };
  // Expected packed levels put a kind code in the low bits and the level value shifted left by 16
  // (by 8 in the cloud row); unsupported rows keep empty units and 0.
  const Case cases[] = {
      {sel(F::Temperature, agl(2)), true, "K", 8u | 2u << 16},
      {sel(F::Temperature, agl(10)), false, "", 0},
      {sel(F::Temperature, hpa(125)), true, "K", 3u | 125u << 16},
      {sel(F::Temperature, hpa(110)), false, "", 0},
      {sel(F::Temperature, hpa(1025)), false, "", 0},
      {sel(F::GeopotentialHeight, hpa(1013)), false, "", 0},
      {sel(F::UWind, agl(80)), false, "", 0},
      {sel(F::Pressure, VerticalLevel::with_value(K::HybridLevel, 50)), true, "Pa", 4u | 50u << 16},
      {sel(F::Pressure, VerticalLevel::with_value(K::HybridLevel, 51)), false, "", 0},
      {sel(F::LowCloudCover, VerticalLevel::of(K::EntireAtmosphere)), true, "%", 7u | 214u << 8},
      {sel(F::TotalPrecipitation, VerticalLevel::with_value(K::AltitudeMeters, 0)), true, "mm", 2},
      {sel(F::WindGust, agl(10)), true, "m/s", 9u | 10u << 16},
      {sel(F::UpdraftHelicity, VerticalLevel::layer_m(2000, 5000)), true, "m^2/s^2", 8u | 5000u << 16},
      {sel(F::UpdraftHelicity, VerticalLevel::layer_m(0, 3000)), false, "", 0},
      {sel(F::RelativeVorticity, hpa(500)), false, "", 0},
      {sel(F::OzoneConcentration, kSurface), false, "", 0},
  };
  for (const auto& c : cases) {
    const auto e = next_catalogue_entry(c.selector);
    ASSERT_EQ(e.has_value(), c.supported) << format_field_selector(c.selector);
    if (!e) {
      // Every unsupported selector yields this same message, quoting the selector's formatted
      // text.
      EXPECT_EQ(e.error().display(), "selector '" + format_field_selector(c.selector) +
                                         "' is not supported by structured GRIB extraction");
      continue;
    }
    EXPECT_EQ(e->units, c.units);
    EXPECT_EQ(e->level.packed(), c.level) << format_field_selector(c.selector);
  }
}

TEST(Catalogue, ParameterAndLevelTest) {
  struct Case {
    FieldSelector selector;
    CatalogueMessage message;
    bool matches;
  };
  const auto z500 = sel(F::GeopotentialHeight, hpa(500));
  const auto gust = sel(F::WindGust, agl(10));
  const auto uh = sel(F::UpdraftHelicity, VerticalLevel::layer_m(2000, 5000));
  // Only the 5000 top of the 2000-5000 m layer appears in the message, as its first surface value.
  CatalogueMessage uh_layer = msg(0, 7, 199, 103, 5000);
  uh_layer.template_number = 8;
  // Isobaric values are compared in pascals against 500 hPa = 50000: an offset of 20 still
  // matches, 25 does not, and NaN never matches. Gust shows one entry accepting several surface
  // types: one ignores the value (12345), the others need it near 10 (10.2 passes, 80 fails).
  const Case cases[] = {
      {z500, msg(0, 3, 5, 100, 50000.0), true},
      {z500, msg(0, 3, 5, 100, 50020.0), true},
      {z500, msg(0, 3, 5, 100, 50025.0), false},
      {z500, msg(0, 3, 5, 100, std::numeric_limits<double>::quiet_NaN()), false},
      {z500, msg(0, 3, 5, 103, 50000.0), false},
      {z500, msg(1, 3, 5, 100, 50000.0), false},
      {gust, msg(0, 2, 22, 1, 12345.0), true},
      {gust, msg(0, 2, 22, 103, 10.0), true},
      {gust, msg(0, 2, 22, 118, 10.2), true},
      {gust, msg(0, 2, 22, 103, 80.0), false},
      {uh, uh_layer, true},
      {sel(F::CompositeReflectivity, VerticalLevel::of(K::EntireAtmosphere)), msg(0, 16, 196, 10), true},
      {sel(F::CompositeReflectivity, VerticalLevel::of(K::EntireAtmosphere)), msg(0, 16, 196, 200), true},
      {sel(F::CompositeReflectivity, VerticalLevel::of(K::EntireAtmosphere)), msg(0, 16, 196, 1), false},
      // The first equal triplet decides: (0,3,0) at mean sea level.
      {sel(F::PressureReducedToMeanSeaLevel, VerticalLevel::of(K::MeanSeaLevel)), msg(0, 3, 1, 101), true},
      {sel(F::HighCloudCover, VerticalLevel::of(K::EntireAtmosphere)), msg(0, 6, 5, 234), true},
      {sel(F::HighCloudCover, VerticalLevel::of(K::EntireAtmosphere)), msg(0, 6, 5, 224), false},
  };
  // entry() itself fails the test for a selector without an entry, so each row also confirms
  // support.
  for (const auto& c : cases)
    EXPECT_EQ(message_matches_catalogue_entry(entry(c.selector), c.message), c.matches)
        << format_field_selector(c.selector) << " surface " << int(c.message.first_surface_type) << " value "
        << c.message.first_surface_value;
}

TEST(Catalogue, AccumulationFromCycleStartWins) {
  const auto e = entry(sel(F::TotalPrecipitation, kSurface));
  const std::vector<CatalogueMessage> messages = {accumulation(5, 1), accumulation(0, 6)};
  // Window 5 to 6 ends at hour 6 but starts after the cycle, scoring 2 for product plus 1 for
  // time; window 0 to 6 scores 0 plus 1, so index 1 is chosen.
  EXPECT_EQ(catalogue_candidate_score(e, messages[0], 6), 3);
  EXPECT_EQ(catalogue_candidate_score(e, messages[1], 6), 1);
  const auto chosen = select_catalogue_messages(std::span(&e, 1), messages, 6);
  ASSERT_TRUE(chosen[0]);
  EXPECT_EQ(*chosen[0], 1u);
  // Without a forecast hour only the product score counts.
  EXPECT_EQ(catalogue_candidate_score(e, messages[0], std::nullopt), 2);
  EXPECT_EQ(catalogue_candidate_score(e, messages[1], std::nullopt), 0);
  // Hour 7 is the end of neither.
  EXPECT_FALSE(catalogue_candidate_score(e, messages[1], 7));
}

TEST(Catalogue, ProductRules) {
  const auto t2 = sel(F::Temperature, agl(2));
  // The last argument of msg is the template number.
  auto t2_ens = msg(0, 0, 0, 103, 2, 1);
  auto t2_stat = msg(0, 0, 0, 103, 2, 8);
  auto t2_derived = msg(0, 0, 0, 103, 2, 2);
  t2_derived.derived_forecast = 1;
  auto t2_spread = t2_derived;
  t2_spread.derived_forecast = 4;
  auto t2_prob = msg(0, 0, 0, 103, 2, 5);
  auto p50 = msg(0, 0, 0, 103, 2, 10);
  p50.percentile = 50;
  auto d194 = msg(0, 0, 0, 103, 2, 12);
  d194.derived_forecast = 194;
  auto apcp_t0 = msg(0, 1, 8, 1, 0, 0);
  auto apcp_derived = msg(0, 1, 8, 1, 0, 12);
  apcp_derived.derived_forecast = 0;
  auto apcp_t5 = msg(0, 1, 8, 1, 0, 5);
  // Setting statistical_process, even to 0, rejects this message for the plain flux, while the
  // same untouched template-0 message scores 0.
  auto swdown_stat = msg(0, 4, 7, 1, 0, 0);
  swdown_stat.statistical_process = 0;
  auto rain_any = msg(0, 1, 192, 1, 0, 8);
  struct Case {
    FieldSelector selector;
    CatalogueMessage message;
    std::optional<std::uint8_t> score;
  };
  // Default temperature ranks template 0 at 0, 1 at 1, 8 at 10 and derived 2 at 20, and refuses
  // spread, probability, percentile and template-15 messages. Named products invert this: ensemble
  // mean wants the derived message and refuses template 0, percentile 50 takes template 10 at 0
  // and derived 194 at 5, and percentile 90 takes neither.
  const Case cases[] = {
      {t2, msg(0, 0, 0, 103, 2, 0), 0},
      {t2, t2_ens, 1},
      {t2, t2_stat, 10},
      {t2, t2_derived, 20},
      {t2, t2_spread, std::nullopt},
      {t2, t2_prob, std::nullopt},
      {t2, p50, std::nullopt},
      {t2, msg(0, 0, 0, 103, 2, 15), std::nullopt},
      {sel(F::Temperature, agl(2), kind(FieldProductKind::EnsembleMean)), t2_derived, 0},
      {sel(F::Temperature, agl(2), kind(FieldProductKind::EnsembleMean)), msg(0, 0, 0, 103, 2, 0), std::nullopt},
      {sel(F::Temperature, agl(2), kind(FieldProductKind::EnsembleSpread)), t2_spread, 0},
      {sel(F::Temperature, agl(2), kind(FieldProductKind::Percentile, 50)), p50, 0},
      {sel(F::Temperature, agl(2), kind(FieldProductKind::Percentile, 50)), d194, 5},
      {sel(F::Temperature, agl(2), kind(FieldProductKind::Percentile, 90)), d194, std::nullopt},
      {sel(F::Temperature, agl(2), kind(FieldProductKind::Percentile, 90)), p50, std::nullopt},
      {sel(F::TotalPrecipitation, kSurface), apcp_t0, 10},
      {sel(F::TotalPrecipitation, kSurface), apcp_derived, 20},
      {sel(F::TotalPrecipitation, kSurface), apcp_t5, std::nullopt},
      {sel(F::ProbabilityOfPrecipitation, kSurface), apcp_t5, 0},
      {sel(F::ProbabilityOfPrecipitation, kSurface), apcp_t0, std::nullopt},
      {sel(F::DownwardShortwaveRadiationFlux, kSurface), msg(0, 4, 7, 1, 0, 0), 0},
      {sel(F::DownwardShortwaveRadiationFlux, kSurface), swdown_stat, std::nullopt},
      {sel(F::CategoricalRain, kSurface), rain_any, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(catalogue_candidate_score(entry(c.selector), c.message, std::nullopt), c.score)
        << format_field_selector(c.selector) << " template " << c.message.template_number;
}

TEST(Catalogue, PercentilePreferredWhereverItLies) {
  const auto e = entry(sel(F::Temperature, agl(2), kind(FieldProductKind::Percentile, 50)));
  auto p50 = msg(0, 0, 0, 103, 2, 10);
  p50.percentile = 50;
  auto d194 = msg(0, 0, 0, 103, 2, 12);
  d194.derived_forecast = 194;
  // Score 0 for template 10 beats 5 for derived 194 in both orders, so the choice does not depend
  // on position.
  for (const auto& order : {std::vector{d194, p50}, std::vector{p50, d194}}) {
    const auto chosen = select_catalogue_messages(std::span(&e, 1), order, std::nullopt);
    ASSERT_TRUE(chosen[0]);
    EXPECT_EQ(order[*chosen[0]].template_number, 10);
  }
}

TEST(Catalogue, DeterministicBeatsStatisticalAndFirstWinsTies) {
  const auto e = entry(sel(F::Temperature, agl(2)));
  // a is a template-8 window from 5 to 6, ending at the requested hour; b and c are identical
  // template-0 messages at hour 6, so b wins on score and then on order over c.
  auto a = msg(0, 0, 0, 103, 2, 8);
  a.forecast_time = 5, a.time_range_length = 1, a.time_range_unit = 1;
  auto b = msg(0, 0, 0, 103, 2, 0);
  b.forecast_time = 6;
  auto c = b;
  const std::vector<CatalogueMessage> messages = {a, b, c};
  const auto chosen = select_catalogue_messages(std::span(&e, 1), messages, 6);
  ASSERT_TRUE(chosen[0]);
  EXPECT_EQ(*chosen[0], 1u);
  // One message may serve several entries; an entry without a message stays empty.
  const CatalogueEntry entries[] = {e, e, entry(sel(F::Dewpoint, agl(2)))};
  const auto many = select_catalogue_messages(entries, messages, 6);
  EXPECT_EQ(many[0], 1u);
  EXPECT_EQ(many[1], 1u);
  EXPECT_FALSE(many[2]);
}

TEST(Catalogue, ProbabilityLimits) {
  // Template-9 total precipitation messages carrying the given probability type and limits, in the
  // message's own units.
  auto prob = [](std::optional<std::uint8_t> type, std::optional<double> lower, std::optional<double> upper) {
    CatalogueMessage m = msg(0, 1, 8, 1, 0, 9);
    m.probability_type = type, m.probability_lower_limit = lower, m.probability_upper_limit = upper;
    return m;
  };
  auto selector = [](ProbabilitySelection s) {
    return sel(F::TotalPrecipitation, kSurface, {FieldProductKind::Probability, 0, s});
  };
  // Selector limits are in thousandths, so 254 here stands against 0.254 in a message.
  const auto gt254 = selector({std::nullopt, 254, std::nullopt});
  struct Case {
    FieldSelector selector;
    CatalogueMessage message;
    bool accepted;
  };
  // For a lower-limit selector, type 3 with a lower limit and type 1 with an upper limit pass,
  // type 0 does not, a type-2 range passes on its lower end, and an untyped message passes on its
  // limit alone. A selector naming a type refuses other types; an empty selection takes any
  // probability message but no template-0 one.
  const Case cases[] = {
      {gt254, prob(3, 0.254, std::nullopt), true},
      {gt254, prob(1, std::nullopt, 0.254), true},
      {gt254, prob(0, 0.254, std::nullopt), false},
      {gt254, prob(2, 0.254, 1.0), true},
      {gt254, prob(std::nullopt, 0.254, std::nullopt), true},
      {gt254, prob(3, 0.2545, std::nullopt), false},
      {selector({std::nullopt, std::nullopt, 254}), prob(0, 0.254, std::nullopt), true},
      {selector({std::nullopt, std::nullopt, 254}), prob(4, std::nullopt, 0.254), true},
      {selector({1, 254, std::nullopt}), prob(3, 0.254, std::nullopt), false},
      {selector({}), prob(0, 5.0, std::nullopt), true},
      {selector({}), msg(0, 1, 8, 1, 0, 0), false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(catalogue_candidate_score(entry(cases[i].selector), cases[i].message, std::nullopt).has_value(),
              cases[i].accepted)
        << "case " << i;
  // 0.0025 becomes 3 and -0.0025 becomes -3, so halves round away from zero; NaN gives 0 and
  // out-of-range values saturate at the int64 limits.
  EXPECT_EQ(probability_limit_milli(0.0025), 3);
  EXPECT_EQ(probability_limit_milli(-0.0025), -3);
  EXPECT_EQ(probability_limit_milli(std::nan("")), 0);
  EXPECT_EQ(probability_limit_milli(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(probability_limit_milli(-1e300), std::numeric_limits<std::int64_t>::min());
}

TEST(Catalogue, TimeRule) {
  const auto e = entry(sel(F::Temperature, agl(2)));
  // A template-0 temperature message whose forecast_time is counted in the given unit.
  auto at = [](std::uint8_t unit, std::uint32_t time) {
    CatalogueMessage m = msg(0, 0, 0, 103, 2, 0);
    m.time_unit = unit, m.forecast_time = time;
    return m;
  };
  // Adds a range length counted in range_unit; an unset range unit is allowed and scores like unit
  // 1 in the cases below.
  auto ranged = [&](std::uint8_t unit, std::uint32_t time, std::optional<std::uint8_t> range_unit, std::uint32_t length) {
    CatalogueMessage m = at(unit, time);
    m.time_range_unit = range_unit, m.time_range_length = length;
    return m;
  };
  struct Case {
    CatalogueMessage message;
    std::uint16_t hour;
    std::optional<std::uint8_t> time_score;
  };
  // Point messages score 0 only when their time converts exactly to the hour: 360 in unit 0 gives
  // 6 but 361 does not, and units 2, 10, 11 and 12 bring 1 or 2 to hours 24, 6, 6 and 12. Units 13
  // and 3 are refused as forecast units, as is a value too large to convert. A range scores 1 when
  // start plus length hits the hour: 5 plus 1 in unit 1, 60 in unit 0 or 3600 in unit 13.
  const Case cases[] = {
      {at(1, 6), 6, 0},
      {at(0, 360), 6, 0},
      {at(0, 361), 6, std::nullopt},
      {at(2, 1), 24, 0},
      {at(10, 2), 6, 0},
      {at(11, 1), 6, 0},
      {at(12, 1), 12, 0},
      {at(13, 21600), 6, std::nullopt},
      {ranged(13, 0, 1, 6), 6, std::nullopt},
      {at(3, 1), 6, std::nullopt},
      {at(12, 400000000), 6, std::nullopt},
      {at(1, 5), 6, std::nullopt},
      {ranged(1, 5, 1, 1), 6, 1},
      {ranged(1, 5, std::nullopt, 1), 6, 1},
      {ranged(1, 5, 0, 60), 6, 1},
      {ranged(1, 5, 0, 30), 6, std::nullopt},
      {ranged(1, 5, 13, 3600), 6, 1},
      {ranged(1, 0, 1, 65535), 6, std::nullopt},
      {ranged(1, 5, 3, 1), 6, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(catalogue_candidate_score(e, cases[i].message, cases[i].hour), cases[i].time_score) << "case " << i;
}

}  // namespace
}  // namespace marlinth
