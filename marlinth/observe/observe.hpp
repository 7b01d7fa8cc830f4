#pragma once
// The observe action: observation files of several formats read into one
// batch of normalised reports, optionally archived, then one value per
// support station and variable chosen near the valid time.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "marlinth/json/json.hpp"
#include "marlinth/main/error.hpp"
#include "marlinth/observe/text.hpp"
#include "marlinth/records/records.hpp"

namespace marlinth {

// ---------------------------------------------------------------------------
// The batch. A million reports as Report records would cost a tree node per
// value; here the values and rejected names of all reports live in two flat
// lists, variable names and sources interned once.

struct BatchValue {
  std::uint32_t variable = 0;  // index into ObservationBatch::variables
  double value = 0.0;
};

// A report's station is either a position in the support the batch was
// read against, or a place in the batch's own stations: a million reports
// of a hundred thousand support stations hold no copy of one.
struct BatchReport {
  static constexpr std::uint32_t kNoSupport = UINT32_MAX;
  std::int64_t t = 0;
  // Runs in the flat lists, each in ascending byte order of the name.
  std::uint64_t first_value = 0, first_rejected = 0;
  std::uint32_t value_count = 0, rejected_count = 0;
  std::uint32_t source = 0;  // index into ObservationBatch::sources
  // Position in the support a reader took the station from, if it did;
  // else `station` is its index into ObservationBatch::stations.
  std::uint32_t support = kNoSupport;
  std::uint32_t station = 0;
};

// The instants whose values the selection will look at: a report outside
// them keeps its station and instant only. Absent, every report is whole.
struct ValueWindow {
  std::int64_t valid = 0;
  std::int64_t seconds = 0;  // negative: no instant is inside
  bool holds(std::int64_t t) const {
    if (seconds < 0) return false;
    const std::uint64_t d = t >= valid ? static_cast<std::uint64_t>(t) - static_cast<std::uint64_t>(valid)
                                       : static_cast<std::uint64_t>(valid) - static_cast<std::uint64_t>(t);
    return d <= static_cast<std::uint64_t>(seconds);
  }
};

class ObservationBatch {
 public:
  std::vector<BatchReport> reports;
  std::vector<BatchValue> values;
  std::vector<std::uint32_t> rejected;
  std::vector<std::string> variables;
  std::vector<std::string> sources;
  std::vector<Station> stations;  // of reports not taken from the support
  // The support the reports' `support` positions point into (shared by the
  // parts of one read).
  std::shared_ptr<const std::vector<Station>> support;
  JsonValue diagnostics = JsonValue::object();

  std::uint32_t intern_variable(std::string_view name);
  std::uint32_t intern_source(std::string_view name);

  const Station& station_of(const BatchReport& r) const {
    return r.support != BatchReport::kNoSupport ? (*support)[r.support] : stations[r.station];
  }
  std::span<const BatchValue> values_of(const BatchReport& r) const {
    return {values.data() + r.first_value, r.value_count};
  }
  std::span<const std::uint32_t> rejected_of(const BatchReport& r) const {
    return {rejected.data() + r.first_rejected, r.rejected_count};
  }

  // Appends a report whose values and rejected names are given as (name,
  // value) pairs and names in any order; each run is stored sorted. Values
  // are expected unique by name; rejected names collapse.
  void add(Station station, std::int64_t t, std::uint32_t source,
           std::span<const std::pair<std::string_view, double>> values,
           std::span<const std::string_view> rejected);

  // The same with variables already interned; runs are sorted here too.
  void add_interned(Station station, std::int64_t t, std::uint32_t source, std::span<const BatchValue> values,
                    std::span<const std::uint32_t> rejected);
  // The same for the station at `position` in `support` (which is set).
  void add_interned_at(std::uint32_t position, std::int64_t t, std::uint32_t source,
                       std::span<const BatchValue> values, std::span<const std::uint32_t> rejected);

