// The program dispatches the derivation actions: each answers with its own
// first refusal, and a successful run prints the receipt as one line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/derivation_fixtures.hpp"

namespace {

using test_support::json_path;

// Runs the built program on a request file, with stderr merged into stdout and the exit status
// echoed, so each case compares the whole printed text.
TEST(DerivationDriver, DispatchesTheFourActions) {
  test_support::TempDir dir;
  const std::string binary = std::string(MARLINTH_BINARY_DIR) + "/marlinth/marlinth";
  auto run = [&](const std::string& request) {
    const std::string path = dir.file("request.json");
    std::ofstream(path) << request;
    return test_support::run_command(binary + " --request " + path + " 2>&1; echo status=$?");
  };
  struct Case {
    std::string action, output;
  };
  // An action with no inputs prints its first refusal after the "marlinth: " prefix and exits with
  // status 1.
  const std::vector<Case> cases = {
      {"merge", "marlinth: merge inputs array required\nstatus=1\n"},
      {"accumulate", "marlinth: current endpoint is required\nstatus=1\n"},
      {"interpolate", "marlinth: lower endpoint is required\nstatus=1\n"},
      {"interpolate_to_reports", "marlinth: forecast is required\nstatus=1\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(R"({"method_id":"scoreboard-v1","action":")" + c.action + "\"}"), c.output) << c.action;
  }

  marlinth::Artifact lower = test_support::forecast_artifact("2024-05-01T06:00:00Z", 'l');
  marlinth::Artifact upper = test_support::forecast_artifact("2024-05-01T07:00:00Z", 'u');
  const std::string out = dir.file("mid.json");
  const std::string printed = run(
      R"({"action":"interpolate","lower":)" + json_path(test_support::write_artifact_fixture(dir, "l", lower)) +
      R"(,"upper":)" + json_path(test_support::write_artifact_fixture(dir, "u", upper, true)) +
      R"(,"valid_time":"2024-05-01T06:30:00Z","output":)" + json_path(out) + "}");
  // On success the receipt is one line, starting with artifact_path, and the exit status is 0.
  EXPECT_TRUE(printed.starts_with(R"({"artifact_path":)" + json_path(out) + ",")) << printed;
  EXPECT_TRUE(printed.ends_with("}\nstatus=0\n")) << printed;
  // The printed content_sha256 must equal the digest of the written file.
  EXPECT_NE(printed.find(R"("content_sha256":")" + test_support::sha256sum_file(out) + "\""), std::string::npos);
}

}  // namespace
