// The nightly action end to end over small generated artifacts: publication,
// reuse, tampering, retired inputs, the lock, kills and refused names.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "support/test_json.hpp"
#include "support/run_command.hpp"
#include "support/test_files.hpp"
#include "build_marker.h"
#include "marlinth/main/digest.hpp"
#include "marlinth/main/utc.hpp"
#include "marlinth/nightly/nightly.hpp"

namespace marlinth {
namespace {

namespace fs = std::filesystem;

using test_support::parse_json;

using test_support::read_file;

// Writes the bytes unchanged. The file is closed by the end of the statement, so a following read
// sees them.
void spit(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// The parse result is dereferenced unchecked, so only texts known to parse may be passed. The
// seconds it returns appear in receipt file names.
UtcSeconds at(std::string_view text) { return *parse_utc_time(text); }

// This is the as_of of every request. write_catalog's default window_end is the same instant, and
// ActionErrors shows that an earlier window_end is refused.
const std::string kAsOf = "2026-03-31T00:00:00Z";
// Both stations appear in every artifact, so each frame yields two points.
const char* kStations = R"([{"station_id":"S1","lat":40.0,"lon":-105.0,"elevation_m":1600.0},)"
                        R"({"station_id":"S2","lat":41.0,"lon":-104.0,"elevation_m":1500.0}])";

// One artifact document; the values differ per model so the scores are real.
std::string artifact(std::string_view valid, std::optional<std::string_view> init, double t, double td,
                     double wind) {
  // Station i adds i to temperature and wind and 0.5*i to dewpoint. The offsets are the same in
  // all three documents, so the errors are equal at both stations.
  std::string points;
  for (int i = 0; i < 2; ++i) {
    points += fmt::format(
        R"({}{{"station_id":"S{}","valid_time":"{}","observation_time":null,"observation_times":{{}},)"
        R"("observation_sources":{{}},"values":{{"temperature_2m":{},"dewpoint_2m":{},"wind_speed_10m":{}}},"terrain_m":null}})",
        i ? "," : "", i + 1, valid, t + i, td + 0.5 * i, wind + i);
  }
  // source_sha256 and support_hash are 64 repeated letters. A missing init is written as JSON
  // null; otherwise it is quoted.
  return fmt::format(
      R"({{"schema":"vesk.scoreboard.artifact.v1","method_id":"scoreboard-v1","valid_time":"{}","init_time":{},)"
      R"("domain":"d01","lead_minutes":0,"source_sha256":"{}","support_hash":"{}","stations":{},"points":[{}]}})",
      valid, init ? fmt::format("\"{}\"", *init) : "null", std::string(64, 'a'), std::string(64, 'b'), kStations,
      points);
}

// Each test gets its own temporary root, with pub as the output directory and in for the input
// files. SetUp creates only in, so the nightly run creates pub itself unless a test does.
struct Fixture : ::testing::Test {
  test_support::TempDir scratch{"nightly-action"};
  fs::path root = scratch.path(), out = root / "pub", inputs = root / "in";
  void SetUp() override { fs::create_directories(inputs); }

  // Three artifacts for a frame of the run initialised at init; returns the request.
  JsonValue frame_inputs(std::string_view tag, std::string_view init, std::string_view valid) {
    // File names carry the tag, so frames within one test never overwrite each other's inputs.
    const fs::path f = inputs / fmt::format("{}-f.json", tag), b = inputs / fmt::format("{}-b.json", tag),
                   o = inputs / fmt::format("{}-o.json", tag);
    // Against the observations, the forecast is +0.5 K in temperature and -1 in dewpoint and wind;
    // the baseline is -1.0 K, +0.5 and +1.
    spit(f, artifact(valid, init, 281.5, 270.0, 4.0));
    spit(b, artifact(valid, init, 280.0, 271.5, 6.0));
    spit(o, artifact(valid, std::nullopt, 281.0, 271.0, 5.0));
    JsonObject r;
    json_object_insert_string(r, "forecast", f.string());
    json_object_insert_string(r, "baseline", b.string());
    json_object_insert_string(r, "observations", o.string());
    // TamperedOrChangedInputsAreScoredAgain shows that changing this member alone does not force
    // rescoring.
    json_object_insert_string(r, "output", (root / "ignored.json").string());
    return JsonValue(std::move(r));
  }

  // valid_time, domain and baseline_model always overwrite whatever extra holds, as the later
  // "nam" override shows. The single score_request is added only when extra brings no
  // score_requests list, so a frame has one form or the other.
  static JsonValue frame(std::string_view valid, std::string_view domain, JsonValue request,
                         std::string_view extra = "{}") {
    JsonValue f = parse_json(extra);
    JsonObject& o = f.as_object();
    json_object_insert_string(o, "valid_time", valid);
    json_object_insert_string(o, "domain", domain);
    json_object_insert_string(o, "baseline_model", "gfs");
    if (!o.contains("score_requests")) o.insert_or_assign("score_request", std::move(request));
    return f;
  }

  // Defaults fill only members that extra lacks, so a test can replace any of them, even with
  // null. run_id and frames always come from the arguments. The default watermark lies a day
  // before kAsOf.
  static JsonValue run(std::string_view id, std::string_view init, JsonArray frames,
                       std::string_view extra = "{}") {
    JsonValue r = parse_json(extra);
    JsonObject& o = r.as_object();
    json_object_insert_string(o, "run_id", id);
    if (!o.contains("is_public")) o.insert_or_assign("is_public", JsonValue::boolean(true));
    if (!o.contains("init_time")) json_object_insert_string(o, "init_time", init);
    if (!o.contains("template")) json_object_insert_string(o, "template", "wrf-conus");
    if (!o.contains("status")) json_object_insert_string(o, "status", "finished");
    if (!o.contains("observations_final_after"))
      json_object_insert_string(o, "observations_final_after", "2026-03-30T00:00:00Z");
    o.insert_or_assign("frames", JsonValue(std::move(frames)));
    return r;
  }

  // complete is spliced into the text raw, so passing "\"true\"" yields a JSON string. Every call
  // writes the same catalog.json and replaces the previous catalog.
  std::string write_catalog(JsonArray runs, std::string_view start = "2026-03-01T00:00:00Z",
                            std::string_view end = "2026-03-31T00:00:00Z", std::string_view complete = "true") {
    JsonValue c = parse_json(fmt::format(R"({{"schema":"vesk.scoreboard.nightly-catalog.v1","window_start":"{}",)"
                                    R"("window_end":"{}","complete":{},"comparator":"gfs"}})",
                                    start, end, complete));
    c.as_object().insert_or_assign("runs", JsonValue(std::move(runs)));
    const std::string path = (root / "catalog.json").string();
    spit(path, to_json_compact(c));
    return path;
  }

  // A fresh catalog path is taken on each call, while output_dir is always pub.
  JsonValue request(const std::string& catalog) const {
    JsonObject r;
    json_object_insert_string(r, "as_of", kAsOf);
    json_object_insert_string(r, "catalog", catalog);
    json_object_insert_string(r, "output_dir", out.string());
    return JsonValue(std::move(r));
  }

  // Two runs, three frames: the usual small night.
  std::string standard_catalog() {
    // r20260310 has two frames, at 06Z and then 03Z, and lies 21 days before as_of. r20260325 has
    // one frame and lies 6 days before as_of. That is why seven_day counts 1 run and thirty_day
    // counts 2.
    JsonArray r1, r2;
    r1.push_back(frame("2026-03-10T06:00:00Z", "d01", frame_inputs("a", "2026-03-10T00:00:00Z", "2026-03-10T06:00:00Z")));
    r1.push_back(frame("2026-03-10T03:00:00Z", "d01", frame_inputs("b", "2026-03-10T00:00:00Z", "2026-03-10T03:00:00Z")));
    r2.push_back(frame("2026-03-25T12:00:00Z", "d01", frame_inputs("c", "2026-03-25T00:00:00Z", "2026-03-25T12:00:00Z")));
    JsonArray runs;
    // The later run is listed first, so the publication's id-byte ordering is really tested.
    runs.push_back(run("r20260325", "2026-03-25T00:00:00Z", std::move(r2)));
    runs.push_back(run("r20260310", "2026-03-10T00:00:00Z", std::move(r1)));
    return write_catalog(std::move(runs));
  }

  // Each regular file maps from its path relative to pub to its bytes and its mtime in
  // nanoseconds. A rewrite with identical bytes still shows up as a change.
  std::map<std::string, std::pair<std::string, std::int64_t>> snapshot() const {
    std::map<std::string, std::pair<std::string, std::int64_t>> files;
    for (const auto& e : fs::recursive_directory_iterator(out)) {
      if (!e.is_regular_file()) continue;
      struct stat st{};
      ::stat(e.path().c_str(), &st);
      files[fs::relative(e.path(), out).string()] = {read_file(e.path()),
                                                     st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
    }
    return files;
  }
};

TEST_F(Fixture, PublishesThenReusesEverythingAndRewritesNothing) {
  const std::string catalog = standard_catalog();
  // Nothing exists yet, so the first night scores every frame and reuses none.
  auto first = run_nightly(request(catalog));
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->reused, 0u);
  const JsonValue& pub = first->publication;
  EXPECT_EQ(read_file(out / "nightly.json"), to_json_indented(pub));
  EXPECT_EQ(pub.find("schema")->as_string(), "vesk.scoreboard.nightly.v2");
  EXPECT_EQ(pub.find("window_start")->as_string(), "2026-03-01T00:00:00Z");
  EXPECT_EQ(to_json_compact(*pub.find("seven_day")), R"({"scored":1,"total":1})");
  EXPECT_EQ(to_json_compact(*pub.find("thirty_day")), R"({"scored":2,"total":2})");
  EXPECT_EQ(*pub.find("headline"), default_headline_metrics());

  const JsonArray& runs = pub.find("runs")->as_array();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].find("run_id")->as_string(), "r20260310");  // byte order of run ids
  EXPECT_EQ(runs[0].find("status")->as_string(), "partial");
  // Both frames are scored, yet the run is partial; its reasons name only the two unavailable
  // metrics.
  EXPECT_EQ(to_json_compact(*runs[0].find("reasons")),
            R"(["metric_unavailable:precipitation","metric_unavailable:reflectivity"])");
  EXPECT_EQ(runs[0].find("frames_scored")->as_u64(), 2u);
  EXPECT_EQ(runs[0].find("frames_total")->as_u64(), 2u);
  const std::string summary_text = read_file(out / "summaries" / "r20260310.json");
  EXPECT_EQ(runs[0].find("summary_sha256")->as_string(), sha256_hex(summary_text));

