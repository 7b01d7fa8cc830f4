/*
 * Builds the scores document for the score action. Inputs are loaded first, then the station stage
 * and the gridded stage fill one ScoreCollections, and the result becomes a JSON object that is
 * also written to the request's "output" path when one is given. A SHA-256 digest is stored as
 * comparison_support_hash. It covers a compact array of the method tag, the forecast support hash,
 * its valid time and every comparison sample. HashSink streams that text into the digest in
 * pieces, so the whole text is never built.
 */
#include "base/fs.hpp"
#include "marlinth/main/digest.hpp"
#include "marlinth/main/request.hpp"
#include "marlinth/score/score.hpp"
#include "base/try.hpp"
#include "marlinth/score/stages.hpp"

namespace marlinth {
namespace {

// Feeds the digest in large pieces so that a mask of millions of cells is
// never held as text whole.
class HashSink {
 public:
  std::string& buffer() { return buffer_; }
  void flush_if_large() {
    // A flush happens only once the buffer holds at least 1,048,576 bytes, so the digest gets few,
    // large updates.
    if (buffer_.size() >= (1u << 20)) flush();
  }
  std::string finish() {
    flush();
    // The remaining buffered bytes are flushed first; without this they would be left out of the
    // digest.
    return sha.finish_hex();
  }

 private:
  void flush() {
    sha.update(buffer_);
    buffer_.clear();
  }
  Sha256 sha;
  std::string buffer_;
};

// The compact form of {"valid": [...], "variable": ..., "window_minutes": ...}.
void write_gridded_sample(HashSink& sink, const GriddedSample& sample) {
  sink.buffer() += "{\"valid\":[";
  for (std::size_t i = 0; i < sample.valid.size(); ++i) {
    if (i) sink.buffer() += ',';
    sink.buffer() += sample.valid[i] ? "true" : "false";
    // The size is only tested at cells 0, 65536, 131072, and so on, so the buffer may run past the
    // threshold by up to that many entries before it is flushed.
    if ((i & 0xffff) == 0) sink.flush_if_large();
  }
  sink.buffer() += "],\"variable\":";
  write_json_string(sink.buffer(), sample.variable);
  sink.buffer() += ",\"window_minutes\":";
  write_json_u64(sink.buffer(), sample.window_minutes);
  sink.buffer() += '}';
}

JsonValue optional_u64(const std::optional<std::uint64_t>& n) { return n ? JsonValue::u64(*n) : JsonValue::null(); }

}  // namespace

std::string comparison_support_hash(const ScoreInputs& inputs, const std::vector<ComparisonSample>& samples) {
  HashSink sink;
  // out names the sink's own buffer, and it stays usable after a flush because flush clears the
  // string rather than replacing it.
  std::string& out = sink.buffer();
  out += '[';
  write_json_string(out, "scoreboard-v1");
  out += ',';
  write_json_string(out, inputs.forecast.support_hash);
  out += ',';
  write_json_string(out, inputs.forecast.valid_time);
  out += ",[";
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (i) sink.buffer() += ',';
    // A sample is either a station sample held as a JsonValue, written compactly, or a
    // GriddedSample written by hand with its keys in name order.
    if (const auto* station = std::get_if<JsonValue>(&samples[i]))
      write_json_compact(sink.buffer(), *station);
    else
      write_gridded_sample(sink, std::get<GriddedSample>(samples[i]));
    sink.flush_if_large();
  }
  sink.buffer() += "]]";
  return sink.finish();
}

std::expected<JsonValue, ScoreboardError> build_scores_document(const JsonValue& request, const ScoreInputs& inputs,
                                                                ScoreCollections collections) {
  // The digest is taken from the comparison samples, which the document does not carry; only the
  // hash of them appears below.
  const std::string support_digest = comparison_support_hash(inputs, collections.comparison_samples);
  const Artifact& f = inputs.forecast;
  const Artifact* b = inputs.baseline ? &*inputs.baseline : nullptr;

  JsonObject doc;
  json_object_insert_string(doc, "schema", "vesk.scoreboard.scores.v1");
  json_object_insert_string(doc, "methodId", "scoreboard-v1");
  json_object_insert_string(doc, "validTime", f.valid_time);
  json_object_insert_string(doc, "domain", f.domain);
  json_object_insert_u64(doc, "leadSeconds", inputs.lead_seconds);
  json_object_insert_string(doc, "supportHash", f.support_hash);
  json_object_insert_string(doc, "comparison_support_hash", support_digest);
  doc.insert_or_assign("paired", JsonValue::boolean(b != nullptr));
  json_object_insert_string(doc, "baseline_policy", inputs.baseline_policy);
  // Unpaired runs get null for the baseline init time, as they do for the baseline digest below.
  json_object_insert_optional_string(doc, "baseline_init_time", b ? b->init_time : std::nullopt);
  doc.insert_or_assign("baseline_lead_seconds", optional_u64(inputs.baseline_lead_seconds));
  doc.insert_or_assign("baseline_cycle_gap_seconds", optional_u64(inputs.cycle_gap_seconds));
  doc.insert_or_assign("cycle_gap_seconds", optional_u64(inputs.cycle_gap_seconds));
  json_object_insert_string(doc, "forecast_sha256", f.source_sha256);
  json_object_insert_string(doc, "observations_sha256", inputs.observations.source_sha256);
  json_object_insert_optional_string(doc, "baseline_sha256",
                                     b ? std::optional<std::string>(b->source_sha256) : std::nullopt);
  doc.insert_or_assign("pairs", JsonValue::array(std::move(collections.pairs)));
  doc.insert_or_assign("summary", JsonValue::array(std::move(collections.summary)));
  JsonObject dropped;
  for (const auto& [name, count] : collections.dropped_by_variable) json_object_insert_u64(dropped, name, count);
  doc.insert_or_assign("dropped_by_variable", JsonValue::object(std::move(dropped)));
  JsonObject coverage;
  json_object_insert_u64(coverage, "forecastSamples", collections.forecast_samples);
  json_object_insert_u64(coverage, "baselineSamples", collections.baseline_samples);
  json_object_insert_u64(coverage, "observationSamples", collections.observation_samples);
  doc.insert_or_assign("coverage", JsonValue::object(std::move(coverage)));
  doc.insert_or_assign("coverage_by_variable", JsonValue::array(std::move(collections.coverage_by_variable)));
  JsonValue document = JsonValue::object(std::move(doc));

  // The indented form is written only when the request names an output path; a write failure
  // returns that error instead of the document.
  if (const auto output = request_string(request, "output"))
    TRY_VOID(base::write_file(std::string(*output), to_json_indented(document)));
  return document;
}

std::expected<JsonValue, ScoreboardError> run_score_action(const JsonValue& request) {
  // Station variables are scored before gridded cohorts; only the gridded stage can fail, and a
  // failure ends the action with no document built.
  TRY(inputs, load_score_inputs(request));
  ScoreCollections collections;
  score_station_variables(request, inputs, collections);
  TRY_VOID(score_gridded_cohorts(request, inputs, collections));
  return build_scores_document(request, inputs, std::move(collections));
}

}  // namespace marlinth
