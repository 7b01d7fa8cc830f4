// The scores document of the sample artifacts (made with the artifact
// writer), byte for byte, and the members that change without a baseline.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "marlinth/main/store.hpp"
#include "marlinth/score/score.hpp"
#include "samples/score/sample_artifacts.hpp"

namespace marlinth {
namespace {

// Reads in binary mode so the byte comparison sees exactly what was written, with no newline
// translation; a file that cannot be opened gives an empty string, so a comparison against it
// fails instead of throwing.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ScoresDocument : public ::testing::Test {
 protected:
  // Runs once before the suite's tests and writes the three sample artifacts into one shared
  // folder; both tests only read them back by path, and the first test reads the baseline through
  // the sidecar path next to baseline.json.
  static void SetUpTestSuite() {
    dir_ = ::testing::TempDir() + "/scores_document";
    std::filesystem::create_directories(dir_);
    const samples::SampleArtifacts s = samples::sample_artifacts();
    ASSERT_TRUE(write_artifact(s.forecast, dir_ + "/forecast.json"));
    ASSERT_TRUE(write_artifact(s.baseline, dir_ + "/baseline.json"));
    ASSERT_TRUE(write_artifact(s.observations, dir_ + "/observations.json"));
  }

  // The paths are spliced in unescaped, so the folder must hold no quote or backslash; members
  // must be empty or begin with a comma, e.g. ",\"scales_km\":[10]" gives
  // {"forecast":"…","observations":"…","scales_km":[10]}, and the parse result is dereferenced, so
  // the text must be valid JSON.
  [[nodiscard]] static std::expected<JsonValue, ScoreboardError> score(std::string members) {
    const std::string text = "{\"forecast\":\"" + dir_ + "/forecast.json\",\"observations\":\"" + dir_ +
                             "/observations.json\"" + members + "}";
    return run_score_action(*parse_json_text(text));
  }

  // Inline static so the folder set in SetUpTestSuite is seen by every test of the suite.
  static inline std::string dir_;
};

TEST_F(ScoresDocument, MatchesTheRecordedDocument) {
  const std::string output = dir_ + "/scores.json";
  // The baseline is read through its sidecar, the others through documents.
  auto doc = score(",\"baseline\":\"" + dir_ + "/baseline.json.columns.zst\"," +
                   "\"baseline_policy\":\"latest_at_or_before_init\",\"scales_km\":[3,10],\"output\":\"" + output +
                   "\"");
  ASSERT_TRUE(doc) << doc.error().display();
  const std::string written = read_text(output);
  EXPECT_EQ(written, read_text(std::string(MARLINTH_SOURCE_DIR) + "/tests/marlinth/score/scores_small.json"));
  // The returned document, indented, must equal the written bytes, so what goes to "output" is
  // exactly the indented form of the returned value, and both must match the recorded file.
  EXPECT_EQ(to_json_indented(*doc), written);
}

TEST_F(ScoresDocument, WithoutBaseline) {
  auto doc = score(",\"scales_km\":[10]");
  ASSERT_TRUE(doc) << doc.error().display();
  // find's result is dereferenced, so each baseline key must be present as a null rather than left
  // out.
  for (const char* key : {"baseline_init_time", "baseline_lead_seconds", "baseline_cycle_gap_seconds",
                          "cycle_gap_seconds", "baseline_sha256"})
    EXPECT_TRUE(doc->find(key)->is_null()) << key;
  EXPECT_EQ(doc->find("paired")->as_bool(), false);
  EXPECT_EQ(doc->find("baseline_policy")->as_string(), "same_cycle");
  // 21600 s is six hours.
  EXPECT_EQ(doc->find("leadSeconds")->as_u64(), 21600u);
  EXPECT_EQ(doc->find("coverage")->find("baselineSamples")->as_u64(), 0u);
  for (const JsonValue& row : doc->find("pairs")->as_array()) EXPECT_TRUE(row.find("baseline")->is_null());

  // Nothing selected: empty lists and the digest of an empty sample list.
  auto none = score(",\"variable\":\"nothing\"");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->find("pairs")->as_array().empty());
  EXPECT_TRUE(none->find("summary")->as_array().empty());
  EXPECT_TRUE(none->find("dropped_by_variable")->as_object().empty());
  EXPECT_EQ(to_json_compact(*none->find("coverage")),
            R"({"baselineSamples":0,"forecastSamples":0,"observationSamples":0})");
  // The digest hashes a JSON array of method id, support hash, valid time and the empty sample
  // list.
  const std::string support = samples::sample_artifact(0).support_hash;
  EXPECT_EQ(none->find("comparison_support_hash")->as_string(),
            sha256_hex("[\"scoreboard-v1\",\"" + support + "\",\"2024-05-01T06:00:00Z\",[]]"));

  // An output path in a missing folder fails with the file system's error.
  auto failed = score(",\"output\":\"" + dir_ + "/missing/scores.json\"");
  ASSERT_FALSE(failed);
  // The display text is the operating system's message for a missing path, passed through
  // unchanged.
  EXPECT_EQ(failed.error().display(), "No such file or directory");
}

}  // namespace
}  // namespace marlinth
