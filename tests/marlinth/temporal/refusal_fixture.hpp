#pragma once
// The refusal tables of the temporal actions: fixtures written to one
// scratch directory, variants of an artifact, and every request run against
// an output that must not appear.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/derivation_fixtures.hpp"

namespace marlinth::temporal_test {

class RefusalFixture : public ::testing::Test {
 protected:
  struct Case {
    std::string members;  // of the request, without its braces
    std::string error;
  };

  std::string write(const std::string& name, const Artifact& a) const {
    return test_support::json_path(test_support::write_artifact_fixture(dir, name, a));
  }
  // For artifacts the store refuses to write.
  std::string write_document(const std::string& name, const Artifact& a) const {
    return test_support::json_path(test_support::write_document_fixture(dir, name, a));
  }
  template <class Change>
  static Artifact with(Artifact a, Change change) {
    change(a);
    return a;
  }

  // A case that names no "output" writes to `out`.
  template <class Action>
  void expect_refusals(Action action, const std::vector<Case>& cases) const {
    for (const Case& c : cases) {
      const bool names_output = c.members.find("output") != std::string::npos;
      const std::string request =
          "{" + c.members + (names_output ? "" : ",\"output\":" + test_support::json_path(out)) + "}";
      auto result = action(test_support::parse_json(request));
      EXPECT_EQ(result ? std::string("success") : result.error().display(), c.error) << c.members;
      EXPECT_FALSE(std::filesystem::exists(out)) << c.members;
    }
  }

  test_support::TempDir dir;
  const std::string out = dir.file("out.json");
};

}  // namespace marlinth::temporal_test
