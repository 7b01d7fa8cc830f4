/*
 * Loads the two artifacts a temporal action works between and checks that they belong together.
 * Each endpoint's path is looked up under a key, then under a fallback key. Reading an endpoint as
 * a table yields a TabledArtifact. Its points may arrive as a PointTable or as point records, and
 * points_apart_from_valid_times reduces either form to a table. When both paths are columnar
 * sidecar files, the two reads run in parallel; otherwise they run one after the other.
 * check_temporal_endpoints compares method id, support hash, init instants and stations position
 * by position.
 */
#include <fmt/format.h>

#include <optional>
#include <utility>

#include "base/fs.hpp"
#include "base/parallel.hpp"

#include "base/try.hpp"
#include "marlinth/main/request.hpp"
#include "marlinth/main/store.hpp"
#include "marlinth/temporal/detail.hpp"
#include "marlinth/temporal/temporal.hpp"

namespace marlinth {
namespace {

// Both endpoints must carry exactly this method id; two artifacts that agree on any other id are
// still refused.
constexpr std::string_view kFrozenMethod = "scoreboard-v1";

// Every mismatch found by check_temporal_endpoints returns this one message, whichever field
// differs.
ScoreboardError endpoints_differ() {
  return scoreboard_error_from_str("temporal endpoints differ in method, cycle or frozen support");
}

}  // namespace

std::expected<void, ScoreboardError> check_temporal_endpoints(const Artifact& first, const Artifact& second) {
  if (first.method_id != kFrozenMethod || second.method_id != kFrozenMethod) {
    return std::unexpected(endpoints_differ());
  }
  if (first.support_hash != second.support_hash) return std::unexpected(endpoints_differ());

  if (first.init_time) {
    TRY(a, parse_utc_time(*first.init_time));
    if (!second.init_time) return std::unexpected(endpoints_differ());
    TRY(b, parse_utc_time(*second.init_time));
    if (a != b) return std::unexpected(endpoints_differ());
  } else if (second.init_time) {
    // The second init_time is parsed only so that an unparsable value returns its parse error
    // rather than the mismatch.
    TRY(b, parse_utc_time(*second.init_time));
    (void)b;
    return std::unexpected(endpoints_differ());
  }

  // Stations must agree in count and in order: the same stations listed in another order are
  // refused.
  if (first.stations.size() != second.stations.size()) return std::unexpected(endpoints_differ());
  for (std::size_t i = 0; i < first.stations.size(); ++i) {
    const Station& a = first.stations[i];
    const Station& b = second.stations[i];
    // Numeric equality: NaN matches nothing, -0.0 matches 0.0.
    if (!(a.lat == b.lat && a.lon == b.lon && a.elevation_m == b.elevation_m) || a.station_id != b.station_id) {
      return std::unexpected(endpoints_differ());
    }
  }
  return {};
}

namespace temporal_detail {

namespace {

// Tries `key`, then `fallback`, but the error names only `key`. For example, with key "lower" and
// fallback "input", a request holding only "input" uses that path.
[[nodiscard]] std::expected<std::string, ScoreboardError> endpoint_path(const JsonValue& request, std::string_view key,
                                                                      std::string_view fallback) {
  auto path = request_string(request, key);
  if (!path) path = request_string(request, fallback);
  if (!path) return std::unexpected(scoreboard_error_from_string(fmt::format("{} endpoint is required", key)));
  return std::string(*path);
}

}  // namespace

std::expected<Artifact, ScoreboardError> read_endpoint(const JsonValue& request, std::string_view key,
                                                       std::string_view fallback) {
  TRY(path, endpoint_path(request, key, fallback));
  return read_artifact_file(path);
}

std::expected<TabledArtifact, ScoreboardError> read_endpoint_as_table(const JsonValue& request, std::string_view key,
                                                                      std::string_view fallback) {
  TRY(path, endpoint_path(request, key, fallback));
  return read_artifact_file_as_table(path);
}

// A table already built by the reader is moved out as it is. Otherwise each record's valid_time is
// cleared before the table is built, and the records are cleared afterwards so that only one form
// stays in memory. Either way the endpoint's points are consumed, so call this once per endpoint.
PointTable points_apart_from_valid_times(TabledArtifact& endpoint) {
  if (endpoint.table) return std::move(*endpoint.table);
  for (Point& p : endpoint.artifact.points) p.valid_time.clear();
  PointTable table = std::move(*PointTable::from_points(endpoint.artifact.points));
  endpoint.artifact.points.clear();
  return table;
}

namespace {

// A file that cannot be mapped, or that is shorter than kColumnarMagic, counts as not a sidecar,
// because the shortened prefix cannot equal the magic.
bool is_sidecar_file(const std::string& path) {
  auto file = base::MappedFile::open(path);
  return file && file->bytes().substr(0, kColumnarMagic.size()) == kColumnarMagic;
}

}  // namespace

std::expected<std::pair<TabledArtifact, TabledArtifact>, ScoreboardError> read_endpoints_as_tables(
    const JsonValue& request, EndpointKeys first, EndpointKeys second) {
  auto first_path = endpoint_path(request, first.key, first.fallback);
  auto second_path = endpoint_path(request, second.key, second.fallback);
  // Two documents at once would hold both their record forms at the peak;
  // sidecars are read lean, so they go side by side.
  if (first_path && second_path && is_sidecar_file(*first_path) && is_sidecar_file(*second_path)) {
    // Each optional is filled by its own task. Both are dereferenced after parallel_invoke
    // returns, which relies on that call finishing both tasks.
    std::optional<std::expected<TabledArtifact, ScoreboardError>> a, b;
    base::parallel_invoke([&] { b.emplace(read_artifact_file_as_table(*second_path)); },
                          [&] { a.emplace(read_artifact_file_as_table(*first_path)); });
    // The first endpoint's error is checked first, in the same order as on the sequential path
    // below.
    TRY(x, std::move(*a));
    TRY(y, std::move(*b));
    return std::pair(std::move(x), std::move(y));
  }
  // When both keys are missing, the first one's error is returned. A missing second path is
  // reported only after the first file has been read.
  if (!first_path) return std::unexpected(std::move(first_path.error()));
  TRY(x, read_artifact_file_as_table(*first_path));
  if (!second_path) return std::unexpected(std::move(second_path.error()));
  TRY(y, read_artifact_file_as_table(*second_path));
  return std::pair(std::move(x), std::move(y));
}

}  // namespace temporal_detail
}  // namespace marlinth
