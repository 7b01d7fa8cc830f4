#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/try.hpp"
#include "marlinth/main/request.hpp"
#include "marlinth/nightly/nightly.hpp"
#include "marlinth/records/records.hpp"

namespace marlinth {

namespace {

constexpr UtcSeconds kThirtyDays = 2'592'000;
constexpr UtcSeconds kSevenDays = 604'800;
constexpr const char* kRunIdMessage = "unsafe or duplicate run id would overwrite a run receipt";

std::unexpected<ScoreboardError> fail(std::string_view message) {
  return std::unexpected(scoreboard_error_from_str(message));
}

JsonValue frame_reason(std::string valid_time, std::string domain, std::string reason) {
  JsonObject o;
  o.insert_or_assign("valid_time", JsonValue(std::move(valid_time)));
  o.insert_or_assign("domain", JsonValue(std::move(domain)));
  o.insert_or_assign("reason", JsonValue(std::move(reason)));
  return JsonValue(std::move(o));
}

JsonValue counts(std::uint64_t scored, std::uint64_t total) {
  JsonObject o;
  json_object_insert_u64(o, "scored", scored);
  json_object_insert_u64(o, "total", total);
  return JsonValue(std::move(o));
}

// What one night keeps across runs.
struct Night {
  UtcSeconds as_of = 0, w30 = 0, w7 = 0;
  std::string comparator;
  JsonValue headline;
  std::string output_dir;
  std::uint64_t total30 = 0, total7 = 0, scored30 = 0, scored7 = 0, reused = 0;
  TemplateAggregates templates;
  LeadSeriesMap template_leads;
  DaySeriesMap template_days;
  JsonArray entries;
  std::set<std::string> run_ids;
  // Names join identifiers that may hold "-" themselves, so two frames can
  // form one name; a repeat is refused instead of overwriting a receipt.
  std::set<std::string> receipt_names;
  FrameCache frame_cache;
};

struct RetainedRun {
  std::string run_id, template_name, day;
  UtcSeconds init_time = 0;
  JsonObject entry;
  JsonArray reasons;
  std::vector<JsonValue> documents;
  std::uint64_t frames_total = 0;
};

void add_reason_once(JsonArray& reasons, JsonValue reason) {
  for (const JsonValue& r : reasons)
    if (r == reason) return;
  reasons.push_back(std::move(reason));
}

[[nodiscard]] std::expected<void, ScoreboardError> complete_run(Night& night, RetainedRun& run) {
  std::set<std::tuple<std::string, std::string, std::uint64_t>> counted;
  std::set<std::string> variables;
  std::set<std::pair<std::string, std::uint64_t>> scored_frames;
  DomainAggregates aggregates;
  LeadSeriesMap leads;

  for (JsonValue& document : run.documents) {
    TRY(domain_view, require_string_member(document, "domain"));
    const std::string domain(domain_view);
    const JsonValue* lead_value = document.find("leadSeconds");
    if (!lead_value || !lead_value->is_u64()) return fail("score lead missing");
    const std::uint64_t lead = lead_value->as_u64();
    JsonValue* pairs = document.find("pairs");
    if (!pairs || !pairs->is_array()) return fail("native score pairs missing");
    for (JsonValue& row : pairs->as_array()) {
      if (!is_publishable_metric_row(row)) continue;
      // The documents are ours and read once: the two Stats are taken out of
      // the row rather than copied (an aggregate's description never reads them).
      JsonValue* vesk = row.find("vesk");
      JsonValue* baseline = row.find("baseline");
      auto forecast = stats_from_json_value(vesk ? std::move(*vesk) : JsonValue());
      if (!forecast) return std::unexpected(ScoreboardError(std::move(forecast.error())));
      auto comparator = stats_from_json_value(baseline ? std::move(*baseline) : JsonValue());
      if (!comparator) return std::unexpected(ScoreboardError(std::move(comparator.error())));
      if (forecast->count == 0 || forecast->count != comparator->count)
        return fail("paired score counts differ");
      TRY(key, metric_series_key(row));
      if (!counted.emplace(domain, key, lead).second) {
        TRY(valid_text, require_string_member(document, "validTime"));
        add_reason_once(run.reasons,
                        frame_reason(std::string(valid_text), domain, "overlapping_score_requests"));
        continue;
      }
      const JsonValue* variable = row.find("variable");
      variables.insert(variable && variable->is_string() ? variable->as_string() : std::string());
      scored_frames.emplace(domain, lead);
      add_to_metric_aggregate(night.templates[{run.template_name, domain, key}], row, *forecast,
                              *comparator, run.run_id, lead);
      add_to_metric_aggregate(aggregates[{domain, key}], row, *forecast, *comparator, run.run_id, lead);
      if (matches_headline(night.headline, row)) {
        const SeriesGroup template_group{{run.template_name, domain}, key};
        add_to_metric_aggregate(night.template_leads[template_group][lead], row, *forecast, *comparator,
                                run.run_id, lead);
        add_to_metric_aggregate(night.template_days[template_group][run.day], row, *forecast,
                                *comparator, run.run_id, lead);
        add_to_metric_aggregate(leads[SeriesGroup{{domain}, key}][lead], row, *forecast, *comparator,
                                run.run_id, lead);
      }
    }
  }

  if (!run.documents.empty())
    for (const char* name : {"t2", "td2", "wind10", "precipitation", "reflectivity"})
      if (!variables.contains(name)) run.reasons.push_back(JsonValue(fmt::format("metric_unavailable:{}", name)));

  JsonValue summary_sha256;
  TRY(init_text, format_utc_time(run.init_time));
  if (!variables.empty()) {
    const std::string status = run.reasons.empty() ? "scored" : "partial";
    json_object_insert_string(run.entry, "status", status);
    ++night.scored30;
    if (run.init_time >= night.w7) ++night.scored7;
    JsonObject summary;
    json_object_insert_string(summary, "comparator", night.comparator);
    json_object_insert_u64(summary, "frames_scored", scored_frames.size());
    json_object_insert_u64(summary, "frames_total", run.frames_total);
    json_object_insert_string(summary, "init_time", init_text);
    summary.insert_or_assign("lead_series", JsonValue(lead_series(leads, {"domain"})));
    json_object_insert_string(summary, "method_id", "scoreboard-v1");
    summary.insert_or_assign("reasons", JsonValue(run.reasons));
    json_object_insert_string(summary, "run_id", run.run_id);
    json_object_insert_string(summary, "schema", "vesk.scoreboard.run-summary.v1");
    summary.insert_or_assign("scores", JsonValue(domain_metric_aggregates_to_json(aggregates)));
    json_object_insert_string(summary, "status", status);
    json_object_insert_string(summary, "template", run.template_name);
    TRY(digest, publish_json_atomically(night.output_dir + "/summaries/" + run.run_id + ".json",
                                        JsonValue(std::move(summary))));
    summary_sha256 = JsonValue(std::move(digest));
  } else if (!run.documents.empty()) {
    run.reasons.push_back(JsonValue::string("no_paired_metric"));
  }

  run.entry.insert_or_assign("reasons", JsonValue(std::move(run.reasons)));
  json_object_insert_u64(run.entry, "frames_scored", scored_frames.size());
  json_object_insert_u64(run.entry, "frames_total", run.frames_total);
  run.entry.insert_or_assign("summary_sha256", std::move(summary_sha256));
  night.entries.push_back(JsonValue(std::move(run.entry)));
  return {};
}

[[nodiscard]] std::expected<void, ScoreboardError> score_frames(Night& night, RetainedRun& run, JsonArray& frames) {
  sort_catalog_entries_by_valid_time_and_domain(frames);
  std::set<std::pair<UtcSeconds, std::string>> seen;
  for (const JsonValue& frame : frames) {
    TRY(valid_text, require_string_member(frame, "valid_time"));
    TRY(valid_time, parse_utc_time(valid_text));
    TRY(domain_view, require_string_member(frame, "domain"));
    const std::string domain(domain_view);
    if (valid_time < run.init_time || valid_time > night.as_of || !is_safe_run_identifier(domain) ||
        !seen.emplace(valid_time, domain).second)
      return fail("invalid or duplicate frame would double count the same forecast hour");
    TRY(valid_formatted, format_utc_time(valid_time));

    if (const JsonValue* skip = frame.find("skip_reason"); skip && skip->is_string()) {
      run.reasons.push_back(frame_reason(valid_formatted, domain, skip->as_string()));
      continue;
    }
    const JsonValue* list = frame.find("score_requests");
    JsonArray single;
    if (!list || !list->is_array()) {
      const JsonValue* one = frame.find("score_request");
      single.push_back(one ? *one : JsonValue());
    }
    const JsonArray& requests = list && list->is_array() ? list->as_array() : single;
    const JsonValue* retired = frame.find("inputs_retired");
    const bool inputs_retired = retired && retired->is_bool() && retired->as_bool();

    for (std::size_t k = 0; k < requests.size(); ++k) {
      const std::string name = receipt_file_name(run.run_id, domain, valid_time, k);
      if (!night.receipt_names.insert(name).second) return fail(kRunIdMessage);
      FrameOutcome outcome = score_nightly_frame(FrameContext{night.output_dir, name, requests[k], frame,
                                                              night.comparator, run.init_time, valid_time,
                                                              domain, inputs_retired, night.frame_cache});
      switch (outcome.kind) {
        case FrameOutcome::Kind::Reused:
          ++night.reused;
          [[fallthrough]];
        case FrameOutcome::Kind::Scored:
          run.documents.push_back(std::move(outcome.document));
          break;
        case FrameOutcome::Kind::Skipped:
          run.reasons.push_back(frame_reason(valid_formatted, domain, outcome.why->display()));
          break;
      }
    }
  }
  return {};
}

// Takes the catalog's runs over: nothing reads the catalog after them.
[[nodiscard]] std::expected<void, ScoreboardError> process_runs(Night& night, JsonValue& catalog) {
  JsonValue* runs_value = catalog.find("runs");
  if (!runs_value || !runs_value->is_array()) return fail("catalog runs missing");
  JsonArray runs = std::move(runs_value->as_array());
  sort_catalog_entries_by_run_id(runs);

  for (JsonValue& entry : runs) {
    TRY(run_id, require_string_member(entry, "run_id"));
    if (!is_safe_run_identifier(run_id) || !night.run_ids.emplace(run_id).second) return fail(kRunIdMessage);
    const JsonValue* is_public = entry.find("is_public");
    const JsonValue* deleted = entry.find("deleted_at");
    if (!is_public || !is_public->is_bool() || !is_public->as_bool() || (deleted && !deleted->is_null()))
      continue;
    TRY(init_text, require_string_member(entry, "init_time"));
    TRY(init_time, parse_utc_time(init_text));
    if (init_time < night.w30 || init_time >= night.as_of) continue;
    TRY(template_name, require_string_member(entry, "template"));
    TRY(init_formatted, format_utc_time(init_time));

    RetainedRun run;
    run.run_id = std::string(run_id);
    run.template_name = std::string(template_name);
    run.init_time = init_time;
    run.day = init_formatted.substr(0, 10);
    ++night.total30;
    if (init_time >= night.w7) ++night.total7;

    const JsonValue* status = entry.find("status");
    json_object_insert_string(run.entry, "run_id", run.run_id);
    json_object_insert_string(run.entry, "template", run.template_name);
    json_object_insert_string(run.entry, "init_time", init_formatted);
    run.entry.insert_or_assign("run_status", status ? *status : JsonValue());
    json_object_insert_string(run.entry, "status", "skipped");
    run.entry.insert_or_assign("reasons", JsonValue::array());

    JsonArray frames;
    if (JsonValue* f = entry.find("frames"); f && f->is_array()) frames = std::move(f->as_array());
    run.frames_total = frames.size();

    const JsonValue* watermark = entry.find("observations_final_after");
    bool ready = false;
    if (!status || !status->is_string() || status->as_string() != "finished") {
      run.reasons.push_back(JsonValue::string("run_not_finished"));
    } else if (!watermark || !watermark->is_string()) {
      run.reasons.push_back(JsonValue::string("observation_finality_watermark_missing"));
    } else {
      TRY(final_after, parse_utc_time(watermark->as_string()));
      if (final_after > night.as_of)
        run.reasons.push_back(JsonValue::string("observations_not_final"));
      else
        ready = true;
    }
    if (ready) {
      if (frames.empty()) run.reasons.push_back(JsonValue::string("no_retained_forecast_extracts"));
      TRY_VOID(score_frames(night, run, frames));
    }
    TRY_VOID(complete_run(night, run));
  }
  return {};
}

}  // namespace

std::string nightly_reused_line(std::uint64_t reused) {
  return fmt::format("nightly frames reused: {}\n", reused);
}

std::expected<NightlyOutcome, ScoreboardError> run_nightly(const JsonValue& request) {
  Night night;
  TRY(as_of_text, require_string_member(request, "as_of"));
  TRY(as_of, parse_utc_time(as_of_text));
  night.as_of = as_of;
  night.w30 = as_of - kThirtyDays;
  night.w7 = as_of - kSevenDays;

  TRY(catalog_path, require_string_member(request, "catalog"));
  TRY(catalog_file, base::MappedFile::open(std::string(catalog_path)));
  TRY(catalog, parse_json_text(catalog_file.bytes()));
  const JsonValue* schema = catalog.find("schema");
  if (!schema || !schema->is_string() || schema->as_string() != "vesk.scoreboard.nightly-catalog.v1")
    return fail("expected vesk.scoreboard.nightly-catalog.v1");
  TRY(start_text, require_string_member(catalog, "window_start"));
  TRY(window_start, parse_utc_time(start_text));
  TRY(end_text, require_string_member(catalog, "window_end"));
  TRY(window_end, parse_utc_time(end_text));
  const JsonValue* complete = catalog.find("complete");
  if (window_start > night.w30 || window_end < as_of || !complete || !complete->is_bool() ||
      !complete->as_bool())
    return fail("catalog does not establish every public run in the rolling 30-day window");
  TRY(comparator, require_string_member(catalog, "comparator"));
  night.comparator = std::string(comparator);
  const JsonValue* headline = request.find("headline");
  night.headline = headline && headline->is_array() ? *headline : default_headline_metrics();
  TRY(output_dir, require_string_member(request, "output_dir"));
  night.output_dir = std::string(output_dir);

  for (const char* sub : {"/runs", "/summaries"})
    if (auto made = base::create_directories(night.output_dir + sub); !made)
      return std::unexpected(ScoreboardError(made.error()));
  // Held until this function returns, whatever the outcome.
  TRY(lock, NightlyLock::acquire(night.output_dir + "/.nightly.lock"));
  (void)lock;

  TRY_VOID(process_runs(night, catalog));

  TRY(as_of_formatted, format_utc_time(as_of));
  TRY(window_formatted, format_utc_time(night.w30));
  JsonObject publication;
  json_object_insert_string(publication, "as_of", as_of_formatted);
  json_object_insert_string(publication, "comparator", night.comparator);
  publication.insert_or_assign("headline", night.headline);
  json_object_insert_string(publication, "method_id", "scoreboard-v1");
  publication.insert_or_assign("runs", JsonValue(std::move(night.entries)));
  json_object_insert_string(publication, "schema", "vesk.scoreboard.nightly.v2");
  publication.insert_or_assign("seven_day", counts(night.scored7, night.total7));
  publication.insert_or_assign("template_day_series", JsonValue(template_day_series(night.template_days)));
  publication.insert_or_assign("template_lead_series",
                               JsonValue(lead_series(night.template_leads, {"template", "domain"})));
  publication.insert_or_assign("templates", JsonValue(template_metric_aggregates_to_json(night.templates)));
  publication.insert_or_assign("thirty_day", counts(night.scored30, night.total30));
  json_object_insert_string(publication, "window_start", window_formatted);
  JsonValue document(std::move(publication));
  TRY(digest, publish_json_atomically(night.output_dir + "/nightly.json", document));
  (void)digest;
  return NightlyOutcome{std::move(document), night.reused};
}

std::expected<JsonValue, ScoreboardError> run_nightly_action(const JsonValue& request) {
  TRY(outcome, run_nightly(request));
  return std::move(outcome.publication);
}

}  // namespace marlinth
