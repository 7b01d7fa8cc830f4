#pragma once
// A shell command run for its standard output, as the tests call the
// reference tools and the program itself.
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace test_support {

// The command's whole standard output; a failed start or a non-zero exit is
// a test failure that names the command and `hint` (what it needs).
inline std::string run_command(const std::string& cmd, std::string_view hint = {}) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) {
    ADD_FAILURE() << "cannot start: " << cmd;
    return out;
  }
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = ::pclose(p);
  EXPECT_EQ(rc, 0) << cmd << (hint.empty() ? "" : "\n(") << hint << (hint.empty() ? "" : ")");
  return out;
}

// The names a shared object exports, as `nm -D --defined-only` lists them.
inline std::set<std::string> exported_names(const std::string& shared_object) {
  std::istringstream lines(run_command("nm -D --defined-only '" + shared_object + "'"));
  std::set<std::string> names;
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    const auto space = line.rfind(' ');  // "address type name"
    names.insert(space == std::string::npos ? line : line.substr(space + 1));
  }
  return names;
}

}  // namespace test_support
