/*
 * Loads the forecast, observation and optional baseline artifacts named by the request and applies
 * the run's checks in a fixed order, returning the ScoreInputs that the scoring stages read. The
 * forecast's method is checked before the observations are read. The lead time and the baseline
 * cycle policy are derived next, and the method, valid instant and support of each other artifact
 * are checked against the forecast last.
 */
#include <string_view>

#include "marlinth/main/artifact_header.hpp"
#include "marlinth/main/request.hpp"
#include "marlinth/main/store.hpp"
#include "marlinth/main/utc.hpp"
#include "base/try.hpp"
#include "marlinth/score/stages.hpp"

namespace marlinth {
namespace {

constexpr std::string_view kFrozenMethod = "scoreboard-v1";
constexpr std::string_view kMismatch = "forecast and observation method/valid-time mismatch";

// Method, valid instant and support of a second artifact against the forecast.
[[nodiscard]] std::expected<void, ScoreboardError> check_consistent(const Artifact& forecast, const Artifact& other) {
  // Valid times are compared as parsed instants, so two spellings of the same moment match; a time
  // that does not parse fails with the parser's error.
  if (other.method_id != forecast.method_id) return std::unexpected(scoreboard_error_from_str(kMismatch));
  TRY(other_valid, parse_utc_time(other.valid_time));
  TRY(forecast_valid, parse_utc_time(forecast.valid_time));
  if (other_valid != forecast_valid) return std::unexpected(scoreboard_error_from_str(kMismatch));
  if (other.support_hash != forecast.support_hash)
    return std::unexpected(scoreboard_error_from_str("frozen forecast, baseline and observation support differs"));
  return {};
}

}  // namespace

std::expected<ScoreInputs, ScoreboardError> load_score_inputs(const JsonValue& request) {
  ScoreInputs inputs;
  TRY(forecast_path, require_string_member(request, "forecast"));
  TRY(forecast, read_artifact_file(std::string(forecast_path)));
  inputs.forecast = std::move(forecast);
  if (inputs.forecast.method_id != kFrozenMethod)
    return std::unexpected(scoreboard_error_from_str(
        "scoreboard-v1 cannot score artifacts from a different frozen QC and neighborhood method"));

  TRY(observations_path, require_string_member(request, "observations"));
  TRY(observations, read_artifact_file(std::string(observations_path)));
  inputs.observations = std::move(observations);

  if (auto baseline_path = request_string(request, "baseline")) {
    TRY(baseline, read_artifact_file(std::string(*baseline_path)));
    inputs.baseline = std::move(baseline);
  }

  const Artifact& f = inputs.forecast;
  if (f.init_time) {
    TRY(valid, parse_utc_time(f.valid_time));
    TRY(init, parse_utc_time(*f.init_time));
    if (valid < init)
      return std::unexpected(scoreboard_error_from_str("forecast valid time precedes its initialization"));
    // valid >= init was just checked, so the difference cast to unsigned is not negative.
    inputs.lead_seconds = static_cast<std::uint64_t>(valid - init);
  } else {
    // Without an init time, the artifact's lead_seconds is used, with lead_minutes as the
    // fallback; e.g. 0 seconds and 90 minutes give 5400.
    inputs.lead_seconds = f.lead_seconds != 0 ? f.lead_seconds : std::uint64_t{f.lead_minutes} * 60;
  }

  inputs.baseline_policy = request_string_or(request, "baseline_policy", "same_cycle");
  if (inputs.baseline_policy != "same_cycle" && inputs.baseline_policy != "latest_at_or_before_init")
    return std::unexpected(scoreboard_error_from_str("unknown baseline cycle policy"));

  if (inputs.baseline) {
    const Artifact& b = *inputs.baseline;
    if (!f.init_time) return std::unexpected(scoreboard_error_from_str("paired forecast initialization is unknown"));
    TRY(forecast_init, parse_utc_time(*f.init_time));
    if (!b.init_time) return std::unexpected(scoreboard_error_from_str("baseline initialization is unknown"));
    TRY(baseline_init, parse_utc_time(*b.init_time));
    if (forecast_init < baseline_init)
      return std::unexpected(scoreboard_error_from_str("baseline cycle is newer than the VESK initialization"));
    // A forecast init of 06:00 and a baseline init of 00:00 give a gap of 21600 s, which is
    // accepted only under latest_at_or_before_init; same_cycle needs a gap of 0.
    const auto gap = static_cast<std::uint64_t>(forecast_init - baseline_init);
    if (inputs.baseline_policy == "same_cycle" && gap != 0)
      return std::unexpected(
          scoreboard_error_from_str("older baseline cycle requires explicit latest_at_or_before_init policy"));
    TRY(baseline_lead, artifact_lead_seconds(b));
    inputs.baseline_lead_seconds = baseline_lead;
    inputs.cycle_gap_seconds = gap;
  }

  // The observations' method must equal the forecast's, which was already held to the frozen
  // method.
  TRY_VOID(check_consistent(f, inputs.observations));
  if (inputs.baseline) TRY_VOID(check_consistent(f, *inputs.baseline));
  return inputs;
}

}  // namespace marlinth
