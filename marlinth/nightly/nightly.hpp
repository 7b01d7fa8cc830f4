#pragma once
// The nightly action: a rolling 7- and 30-day publication over a catalog of
// forecast runs, scored against a comparator model under a directory lock,
// reusing score receipts whose digests still verify.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/fs.hpp"
#include "marlinth/json/json.hpp"
#include "marlinth/lib/stats.hpp"
#include "marlinth/main/error.hpp"
#include "marlinth/main/utc.hpp"

namespace marlinth {

// The publication document and how many score requests were answered from
// stored receipts; the driver prints nightly_reused_line() of the count.
struct NightlyOutcome {
  JsonValue publication;
  std::uint64_t reused = 0;
};

[[nodiscard]] std::expected<NightlyOutcome, ScoreboardError> run_nightly(const JsonValue& request);
[[nodiscard]] std::expected<JsonValue, ScoreboardError> run_nightly_action(const JsonValue& request);
// "nightly frames reused: {count}" and a newline, for standard error.
std::string nightly_reused_line(std::uint64_t reused);

// ---- atomic publication ----

// The night's writes into its output directory, counted before and after
// each: what was read while the count stayed the same is what a read at the
// end of that span would give.
using WriteCount = std::atomic<std::uint64_t>;

// The target with the extension of its last component replaced by "tmp".
std::string temporary_sibling_path(std::string_view target);
// Writes the two-space indented text through the temporary sibling and a
// rename, or nothing when the target already holds exactly those bytes.
// Returns the text's SHA-256 digest either way.
[[nodiscard]] std::expected<std::string, ScoreboardError> publish_json_atomically(const std::string& target,
                                                                    const JsonValue& value);
// The same for text already laid out; a write is counted in writes.
[[nodiscard]] std::expected<std::string, ScoreboardError> publish_text_atomically(const std::string& target,
                                                                                  const std::string& text,
                                                                                  WriteCount* writes);

// ---- the directory lock ----

// An exclusive, non-blocking flock on the opened lock file; closing the file
// on destruction releases it.
class NightlyLock {
 public:
  [[nodiscard]] static std::expected<NightlyLock, ScoreboardError> acquire(const std::string& path);
  NightlyLock(NightlyLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  NightlyLock& operator=(NightlyLock&&) = delete;
  NightlyLock(const NightlyLock&) = delete;
  ~NightlyLock();

 private:
  explicit NightlyLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// errno of the failed flock -> "another nightly writer holds the output directory: {}".
ScoreboardError nightly_lock_contention_error(int lock_errno);

// ---- headline and publishable rows ----

JsonValue default_headline_metrics();
bool is_publishable_metric_row(const JsonValue& row);
bool matches_headline(const JsonValue& headline, const JsonValue& row);
bool is_safe_run_identifier(std::string_view text);

// ---- aggregates and series ----

struct MetricAggregate {
  Stats forecast;
  Stats comparator;
  JsonValue spec;  // the first row added; null until then
  std::set<std::string, std::less<>> run_ids;  // looked up by view: most rows repeat a run
  std::set<std::uint64_t> leads;
};

using DomainAggregates = std::map<std::pair<std::string, std::string>, MetricAggregate>;
using TemplateAggregates = std::map<std::tuple<std::string, std::string, std::string>, MetricAggregate>;
using SeriesGroup = std::pair<std::vector<std::string>, std::string>;  // (group texts, series key)
using LeadSeriesMap = std::map<SeriesGroup, std::map<std::uint64_t, MetricAggregate>>;
using DaySeriesMap = std::map<SeriesGroup, std::map<std::string, MetricAggregate>>;

[[nodiscard]] std::expected<std::string, ScoreboardError> metric_series_key(const JsonValue& row);
void add_to_metric_aggregate(MetricAggregate& aggregate, const JsonValue& row, const Stats& forecast,
                             const Stats& comparator, std::string_view run_id,
                             std::uint64_t lead_seconds);
JsonValue metric_spec_json(const JsonValue& spec);
JsonValue metric_aggregate_to_json(const MetricAggregate& aggregate);
JsonObject copy_json_object_members(JsonValue source, JsonObject base);
JsonArray domain_metric_aggregates_to_json(const DomainAggregates& map);
JsonArray template_metric_aggregates_to_json(const TemplateAggregates& map);
JsonArray lead_series(const LeadSeriesMap& map, const std::vector<std::string>& group_keys);
JsonArray template_day_series(const DaySeriesMap& map);

// ---- frames ----

struct FrameOutcome {
  enum class Kind { Scored, Reused, Skipped };
  Kind kind = Kind::Skipped;
  JsonValue document;                  // Scored and Reused
  std::optional<ScoreboardError> why;  // Skipped
};

// "{run}-{domain}-{seconds}.json", and "-{k}" before ".json" from the second request on.
std::string receipt_file_name(std::string_view run_id, std::string_view domain, UtcSeconds valid_time,
                              std::size_t position);

// The marker text folded into every receipt's input digest.
std::string nightly_build_marker_text();

// Buffers a frame reads its receipt into. They keep their grown size, so
// thousands of receipts do not each take (and hand back to the system) their
// own.
struct FrameBuffers {
  std::string receipt_text;
  std::string compact_text;
};

// An input file named by many requests is digested once a night.
struct FrameCache {
  FrameBuffers buffers;
  std::unordered_map<std::string, std::string> input_digests;  // path as named -> SHA-256 hex
};

struct FrameContext {
  const std::string& output_dir;
  const std::string& receipt_name;
  const JsonValue& request;
  const JsonValue& frame;
  const std::string& comparator;
  UtcSeconds init_time;
  UtcSeconds valid_time;
  std::string_view domain;
  bool inputs_retired;
  WriteCount* writes = nullptr;  // counts the receipt's write, if any
};

using InputDigest = std::function<std::expected<std::string, base::FsError>(const std::string& path)>;

// A frame up to its scoring: settled when the receipt answers it or it is
// skipped, and otherwise what scoring it takes. Reads files, writes none.
struct FrameProbe {
  bool settled = false;
  FrameOutcome outcome;  // settled
  JsonValue request;     // not settled: the score request without "output"
  std::string input_hash;
};

[[nodiscard]] FrameProbe probe_nightly_frame(const FrameContext& context, FrameBuffers& buffers,
                                             const InputDigest& digest);
// Scores a frame the probe left open and writes its receipt.
[[nodiscard]] FrameOutcome score_probed_frame(const FrameContext& context, FrameProbe probe);
// Both in turn, the digests taken from (and kept in) the cache.
[[nodiscard]] FrameOutcome score_nightly_frame(const FrameContext& context, FrameCache& cache);

}  // namespace marlinth
