/*
 * Decides, for each nightly frame, whether to reuse a stored receipt, score the frame anew, or
 * skip it. The frame is then published through its document. probe_nightly_frame reads and
 * verifies the receipt at runs/<receipt_name>, then hashes the build marker, method, request and
 * three input digests into input_hash. A matching receipt settles the probe as Reused; otherwise
 * score_probed_frame runs the score action, checks the result and writes a new receipt. Every
 * failure becomes a Skipped outcome with its reason, not an error. score_nightly_frame joins the
 * two steps and caches file digests by path.
 */
#include <fmt/format.h>

#include "base/fs.hpp"
#include "build_marker.h"
#include "marlinth/main/digest.hpp"
#include "marlinth/main/request.hpp"
#include "marlinth/score/score.hpp"
#include "marlinth/nightly/file_read.hpp"
#include "marlinth/nightly/nightly.hpp"

namespace marlinth {

namespace {

// A skipped frame carries its reason and no document.
FrameOutcome skipped(ScoreboardError why) {
  FrameOutcome out;
  out.kind = FrameOutcome::Kind::Skipped;
  out.why.emplace(std::move(why));
  return out;
}

FrameOutcome skipped(std::string_view why) { return skipped(scoreboard_error_from_str(why)); }

FrameOutcome with_document(FrameOutcome::Kind kind, JsonValue document) {
  FrameOutcome out;
  out.kind = kind;
  out.document = std::move(document);
  return out;
}

// Of a receipt the night reads only the digests and what the publication
// takes from its score: the rows it may publish and where they belong. The
// rest is checked and digested but never built.
constexpr JsonShapeMember kRowMembers[] = {
    {"baseline"},         {"metric"},         {"nativeVariable"},   {"scaleKm"},
    {"threshold"},        {"units"},          {"variable"},         {"vesk"},
    {"windowHeightKm"},   {"windowMinutes"},  {"windowWidthMaxKm"}, {"windowWidthMinKm"},
};
constexpr JsonShape kRow{kRowMembers};
// What tells whether the row may be published at all.
constexpr JsonShapeMember kRowKindMembers[] = {{"metric"}, {"nativeVariable"}, {"variable"}, {"windowMinutes"}};
constexpr JsonShape kRowKind{kRowKindMembers};
constexpr JsonShape kPairs{{}, &kRow, &kRowKind, is_publishable_metric_row};
constexpr JsonShapeMember kScoreMembers[] = {
    {"domain"}, {"leadSeconds"}, {"pairs", &kPairs}, {"validTime"}};
constexpr JsonShape kScore{kScoreMembers};
constexpr JsonShapeMember kReceiptMembers[] = {{"input_hash"}, {"score", &kScore}, {"score_hash"}};
// At the top level only input_hash, score and score_hash are read; within score only domain,
// leadSeconds, pairs and validTime.
constexpr JsonShape kReceipt{kReceiptMembers};

// A receipt counts only when its "score" still digests to its "score_hash";
// anything else is as good as no receipt at all.
std::optional<JsonValue> verified_receipt(const std::string& path, FrameBuffers& cache) {
  // An unreadable file counts as no receipt. The text buffers live in FrameBuffers, so they are
  // reused from frame to frame.
  if (!nightly_detail::read_whole_file_into(path, cache.receipt_text)) return std::nullopt;
  // The compact text of "score" comes out of the same pass that reads it.
  auto parsed = parse_json_text_shaped(cache.receipt_text, kReceipt, "score", cache.compact_text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const JsonValue* hash = parsed->find("score_hash");
  if (!hash || !hash->is_string()) return std::nullopt;
  // A receipt without "score" is checked as though its score were null.
  if (!parsed->find("score")) cache.compact_text = "null";
  if (hash->as_string() != sha256_hex(cache.compact_text)) return std::nullopt;
  return std::move(*parsed);
}

// Moves the score out of the receipt, giving null when it has none.
JsonValue receipt_score(JsonValue& receipt) {
  JsonValue* score = receipt.find("score");
  return score ? std::move(*score) : JsonValue();
}

// Only an unsigned integer zero passes; a missing member or one of any other kind fails.
bool is_zero_integer(const JsonValue* v) { return v && v->is_u64() && v->as_u64() == 0; }

}  // namespace

// The same text the --abi banner prints. Because it enters every input hash, a new build marker
// makes each stored receipt stale.
std::string nightly_build_marker_text() {
  return std::string("QARLO_BRIDGE_SOURCE_REV=") + MARLINTH_BUILD_MARKER;
}

// Position 0 leaves out the suffix: run "r1" and domain "d" give "r1-d-<valid>.json", and position
// 2 gives "r1-d-<valid>-2.json".
std::string receipt_file_name(std::string_view run_id, std::string_view domain, UtcSeconds valid_time,
                              std::size_t position) {
  if (position == 0) return fmt::format("{}-{}-{}.json", run_id, domain, valid_time);
  return fmt::format("{}-{}-{}-{}.json", run_id, domain, valid_time, position);
}

FrameProbe probe_nightly_frame(const FrameContext& c, FrameBuffers& buffers, const InputDigest& input_digest) {
  FrameProbe probe;
  auto settle = [&probe](FrameOutcome outcome) {
    probe.settled = true;
    probe.outcome = std::move(outcome);
    return std::move(probe);
  };
  const std::string path = c.output_dir + "/runs/" + c.receipt_name;
  std::optional<JsonValue> receipt = verified_receipt(path, buffers);

  // With retired inputs, any verified receipt is reused without comparing input_hash; without one,
  // the frame is skipped.
  if (c.inputs_retired) {
    if (!receipt) return settle(skipped("inputs_retired_without_verified_receipt"));
    return settle(with_document(FrameOutcome::Kind::Reused, receipt_score(*receipt)));
  }

  // Works on a copy with "output" erased, so the output location enters neither the hash nor the
  // score request.
  JsonValue request = c.request;
  if (!request.is_object() || !request.find("baseline") || !request.find("baseline")->is_string())
    return settle(skipped("baseline_extract_missing"));
  const JsonValue* model = c.frame.find("baseline_model");
  if (!model || !model->is_string() || model->as_string() != c.comparator)
    return settle(skipped("comparator_model_mismatch"));
  request.as_object().erase("output");

  // Digests are taken in a fixed order. A missing path or an unreadable file skips the frame.
  JsonArray digests;
  for (const char* key : {"forecast", "observations", "baseline"}) {
    auto path_text = require_string_member(request, key);
    if (!path_text) return settle(skipped(std::move(path_text.error())));
    auto digest = input_digest(std::string(*path_text));
    if (!digest) return settle(skipped(ScoreboardError(digest.error())));
    digests.push_back(JsonValue(std::move(*digest)));
  }
  JsonArray input;
  input.push_back(JsonValue::string(nightly_build_marker_text()));
  input.push_back(JsonValue::string("scoreboard-v1"));
  input.push_back(request);
  input.push_back(JsonValue(std::move(digests)));
  std::string input_hash = sha256_hex(to_json_compact(JsonValue(std::move(input))));

  // A verified receipt with a different input hash falls through to scoring, and its file is
  // rewritten there.
  if (receipt) {
    const JsonValue* stored = receipt->find("input_hash");
    if (stored && stored->is_string() && stored->as_string() == input_hash)
      return settle(with_document(FrameOutcome::Kind::Reused, receipt_score(*receipt)));
  }
  // An unsettled probe hands over the request and hash that score_probed_frame needs.
  probe.request = std::move(request);
  probe.input_hash = std::move(input_hash);
  return probe;
}

FrameOutcome score_probed_frame(const FrameContext& c, FrameProbe probe) {
  if (probe.settled) return std::move(probe.outcome);
  auto scored = run_score_action(probe.request);
  if (!scored) return skipped(std::move(scored.error()));
  JsonValue& document = *scored;

  // The score must match the context exactly: valid time, domain and a zero baseline cycle gap.
  // Otherwise it is not a same-cycle comparison.
  auto valid_text = require_string_member(document, "validTime");
  if (!valid_text) return skipped(std::move(valid_text.error()));
  auto valid = parse_utc_time(*valid_text);
  if (!valid) return skipped(std::move(valid.error()));
  const JsonValue* domain = document.find("domain");
  if (*valid != c.valid_time || !domain || !domain->is_string() || domain->as_string() != c.domain ||
      !is_zero_integer(document.find("baseline_cycle_gap_seconds")))
    return skipped("same_cycle_and_hour_comparison_missing");
  const JsonValue* lead = document.find("leadSeconds");
  const UtcSeconds expected_lead = c.valid_time - c.init_time;  // frames are never before their run
  // A negative expected lead is refused before the cast, so the cast cannot wrap. For example,
  // init 0 and valid 3600 require leadSeconds 3600.
  if (!lead || !lead->is_u64() || expected_lead < 0 ||
      lead->as_u64() != static_cast<std::uint64_t>(expected_lead))
    return skipped("forecast_initialization_mismatch");

  JsonObject stored;
  json_object_insert_string(stored, "input_hash", probe.input_hash);
  // The hash is taken over the compact text, the form verified_receipt digests, although the file
  // itself is written indented.
  json_object_insert_string(stored, "score_hash", sha256_hex(to_json_compact(document)));
  // Cloned because the document is still returned below.
  json_object_insert_value_clone(stored, "score", document);
  const std::string path = c.output_dir + "/runs/" + c.receipt_name;
  // A failed write skips the frame, and its fresh score is discarded.
  if (auto p = publish_text_atomically(path, to_json_indented(JsonValue(std::move(stored))), c.writes); !p)
    return skipped(std::move(p.error()));
  return with_document(FrameOutcome::Kind::Scored, std::move(document));
}

FrameOutcome score_nightly_frame(const FrameContext& c, FrameCache& cache) {
  // Only successful digests are cached, so a file that failed is read again for the next frame
  // that names it.
  const InputDigest digest = [&cache](const std::string& path) -> std::expected<std::string, base::FsError> {
    if (auto known = cache.input_digests.find(path); known != cache.input_digests.end()) return known->second;
    auto fresh = sha256_file_hex(path);
    if (fresh) cache.input_digests.emplace(path, *fresh);
    return fresh;
  };
  return score_probed_frame(c, probe_nightly_frame(c, cache.buffers, digest));
}

}  // namespace marlinth
