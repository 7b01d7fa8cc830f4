/*
 * Writes a sample nightly catalog from re-timed copies of the sample artifacts, together with the
 * request that publishes it. write_nightly_samples walks each day and run. For every hourly frame,
 * it has write_retimed write a forecast, a baseline and, once per valid time, an observations
 * file. It then adds a frame naming those three files to the run's entry. The catalog and request
 * JSON go last, and the returned NightlySamples holds their paths plus every input file. Any
 * failing time format, directory creation or write ends the whole call with its error.
 */
#pragma once
// A catalog of forecast runs over the sample score artifacts, re-timed so
// that every frame's forecast, same-cycle baseline and observations agree on
// valid time and lead: DAYS days of RUNS runs (six hours apart) of FRAMES
// hourly frames, ending at as_of = the day after the last initialisation day.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/try.hpp"
#include "marlinth/json/json.hpp"
#include "marlinth/main/store.hpp"
#include "marlinth/main/utc.hpp"
#include "samples/score/sample_artifacts.hpp"

namespace marlinth::samples {

struct NightlySamples {
  std::string catalog_path, request_path, output_dir;
  // Three entries per frame, in the order forecast, observations, baseline; an observations file
  // shared by frames of several runs is listed once per frame.
  std::vector<std::string> input_files;  // every file a score request names, in catalog order
};

// kind follows sample_artifact (0 forecast, 1 baseline, 2 observations). Every valid and
// observation time is set to valid. For kinds 0 and 1, lead is valid minus init: init at hour 0
// and valid at hour 3 give 10800 seconds and 180 minutes.
[[nodiscard]] inline std::expected<void, ScoreboardError> write_retimed(int kind, UtcSeconds init, UtcSeconds valid,
                                                           const std::string& path) {
  Artifact a = sample_artifact(kind);
  TRY(valid_text, format_utc_time(valid));
  TRY(init_text, format_utc_time(init));
  a.valid_time = valid_text;
  for (Point& p : a.points) {
    p.valid_time = valid_text;
    // Only points that already carry an observation time get it replaced; points without one stay
    // without.
    if (p.observation_time) p.observation_time = valid_text;
    for (auto& [name, when] : p.observation_times) when = valid_text;
  }
  // Observations carry no initialisation, so their lead is zero.
  if (kind == 2) {
    a.init_time.reset();
    a.lead_minutes = 0;
    a.lead_seconds = 0;
  } else {
    a.init_time = init_text;
    // Each call here has valid at least one hour after init, so the difference is positive before
    // the unsigned cast.
    a.lead_seconds = static_cast<std::uint64_t>(valid - init);
    a.lead_minutes = static_cast<std::uint32_t>(a.lead_seconds / 60);
  }
  TRY(receipt, write_artifact(a, path));
  (void)receipt;
  return {};
}

// Writes the artifacts under dir/artifacts, dir/catalog.json and
// dir/request.json (publishing into dir/publication).
[[nodiscard]] inline std::expected<NightlySamples, ScoreboardError> write_nightly_samples(const std::string& dir, int days,
                                                                            int runs, int frames) {
  NightlySamples out;
  const std::string artifacts = dir + "/artifacts";
  if (auto made = base::create_directories(artifacts); !made) return std::unexpected(ScoreboardError(made.error()));
  TRY(first_day, parse_utc_time("2024-05-01T00:00:00Z"));
  // as_of is thirty days after the parsed start, and last_day the day before as_of.
  const UtcSeconds as_of = first_day + 30 * 86400;
  const UtcSeconds last_day = as_of - 86400;
  JsonArray run_list;
  std::set<UtcSeconds> observed;
  for (int d = 0; d < days; ++d) {
    for (int r = 0; r < runs; ++r) {
      // Day d sits days-1-d days before last_day, and run r adds r * 6 hours. With 3 days, d = 0
      // is two days back, d = 2 is last_day itself, and r = 1 moves it 21600 seconds later.
      const UtcSeconds init = last_day - static_cast<UtcSeconds>(days - 1 - d) * 86400 + r * 21600;
      TRY(init_text, format_utc_time(init));
      // The id is the date part of init (the first ten characters) and the run's hour padded to
      // two digits, e.g. r = 1 gives "06z".
      const std::string run_id = fmt::format("vesk-{}-{:02}z", init_text.substr(0, 10), r * 6);
      JsonArray frame_list;
      for (int h = 1; h <= frames; ++h) {
        const UtcSeconds valid = init + h * 3600;
        // Later frames only grow later, so break ends the run. On the last day with 4 runs, the
        // run at hour 18 keeps just 6 frames before passing as_of.
        if (valid > as_of) break;
        TRY(valid_text, format_utc_time(valid));
        const std::string f = fmt::format("{}/{}-f{:02}.json", artifacts, run_id, h);
        const std::string b = fmt::format("{}/{}-b{:02}.json", artifacts, run_id, h);
        // Named by valid time in raw seconds, so frames of different runs with the same valid time
        // share one observations file.
        const std::string o = fmt::format("{}/obs-{}.json", artifacts, valid);
        TRY_VOID(write_retimed(0, init, valid, f));
        TRY_VOID(write_retimed(1, init, valid, b));
        // insert reports true only for a valid time not seen before, so each observations file is
        // written once.
        if (observed.insert(valid).second) TRY_VOID(write_retimed(2, init, valid, o));
        out.input_files.insert(out.input_files.end(), {f, o, b});
        JsonObject request;
        json_object_insert_string(request, "forecast", f);
        json_object_insert_string(request, "baseline", b);
        json_object_insert_string(request, "observations", o);
        JsonObject frame;
        json_object_insert_string(frame, "valid_time", valid_text);
        json_object_insert_string(frame, "domain", "d01");
        json_object_insert_string(frame, "baseline_model", "hrrr");
        frame.insert_or_assign("score_request", JsonValue(std::move(request)));
        frame_list.push_back(JsonValue(std::move(frame)));
      }
      JsonObject run;
      json_object_insert_string(run, "run_id", run_id);
      run.insert_or_assign("is_public", JsonValue::boolean(true));
      json_object_insert_string(run, "init_time", init_text);
      // Even-numbered runs of a day get one template and odd-numbered runs the other.
      json_object_insert_string(run, "template", r % 2 == 0 ? "vesk-conus" : "vesk-front-range");
      json_object_insert_string(run, "status", "finished");
      json_object_insert_string(run, "observations_final_after", init_text);
      run.insert_or_assign("frames", JsonValue(std::move(frame_list)));
      run_list.push_back(JsonValue(std::move(run)));
    }
  }
  TRY(as_of_text, format_utc_time(as_of));
  // 2592000 seconds is thirty days, so the window starts at the parsed start time.
  TRY(start_text, format_utc_time(as_of - 2592000));
  JsonObject catalog;
  json_object_insert_string(catalog, "schema", "vesk.scoreboard.nightly-catalog.v1");
  json_object_insert_string(catalog, "window_start", start_text);
  json_object_insert_string(catalog, "window_end", as_of_text);
  catalog.insert_or_assign("complete", JsonValue::boolean(true));
  json_object_insert_string(catalog, "comparator", "hrrr");
  catalog.insert_or_assign("runs", JsonValue(std::move(run_list)));
  out.catalog_path = dir + "/catalog.json";
  out.request_path = dir + "/request.json";
  out.output_dir = dir + "/publication";
  if (auto w = base::write_file(out.catalog_path, to_json_indented(JsonValue(std::move(catalog)))); !w)
    return std::unexpected(ScoreboardError(w.error()));
  JsonObject request;
  json_object_insert_string(request, "method_id", "scoreboard-v1");
  json_object_insert_string(request, "action", "nightly");
  json_object_insert_string(request, "as_of", as_of_text);
  // The request names the catalog by path, which is why the catalog is written first.
  json_object_insert_string(request, "catalog", out.catalog_path);
  json_object_insert_string(request, "output_dir", out.output_dir);
  if (auto w = base::write_file(out.request_path, to_json_indented(JsonValue(std::move(request)))); !w)
    return std::unexpected(ScoreboardError(w.error()));
  return out;
}

}  // namespace marlinth::samples
