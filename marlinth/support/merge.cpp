/*
 * Merges several scoreboard-v1 artifacts into one at the request's valid time. The input files'
 * digests are concatenated for the output header. Each value or retraction that lies within
 * match_seconds of the valid time and has a station on the support enters a table keyed by
 * station, variable, instant and source, and the first entry for a key wins. Lattice grids of
 * inputs at the same valid time are copied in. Then merge_candidate_is_better keeps one value for
 * each station and variable, winning retractions become tombstones, and points are built in the
 * order of the support.
 */
#include "marlinth/support/merge.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "base/checked.hpp"
#include "base/fs.hpp"
#include "base/try.hpp"
#include "marlinth/main/artifact_header.hpp"
#include "marlinth/main/digest.hpp"
#include "marlinth/main/request.hpp"
#include "marlinth/main/store.hpp"
#include "marlinth/main/support.hpp"
#include "marlinth/records/records.hpp"

namespace marlinth {
namespace {

// Source id for values whose point records no source for their variable.
constexpr std::string_view kLegacySource = "legacy-observation";
constexpr std::string_view kRetractionReason = "missing_or_quality_rejected";

// One table entry. input_index is the position in the request's inputs, and value is unused for a
// retraction.
struct MergeCandidate {
  std::uint64_t input_index = 0;
  bool retraction = false;
  double value = 0.0;
};

struct KeyLess {
  bool operator()(const ReportKey& a, const ReportKey& b) const { return report_key_less(a, b); }
};

using CandidateTable = std::map<ReportKey, MergeCandidate, KeyLess>;
using SelectionTable = std::map<std::pair<std::string, std::string>, MergeSelection>;

// |t - v|, or nothing when it does not fit; such an instant lies outside
// every window a request can name.
std::optional<std::int64_t> absolute_offset(UtcSeconds t, UtcSeconds v) {
  // A difference outside int64 yields nothing and excludes the instant.
  const auto d = base::checked_sub(t, v);
  if (!d) return std::nullopt;
  if (*d >= 0) return *d;
  // Negation also fails for the most negative difference, since its magnitude has no int64.
  return base::checked_sub(std::int64_t{0}, *d);
}

// With match_seconds 600, an instant 600 s from the valid time counts and 601 s does not. A
// negative window admits nothing.
bool within(UtcSeconds t, UtcSeconds v, std::int64_t match_seconds) {
  const auto offset = absolute_offset(t, v);
  return offset && *offset <= match_seconds;
}

struct Inputs {
  std::vector<Artifact> artifacts;
  std::string digest_text;
};

[[nodiscard]] std::expected<Inputs, ScoreboardError> read_inputs(const JsonValue& request) {
  const JsonValue* list = request_array(request, "inputs");
  if (!list) return std::unexpected(scoreboard_error_from_str("merge inputs array required"));
  Inputs inputs;
  for (const JsonValue& element : list->as_array()) {
    if (!element.is_string()) return std::unexpected(scoreboard_error_from_str("merge input must be path"));
    const std::string& path = element.as_string();
    {
      // The block ends the mapping before the same path is read again as an artifact.
      TRY(file, base::MappedFile::open(path));
      // Hex digests are joined in input order with no separator, so reordering the inputs changes
      // the header's digest.
      inputs.digest_text += sha256_hex(file.bytes());
    }
    TRY(artifact, read_artifact_file(path));
    inputs.artifacts.push_back(std::move(artifact));
  }
  if (inputs.artifacts.empty()) {
    return std::unexpected(scoreboard_error_from_str("merge requires at least one artifact"));
  }
  return inputs;
}

// Binary search: `stations` must be sorted by station_id.
bool in_support(const std::vector<Station>& stations, std::string_view id) {
  auto it = std::lower_bound(stations.begin(), stations.end(), id,
                             [](const Station& s, std::string_view key) { return s.station_id < key; });
  return it != stations.end() && it->station_id == id;
}

// Values first, then retractions, so a retraction never displaces a value
// of the same key from the same input.
[[nodiscard]] std::expected<void, ScoreboardError> add_candidates(Artifact& input, std::uint64_t k,
                                                    const std::vector<Station>& stations, UtcSeconds valid,
                                                    std::int64_t match_seconds, CandidateTable& table) {
  for (const Point& p : input.points) {
    if (!in_support(stations, p.station_id)) continue;
    for (const auto& [variable, value] : p.values) {
      // The instant is the variable's own observation time, else the point's observation_time,
      // else its valid_time.
      const std::string* text = &p.valid_time;
      if (auto it = p.observation_times.find(variable); it != p.observation_times.end()) {
        text = &it->second;
      } else if (p.observation_time) {
        text = &*p.observation_time;
      }
      // An unparseable time fails the whole merge, even for a value that would be skipped.
      TRY(t, parse_utc_time(*text));
      if (!within(t, valid, match_seconds)) continue;
      auto source = p.observation_sources.find(variable);
      std::string source_id =
          source != p.observation_sources.end() ? source->second : std::string(kLegacySource);
      if (!std::isfinite(value)) continue;
      // try_emplace keeps the first entry of a key. Inputs are added in order, so the lowest input
      // index wins an exact duplicate.
      table.try_emplace(ReportKey{p.station_id, variable, t, std::move(source_id)},
                        MergeCandidate{k, false, value});
    }
  }
  for (const ObservationRetraction& r : input.tombstones) {
    // Parsed before the support test, so a bad time fails even for a station off the support.
    TRY(t, parse_utc_time(r.observation_time));
    if (!in_support(stations, r.station_id)) continue;
    if (!within(t, valid, match_seconds)) continue;
    table.try_emplace(ReportKey{r.station_id, r.variable, t, r.source_id}, MergeCandidate{k, true, 0.0});
  }
  return {};
}

}  // namespace

// The last tie-break on source id makes the order total, so the choice does not depend on
// candidate order.
bool merge_candidate_is_better(std::int64_t offset, UtcSeconds instant, std::uint64_t input_index,
                               std::string_view source_id, const MergeSelection& held) {
  // With offsets both 300 s, a value at valid - 300 beats one at valid + 300 on the next test.
  if (offset != held.offset) return offset < held.offset;
  if (instant != held.instant) return instant < held.instant;
  if (input_index != held.input_index) return input_index < held.input_index;
  return compare_text_bytes(source_id, held.source_id) < 0;
}

std::expected<JsonValue, ScoreboardError> run_merge_action(const JsonValue& request) {
  TRY(inputs, read_inputs(request));
  TRY(stations, load_station_support(request));

  std::optional<GridSpec> lattice;
  // An explicit null grid counts as no lattice.
  if (const JsonValue* g = request.find("grid"); g && !g->is_null()) {
    auto spec = grid_spec_from_json_value(*g);
    if (!spec) return std::unexpected(ScoreboardError(std::move(spec.error())));
    lattice = *spec;
  }

  // The header keeps its own copy of the support; the candidates test
  // membership against this one.
  TRY(output, artifact_header_from_request(request, inputs.digest_text, stations, lattice));
  TRY(valid, parse_utc_time(output.valid_time));

  // Only a lexical integer names a window; 900.0 or "900" fall back.
  const std::int64_t match_seconds = request_i64(request, "match_seconds").value_or(600);

  CandidateTable candidates;
  for (std::size_t k = 0; k < inputs.artifacts.size(); ++k) {
    Artifact& input = inputs.artifacts[k];
    // A single input of any other method fails the whole merge.
    if (input.method_id != "scoreboard-v1") return std::unexpected(scoreboard_error_from_str("merge method mismatch"));
    TRY_VOID(add_candidates(input, k, stations, valid, match_seconds, candidates));
    // Only inputs at the output's valid time contribute grids, and only those on the request
    // lattice. A grid that grids_contain_variable_window finds in the output is skipped, so the
    // earliest input supplies it.
    if (lattice && input.valid_time == output.valid_time) {
      for (Grid& grid : input.grids) {
        if (!grid_spec_equals(grid.spec, *lattice) || grids_contain_variable_window(output.grids, grid)) continue;
        // Moved out: the input's grids are not read again.
        output.grids.push_back(std::move(grid));
      }
    }
  }

  SelectionTable selections;
  for (const auto& [key, candidate] : candidates) {
    // A retraction that won its key becomes a tombstone. Values of the same station and variable
    // at other instants or sources stay candidates.
    if (candidate.retraction) {
      TRY(when, format_utc_time(key.t));
      output.tombstones.push_back(ObservationRetraction{key.station_id, key.variable, std::move(when),
                                                        key.source, std::string(kRetractionReason)});
      continue;
    }
    // Every entered candidate lies within the window, so its offset fits.
    const std::int64_t offset = *absolute_offset(key.t, valid);
    auto [it, fresh] = selections.try_emplace({key.station_id, key.variable});
    if (fresh || merge_candidate_is_better(offset, key.t, candidate.input_index, key.source, it->second)) {
      it->second = MergeSelection{offset, key.t, candidate.input_index, candidate.value, key.source};
    }
  }

  for (const Station& station : stations) {
    // The empty variable sorts first, so this finds the station's first selection, if any.
    auto it = selections.lower_bound({station.station_id, std::string()});
    if (it == selections.end() || it->first.first != station.station_id) continue;
    Point point;
    point.station_id = station.station_id;
    point.valid_time = output.valid_time;
    for (; it != selections.end() && it->first.first == station.station_id; ++it) {
      const std::string& variable = it->first.second;
      const MergeSelection& chosen = it->second;
      TRY(when, format_utc_time(chosen.instant));
      // The point's own observation_time is the instant of its first variable in name order.
      if (!point.observation_time) point.observation_time = when;
      // Selections arrive in ascending variable order, so the end is always the right hint.
      point.observation_times.emplace_hint(point.observation_times.end(), variable, std::move(when));
      point.observation_sources.emplace_hint(point.observation_sources.end(), variable, chosen.source_id);
      point.values.emplace_hint(point.values.end(), variable, chosen.value);
    }
    // Stations with no selection get no point, and points follow the support's order.
    output.points.push_back(std::move(point));
  }

  TRY(path, require_string_member(request, "output"));
  // Writes the merged artifact to the request's "output" path and returns the receipt.
  return write_artifact_files(output, std::string(path));
}

}  // namespace marlinth
