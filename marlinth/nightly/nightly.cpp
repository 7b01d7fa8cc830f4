#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <tbb/enumerable_thread_specific.h>

#include "base/fs.hpp"
#include "base/parallel.hpp"
#include "base/try.hpp"
#include "marlinth/main/digest.hpp"
#include "marlinth/main/request.hpp"
#include "marlinth/nightly/file_read.hpp"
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
  WriteCount writes{0};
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

// A publishable row as the night's own aggregates take it.
struct NightRow {
  std::string domain, key;
  std::uint64_t lead = 0;
  Stats forecast, comparator;
  JsonValue row;  // taken out of its document, without its Stats
  bool headline = false;
};

// A run completed as far as it can be without the night's aggregates or a
// write: its summary laid out, its entry final.
struct RunCompletion {
  std::vector<NightRow> rows;
  bool scored = false;
  std::string summary_path, summary_text;
};

[[nodiscard]] std::expected<RunCompletion, ScoreboardError> complete_run_alone(const Night& night,
                                                                              RetainedRun& run) {
  RunCompletion out;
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
      add_to_metric_aggregate(aggregates[{domain, key}], row, *forecast, *comparator, run.run_id, lead);
      const bool headline = matches_headline(night.headline, row);
      if (headline)
        add_to_metric_aggregate(leads[SeriesGroup{{domain}, key}][lead], row, *forecast, *comparator,
                                run.run_id, lead);
      out.rows.push_back(NightRow{domain, std::move(key), lead, *forecast, *comparator, std::move(row), headline});
    }
  }
  // What the night needs of them is in the rows now.
  const bool had_documents = !run.documents.empty();
  run.documents.clear();
  // Rows of one series side by side, each series still in its own order,
  // so the night looks each series up once a run.
  std::stable_sort(out.rows.begin(), out.rows.end(), [](const NightRow& a, const NightRow& b) {
    return std::tie(a.domain, a.key) < std::tie(b.domain, b.key);
  });

  if (had_documents)
    for (const char* name : {"t2", "td2", "wind10", "precipitation", "reflectivity"})
      if (!variables.contains(name)) run.reasons.push_back(JsonValue(fmt::format("metric_unavailable:{}", name)));

  JsonValue summary_sha256;
  TRY(init_text, format_utc_time(run.init_time));
  if (!variables.empty()) {
    const std::string status = run.reasons.empty() ? "scored" : "partial";
    json_object_insert_string(run.entry, "status", status);
    out.scored = true;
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
    out.summary_path = night.output_dir + "/summaries/" + run.run_id + ".json";
    out.summary_text = to_json_indented(JsonValue(std::move(summary)));
    summary_sha256 = JsonValue(sha256_hex(out.summary_text));
  } else if (had_documents) {
    run.reasons.push_back(JsonValue::string("no_paired_metric"));
  }

  run.entry.insert_or_assign("reasons", JsonValue(std::move(run.reasons)));
  json_object_insert_u64(run.entry, "frames_scored", scored_frames.size());
  json_object_insert_u64(run.entry, "frames_total", run.frames_total);
  run.entry.insert_or_assign("summary_sha256", std::move(summary_sha256));
  return out;
}

// The run's rows into the night's aggregates, each series in its order, its summary
// published unless known to stand already, its entry added.
[[nodiscard]] std::expected<void, ScoreboardError> apply_completion(Night& night, RetainedRun& run,
                                                                    const RunCompletion& completion,
                                                                    bool summary_current) {
  const std::vector<NightRow>& rows = completion.rows;
  for (std::size_t begin = 0, end = 0; begin < rows.size(); begin = end) {
    const NightRow& first = rows[begin];
    while (end < rows.size() && rows[end].domain == first.domain && rows[end].key == first.key) ++end;
    MetricAggregate& pooled = night.templates[{run.template_name, first.domain, first.key}];
    std::map<std::uint64_t, MetricAggregate>* by_lead = nullptr;
    MetricAggregate* by_day = nullptr;
    for (std::size_t i = begin; i < end; ++i) {
      const NightRow& r = rows[i];
      add_to_metric_aggregate(pooled, r.row, r.forecast, r.comparator, run.run_id, r.lead);
      if (!r.headline) continue;
      if (!by_lead) {
        const SeriesGroup template_group{{run.template_name, first.domain}, first.key};
        by_lead = &night.template_leads[template_group];
        by_day = &night.template_days[template_group][run.day];
      }
      add_to_metric_aggregate((*by_lead)[r.lead], r.row, r.forecast, r.comparator, run.run_id, r.lead);
      add_to_metric_aggregate(*by_day, r.row, r.forecast, r.comparator, run.run_id, r.lead);
    }
  }
  if (completion.scored) {
    ++night.scored30;
    if (run.init_time >= night.w7) ++night.scored7;
    if (!summary_current) {
      auto published = publish_text_atomically(completion.summary_path, completion.summary_text, &night.writes);
      if (!published) return std::unexpected(std::move(published.error()));
    }
  }
  night.entries.push_back(JsonValue(std::move(run.entry)));
  return {};
}