  // Room for about this many more reports of `per_report` values each.
  void reserve(std::size_t reports, std::size_t per_report);

  Report report(std::size_t i) const;  // as the shared record
  void add_report(const Report& report);

  // Appends the reports of `others` in turn (read after those of this
  // batch), emptying them; their variables and sources are interned here in
  // their own order, their diagnostics are not carried over.
  void append(std::span<ObservationBatch> others);

 private:
  void add_runs(BatchReport& r, std::span<const BatchValue> values, std::span<const std::uint32_t> rejected);
  // Position of each variable id in byte order of the names, so that runs
  // sort by integers.
  bool before(std::uint32_t a, std::uint32_t b) const { return rank_[a] < rank_[b]; }
  std::vector<std::uint32_t> rank_;
  std::unordered_map<std::string, std::uint32_t> variable_ids_;
  std::unordered_map<std::string, std::uint32_t> source_ids_;
};

// Ids of a reader's own fixed variable names in one batch, found without
// hashing: a reader names only a handful.
class VariableIds {
 public:
  explicit VariableIds(ObservationBatch& batch) : batch_(batch) {}
  std::uint32_t operator()(std::string_view name) {
    for (const auto& [n, id] : known_) {
      if (n == name) return id;
    }
    const std::uint32_t id = batch_.intern_variable(name);
    known_.emplace_back(name, id);
    return id;
  }

 private:
  ObservationBatch& batch_;
  std::vector<std::pair<std::string_view, std::uint32_t>> known_;
};

// ---------------------------------------------------------------------------
// Plausibility screening

// The bounds (inclusive) a finite value of the variable must lie within.
struct PlausibleRange {
  double lo = -std::numeric_limits<double>::infinity();
  double hi = std::numeric_limits<double>::infinity();
  bool holds(double v) const { return std::isfinite(v) && v >= lo && v <= hi; }
};
PlausibleRange plausible_range(std::string_view name);

// Removes values that are not finite or outside their variable's physical
// range (bounds inclusive), then a dewpoint above the temperature.
void drop_implausible_values(std::map<std::string, double>& values);

// The same screen over a reader's scratch list of (name, value) pairs.
using ValueList = std::vector<std::pair<std::string_view, double>>;
void drop_implausible_values(ValueList& values);

// ---------------------------------------------------------------------------
// Support lookup: the identity test of a station against the support,
// answered by looking up the few ids that can pass it instead of testing
// every support station.

class SupportIndex {
 public:
  explicit SupportIndex(std::span<const Station> support);  // ascending station_id
  // The first support station (in id order) that is the same station as `s`.
  // A caller reading stations in about support order passes a hint of its
  // own, kept from call to call: the station after the last one found is
  // tried before the table.
  const Station* first_matching(const Station& s, std::size_t* hint = nullptr) const;
  // Position in the support of the station with exactly this id.
  std::optional<std::size_t> find_exact(std::string_view id) const;
  bool empty() const { return support_.empty(); }
  std::span<const Station> stations() const { return support_; }

