// The main of the merged test executables: a module's test files share one
// binary, and --marlinth_source=<file> (relative to the source tree) runs
// only that file's tests, so each file keeps its own process and CTest name.
#include <gtest/gtest.h>

#include <errno.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  constexpr std::string_view flag = "--marlinth_source=";
  std::string_view source;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with(flag)) {
      source = arg.substr(flag.size());
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return 2;
    }
  }
  if (source.empty()) return RUN_ALL_TESTS();

  // Exact names go into gtest's hash set, so long lists stay cheap. A filter
  // given by hand still applies: the other files' tests become negatives.
  std::string mine, others;
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const testing::TestSuite& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const testing::TestInfo& info = *suite.GetTestInfo(t);
      const std::string_view file = info.file();
      const bool here = file == source || (file.ends_with(source) && file[file.size() - source.size() - 1] == '/');
      std::string& list = here ? mine : others;
      list.append(list.empty() ? "" : ":").append(suite.name()).append(".").append(info.name());
    }
  }
  // Fixtures name their scratch directories after the program; the files
  // of one executable run side by side, so each gets a name of its own.
  static std::string name = std::string(program_invocation_short_name) + "." +
                            std::string(source.substr(source.find_last_of('/') + 1));
  program_invocation_short_name = name.data();
  if (mine.empty()) {
    std::fprintf(stderr, "no tests are defined in %.*s\n", static_cast<int>(source.size()), source.data());
    return 1;
  }
  std::string filter = GTEST_FLAG_GET(filter);
  if (filter == "*") {
    filter = mine;
  } else if (!others.empty()) {
    filter.append(filter.find('-') == std::string::npos ? "-" : ":").append(others);
  }
  GTEST_FLAG_SET(filter, filter);
  return RUN_ALL_TESTS();
}