// One score request of a frame, or the reason a frame gives instead.
struct FramePlan {
  bool skip = false;
  JsonValue reason;  // skip
  std::string name;  // the receipt's file name
  const JsonValue* request = nullptr;
  const JsonValue* frame = nullptr;
  UtcSeconds valid_time = 0;
  std::string domain, valid_formatted;
  bool inputs_retired = false;
};

FrameContext frame_context(Night& night, const RetainedRun& run, const FramePlan& plan) {
  return FrameContext{night.output_dir, plan.name,       *plan.request, *plan.frame,         night.comparator,
                      run.init_time,    plan.valid_time, plan.domain,   plan.inputs_retired, &night.writes};
}

void add_outcome(RetainedRun& run, const FramePlan& plan, FrameOutcome outcome) {
  if (outcome.kind == FrameOutcome::Kind::Skipped)
    run.reasons.push_back(frame_reason(plan.valid_formatted, plan.domain, outcome.why->display()));
  else
    run.documents.push_back(std::move(outcome.document));
}

// The frames of a run as score_frames() takes them, without scoring any:
// a frame that would stop the night ends the plan with that failure.
[[nodiscard]] std::expected<void, ScoreboardError> plan_frames(Night& night, const RetainedRun& run,
                                                              JsonArray& frames, std::vector<FramePlan>& plans) {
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
      FramePlan& p = plans.emplace_back();
      p.skip = true;
      p.reason = frame_reason(valid_formatted, domain, skip->as_string());
      continue;
    }
    const JsonValue* list = frame.find("score_requests");
    const JsonValue* retired = frame.find("inputs_retired");
    const bool inputs_retired = retired && retired->is_bool() && retired->as_bool();
    const bool several = list && list->is_array();
    // A lone "score_request" stands in for a list of one; a missing one
    // is a request that is not an object.
    static const JsonValue kMissing;
    const JsonValue* one = several ? nullptr : frame.find("score_request");
    const std::size_t count = several ? list->as_array().size() : 1;
    for (std::size_t k = 0; k < count; ++k) {
      std::string name = receipt_file_name(run.run_id, domain, valid_time, k);
      if (!night.receipt_names.insert(name).second) return fail(kRunIdMessage);
      FramePlan& p = plans.emplace_back();
      p.name = std::move(name);
      p.request = several ? &list->as_array()[k] : one ? one : &kMissing;
      p.frame = &frame;
      p.valid_time = valid_time;
      p.domain = domain;
      p.valid_formatted = valid_formatted;
      p.inputs_retired = inputs_retired;
    }
  }
  return {};
}

// Digests of input files read ahead of their frames' turns, each with the
// count of writes it was read under: the first frame in turn to name a
// file takes its digest only if no write came since.
class AheadDigests {
 public:
  std::expected<std::string, base::FsError> get(const std::string& path, std::uint64_t writes) {
    {
      std::lock_guard lock(mutex_);
      if (auto known = map_.find(path); known != map_.end() && known->second.first == writes)
        return known->second.second;
    }
    auto digest = sha256_file_hex(path);
    if (digest) {
      std::lock_guard lock(mutex_);
      map_.insert_or_assign(path, std::pair(writes, *digest));
    }
    return digest;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::pair<std::uint64_t, std::string>> map_;
};

// A digest a frame took ahead of its turn (none when the read failed).
struct AheadRead {
  std::string path;
  std::optional<std::string> digest;
};

// One retained run on its way through the night: planned in catalog order,
// read and completed ahead of its turn on any thread, then taken into the
// night in order on the night's own thread.
struct RunItem {
  bool has_run = false;
  RetainedRun run;
  JsonArray frames;  // the plans point into them
  std::vector<FramePlan> plans;
  std::optional<ScoreboardError> failure;  // after the plans, instead of completing the run

