/*
 * Runs the extract action. It reads the forecast frame named by the request's input while building
 * the artifact header. Where the frame has a native clock, it moves the artifact's init time and
 * lead onto that clock. It can read a previous frame to form an accumulation window. It then
 * samples stations and an optional verification lattice and writes the artifact to the output
 * path. Both frames are released before station samples are added to the artifact and the files
 * are written.
 */
#include "marlinth/extract/extract.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "base/checked.hpp"
#include "base/parallel.hpp"
#include "base/try.hpp"
#include "marlinth/extract/frame.hpp"
#include "marlinth/extract/sampling.hpp"
#include "marlinth/main/artifact_header.hpp"
#include "marlinth/main/digest.hpp"
#include "marlinth/main/request.hpp"
#include "marlinth/main/store.hpp"
#include "marlinth/main/support.hpp"
#include "marlinth/main/utc.hpp"

namespace marlinth {
namespace {

// Largest window that fits the artifact's 32-bit minute field.
constexpr std::uint64_t kMaxWindowMinutes = std::numeric_limits<std::uint32_t>::max();

using extract_detail::fail;

// "window_minutes" as a non-negative JSON integer, if it is one.
std::optional<std::uint64_t> window_member(const JsonValue& request) { return request_u64(request, "window_minutes"); }

// The artifact built from the request, together with the grid spec it was built with, so that
// lattice sampling uses the same spec.
struct Header {
  Artifact artifact;
  std::optional<GridSpec> lattice;
};

// Hashes the input, loads station support and parses a non-null grid member, in that order. The
// first failing step returns its error.
[[nodiscard]] std::expected<Header, ScoreboardError> make_header(const JsonValue& request, const std::string& input_path) {
  TRY(digest, sha256_file_hex(input_path));
  TRY(stations, load_station_support(request));
  std::optional<GridSpec> lattice;
  if (const JsonValue* g = request_member(request, "grid"); g && !g->is_null()) {
    TRY(spec, grid_spec_from_json_value(*g));
    lattice = spec;
  }
  TRY(artifact, artifact_header_with_digest(request, std::move(digest), std::move(stations), lattice));
  return Header{std::move(artifact), lattice};
}

}  // namespace

std::expected<JsonValue, ScoreboardError> run_extract_action(const JsonValue& request) {
  TRY(input, require_string_member(request, "input"));
  const std::string input_path(input);
  // The header (the input's digest, the support) is made while the frame
  // is read; its failures still come first, as when the two ran in turn.
  std::optional<std::expected<Header, ScoreboardError>> made_header;
  std::optional<std::expected<ForecastFrame, ScoreboardError>> frame_read;
  // Each lambda writes only its own optional, so the two tasks share no result state.
  base::parallel_invoke([&] { made_header.emplace(make_header(request, input_path)); },
                        [&] { frame_read.emplace(read_forecast_frame(input_path, request)); });
  TRY(header, std::move(*made_header));
  Artifact artifact = std::move(header.artifact);
  const std::optional<GridSpec> lattice = header.lattice;
  // The header holds the digest of the input's bytes; large files are not
  // hashed twice.
  const std::string current_sha256 = artifact.source_sha256;

  // A window wider than the artifact's 32-bit field is refused, never cut to
  // its low bits.
  const std::optional<std::uint64_t> window = window_member(request);
  // This check runs before the frame's result is looked at, so an oversized window is reported
  // even when the frame failed to read.
  if (window && *window > kMaxWindowMinutes) return std::unexpected(fail("window_minutes exceeds 4294967295"));

  // The test is on the expected held inside the optional, not on the optional itself.
  if (!*frame_read) return std::unexpected(std::move(frame_read->error()));
  ForecastFrame frame = std::move(**frame_read);
  if (frame.native_init_time) {
    artifact.init_time = *frame.native_init_time;
    TRY(valid, parse_utc_time(artifact.valid_time));
    TRY(native, parse_utc_time(*frame.native_init_time));
    // An overflowing subtraction becomes -1 and is refused together with negative leads.
    const std::int64_t lead = base::checked_sub<std::int64_t>(valid, native).value_or(-1);
    // 257,698,037,760 seconds equals 60 * 2^32, so any accepted lead / 60 fits the 32-bit
    // lead_minutes.
    if (lead < 0 || lead >= 257'698'037'760)
      return std::unexpected(fail("native forecast clock cannot define an unsigned whole-minute lead"));
    artifact.lead_seconds = static_cast<std::uint64_t>(lead);
    // Seconds are kept exactly while minutes are truncated, so a 5,430 s lead records 90 minutes.
    artifact.lead_minutes = static_cast<std::uint32_t>(lead / 60);
    JsonObject d;
    json_object_insert_string(d, "init_time_source", frame.init_time_source);
    json_object_insert_string(d, "native_init_time", *frame.native_init_time);
    json_object_insert_u64(d, "native_lead_minutes", artifact.lead_minutes);
    // These diagnostics are replaced wholesale if a previous input is read below.
    artifact.diagnostics = JsonValue(std::move(d));
  }

  // Decibel values become linear before sampling: 20 becomes 10^2 = 100.
  if (auto it = frame.variables.find("reflectivity"); it != frame.variables.end())
    for (double& v : it->second) v = std::pow(10.0, v / 10.0);

  const bool include_cumulative = request_bool_or(request, "include_cumulative", false);
  std::optional<ForecastFrame> previous;
  if (const auto previous_path = request_string(request, "previous_input")) {
    // The window start is derived from the window, so an absent window cannot locate the previous
    // frame.
    if (!window) return std::unexpected(fail("previous_input requires exact window_minutes"));
    TRY(valid, parse_utc_time(artifact.valid_time));
    // |60 * window| < 2^38: only the subtraction can leave the range.
    const std::int64_t span = static_cast<std::int64_t>(*window) * 60;
    const auto start = base::checked_sub<std::int64_t>(valid, span);
    if (!start) return std::unexpected(fail("precipitation window start lies outside the UTC calendar range"));
    auto start_text = format_utc_time(*start);
    if (!start_text) return std::unexpected(fail("precipitation window start lies outside the UTC calendar range"));
    // The previous frame is read with a copy of the request. In that copy, init_time becomes the
    // current artifact's init time (native if one was found) and valid_time becomes the window
    // start.
    JsonValue previous_request = request;
    JsonObject& pr = previous_request.as_object();
    pr.insert_or_assign("init_time", artifact.init_time ? JsonValue(*artifact.init_time) : JsonValue());
    pr.insert_or_assign("valid_time", JsonValue(*start_text));
    if (const auto hour = request_u64(request, "forecast_hour")) {
      // forecast_hour steps back by whole hours only, so a 90-minute window moves hour 6 back to
      // 5.
      const std::uint64_t back = *window / 60;
      if (*hour < back) return std::unexpected(fail("precipitation interval precedes cycle"));
      pr.insert_or_assign("forecast_hour", JsonValue::u64(*hour - back));
    }
    const std::string prev_path(*previous_path);
    TRY(prev_frame, read_forecast_frame(prev_path, previous_request, &frame.interpolator));
    TRY(previous_sha256, sha256_file_hex(prev_path));
    JsonObject source;
    json_object_insert_string(source, "current_sha256", current_sha256);
    json_object_insert_string(source, "previous_sha256", previous_sha256);
    json_object_insert_u64(source, "window_minutes", *window);
    // With a previous input, source_sha256 becomes the hash of compact JSON holding both file
    // digests and the window, so it depends on both files.
    artifact.source_sha256 = sha256_hex(to_json_compact(JsonValue(std::move(source))));
    JsonObject d;
    json_object_insert_string(d, "accumulation_end", artifact.valid_time);
    json_object_insert_string(d, "accumulation_spatial_operator",
                              "independent_endpoint_interpolation_on_fixed_support");
    json_object_insert_string(d, "accumulation_start", *start_text);
    json_object_insert_u64(d, "accumulation_window_minutes", *window);
    json_object_insert_string(d, "current_sha256", current_sha256);
    json_object_insert_string(d, "init_time_source", frame.init_time_source);
    json_object_insert_optional_string(d, "native_init_time", artifact.init_time);
    json_object_insert_u64(d, "native_lead_minutes", artifact.lead_minutes);
    json_object_insert_string(d, "previous_sha256", previous_sha256);
    artifact.diagnostics = JsonValue(std::move(d));
    previous = std::move(prev_frame);
  } else if (request_string(request, "format") == std::optional<std::string_view>("grib") && window &&
             *window > 0 && !include_cumulative) {
    // The total is moved under the precipitation key, replacing any entry already there, and the
    // old key is erased.
    if (auto it = frame.variables.find("precipitation_total"); it != frame.variables.end()) {
      frame.variables["precipitation"] = std::move(it->second);
      frame.variables.erase("precipitation_total");
    }
  }

  const ForecastFrame* prev = previous ? &*previous : nullptr;
  // Stations are sampled before the lattice, while both frames are still alive.
  const StationSamples stations = sample_station_values(frame, prev, include_cumulative, artifact.stations);
  if (lattice) {
    const auto cells = base::checked_mul(lattice->nx, lattice->ny);
    // The lattice size is found with overflow-checked multiplication and compared with
    // kMaxLatticeCells before any sampling.
    if (!cells || *cells > kMaxLatticeCells)
      return std::unexpected(fail("requested verification grid exceeds 4 million cells"));
    // The window fits 32 bits after the earlier cap; an absent window passes 0.
    sample_lattice(frame, prev, include_cumulative, static_cast<std::uint32_t>(window.value_or(0)), *lattice,
                   artifact);
  }
  // The native fields and trees are done with; the points and the
  // artifact's text are built in their room.
  frame = ForecastFrame{};
  previous.reset();
  add_station_samples(stations, artifact);
  TRY(output, require_string_member(request, "output"));
  // The artifact is written only after the output member is found to be a string.
  return write_artifact_files(artifact, std::string(output));
}

}  // namespace marlinth