  const JsonValue summary = parse_json(summary_text);
  EXPECT_EQ(summary.find("schema")->as_string(), "vesk.scoreboard.run-summary.v1");
  EXPECT_EQ(summary.find("init_time")->as_string(), "2026-03-10T00:00:00Z");
  const JsonArray& lead = summary.find("lead_series")->as_array();
  ASSERT_FALSE(lead.empty());
  // The leads are 3 h and 6 h from the 00Z init, sorted even though the 06Z frame is listed first.
  EXPECT_EQ(to_json_compact(*lead[0].find("lead_seconds")), "[10800,21600]");
  EXPECT_EQ(to_json_compact(*lead[0].find("run_count")), "[1,1]");

  // Pooled from the sums: forecast errors +0.5 everywhere, baseline -1.0.
  const JsonArray& templates = pub.find("templates")->as_array();
  bool saw_t2_rmse = false;
  for (const JsonValue& t : templates) {
    if (t.find("variable")->as_string() != "t2" || t.find("metric")->as_string() != "rmse") continue;
    saw_t2_rmse = true;
    // n is 3 frames times 2 stations. The +0.5 and -1.0 temperature errors are uniform, so the
    // RMSEs are exactly 0.5 and 1.0. The three leads are 3 h, 6 h and 12 h.
    EXPECT_EQ(t.find("n")->as_u64(), 6u);
    EXPECT_EQ(t.find("forecast")->as_f64(), 0.5);
    EXPECT_EQ(t.find("comparator")->as_f64(), 1.0);
    EXPECT_EQ(t.find("run_count")->as_u64(), 2u);
    EXPECT_EQ(t.find("lead_count")->as_u64(), 3u);
  }
  EXPECT_TRUE(saw_t2_rmse);

