/*
 * Runs the built marlinth executable as a child process and checks its exit status, standard
 * output and standard error for each command-line form. `run` starts the binary with posix_spawn,
 * sends descriptors 1 and 2 to files in the "cli" scratch directory, waits for the child, and
 * reads both files back into an Outcome. `write_cli_file` writes request files into that same
 * directory before a case runs. Each call of `run` overwrites the previous stdout and stderr
 * files. The second test points standard output at /dev/full and expects the failed write to
 * become exit status 1 with an error message.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_files.hpp"
#include "build_marker.h"

// Passed to posix_spawn so the child inherits this test process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Built from the build-directory macro at compile time; every spawn uses it both as the executable
// path and as argv[0].
const std::string kBinary = std::string(MARLINTH_BINARY_DIR) + "/marlinth/marlinth";

fs::path cli_dir() { return test_support::scratch_dir("cli"); }

using test_support::read_file;

// Binary mode keeps bytes such as a leading BOM or "\r" exactly as given. The path is returned as
// a string so it can go straight into an argument list.
std::string write_cli_file(const std::string& name, const std::string& bytes) {
  const fs::path p = cli_dir() / name;
  std::ofstream(p, std::ios::binary) << bytes;
  return p.string();
}

// A status of -1 is left only when the spawn itself fails. `out` stays empty when standard output
// went somewhere other than the scratch file.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs the program with these arguments; stdout goes to `stdout_path`
// (a scratch file unless given, e.g. /dev/full).
Outcome run(const std::vector<std::string>& args, std::string stdout_path = "") {
  // Fixed names, so every run reuses the same two capture files and a caller must take its results
  // before the next run.
  const std::string out_path = (cli_dir() / "stdout").string();
  const std::string err_path = (cli_dir() / "stderr").string();
  if (stdout_path.empty()) stdout_path = out_path;
  // Clears the earlier run's captured output before the child starts, so nothing stale can be read
  // back.
  fs::remove(out_path);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The file actions run in the child before exec: descriptors 1 and 2 are opened write-only,
  // created or truncated, with mode 0644.
  posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // posix_spawn takes mutable char* pointers, so the program name and the arguments are copied
  // into strings that outlive the call, and the list ends with nullptr.
  std::vector<char*> argv;
  std::string program = kBinary;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  Outcome r;
  // If the spawn fails, the default Outcome comes back: status -1 and empty text.
  if (posix_spawn(&pid, kBinary.c_str(), &actions, nullptr, argv.data(), environ) != 0) return r;
  posix_spawn_file_actions_destroy(&actions);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // A normal exit yields its exit code. A death by signal maps to 128 plus the signal number, for
  // example signal 11 gives 139.
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  // When stdout was sent to a caller-given path such as /dev/full, nothing is read back and `out`
  // stays empty.
  if (stdout_path == out_path) r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

TEST(Cli, ArgumentsRequestsAndResults) {
  // The build marker macro is pasted in at compile time, so the expected banner follows whatever
  // marker this build carries.
  const std::string banner =
      "marlinth --request JSON schema=vesk.scoreboard.request.v1 method=scoreboard-v1 "
      "actions=extract,observe,score,plan,merge,interpolate,accumulate,interpolate_to_reports "
      "columns=VKSBCOL1 additional_actions=nightly nightly_publication=vesk.scoreboard.nightly.v2\n"
      "QARLO_BRIDGE_SOURCE_REV=" MARLINTH_BUILD_MARKER "\n";
  const std::string usage = "marlinth: usage: marlinth --request REQUEST.json\n";
  const std::string plan_out = (cli_dir() / "plan.json").string();
  // The JSON is padded with a space, CR, LF and tab before it and a newline and space after it, so
  // the case checks that surrounding whitespace is accepted. The "schema" of "ignored" does not
  // change the schema reported in the result.
  const std::string plan = write_cli_file(
      "plan-request.json",
      " \r\n\t{\"action\":\"plan\",\"method_id\":\"scoreboard-v1\",\"schema\":\"ignored\",\"stations\":[[\"B\",1,2,3],"
      "[\"A\",-1,0.5,1e2]],\"bbox\":[-5,-5,5,5],\"output\":\"" + plan_out + "\"}\n ");
  // Only a prefix is compared, up to the opening quote of support_hash, because the hash text is
  // not fixed here. The stations come back sorted by id (A before B), members come back
  // alphabetical, and 1e2 prints as 100.0.
  const std::string plan_result =
      R"({"grid":null,"method_id":"scoreboard-v1","schema":"vesk.scoreboard.plan.v1","stations":[)"
      R"({"elevation_m":100.0,"lat":-1.0,"lon":0.5,"station_id":"A"},{"elevation_m":3.0,"lat":1.0,"lon":2.0,)"
      R"("station_id":"B"}],"support_hash":")";
  const std::string missing = (cli_dir() / "missing.json").string();

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // exact, or a prefix when out_prefix
    std::string err;
    bool out_prefix = false;
  };
  // "--abi" prints the banner even when "--request" follows, but an invalid UTF-8 byte (0xff)
  // fails it. Only the exact form "--request PATH" is accepted, with no extra, misspelled or "="
  // forms. A string method_id is checked before the action; a numeric method_id (7) is not
  // rejected, and the action name is matched exactly.
  const std::vector<Case> cases = {
      {{}, 1, "", usage},
      {{"--abi"}, 0, banner, ""},
      {{"--abi", "--request", plan}, 0, banner, ""},
      {{"--abi", "\xff"}, 1, "", "marlinth: command-line argument is not valid Unicode\n"},
      {{"--request"}, 1, "", usage},
      {{"--request", plan, plan}, 1, "", usage},
      {{"--REQUEST", plan}, 1, "", usage},
      {{"--request=" + plan}, 1, "", usage},
      {{"--req", plan}, 1, "", usage},
      {{"--verbose", "--request", plan}, 1, "", usage},
      {{"--request", missing}, 1, "", "marlinth: No such file or directory\n"},
      {{"--request", write_cli_file("empty.json", "")}, 1, "", "marlinth: EOF while parsing a value at line 1 column 0\n"},
      {{"--request", write_cli_file("bom.json", "\xEF\xBB\xBF{\"action\":\"plan\"}")}, 1, "",
       "marlinth: expected value at line 1 column 1\n"},
      {{"--request", write_cli_file("two.json", "{} {}")}, 1, "", "marlinth: trailing characters at line 1 column 4\n"},
      {{"--request", write_cli_file("open.json", "{")}, 1, "", "marlinth: EOF while parsing an object at line 1 column 1\n"},
      {{"--request", write_cli_file("array.json", R"(["plan"])")}, 1, "", "marlinth: action is required\n"},
      {{"--request", write_cli_file("number.json", "7")}, 1, "", "marlinth: action is required\n"},
      {{"--request", write_cli_file("action-number.json", R"({"action":5})")}, 1, "", "marlinth: action is required\n"},
      {{"--request", write_cli_file("method.json", R"({"method_id":"scoreboard-v2"})")}, 1, "",
       "marlinth: method_id differs from frozen scoreboard-v1\n"},
      {{"--request", write_cli_file("method-first.json", R"({"method_id":"x","action":"nope"})")}, 1, "",
       "marlinth: method_id differs from frozen scoreboard-v1\n"},
      {{"--request", write_cli_file("unknown.json", R"({"method_id":7,"action":"Plan"})")}, 1, "",
       "marlinth: unknown action Plan\n"},
      {{"--request", write_cli_file("trailing-space.json", R"({"action":"plan "})")}, 1, "",
       "marlinth: unknown action plan \n"},
      {{"--request", write_cli_file("handler-error.json", R"({"action":"plan"})")}, 1, "",
       "marlinth: plan bbox [west,south,east,north] required\n"},
      {{"--request", plan}, 0, plan_result, "", true},
  };
  // `shown` joins the arguments so that a failure message names the case.
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += " " + a;
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, c.status) << shown;
    if (c.out_prefix) {
      // Prefix match for the one success case, whose hash is not spelled out.
      EXPECT_TRUE(r.out.starts_with(c.out)) << shown << "\n" << r.out;
    } else {
      EXPECT_EQ(r.out, c.out) << shown;
    }
    EXPECT_EQ(r.err, c.err) << shown;
  }

  // The successful run printed one compact line: the document that the
  // file holds indented.
  const Outcome ok = run({"--request", plan});
  ASSERT_EQ(ok.status, 0);
  ASSERT_TRUE(ok.out.ends_with("\"}\n"));
  // There is exactly one newline, and it is the last character.
  EXPECT_EQ(ok.out.find('\n'), ok.out.size() - 1);
  // The output has no space anywhere, so it is the compact form.
  EXPECT_EQ(ok.out.find(' '), std::string::npos);
  // The file holds the indented form: two-space indent and ": " between key and value.
  EXPECT_NE(read_file(plan_out).find("\n  \"method_id\": \"scoreboard-v1\",\n"), std::string::npos);
}

// Writes to /dev/full fail with ENOSPC. Both the banner and a successful plan must then turn into
// exit status 1, with the errno text on stderr.
TEST(Cli, FailedWriteToStandardOutputIsAFailure) {
  const std::string plan_out = (cli_dir() / "full.json").string();
  // A valid bbox and a normal output path let the plan itself succeed, so only the write to
  // standard output can fail.
  const std::string plan = write_cli_file(
      "full-request.json", R"({"action":"plan","bbox":[0,0,1,1],"output":")" + plan_out + R"("})");
  for (const auto& args : std::vector<std::vector<std::string>>{{"--abi"}, {"--request", plan}}) {
    const Outcome r = run(args, "/dev/full");
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, "marlinth: failed to write standard output: No space left on device\n") << args[0];
  }
}

}  // namespace