  // Ahead of its turn: whether every frame settled without scoring, under
  // which count of writes, and the run as it stands then.
  bool settled = false;
  std::uint64_t writes_seen = 0;
  std::vector<AheadRead> reads;
  std::uint64_t reused = 0;
  RetainedRun ahead;
  std::expected<RunCompletion, ScoreboardError> completion;
  bool summary_current = false;
};

// Where a run waits its turn. The slot outlives every task that names it,
// while the run itself is freed once taken.
struct RunSlot {
  std::atomic<int> state{0};  // idle until a thread claims it
  std::unique_ptr<RunItem> item;
};

void read_ahead(Night& night, AheadDigests& digests, FrameBuffers& buffers, RunItem& item) {
  item.settled = false;
  item.reads.clear();
  item.reused = 0;
  if (!item.has_run || item.failure) return;
  item.writes_seen = night.writes.load(std::memory_order_acquire);
  item.ahead = item.run;
  const InputDigest digest = [&](const std::string& path) {
    auto d = digests.get(path, item.writes_seen);
    item.reads.push_back(AheadRead{path, d ? std::optional<std::string>(*d) : std::nullopt});
    return d;
  };
  for (const FramePlan& plan : item.plans) {
    if (plan.skip) {
      item.ahead.reasons.push_back(plan.reason);
      continue;
    }
    FrameProbe probe = probe_nightly_frame(frame_context(night, item.run, plan), buffers, digest);
    if (!probe.settled) return;
    if (probe.outcome.kind == FrameOutcome::Kind::Reused) ++item.reused;
    add_outcome(item.ahead, plan, std::move(probe.outcome));
  }
  item.completion = complete_run_alone(night, item.ahead);
  item.summary_current = false;
  if (item.completion && item.completion->scored) {
    auto current = nightly_detail::read_whole_file(item.completion->summary_path);
    item.summary_current = current && *current == item.completion->summary_text;
  }
  item.settled = true;
}

// Whether what the item read ahead is what reading it now would give:
// nothing was written since, and no file it digested has another digest
// in the night's cache (taken in turn, before a write changed the file).
bool still_settled(Night& night, const RunItem& item) {
  if (!item.settled || night.writes.load(std::memory_order_acquire) != item.writes_seen) return false;
  for (const AheadRead& r : item.reads) {
    auto known = night.frame_cache.input_digests.find(r.path);
    if (known != night.frame_cache.input_digests.end() && (!r.digest || *r.digest != known->second)) return false;
  }
  return true;
}

[[nodiscard]] std::expected<void, ScoreboardError> take_run(Night& night, RunItem& item) {
  if (!item.has_run) return std::unexpected(std::move(*item.failure));
  ++night.total30;
  if (item.run.init_time >= night.w7) ++night.total7;
  if (!item.failure && still_settled(night, item)) {
    for (const AheadRead& r : item.reads)
      if (r.digest) night.frame_cache.input_digests.try_emplace(r.path, *r.digest);
    night.reused += item.reused;
    if (!item.completion) return std::unexpected(std::move(item.completion.error()));
    return apply_completion(night, item.ahead, *item.completion, item.summary_current);
  }
  // In turn, as if nothing had been read ahead.
  for (FramePlan& plan : item.plans) {
    if (plan.skip) {
      item.run.reasons.push_back(std::move(plan.reason));
      continue;
    }
    FrameOutcome outcome = score_nightly_frame(frame_context(night, item.run, plan), night.frame_cache);
    if (outcome.kind == FrameOutcome::Kind::Reused) ++night.reused;
    add_outcome(item.run, plan, std::move(outcome));
  }
  if (item.failure) return std::unexpected(std::move(*item.failure));
  TRY(completion, complete_run_alone(night, item.run));
  return apply_completion(night, item.run, completion, false);
}

// Walks the catalog's runs in order; each retained run (or the failure that
// ends the night) becomes the next item.
class RunPlanner {
 public:
  RunPlanner(Night& night, JsonArray& runs) : night_(night), runs_(runs) {}

