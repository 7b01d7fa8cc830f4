/*
 * Builds the header of a scoreboard artifact from a JSON request and derives its effective lead.
 * Times are parsed and re-formatted, so the same instant always yields the same text. One entry
 * point hashes the source bytes, and the other takes a digest the caller already holds.
 * artifact_lead_seconds prefers valid minus init, then the stored lead_seconds, then lead_minutes.
 */
#include "marlinth/main/artifact_header.hpp"

#include "base/try.hpp"
#include "marlinth/main/digest.hpp"
#include "marlinth/main/request.hpp"
#include "marlinth/main/support.hpp"
#include "marlinth/main/utc.hpp"

namespace marlinth {

namespace {

[[nodiscard]] std::expected<std::string, ScoreboardError> canonical_time(std::string_view text) {
  // Text that will not parse fails the whole header rather than being stored as given.
  TRY(seconds, parse_utc_time(text));
  return format_utc_time(seconds);
}

}  // namespace

std::expected<Artifact, ScoreboardError> artifact_header_from_request(const JsonValue& request,
                                                                      std::string_view source_bytes,
                                                                      std::vector<Station> stations,
                                                                      const std::optional<GridSpec>& lattice) {
  // The source bytes are hashed to a SHA-256 hex string, then handled like a known digest.
  return artifact_header_with_digest(request, sha256_hex(source_bytes), std::move(stations), lattice);
}

std::expected<Artifact, ScoreboardError> artifact_header_with_digest(const JsonValue& request,
                                                                     std::string source_sha256,
                                                                     std::vector<Station> stations,
                                                                     const std::optional<GridSpec>& lattice) {
  // valid_time is required; a missing or non-string member returns its error.
  TRY(valid_text, require_string_member(request, "valid_time"));
  TRY(valid_time, canonical_time(valid_text));

  std::optional<std::string> init_time;
  // init_time is optional, but one that is present and unparsable is an error, not dropped.
  if (auto init_text = request_string(request, "init_time")) {
    TRY(canonical, canonical_time(*init_text));
    init_time = std::move(canonical);
  }

  Artifact artifact;
  artifact.schema = "vesk.scoreboard.artifact.v1";
  artifact.method_id = "scoreboard-v1";
  artifact.valid_time = std::move(valid_time);
  artifact.init_time = std::move(init_time);
  artifact.domain = request_string_or(request, "domain", "d01");

  // A lead_minutes too large for its 32-bit field is no lead at all: keeping
  // its low bits, or its product by 60 modulo 2^64, would invent one.
  const std::optional<std::uint32_t> lead_minutes = request_u32(request, "lead_minutes");
  // An absent or out-of-range lead_minutes is stored as 0.
  artifact.lead_minutes = lead_minutes.value_or(0);
  // An explicit lead_seconds wins. Otherwise minutes are converted, so 90 minutes gives 5400. With
  // neither, lead_seconds keeps the Artifact default.
  if (auto lead_seconds = request_u64(request, "lead_seconds")) {
    artifact.lead_seconds = *lead_seconds;
  } else if (lead_minutes) {
    // Widening before the multiply cannot overflow, because (2^32 - 1) * 60 is far below 2^64.
    artifact.lead_seconds = std::uint64_t{*lead_minutes} * 60;
  }

  artifact.source_sha256 = std::move(source_sha256);
  // The support hash must be taken before the next line moves the stations away.
  artifact.support_hash = compute_support_hash(stations, lattice);
  artifact.stations = std::move(stations);
  artifact.diagnostics = JsonValue::object();
  return artifact;
}

std::expected<std::uint64_t, ScoreboardError> artifact_lead_seconds(const Artifact& artifact) {
  // An init_time overrides both stored leads.
  if (artifact.init_time) {
    TRY(valid, parse_utc_time(artifact.valid_time));
    TRY(init, parse_utc_time(*artifact.init_time));
    if (valid < init) return std::unexpected(scoreboard_error_from_str("forecast valid time precedes its initialization"));
    // Exact in unsigned arithmetic: the true difference is below 2^64.
    return static_cast<std::uint64_t>(valid) - static_cast<std::uint64_t>(init);
  }
  // A stored lead_seconds of 0 counts as unset and falls back to minutes.
  if (artifact.lead_seconds != 0) return artifact.lead_seconds;
  return std::uint64_t{artifact.lead_minutes} * 60;
}

}  // namespace marlinth
