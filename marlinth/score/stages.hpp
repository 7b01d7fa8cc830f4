#pragma once
// The stages of one score run over the inputs that the checks hand on:
// station pairing, gridded cohorts and the scores document.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "marlinth/json/json.hpp"
#include "marlinth/lib/fractions.hpp"
#include "marlinth/main/error.hpp"
#include "marlinth/records/records.hpp"

namespace marlinth {

struct ScoreInputs {
  Artifact forecast;
  Artifact observations;
  std::optional<Artifact> baseline;
  std::string baseline_policy;
  std::uint64_t lead_seconds = 0;
  std::optional<std::uint64_t> baseline_lead_seconds;
  std::optional<std::uint64_t> cycle_gap_seconds;
};

// A gridded sample is kept as its mask: it is only ever hashed, and a JSON
// array of millions of booleans would cost more than the scoring.
struct GriddedSample {
  std::string variable;
  std::uint32_t window_minutes = 0;
  ValidityMask valid;
};
using ComparisonSample = std::variant<JsonValue, GriddedSample>;

struct ScoreCollections {
  JsonArray pairs;
  JsonArray summary;
  std::vector<ComparisonSample> comparison_samples;
  JsonArray coverage_by_variable;
  std::map<std::string, std::uint64_t> dropped_by_variable;
  std::uint64_t forecast_samples = 0;
  std::uint64_t baseline_samples = 0;
  std::uint64_t observation_samples = 0;
};

// The checks of the run in their fixed order, up to the inputs of pairing.
[[nodiscard]] std::expected<ScoreInputs, ScoreboardError> load_score_inputs(const JsonValue& request);

void score_station_variables(const JsonValue& request, const ScoreInputs& inputs, ScoreCollections& out);

[[nodiscard]] std::expected<void, ScoreboardError> score_gridded_cohorts(const JsonValue& request, const ScoreInputs& inputs,
                                                           ScoreCollections& out);

// SHA-256 of ["scoreboard-v1", support hash, valid time, samples] as compact JSON.
std::string comparison_support_hash(const ScoreInputs& inputs, const std::vector<ComparisonSample>& samples);

[[nodiscard]] std::expected<JsonValue, ScoreboardError> build_scores_document(const JsonValue& request, const ScoreInputs& inputs,
                                                                ScoreCollections collections);

}  // namespace marlinth