  bool next(RunItem& item) {
    item.has_run = false;
    item.settled = false;
    item.plans.clear();
    item.frames.clear();
    item.failure.reset();
    while (!done_ && at_ < runs_.size()) {
      auto planned = plan_run(runs_[at_++], item);
      if (!planned) {
        item.has_run = false;
        item.failure.emplace(std::move(planned.error()));
      }
      if (item.failure) {
        done_ = true;
        return true;
      }
      if (*planned) return true;
    }
    return false;
  }

 private:
  // True with the run in item (and the failure that ends the night after
  // some of its frames, if any), false for a run the night leaves out.
  [[nodiscard]] std::expected<bool, ScoreboardError> plan_run(JsonValue& entry, RunItem& item) {
    TRY(run_id, require_string_member(entry, "run_id"));
    if (!is_safe_run_identifier(run_id) || !night_.run_ids.emplace(run_id).second) return fail(kRunIdMessage);
    const JsonValue* is_public = entry.find("is_public");
    const JsonValue* deleted = entry.find("deleted_at");
    if (!is_public || !is_public->is_bool() || !is_public->as_bool() || (deleted && !deleted->is_null()))
      return false;
    TRY(init_text, require_string_member(entry, "init_time"));
    TRY(init_time, parse_utc_time(init_text));
    if (init_time < night_.w30 || init_time >= night_.as_of) return false;
    TRY(template_name, require_string_member(entry, "template"));
    TRY(init_formatted, format_utc_time(init_time));

    RetainedRun& run = item.run;
    run = RetainedRun();
    run.run_id = std::string(run_id);
    run.template_name = std::string(template_name);
    run.init_time = init_time;
    run.day = init_formatted.substr(0, 10);

    const JsonValue* status = entry.find("status");
    json_object_insert_string(run.entry, "run_id", run.run_id);
    json_object_insert_string(run.entry, "template", run.template_name);
    json_object_insert_string(run.entry, "init_time", init_formatted);
    run.entry.insert_or_assign("run_status", status ? *status : JsonValue());
    json_object_insert_string(run.entry, "status", "skipped");
    run.entry.insert_or_assign("reasons", JsonValue::array());

    if (JsonValue* f = entry.find("frames"); f && f->is_array()) item.frames = std::move(f->as_array());
    run.frames_total = item.frames.size();

    const JsonValue* watermark = entry.find("observations_final_after");
    bool ready = false;
    if (!status || !status->is_string() || status->as_string() != "finished") {
      run.reasons.push_back(JsonValue::string("run_not_finished"));
    } else if (!watermark || !watermark->is_string()) {
      run.reasons.push_back(JsonValue::string("observation_finality_watermark_missing"));
    } else {
      TRY(final_after, parse_utc_time(watermark->as_string()));
      if (final_after > night_.as_of)
        run.reasons.push_back(JsonValue::string("observations_not_final"));
      else
        ready = true;
    }
    if (ready) {
      if (item.frames.empty()) run.reasons.push_back(JsonValue::string("no_retained_forecast_extracts"));
      // A frame that stops the night does so after the frames before it.
      if (auto planned = plan_frames(night_, run, item.frames, item.plans); !planned)
        item.failure.emplace(std::move(planned.error()));
    }
    item.has_run = true;
    return true;
  }

  Night& night_;
  JsonArray& runs_;
  std::size_t at_ = 0;
  bool done_ = false;
};

// Reads runs ahead of their turn on the arena's other threads, one task a
// run. The night's own thread takes them in order: it waits for a run being
// read, and one nobody has started it claims and does in turn itself. The
// tasks and what they synchronise on live on the heap, never on a stack
// that another thread could still touch once the frame is gone.
class ReadAhead {
 public:
  explicit ReadAhead(Night& night) : night_(night), group_(std::make_unique<tbb::task_group>()) {}
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() {
    stop_.store(true, std::memory_order_relaxed);
    group_->wait();
  }

