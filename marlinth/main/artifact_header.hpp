#pragma once
// The header every produced artifact starts from, and its effective lead.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "marlinth/json/json.hpp"
#include "marlinth/main/error.hpp"
#include "marlinth/records/records.hpp"

namespace marlinth {

// Schema, method, canonical times, domain, lead, digests of the source bytes
// and of the support, the stations taken over; content lists empty and
// diagnostics an empty object.
[[nodiscard]] std::expected<Artifact, ScoreboardError> artifact_header_from_request(const JsonValue& request,
                                                                      std::string_view source_bytes,
                                                                      std::vector<Station> stations,
                                                                      const std::optional<GridSpec>& lattice);

// The same, for a source whose digest is already known.
[[nodiscard]] std::expected<Artifact, ScoreboardError> artifact_header_with_digest(const JsonValue& request,
                                                                     std::string source_sha256,
                                                                     std::vector<Station> stations,
                                                                     const std::optional<GridSpec>& lattice);

// valid - init when the artifact has an init_time, else the stored lead.
[[nodiscard]] std::expected<std::uint64_t, ScoreboardError> artifact_lead_seconds(const Artifact& artifact);

}  // namespace marlinth