  // Receipts are named run id, domain and valid-time seconds, joined with hyphens.
  const std::string receipt_name = fmt::format("r20260310-d01-{}.json", at("2026-03-10T06:00:00Z"));
  const JsonValue receipt = parse_json(read_file(out / "runs" / receipt_name));
  // score_hash is the digest of the compact form of the receipt's "score" member.
  EXPECT_EQ(receipt.find("score_hash")->as_string(), sha256_hex(to_json_compact(*receipt.find("score"))));

  // The input digest, recomputed independently: the build marker, the method,
  // the request without "output" and the three file digests, compact and sorted.
  const std::string script = fmt::format(
      "import hashlib,json,sys\n"
      "c=json.load(open(sys.argv[1]))\n"
      "r=c['runs'][1]['frames'][0]['score_request']\n"
      "r.pop('output')\n"
      "d=[hashlib.sha256(open(r[k],'rb').read()).hexdigest() for k in ('forecast','observations','baseline')]\n"
      "t=json.dumps(['QARLO_BRIDGE_SOURCE_REV={}','scoreboard-v1',r,d],separators=(',',':'),sort_keys=True)\n"
      "print(hashlib.sha256(t.encode()).hexdigest())\n",
      MARLINTH_BUILD_MARKER);
  // In the script, runs[1] is r20260310, because the catalog lists r20260325 first; its frames[0]
  // is the 06Z frame whose receipt is read above. The file digests are taken in the order
  // forecast, observations, baseline.
  spit(root / "input_hash.py", script);
  const std::string expected_hash = test_support::run_command(
      fmt::format("{} {} {}", MARLINTH_PYTHON, (root / "input_hash.py").string(), catalog));
  // Python ends its output with a newline, so only the first 64 characters are compared, after
  // checking that at least 64 arrived.
  ASSERT_GE(expected_hash.size(), 64u);
  EXPECT_EQ(receipt.find("input_hash")->as_string(), expected_hash.substr(0, 64));

