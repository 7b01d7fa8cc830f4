#pragma once
// Additive verification statistics: every member is a count or a sum, so two
// records of one cell combine by addition and every metric is computed from
// pooled sums, never by averaging metric values.
#include <cmath>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "marlinth/json/json.hpp"

namespace marlinth {

struct Stats {
  std::uint64_t count = 0;
  double sumError = 0.0;
  double sumAbsoluteError = 0.0;
  double sumSquaredError = 0.0;
  std::optional<std::uint64_t> hits;
  std::optional<std::uint64_t> misses;
  std::optional<std::uint64_t> falseAlarms;
  std::optional<std::uint64_t> correctNegatives;
  std::optional<double> fractionsSquaredError;
  std::optional<double> fractionsReference;

  friend bool operator==(const Stats&, const Stats&) = default;
};

// One more paired error d (forecast minus observed).
inline void add_error(Stats& stats, double d) {
  ++stats.count;
  stats.sumError += d;
  stats.sumAbsoluteError += std::fabs(d);
  stats.sumSquaredError += d * d;
}

// The generic JSON object: the four required members always, the optional
// ones only when present; non-finite sums as null.
JsonValue stats_to_json_value(const Stats& stats);

// An object (unknown keys ignored) or a ten-element array in field order;
// failures are the JSON reader's own errors.
[[nodiscard]] std::expected<Stats, JsonError> stats_from_json_value(JsonValue value);

// Adds the addend into the target; an optional member of the target becomes
// present exactly when the addend has it.
void merge_stats(Stats& target, const Stats& addend);

// "mae", "rmse", "bias", "fss" or "ets" of the pooled sums; none when count
// is 0, the name is another, or the metric is undefined for these sums.
std::optional<double> stats_metric_value(const Stats& stats, std::string_view metric);

// The categorical summary object of a contingency record (all four event
// counts present): "bias" (frequency bias), "correct_negatives", "csi",
// "ets", "false_alarms", "far", "hits", "misses", "pod".
JsonValue categorical_summary_json(const Stats& stats);

}  // namespace marlinth