  // Starts reading the slot's run; retired (if any) is a taken run to free
  // on the way.
  void start(RunSlot* slot, RunItem* retired) { group_->run(Task(this, slot, retired)); }

  // Once this returns the slot's run is the caller's: read ahead, or claimed.
  void finish(RunSlot& slot) {
    int state = kIdle;
    if (slot.state.compare_exchange_strong(state, kClaimed, std::memory_order_acq_rel)) return;
    while ((state = slot.state.load(std::memory_order_acquire)) != kRead) slot.state.wait(state);
  }

  void stop() { stop_.store(true, std::memory_order_relaxed); }

 private:
  static constexpr int kIdle = 0, kClaimed = 1, kRead = 2;
  // What the task was constructed with is written before each release and
  // read after the acquire: libtbb's hand-over is invisible to ThreadSanitizer.
  static inline char task_edge_ = 0;
  struct Task {
    ReadAhead* owner;
    RunSlot* slot;
    RunItem* retired;
    Task(ReadAhead* o, RunSlot* s, RunItem* r) : owner(o), slot(s), retired(r) { base::tsan_release(&task_edge_); }
    Task(const Task& t) : owner(t.owner), slot(t.slot), retired(t.retired) { base::tsan_release(&task_edge_); }
    void operator()() const {
      base::tsan_acquire(&task_edge_);
      run(this);
    }
    [[gnu::noipa]] static void run(const Task* t) { t->owner->read(*t->slot, t->retired); }
  };

  // A slot already claimed is not touched: its run may be gone by now.
  void read(RunSlot& slot, RunItem* retired) {
    delete retired;
    int state = kIdle;
    if (!slot.state.compare_exchange_strong(state, kClaimed, std::memory_order_acq_rel)) return;
    if (!stop_.load(std::memory_order_relaxed)) read_ahead(night_, digests_, buffers_.local(), *slot.item);
    slot.state.store(kRead, std::memory_order_release);
    slot.state.notify_one();
  }

  Night& night_;
  AheadDigests digests_;
  tbb::enumerable_thread_specific<FrameBuffers> buffers_;
  std::atomic<bool> stop_{false};
  std::unique_ptr<tbb::task_group> group_;
};

// Takes the catalog's runs over: nothing reads the catalog after them.
// A few runs a thread are read and completed ahead of their turn, and taken
// into the night in catalog order on this thread, which alone scores and
// writes. A run whose reads may have changed by its turn (the night wrote
// since, or a frame needs scoring) is done again in turn.
[[nodiscard]] std::expected<void, ScoreboardError> process_runs(Night& night, JsonValue& catalog) {
  JsonValue* runs_value = catalog.find("runs");
  if (!runs_value || !runs_value->is_array()) return fail("catalog runs missing");
  JsonArray runs = std::move(runs_value->as_array());
  sort_catalog_entries_by_run_id(runs);

  std::vector<std::unique_ptr<RunItem>> planned;
  RunPlanner planner(night, runs);
  for (auto item = std::make_unique<RunItem>(); planner.next(*item); item = std::make_unique<RunItem>())
    planned.push_back(std::move(item));
  std::vector<RunSlot> slots(planned.size());
  for (std::size_t i = 0; i < planned.size(); ++i) slots[i].item = std::move(planned[i]);

  const auto threads = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  const std::size_t ahead = 2 * threads;
  std::optional<ScoreboardError> failure;
  {
    ReadAhead reader(night);
    for (std::size_t i = 0; i < std::min(ahead, slots.size()); ++i) reader.start(&slots[i], nullptr);
    for (std::size_t i = 0; i < slots.size(); ++i) {
      reader.finish(slots[i]);
      auto taken = take_run(night, *slots[i].item);
      if (!taken) {
        failure.emplace(std::move(taken.error()));
        reader.stop();
        break;
      }
      // The next run starts reading, and frees this one on its way.
      if (i + ahead < slots.size()) reader.start(&slots[i + ahead], slots[i].item.release());
    }
  }
  if (failure) return std::unexpected(std::move(*failure));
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