  const auto before = snapshot();
  auto second = run_nightly(request(catalog));
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(second->reused, 3u);
  EXPECT_EQ(second->publication, pub);
  // mtimes are part of the snapshot, so full reuse must not even rewrite a file with the same
  // bytes.
  EXPECT_EQ(snapshot(), before);  // bytes and modification times
  // The line gives the count and ends with a newline.
  EXPECT_EQ(nightly_reused_line(second->reused), "nightly frames reused: 3\n");
}

TEST_F(Fixture, TamperedOrChangedInputsAreScoredAgain) {
  const std::string catalog = standard_catalog();
  ASSERT_TRUE(run_nightly(request(catalog)));
  const fs::path receipt = out / "runs" / fmt::format("r20260310-d01-{}.json", at("2026-03-10T06:00:00Z"));
  const std::string good = read_file(receipt);

  // One byte of "score" changed, digest left alone.
  std::string tampered = good;
  // The indented receipt has "count": 2. Offset 9 from the opening quote lands on the digit.
  const std::size_t pos = tampered.find("\"count\": 2");
  ASSERT_NE(pos, std::string::npos);
  tampered[pos + 9] = '3';
  spit(receipt, tampered);
  auto night = run_nightly(request(catalog));
  ASSERT_TRUE(night) << night.error().display();
  // Only the altered frame is scored again, so reuse falls to 2, and its receipt returns to its
  // earlier bytes.
  EXPECT_EQ(night->reused, 2u);
  EXPECT_EQ(read_file(receipt), good);

  // An upper-case digest does not verify either.
  std::string upper = good;
  // Adding 15 skips the fifteen characters of "score_hash": " and lands on the first hex digit.
  const std::size_t h = upper.find("\"score_hash\": \"") + 15;
  // The value is the same in upper case but does not verify, so digests are compared as lower-case
  // text.
  for (std::size_t i = h; i < h + 64; ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  ASSERT_NE(upper, good);
  spit(receipt, upper);
  night = run_nightly(request(catalog));
  ASSERT_TRUE(night);
  EXPECT_EQ(night->reused, 2u);

  // Only "output" changed: still reused. One byte of an observation file: scored again.
  JsonValue cat = parse_json(read_file(catalog));
  // runs[1] frames[0] is the same 06Z frame. Changing only its "output" keeps all three receipts
  // reusable.
  JsonValue& req = cat.find("runs")->as_array()[1].find("frames")->as_array()[0].find("score_request")->as_object()
                       .insert_or_assign("output", JsonValue::string("/elsewhere.json"));
  (void)req;
  spit(catalog, to_json_compact(cat));
  night = run_nightly(request(catalog));
  ASSERT_TRUE(night);
  EXPECT_EQ(night->reused, 3u);
  // A receipt that is not a JSON object is as good as none.
  spit(receipt, "[1]");
  // A receipt of "[1]" is valid JSON but not an object. The frame is rescored, and the receipt is
  // rewritten to its earlier bytes.
  night = run_nightly(request(catalog));
  ASSERT_TRUE(night);
  EXPECT_EQ(night->reused, 2u);
  EXPECT_EQ(read_file(receipt), good);

  // Any other request member enters the digest.
  cat = parse_json(read_file(catalog));
  // runs[0] is r20260325 with its single frame. The added baseline_policy enters that frame's
  // digest, so that frame alone is rescored.
  cat.find("runs")->as_array()[0].find("frames")->as_array()[0].find("score_request")->as_object()
      .insert_or_assign("baseline_policy", JsonValue::string("same_cycle"));
  spit(catalog, to_json_compact(cat));
  night = run_nightly(request(catalog));
  ASSERT_TRUE(night);
  EXPECT_EQ(night->reused, 2u);

  // c-o.json belongs to r20260325. Its final '}' becomes " }", which changes the bytes but not the
  // meaning.
  std::string obs = read_file(inputs / "c-o.json");
  obs.back() = ' ';
  obs += "}";
  spit(inputs / "c-o.json", obs);
  night = run_nightly(request(catalog));
  ASSERT_TRUE(night);
  EXPECT_EQ(night->reused, 2u);
  // The receipt written just before matches the new digest, so the next night reuses all three.
  night = run_nightly(request(catalog));
  ASSERT_TRUE(night);
  EXPECT_EQ(night->reused, 3u);
}

TEST_F(Fixture, RetiredInputsUseVerifiedReceiptsOnly) {
  const std::string catalog = standard_catalog();
  auto first = run_nightly(request(catalog));
  ASSERT_TRUE(first);
  JsonValue cat = parse_json(read_file(catalog));
  // Every frame is marked retired and given a comparator other than the catalog's "gfs". The
  // inputs directory is then deleted, yet all three receipts still verify and the publication is
  // unchanged.
  for (JsonValue& r : cat.find("runs")->as_array())
    for (JsonValue& f : r.find("frames")->as_array()) {
      f.as_object().insert_or_assign("inputs_retired", JsonValue::boolean(true));
      // Neither a stale comparator nor missing files matter any more.
      json_object_insert_string(f.as_object(), "baseline_model", "nam");
    }
  spit(catalog, to_json_compact(cat));
  fs::remove_all(inputs);
  auto retired = run_nightly(request(catalog));
  ASSERT_TRUE(retired) << retired.error().display();
  EXPECT_EQ(retired->reused, 3u);
  EXPECT_EQ(retired->publication, first->publication);

  const fs::path receipt = out / "runs" / fmt::format("r20260325-d01-{}.json", at("2026-03-25T12:00:00Z"));
  std::string text = read_file(receipt);
  // A digit after "leadSeconds": is changed, so the r20260325 receipt no longer verifies.
  text[text.find("\"leadSeconds\": ") + 15] = '9';
  spit(receipt, text);
  retired = run_nightly(request(catalog));
  ASSERT_TRUE(retired);
  EXPECT_EQ(retired->reused, 2u);
  // runs[1] is r20260325 under the publication's id-byte order. Its only frame is skipped, so the
  // whole run is skipped and has no summary.
  const JsonValue& run = retired->publication.find("runs")->as_array()[1];
  EXPECT_EQ(run.find("status")->as_string(), "skipped");
  EXPECT_EQ(to_json_compact(*run.find("reasons")),
            R"([{"domain":"d01","reason":"inputs_retired_without_verified_receipt","valid_time":"2026-03-25T12:00:00Z"}])");
  EXPECT_TRUE(run.find("summary_sha256")->is_null());
  EXPECT_EQ(read_file(receipt), text);  // never written on that road
}

TEST_F(Fixture, ReadinessAndFrameReasons) {
  const std::string init = "2026-03-20T00:00:00Z";
  JsonArray frames;
  // A skip_reason member, even an empty one, skips the frame, and its text becomes the reason.
  frames.push_back(frame("2026-03-20T01:00:00Z", "d01", frame_inputs("s1", init, "2026-03-20T01:00:00Z"),
                         R"({"skip_reason":""})"));
  // With an empty score_requests list, the frame counts toward frames_total but neither scores nor
  // adds a reason.
  frames.push_back(frame("2026-03-20T02:00:00Z", "d01", JsonValue(), R"({"score_requests":[]})"));
  // "nam" differs from the catalog comparator "gfs", which gives comparator_model_mismatch.
  JsonValue mismatch = frame("2026-03-20T03:00:00Z", "d01", frame_inputs("s3", init, "2026-03-20T03:00:00Z"));
  json_object_insert_string(mismatch.as_object(), "baseline_model", "nam");
  frames.push_back(std::move(mismatch));
  // With no score_request at all, the reason is baseline_extract_missing.
  JsonValue none = frame("2026-03-20T04:00:00Z", "d01", JsonValue());
  none.as_object().erase("score_request");
  frames.push_back(std::move(none));
  // A request that has only a baseline fails, and its error text becomes the frame's reason.
  frames.push_back(frame("2026-03-20T05:00:00Z", "d02", parse_json(R"({"baseline":"x.json"})")));
  // This is the only frame expected to score; the two frames below are refused for their init and
  // valid hours.
  frames.push_back(frame("2026-03-20T06:00:00Z", "d01", frame_inputs("s6", init, "2026-03-20T06:00:00Z")));
  // The lead check: these documents come from a cycle an hour later than the run's.
  frames.push_back(frame("2026-03-20T08:00:00Z", "d01",
                         frame_inputs("s8", "2026-03-20T01:00:00Z", "2026-03-20T08:00:00Z")));
  // And these from another hour than the frame's.
  frames.push_back(frame("2026-03-20T09:00:00Z", "d01", frame_inputs("s9", init, "2026-03-20T07:00:00Z")));

  JsonArray runs;
  // Only six of these ten runs are published. The private run with an unparsable init, the deleted
  // run, the run one second before window_start and the run initialised exactly at as_of are all
  // left out.
  runs.push_back(run("a-running", init, {}, R"({"status":"running"})"));
  runs.push_back(run("b-nowatermark", init, {}, R"({"observations_final_after":null})"));
  // The watermark falls one second after as_of, so this run is not final. Its single frame still
  // counts in frames_total although its valid_time does not parse.
  runs.push_back(run("c-notfinal", init, parse_json(R"([{"valid_time":"bad"}])").as_array(),
                     R"({"observations_final_after":"2026-03-31T00:00:01Z"})"));
  runs.push_back(run("d-empty", init, {}));
  runs.push_back(run("e-mixed", init, std::move(frames)));
  runs.push_back(run("f-private", init, {}, R"({"is_public":false,"init_time":"garbage"})"));
  runs.push_back(run("g-deleted", init, {}, R"({"deleted_at":0})"));
  runs.push_back(run("h-old", "2026-02-28T23:59:59Z", {}));
  runs.push_back(run("i-now", kAsOf, {}));
  runs.push_back(run("j-nostatus", "2026-03-01T00:00:00Z", {}, R"({"status":null})"));
  auto night = run_nightly(request(write_catalog(std::move(runs))));
  ASSERT_TRUE(night) << night.error().display();

  std::map<std::string, JsonValue> entries;
  for (const JsonValue& e : night->publication.find("runs")->as_array()) entries[e.find("run_id")->as_string()] = e;
  // These are the six published runs: a, b, c, d, e and j.
  ASSERT_EQ(entries.size(), 6u);
  struct Case {
    const char* run;
    const char* status;
    const char* reasons;
  } cases[] = {
      {"a-running", "skipped", R"(["run_not_finished"])"},
      {"b-nowatermark", "skipped", R"(["observation_finality_watermark_missing"])"},
      {"c-notfinal", "skipped", R"(["observations_not_final"])"},
      {"d-empty", "skipped", R"(["no_retained_forecast_extracts"])"},
      {"j-nostatus", "skipped", R"(["run_not_finished"])"},
      {"e-mixed", "partial",
       R"([{"domain":"d01","reason":"","valid_time":"2026-03-20T01:00:00Z"},)"
       R"({"domain":"d01","reason":"comparator_model_mismatch","valid_time":"2026-03-20T03:00:00Z"},)"
       R"({"domain":"d01","reason":"baseline_extract_missing","valid_time":"2026-03-20T04:00:00Z"},)"
       R"({"domain":"d02","reason":"forecast is required","valid_time":"2026-03-20T05:00:00Z"},)"
       R"({"domain":"d01","reason":"forecast_initialization_mismatch","valid_time":"2026-03-20T08:00:00Z"},)"
       R"({"domain":"d01","reason":"same_cycle_and_hour_comparison_missing","valid_time":"2026-03-20T09:00:00Z"},)"
       R"("metric_unavailable:precipitation","metric_unavailable:reflectivity"])"},
  };
  for (const auto& c : cases) {
    const JsonValue& e = entries[c.run];
    EXPECT_EQ(e.find("status")->as_string(), c.status) << c.run;
    EXPECT_EQ(to_json_compact(*e.find("reasons")), c.reasons) << c.run;
  }
  EXPECT_EQ(entries["c-notfinal"].find("frames_total")->as_u64(), 1u);
  // A null status is published as null yet is still treated as unfinished.
  EXPECT_TRUE(entries["j-nostatus"].find("run_status")->is_null());
  EXPECT_EQ(entries["a-running"].find("run_status")->as_string(), "running");
  EXPECT_EQ(entries["e-mixed"].find("frames_scored")->as_u64(), 1u);
  // All eight frames count toward the total: the one scored, the empty-list frame and the six
  // refused ones.
  EXPECT_EQ(entries["e-mixed"].find("frames_total")->as_u64(), 8u);
  // total counts all six published runs; only e-mixed scored.
  EXPECT_EQ(to_json_compact(*night->publication.find("thirty_day")), R"({"scored":1,"total":6})");
  // No receipt for the refused lead; one for the scored frame.
  EXPECT_TRUE(fs::exists(out / "runs" / fmt::format("e-mixed-d01-{}.json", at("2026-03-20T06:00:00Z"))));
  EXPECT_FALSE(fs::exists(out / "runs" / fmt::format("e-mixed-d01-{}.json", at("2026-03-20T08:00:00Z"))));
}

TEST_F(Fixture, OverlappingRequestsPoolOnceAndNameTheirReceipts) {
  const std::string init = "2026-03-20T00:00:00Z", valid = "2026-03-20T06:00:00Z";
  JsonArray requests;
  requests.push_back(frame_inputs("o1", init, valid));
  requests.push_back(frame_inputs("o2", init, valid));
  requests.push_back(frame_inputs("o3", init, valid));
  // The empty list stops frame() from adding score_request; the three requests then replace it.
  JsonValue f = frame(valid, "d01", JsonValue(), R"({"score_requests":[]})");
  f.as_object().insert_or_assign("score_requests", JsonValue(std::move(requests)));
  JsonArray frames;
  frames.push_back(std::move(f));
  JsonArray runs;
  runs.push_back(run("r1", init, std::move(frames)));
  auto night = run_nightly(request(write_catalog(std::move(runs))));
  ASSERT_TRUE(night) << night.error().display();
  const UtcSeconds s = at(valid);
  // Every request gets its own receipt. The second and third have -1 and -2 appended to the shared
  // name.
  for (const std::string& name : {fmt::format("r1-d01-{}.json", s), fmt::format("r1-d01-{}-1.json", s),
                                 fmt::format("r1-d01-{}-2.json", s)})
    EXPECT_TRUE(fs::exists(out / "runs" / name)) << name;
  const JsonValue& e = night->publication.find("runs")->as_array()[0];
  EXPECT_EQ(to_json_compact(*e.find("reasons")),
            R"([{"domain":"d01","reason":"overlapping_score_requests","valid_time":"2026-03-20T06:00:00Z"},)"
            R"("metric_unavailable:precipitation","metric_unavailable:reflectivity"])");
  // The overlap is reported as a reason, yet the frame counts as scored just once.
  EXPECT_EQ(e.find("frames_scored")->as_u64(), 1u);
}

TEST_F(Fixture, ActionErrors) {
  // All cases share the tag "e", so each case's inputs overwrite the previous case's files.
  auto valid_frame = [&](std::string_view valid) {
    return frame(valid, "d01", frame_inputs("e", "2026-03-10T00:00:00Z", valid));
  };
  // The window checks refuse a start later than as_of minus 30 days, an end before as_of, and
  // complete given as a string. Run ids are checked even on private and deleted runs. A frame
  // after as_of, one instant written two ways, and a domain containing "../" share one message.
  struct Case {
    const char* name;
    std::function<std::string(Fixture&)> catalog;
    const char* message;
  } cases[] = {
      {"window start late",
       [](Fixture& f) { return f.write_catalog({}, "2026-03-01T00:00:01Z"); },
       "catalog does not establish every public run in the rolling 30-day window"},
      {"window end early",
       [](Fixture& f) { return f.write_catalog({}, "2026-03-01T00:00:00Z", "2026-03-30T23:59:59Z"); },
       "catalog does not establish every public run in the rolling 30-day window"},
      {"complete as text",
       [](Fixture& f) { return f.write_catalog({}, "2026-03-01T00:00:00Z", "2026-03-31T00:00:00Z", "\"true\""); },
       "catalog does not establish every public run in the rolling 30-day window"},
      {"bad window text",
       [](Fixture& f) { return f.write_catalog({}, "soon"); }, "invalid UTC time soon"},
      {"schema",
       [](Fixture& f) {
         spit(f.root / "c.json", R"({"schema":"vesk.scoreboard.nightly-catalog.v2","window_start":1})");
         return (f.root / "c.json").string();
       },
       "expected vesk.scoreboard.nightly-catalog.v1"},
      {"not json",
       [](Fixture& f) {
         spit(f.root / "c.json", "{");
         return (f.root / "c.json").string();
       },
       "EOF while parsing an object at line 1 column 1"},
      {"runs missing",
       [](Fixture& f) {
         spit(f.root / "c.json", R"({"schema":"vesk.scoreboard.nightly-catalog.v1","window_start":"2026-03-01T00:00:00Z",)"
                                 R"("window_end":"2026-03-31T00:00:00Z","complete":true,"comparator":"gfs"})");
         return (f.root / "c.json").string();
       },
       "catalog runs missing"},
      {"private run with a dot",
       [](Fixture& f) {
         JsonArray runs;
         runs.push_back(run("r1.x", "2026-03-10T00:00:00Z", {}, R"({"is_public":false})"));
         return f.write_catalog(std::move(runs));
       },
       "unsafe or duplicate run id would overwrite a run receipt"},
      {"duplicate with a deleted run",
       [](Fixture& f) {
         JsonArray runs;
         runs.push_back(run("r1", "2026-03-10T00:00:00Z", {}));
         runs.push_back(run("r1", "2026-03-10T00:00:00Z", {}, R"({"deleted_at":"yesterday"})"));
         return f.write_catalog(std::move(runs));
       },
       "unsafe or duplicate run id would overwrite a run receipt"},
      {"run without template",
       [](Fixture& f) {
         JsonArray runs;
         runs.push_back(run("r1", "2026-03-10T00:00:00Z", {}, R"({"template":7})"));
         return f.write_catalog(std::move(runs));
       },
       "template is required"},
      {"frame after as_of",
       [&](Fixture& f) {
         JsonArray frames, runs;
         frames.push_back(valid_frame("2026-03-31T00:00:01Z"));
         runs.push_back(run("r1", "2026-03-10T00:00:00Z", std::move(frames)));
         return f.write_catalog(std::move(runs));
       },
       "invalid or duplicate frame would double count the same forecast hour"},
      {"same instant written twice",
       [&](Fixture& f) {
         JsonArray frames, runs;
         frames.push_back(valid_frame("2026-03-10T06:00:00Z"));
         frames.push_back(valid_frame("2026-03-10 06:00:00"));
         runs.push_back(run("r1", "2026-03-10T00:00:00Z", std::move(frames)));
         return f.write_catalog(std::move(runs));
       },
       "invalid or duplicate frame would double count the same forecast hour"},
      {"unsafe domain",
       [&](Fixture& f) {
         JsonArray frames, runs;
         frames.push_back(frame("2026-03-10T06:00:00Z", "../d01", JsonValue()));
         runs.push_back(run("r1", "2026-03-10T00:00:00Z", std::move(frames)));
         return f.write_catalog(std::move(runs));
       },
       "invalid or duplicate frame would double count the same forecast hour"},
  };
  for (const auto& c : cases) {
    auto night = run_nightly(request(c.catalog(*this)));
    // Each catalog must be refused with its own exact message.
    ASSERT_FALSE(night) << c.name;
    EXPECT_EQ(night.error().display(), c.message) << c.name;
  }
  // The lock was released by every failing night.
  EXPECT_TRUE(NightlyLock::acquire((out / ".nightly.lock").string()));
  // None of the failing nights published.
  EXPECT_FALSE(fs::exists(out / "nightly.json"));

  // The request says "as_of is required" rather than a file error, so as_of is checked before the
  // catalog path is opened.
  JsonValue no_as_of = request("/nonexistent");
  no_as_of.as_object().erase("as_of");
  EXPECT_EQ(run_nightly(no_as_of).error().display(), "as_of is required");
  // A request that is not an object gives the same message.
  EXPECT_EQ(run_nightly(JsonValue::string("x")).error().display(), "as_of is required");
}

TEST_F(Fixture, JoinedReceiptNamesThatCollideAreRefused) {
  const std::string valid = "2026-03-10T06:00:00Z";
  JsonArray first_frames, second_frames;
  first_frames.push_back(frame(valid, "b-c", frame_inputs("x", "2026-03-10T00:00:00Z", valid)));
  // Run "a-b", domain "c": the same joined name as run "a", domain "b-c".
  second_frames.push_back(frame(valid, "c", frame_inputs("y", "2026-03-10T01:00:00Z", valid)));
  JsonArray only_a;
  // first_frames is copied here, so it can still be moved into the second catalog below.
  only_a.push_back(run("a", "2026-03-10T00:00:00Z", first_frames));
  ASSERT_TRUE(run_nightly(request(write_catalog(std::move(only_a)))));
  // Run "a" in domain "b-c" gives the name a-b-c-<seconds>.json.
  const fs::path shared = out / "runs" / fmt::format("a-b-c-{}.json", at(valid));
  const std::string receipt = read_file(shared);

  JsonArray both;
  both.push_back(run("a-b", "2026-03-10T01:00:00Z", std::move(second_frames)));
  both.push_back(run("a", "2026-03-10T00:00:00Z", std::move(first_frames)));
  auto night = run_nightly(request(write_catalog(std::move(both))));
  ASSERT_FALSE(night);
  EXPECT_EQ(night.error().display(), "unsafe or duplicate run id would overwrite a run receipt");
  // The whole night is refused, and the receipt that was already there keeps its bytes.
  EXPECT_EQ(read_file(shared), receipt);
}

TEST_F(Fixture, HeldLockFailsAtOnce) {
  const std::string catalog = standard_catalog();
  fs::create_directories(out);
  const std::string lock = (out / ".nightly.lock").string();
  // flock holds the lock while its child shell prints its own pid and then execs sleep. Killing
  // that pid therefore ends the holder. Reading the pid also guarantees the lock is held before
  // the run begins.
  FILE* holder = ::popen(fmt::format("exec flock '{}' sh -c 'echo $$; exec sleep 60'", lock).c_str(), "r");
  ASSERT_NE(holder, nullptr);
  long pid = 0;
  ASSERT_EQ(std::fscanf(holder, "%ld", &pid), 1);
  // The run must fail immediately instead of waiting up to 60 seconds for the holder.
  auto night = run_nightly(request(catalog));
  ::kill(static_cast<pid_t>(pid), SIGTERM);
  ::pclose(holder);
  ASSERT_FALSE(night);
  EXPECT_EQ(night.error().display(),
            "another nightly writer holds the output directory: lock acquisition failed because the operation "
            "would block");
  // Both subdirectories exist and runs stays empty, with no publication written.
  EXPECT_TRUE(fs::is_directory(out / "runs"));
  EXPECT_TRUE(fs::is_directory(out / "summaries"));
  EXPECT_TRUE(fs::is_empty(out / "runs"));
  EXPECT_FALSE(fs::exists(out / "nightly.json"));
  // The holder was killed and reaped, so the lock is free again.
  EXPECT_TRUE(run_nightly(request(catalog)));  // the holder is gone
}

TEST_F(Fixture, KilledBetweenFramesLeavesOnlyCompleteFiles) {
  // An earlier night's publication must survive the kill whole.
  const std::string empty_catalog = (root / "empty.json").string();
  // The catalog is renamed so that the later write_catalog call cannot replace it.
  fs::rename(write_catalog({}), empty_catalog);
  ASSERT_TRUE(run_nightly(request(empty_catalog)));
  const std::string old_publication = read_file(out / "nightly.json");

  JsonArray runs;
  // That makes 4 runs of 12 frames, 48 in all, each with its own input files.
  for (int r = 0; r < 4; ++r) {
    const std::string init = fmt::format("2026-03-{:02}T00:00:00Z", 10 + r);
    JsonArray frames;
    for (int h = 1; h <= 12; ++h) {
      const std::string valid = fmt::format("2026-03-{:02}T{:02}:00:00Z", 10 + r, h);
      frames.push_back(frame(valid, "d01", frame_inputs(fmt::format("k{}-{}", r, h), init, valid)));
    }
    runs.push_back(run(fmt::format("r{}", r), init, std::move(frames)));
  }
  const std::string catalog = write_catalog(std::move(runs));

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child exits with _exit, so gtest's teardown and the scratch cleanup run only in the
    // parent.
    auto night = run_nightly(request(catalog));
    ::_exit(night ? 0 : 1);
  }
  // The loop polls for up to about 4 seconds (20000 × 200 µs) until five receipts exist. The child
  // may finish before the kill, which RecordProperty notes.
  for (int i = 0; i < 20000; ++i) {
    std::size_t receipts = 0;
    for (const auto& e : fs::directory_iterator(out / "runs")) receipts += e.path().extension() == ".json";
    if (receipts >= 5) break;
    ::usleep(200);
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);

  // Every .json left under pub must parse, so the kill left no partly written file.
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    if (!e.is_regular_file() || e.path().extension() != ".json") continue;
    EXPECT_TRUE(parse_json_text(read_file(e.path()))) << e.path();
  }
  const std::string publication = read_file(out / "nightly.json");
  RecordProperty("killed_mid_night", WIFSIGNALED(status) ? "yes" : "no");

  // Rerunning on the same directory must give byte for byte what a run into an empty directory
  // gives, both for the publication and for every receipt.
  auto rerun = run_nightly(request(catalog));
  ASSERT_TRUE(rerun) << rerun.error().display();
  const fs::path clean = root / "clean";
  JsonValue clean_request = request(catalog);
  json_object_insert_string(clean_request.as_object(), "output_dir", clean.string());
  auto fresh = run_nightly(clean_request);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(read_file(out / "nightly.json"), read_file(clean / "nightly.json"));
  // Whenever the kill came, the publication was the old text or the whole new one.
  EXPECT_TRUE(publication == old_publication || publication == read_file(clean / "nightly.json"));
  for (const auto& e : fs::directory_iterator(clean / "runs"))
    EXPECT_EQ(read_file(e.path()), read_file(out / "runs" / e.path().filename())) << e.path();
}

}  // namespace
}  // namespace marlinth
