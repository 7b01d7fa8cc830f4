/*
 * Serialises, parses, merges and evaluates Stats records. One field table fixes the name, order
 * and presence of the ten members, and read_record passes each field's index to a callback whose
 * switch stores it in the matching member, so the table and the switch must stay in step.
 * merge_stats adds member by member, and stats_metric_value and categorical_summary_json derive
 * scores only from these pooled sums.
 */
#include "marlinth/lib/stats.hpp"

#include <array>
#include <cmath>

namespace marlinth {
namespace {

// The position in this array is the index that reaches the switch in stats_from_json_value;
// reordering entries means renumbering its cases.
constexpr std::array<JsonFieldSpec, 10> kStatsFields{{
    {"count", JsonFieldPresence::Required, {}},
    {"sumError", JsonFieldPresence::Required, {}},
    {"sumAbsoluteError", JsonFieldPresence::Required, {}},
    {"sumSquaredError", JsonFieldPresence::Required, {}},
    {"hits", JsonFieldPresence::Optional, {}},
    {"misses", JsonFieldPresence::Optional, {}},
    {"falseAlarms", JsonFieldPresence::Optional, {}},
    {"correctNegatives", JsonFieldPresence::Optional, {}},
    {"fractionsSquaredError", JsonFieldPresence::Optional, {}},
    {"fractionsReference", JsonFieldPresence::Optional, {}},
}};
constexpr JsonRecordSpec kStatsRecord{"Stats", kStatsFields};

[[nodiscard]] std::expected<std::optional<std::uint64_t>, JsonError> read_optional_counter(JsonValueReader& reader) {
  // A JSON null reads as an absent counter, and any other value that is not a u64 is the reader's
  // error.
  if (reader.value().is_null()) return std::optional<std::uint64_t>{};
  auto n = reader.read_u64();
  if (!n) return std::unexpected(std::move(n.error()));
  return std::optional<std::uint64_t>{*n};
}

void add_optional(std::optional<std::uint64_t>& target, const std::optional<std::uint64_t>& addend) {
  // An absent addend leaves the target as it was; a present one is added onto 0 when the target is
  // absent.
  if (addend) target = target.value_or(0) + *addend;
}

void add_optional(std::optional<double>& target, const std::optional<double>& addend) {
  if (addend) target = target.value_or(0.0) + *addend;
}

}  // namespace

JsonValue stats_to_json_value(const Stats& stats) {
  JsonObject object;
  json_object_insert_u64(object, "count", stats.count);
  json_object_insert_f64(object, "sumError", stats.sumError);
  json_object_insert_f64(object, "sumAbsoluteError", stats.sumAbsoluteError);
  json_object_insert_f64(object, "sumSquaredError", stats.sumSquaredError);
  // Absent optional members are left out of the object rather than written as null.
  if (stats.hits) json_object_insert_u64(object, "hits", *stats.hits);
  if (stats.misses) json_object_insert_u64(object, "misses", *stats.misses);
  if (stats.falseAlarms) json_object_insert_u64(object, "falseAlarms", *stats.falseAlarms);
  if (stats.correctNegatives) json_object_insert_u64(object, "correctNegatives", *stats.correctNegatives);
  if (stats.fractionsSquaredError)
    json_object_insert_f64(object, "fractionsSquaredError", *stats.fractionsSquaredError);
  if (stats.fractionsReference) json_object_insert_f64(object, "fractionsReference", *stats.fractionsReference);
  return JsonValue::object(std::move(object));
}

std::expected<Stats, JsonError> stats_from_json_value(JsonValue value) {
  Stats stats;
  JsonValueReader reader(value);
  auto read = reader.read_record(kStatsRecord, [&](std::size_t index, JsonValueReader& field)
                                                   -> std::expected<void, JsonError> {
    switch (index) {
      // Index 0 is count, a required unsigned integer.
      case 0: {
        auto n = field.read_u64();
        if (!n) return std::unexpected(std::move(n.error()));
        stats.count = *n;
        return {};
      }
      case 1:
      case 2:
      case 3: {
        auto x = field.read_f64();
        if (!x) return std::unexpected(std::move(x.error()));
        (index == 1 ? stats.sumError : index == 2 ? stats.sumAbsoluteError : stats.sumSquaredError) = *x;
        return {};
      }
      case 4:
      case 5:
      case 6:
      case 7: {
        auto n = read_optional_counter(field);
        if (!n) return std::unexpected(std::move(n.error()));
        // Indices 4 to 7 map through this array to the four contingency counters, in table order.
        std::optional<std::uint64_t>* slots[] = {&stats.hits, &stats.misses, &stats.falseAlarms,
                                                 &stats.correctNegatives};
        *slots[index - 4] = *n;
        return {};
      }
      // Only indices 8 and 9 reach here: 8 stores the fractions squared error and 9 the fractions
      // reference. A null clears the member.
      default: {
        auto x = field.read_optional_f64();
        if (!x) return std::unexpected(std::move(x.error()));
        (index == 8 ? stats.fractionsSquaredError : stats.fractionsReference) = *x;
        return {};
      }
    }
  });
  // The first failing field aborts the whole read.
  if (!read) return std::unexpected(std::move(read.error()));
  return stats;
}

void merge_stats(Stats& target, const Stats& addend) {
  // Each sum is added directly; no metric value is ever averaged.
  target.count += addend.count;
  target.sumError += addend.sumError;
  target.sumAbsoluteError += addend.sumAbsoluteError;
  target.sumSquaredError += addend.sumSquaredError;
  add_optional(target.hits, addend.hits);
  add_optional(target.misses, addend.misses);
  add_optional(target.falseAlarms, addend.falseAlarms);
  add_optional(target.correctNegatives, addend.correctNegatives);
  add_optional(target.fractionsSquaredError, addend.fractionsSquaredError);
  add_optional(target.fractionsReference, addend.fractionsReference);
}

std::optional<double> stats_metric_value(const Stats& stats, std::string_view metric) {
  // A zero count gives no value for every metric name, fss and ets included.
  if (stats.count == 0) return std::nullopt;
  const double n = static_cast<double>(stats.count);
  if (metric == "mae") return stats.sumAbsoluteError / n;
  if (metric == "rmse") return std::sqrt(stats.sumSquaredError / n);
  if (metric == "bias") return stats.sumError / n;
  if (metric == "fss") {
    if (!stats.fractionsReference) return std::nullopt;
    const double r = *stats.fractionsReference;
    // This rejects a zero, negative or NaN reference.
    if (!(r > 0.0)) return std::nullopt;
    return 1.0 - stats.fractionsSquaredError.value_or(0.0) / r;
  }
  // Worked example: h = 10, m = 5, f = 5, c = 80 give t = 100, hr = 15 * 15 / 100 = 2.25, d =
  // 17.75 and ets = 7.75 / 17.75 ≈ 0.437.
  if (metric == "ets") {
    // ets needs all four counters; any absent one gives no value.
    if (!stats.hits || !stats.misses || !stats.falseAlarms || !stats.correctNegatives) return std::nullopt;
    const double h = static_cast<double>(*stats.hits);
    const double m = static_cast<double>(*stats.misses);
    const double f = static_cast<double>(*stats.falseAlarms);
    const double c = static_cast<double>(*stats.correctNegatives);
    const double t = h + m + f + c;
    const double hr = (h + m) * (h + f) / t;
    const double d = h + m + f - hr;
    if (d == 0.0) return std::nullopt;
    return (h - hr) / d;
  }
  return std::nullopt;
}

JsonValue categorical_summary_json(const Stats& stats) {
  // Absent counters read as 0 here, unlike in stats_metric_value.
  const double h = static_cast<double>(stats.hits.value_or(0));
  const double m = static_cast<double>(stats.misses.value_or(0));
  const double f = static_cast<double>(stats.falseAlarms.value_or(0));
  const double c = static_cast<double>(stats.correctNegatives.value_or(0));
  const double t = h + m + f + c;
  const double hr = (h + m) * (h + f) / t;
  const double ets_denominator = h + m + f - hr;
  auto ratio = [](double num, double den) -> std::optional<double> {
    if (den == 0.0) return std::nullopt;
    return num / den;  // non-finite results become null when inserted
  };
  JsonObject object;
  // With h = 10, m = 5 and f = 5, this gives bias 15 / 15 = 1, csi 10 / 20 = 0.5, far 5 / 15 and
  // pod 10 / 15. Any zero denominator gives none.
  json_object_insert_optional_f64(object, "bias", ratio(h + f, h + m));
  // The raw counts are always written, as doubles.
  json_object_insert_f64(object, "correct_negatives", c);
  json_object_insert_optional_f64(object, "csi", ratio(h, h + m + f));
  json_object_insert_optional_f64(object, "ets", ratio(h - hr, ets_denominator));
  json_object_insert_f64(object, "false_alarms", f);
  json_object_insert_optional_f64(object, "far", ratio(f, h + f));
  json_object_insert_f64(object, "hits", h);
  json_object_insert_f64(object, "misses", m);
  json_object_insert_optional_f64(object, "pod", ratio(h, h + m));
  return JsonValue::object(std::move(object));
}

}  // namespace marlinth
