#pragma once
// The "merge" action: one artifact at the request's valid time on the
// request's frozen support, keeping for every station and variable the best
// value observed near that time among several input artifacts.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "marlinth/json/json.hpp"
#include "marlinth/main/error.hpp"
#include "marlinth/main/utc.hpp"

namespace marlinth {

// The value held for one station and variable while candidates are ranked.
struct MergeSelection {
  std::int64_t offset = 0;  // |instant - valid time|, seconds
  UtcSeconds instant = 0;
  std::uint64_t input_index = 0;
  double value = 0.0;
  std::string source_id;
};

// Writes the merged artifact and returns its receipt.
[[nodiscard]] std::expected<JsonValue, ScoreboardError> run_merge_action(const JsonValue& request);

// True when the candidate ranks strictly before the held selection: smaller
// offset, then earlier instant, then smaller input index, then the source id
// smaller in byte order.
bool merge_candidate_is_better(std::int64_t offset, UtcSeconds instant, std::uint64_t input_index,
                               std::string_view source_id, const MergeSelection& held);

}  // namespace marlinth
