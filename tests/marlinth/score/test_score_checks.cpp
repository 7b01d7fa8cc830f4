// The checks of a score run, in their fixed order: every request of the table
// fails with its message (and writes no scores file) or succeeds.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "base/fs.hpp"
#include "marlinth/main/store.hpp"
#include "marlinth/score/score.hpp"
#include "samples/score/sample_artifacts.hpp"

namespace marlinth {
namespace {

using samples::sample_artifact;

class ScoreChecks : public ::testing::Test {
 protected:
  // Runs once for the whole suite: every named artifact is written into one temporary directory,
  // and all cases refer to those files by name.
  static void SetUpTestSuite() {
    dir_ = ::testing::TempDir() + "/score_checks";
    std::filesystem::create_directories(dir_);
    const Artifact f = sample_artifact(0), o = sample_artifact(2), b = sample_artifact(1);
    // The artifact is taken by value, so each variant is a changed copy and f, o and b stay
    // unchanged.
    auto with = [](Artifact a, auto change) {
      change(a);
      return a;
    };
    // B_same is kept as a variable because B_support is built from it. That makes B_support differ
    // from B_same only in its support hash.
    Artifact b_same = with(b, [](Artifact& a) { a.init_time = "2024-05-01T00:00:00Z"; });
    const std::map<std::string, Artifact> artifacts{
        {"F", f},
        {"F_method", with(f, [](Artifact& a) { a.method_id = "scoreboard-v2"; })},
        {"F_noinit", with(f, [](Artifact& a) { a.init_time.reset(); })},
        {"F_empty", with(f, [](Artifact& a) {
           for (Grid& g : a.grids) g.values.assign(g.values.size(), std::nan(""));
         })},
        {"F_tiny", with(f, [](Artifact& a) { for (Grid& g : a.grids) g.spec.dlat = 1e-13; })},
        {"O", o},
        {"O_method", with(o, [](Artifact& a) { a.method_id = "scoreboard-v0"; })},
        {"O_valid", with(o, [](Artifact& a) { a.valid_time = "2024-05-01T07:00:00Z"; })},
        {"O_layout", with(o, [](Artifact& a) { a.valid_time = "2024-05-01 06:00:00"; })},
        {"O_support", with(o, [](Artifact& a) { a.support_hash = std::string(64, '0'); })},
        {"O_lattice", with(o, [](Artifact& a) { a.grids[0].spec.dx_m = 3000.0; })},
        {"O_tiny", with(o, [](Artifact& a) { for (Grid& g : a.grids) g.spec.dlat = 1e-13; })},
        {"B_old", b},
        {"B_same", b_same},
        {"B_newer", with(b, [](Artifact& a) { a.init_time = "2024-05-01T00:00:01Z"; })},
        {"B_noinit", with(b, [](Artifact& a) { a.init_time.reset(); })},
        {"B_support", with(b_same, [](Artifact& a) { a.support_hash = std::string(64, '1'); })},
    };
    for (const auto& [name, artifact] : artifacts) {
      auto receipt = write_artifact(artifact, path(name));
      // A failing write aborts the setup, because later cases expect every named file to exist.
      ASSERT_TRUE(receipt) << name << ": " << receipt.error().display();
    }

    // Documents the writer refuses to make: a negative lead, cells that do
    // not fill the lattice, and a lattice whose cell count overflows.
    auto write_document = [](const std::string& name, const Artifact& a) {
      std::string text;
      write_artifact_json(a, text);
      ASSERT_TRUE(base::write_file(path(name), text));
    };
    write_document("F_negative", with(f, [](Artifact& a) { a.init_time = "2024-05-01T06:00:01Z"; }));
    write_document("O_short", with(o, [](Artifact& a) { a.grids[0].values.pop_back(); }));
    auto huge = [](Artifact& a) {
      a.grids.resize(1);
      // nx * ny = 2^32 * 2^32 = 2^64 does not fit in uint64. The values are cleared so the
      // document stays small.
      a.grids[0].spec.nx = a.grids[0].spec.ny = std::uint64_t{1} << 32;
      a.grids[0].values.clear();
    };
    write_document("F_huge", with(f, huge));
    write_document("O_huge", with(o, huge));
  }

  static std::string path(const std::string& name) { return dir_ + "/" + name + ".json"; }

  // "@NAME@" in the text becomes the path of that artifact.
  static std::string expand(std::string text) {
    // The search restarts from the start after each replacement, because the replaced marker is
    // gone.
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@')) {
      const std::size_t end = text.find('@', at + 1);
      text.replace(at, end - at + 1, path(text.substr(at + 1, end - at - 1)));
    }
    return text;
  }