 private:
  std::optional<std::uint32_t> position(std::string_view id, std::size_t* hint) const;
  std::span<const Station> support_;
  observe_detail::TextTable by_id_;
  bool ascending_ = true;  // strictly, by station_id
};

// ---------------------------------------------------------------------------
// Readers: each takes the whole input file's bytes.

// The rows of comma-separated text as the delimited reader sees them.
[[nodiscard]] std::expected<std::vector<std::vector<std::string>>, ScoreboardError> split_observation_csv(std::string_view text);

// "iem_csv", "awc_csv", "table". Text without quotes is read in parts of
// about `part_bytes` on several threads, with the same result. With a
// window, reports outside it keep no values or rejected names (for a
// selection with that window alone). `release`, if given, is handed the
// bytes already read, when they are `bytes` themselves (not inflated).
inline constexpr std::size_t kDelimitedPartBytes = std::size_t{1} << 20;
[[nodiscard]] std::expected<ObservationBatch, ScoreboardError> read_delimited_observations(
    std::string_view bytes, std::string_view format, std::span<const Station> support,
    std::size_t part_bytes = kDelimitedPartBytes, std::optional<ValueWindow> window = std::nullopt,
    void (*release)(std::string_view) = nullptr);

[[nodiscard]] std::expected<ObservationBatch, ScoreboardError> read_awc_json_observations(
    std::string_view bytes, std::span<const Station> support);

[[nodiscard]] std::expected<ObservationBatch, ScoreboardError> read_dwd_synop_geojson_observations(
    std::string_view bytes);

// A MADIS mesonet NetCDF file of any family, optionally gzip-compressed:
// records admitted by the providers' distribution terms and quality flags.
[[nodiscard]] std::expected<ObservationBatch, ScoreboardError> read_madis_netcdf_observations(std::string_view bytes);

// The distribution terms of the mesonet providers the program carries: the
// providers of the category that allows full republishing.
extern const std::string_view kMadisProviderDocument;

namespace observe_detail {
// The same with gzip input inflated to at most `inflate_limit` bytes.
[[nodiscard]] std::expected<ObservationBatch, ScoreboardError> read_madis_netcdf_observations_within(std::string_view bytes,
                                                                                      std::uint64_t inflate_limit);
}  // namespace observe_detail

// ---------------------------------------------------------------------------
// Normalised observation archive: "VKSBOBS1" and one zstd frame of the
// compact ObservationArchive document.

inline constexpr std::string_view kObservationArchiveMagic = "VKSBOBS1";
inline constexpr std::string_view kObservationArchiveSchema = "vesk.scoreboard.observation-archive.v1";
inline constexpr std::uint64_t kObservationArchiveCap = 536'870'912;

struct ArchiveRead {
  ObservationBatch batch;
  std::string source_sha256;
};

// The compact document of the batch, as write_observation_archive_json
// writes the same reports and diagnostics.
std::string observation_archive_document(const ObservationBatch& batch, std::string_view source_sha256);

// Writes the archive file; returns the five archive members of the receipt.
[[nodiscard]] std::expected<JsonObject, ScoreboardError> write_observation_archive(const std::string& path,
                                                                     const ObservationBatch& batch,
                                                                     std::string_view source_sha256);

[[nodiscard]] std::expected<ArchiveRead, ScoreboardError> read_observation_archive(std::string_view bytes);

// ---------------------------------------------------------------------------
// Selection

// The support as loaded, or the reports' own stations when it is empty, in
// ascending station_id order.
std::vector<Station> freeze_observation_support(std::span<const Station> support,
                                                const ObservationBatch& batch);

// Points, tombstones, drops and diagnostics of the artifact from the batch.
[[nodiscard]] std::expected<void, ScoreboardError> select_observations(Artifact& artifact, const ObservationBatch& batch,
                                                         const JsonValue& request);
// The same with the points made into `points` (replaced) instead of
// artifact.points.
[[nodiscard]] std::expected<void, ScoreboardError> select_observations(Artifact& artifact, PointTable& points,
                                                         const ObservationBatch& batch, const JsonValue& request);
// The same, letting the batch's reports, values and stations go as soon as
// the choice is made (its names stay).
[[nodiscard]] std::expected<void, ScoreboardError> select_observations(Artifact& artifact, PointTable& points,
                                                         ObservationBatch&& batch, const JsonValue& request);

// ---------------------------------------------------------------------------
// MRMS: one gridded product sampled onto the request's "grid" lattice and
// appended to the artifact's grids; the artifact is untouched on failure.

[[nodiscard]] std::expected<void, ScoreboardError> read_mrms_observation_grid(const JsonValue& request, std::string_view input,
                                                                Artifact& artifact);

// ---------------------------------------------------------------------------
// The action

[[nodiscard]] std::expected<JsonValue, ScoreboardError> run_observe_action(const JsonValue& request);

}  // namespace marlinth