  // A C++17 inline static member, so SetUpTestSuite and the cases share one directory.
  static inline std::string dir_;
};

TEST_F(ScoreChecks, FailuresInTheirFixedOrder) {
  struct Case {
    std::string_view request;
    std::string_view message;  // empty: the run succeeds
  };
  // Several cases could fail more than one check, and the expected message shows which check runs
  // first. For example, O_method with B_support fails on method before support, and F_negative
  // with the bad policy "x" fails on valid time before policy. A threshold of "5" fails before the
  // null scale is looked at.
  const Case cases[] = {
      {R"([])", "forecast is required"},
      {R"({"forecast":5,"observations":"@O@"})", "forecast is required"},
      {R"({"forecast":"@F_method@"})",
       "scoreboard-v1 cannot score artifacts from a different frozen QC and neighborhood method"},
      {R"({"forecast":"@F@","observations":null})", "observations is required"},
      {R"({"forecast":"@F@","observations":"@missing@"})", "No such file or directory"},
      {R"({"forecast":"@F@","observations":"@O@","baseline":"@missing@"})", "No such file or directory"},
      {R"({"forecast":"@F_negative@","observations":"@O@","baseline_policy":"x"})",
       "forecast valid time precedes its initialization"},
      {R"({"forecast":"@F@","observations":"@O@","baseline_policy":"newest"})", "unknown baseline cycle policy"},
      {R"({"forecast":"@F@","observations":"@O@","baseline_policy":7})", ""},
      {R"({"forecast":"@F_noinit@","observations":"@O@","baseline":"@B_same@"})",
       "paired forecast initialization is unknown"},
      {R"({"forecast":"@F@","observations":"@O@","baseline":"@B_noinit@"})", "baseline initialization is unknown"},
      {R"({"forecast":"@F@","observations":"@O@","baseline":"@B_newer@","baseline_policy":"latest_at_or_before_init"})",
       "baseline cycle is newer than the VESK initialization"},
      {R"({"forecast":"@F@","observations":"@O@","baseline":"@B_old@"})",
       "older baseline cycle requires explicit latest_at_or_before_init policy"},
      {R"({"forecast":"@F@","observations":"@O@","baseline":"@B_old@","baseline_policy":"latest_at_or_before_init"})",
       ""},
      {R"({"forecast":"@F@","observations":"@O_method@","baseline":"@B_support@"})",
       "forecast and observation method/valid-time mismatch"},
      {R"({"forecast":"@F@","observations":"@O_valid@"})", "forecast and observation method/valid-time mismatch"},
      {R"({"forecast":"@F@","observations":"@O_layout@"})", ""},
      {R"({"forecast":"@F@","observations":"@O_support@"})", "frozen forecast, baseline and observation support differs"},
      {R"({"forecast":"@F@","observations":"@O@","baseline":"@B_support@"})",
       "frozen forecast, baseline and observation support differs"},
      {R"({"forecast":"@F@","observations":"@O@","baseline":3})", ""},
      {R"({"forecast":"@F@","observations":"@O@","thresholds":["5"],"scales_km":[null]})", "threshold is not numeric"},
      {R"({"forecast":"@F@","observations":"@O@","thresholds":[30],"scales_km":[null]})", "scale is not numeric"},
      {R"({"forecast":"@F@","observations":"@O@","thresholds":[30]})",
       "threshold or neighbourhood differs from frozen scoreboard-v1"},
      {R"({"forecast":"@F@","observations":"@O@","thresholds":[1.0],"scales_km":[2]})",
       "threshold or neighbourhood differs from frozen scoreboard-v1"},
      {R"({"forecast":"@F@","observations":"@O@","thresholds":"5","scales_km":[],"variable":"precipitation"})", ""},
      {R"({"forecast":"@F@","observations":"@O@","thresholds":[30],"variable":"reflectivity"})", ""},
      {R"({"forecast":"@F_empty@","observations":"@O@","thresholds":[30]})", ""},
      {R"({"forecast":"@F@","observations":"@O_lattice@"})", "gridded cohorts must share the exact verification lattice"},
      {R"({"forecast":"@F@","observations":"@O_short@"})", "gridded artifact length differs from lattice"},
      {R"({"forecast":"@F_huge@","observations":"@O_huge@"})", "grid cell count overflow"},
      {R"({"forecast":"@F_tiny@","observations":"@O_tiny@"})",
       "FSS scales and geographic lattice spacing must be positive finite"},
      {R"({"forecast":"@F_tiny@","observations":"@O_tiny@","scales_km":[]})", ""},
  };
  // Removing the output before each case means its presence reflects only that case's run.
  const std::string output = dir_ + "/scores.json";
  for (const Case& c : cases) {
    std::filesystem::remove(output);
    std::string text = expand(std::string(c.request));
    // The output key is injected only into object requests. So "[]" reaches run_score_action
    // unchanged and fails on forecast.
    if (text.front() == '{') text.insert(1, "\"output\":\"" + output + "\",");
    auto request = parse_json_text(text);
    ASSERT_TRUE(request) << text;
    auto result = run_score_action(*request);
    if (c.message.empty()) {
      EXPECT_TRUE(result) << c.request << ": " << result.error().display();
      // A run succeeds only if it also writes the scores file. A failed run must leave no file
      // behind.
      EXPECT_TRUE(std::filesystem::exists(output)) << c.request;
    } else {
      ASSERT_FALSE(result) << c.request;
      EXPECT_EQ(result.error().display(), c.message) << c.request;
      EXPECT_FALSE(std::filesystem::exists(output)) << c.request;
    }
  }
}

}  // namespace
}  // namespace marlinth
