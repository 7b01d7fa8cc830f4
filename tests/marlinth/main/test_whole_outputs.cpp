// Every output the program writes is replaced whole or not at all: a run
// stopped by a full disk (a file-size limit, EFBIG) fails with its one line,
// a run killed mid-write (SIGXFSZ) dies, and either way the earlier files
// stand byte for byte. The next run writes what a run into an empty
// directory writes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/test_files.hpp"

namespace whole_outputs {
namespace {

namespace fs = std::filesystem;

using test_support::read_file;

const std::string kBinary = std::string(MARLINTH_BINARY_DIR) + "/marlinth/marlinth";
const std::string kSamples = std::string(MARLINTH_SOURCE_DIR) + "/samples";

struct Outcome {
  int status = -1;  // exit status, or 128 + the signal
  std::string out, err;
};

// Runs the program on `request` with a file-size limit (none when 0) and
// SIGXFSZ ignored or at its default. Standard output is a pipe, so the
// limit bears on the files the program writes and nothing else.
Outcome run(const std::string& request, rlim_t limit, bool ignore_sigxfsz, const fs::path& err_path) {
  int out_pipe[2];
  if (::pipe(out_pipe) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(err, 2);
    if (limit != 0) {
      const rlimit r{limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &r);
    }
    ::signal(SIGXFSZ, ignore_sigxfsz ? SIG_IGN : SIG_DFL);
    ::execl(kBinary.c_str(), kBinary.c_str(), "--request", request.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  Outcome r;
  char buf[4096];
  for (ssize_t n; (n = ::read(out_pipe[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(n));
  ::close(out_pipe[0]);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.err = read_file(err_path);
  return r;
}

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Station i: "K000", "K001", ..., spread over the globe.
std::string station_id(int i) {
  std::string digits = std::to_string(i);
  return "K" + std::string(digits.size() < 3 ? 3 - digits.size() : 0, '0') + digits;
}
std::string station_place(int i, const char* elevation_key) {
  return R"(,"lat":)" + std::to_string(-80 + (i * 7) % 160) + R"(,"lon":)" + std::to_string(-170 + (i * 13) % 340) +
         ",\"" + elevation_key + "\":" + std::to_string(i % 900);
}

std::string station_list(int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::string(R"({"station_id":")") + station_id(i) + '"' + station_place(i, "elevation_m") + "}";
  return s + "]";
}

// An AWC JSON file with one report of every station.
std::string awc_reports(int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) {
    s += (i ? "," : "") + std::string(R"({"icaoId":")") + station_id(i) + '"' + station_place(i, "elev") +
         R"(,"obsTime":)" + std::to_string(1704110100 + i % 600) + R"(,"temp":)" + std::to_string(i % 30 - 10) +
         R"(,"dewp":)" + std::to_string(i % 20 - 15) + R"(,"wspd":)" + std::to_string(i % 25) + R"(,"wdir":)" +
         std::to_string((i * 10) % 360) + R"(,"altim":)" + std::to_string(990 + i % 40) + "}";
  }
  return s + "]";
}

struct Case {
  const char* name;
  std::string request;  // "@DIR@" stands for the output directory
  // The file names in the output directory, in the order they are put in
  // place: a group (an artifact's two files) goes together.
  std::vector<std::vector<std::string>> groups;
  std::map<std::string, std::string> inputs;
};

std::vector<Case> cases() {
  const std::string stations = station_list(1500);
  return {
      {"observe with archive",
       R"({"method_id":"scoreboard-v1","action":"observe","format":"awc_json","input":"@DIR@/in/awc.json",)"
       R"("valid_time":"2024-01-01T12:00:00Z","stations":"@DIR@/in/stations.json","output":"@DIR@/obs.json",)"
       R"("archive_output":"@DIR@/obs.archive"})",
       {{"obs.archive"}, {"obs.json", "obs.json.columns.zst"}},
       {{"awc.json", awc_reports(1500)}, {"stations.json", stations}}},
      {"plan",
       R"({"method_id":"scoreboard-v1","action":"plan","stations":"@DIR@/in/stations.json",)"
       R"("bbox":[-180,-90,180,90],"output":"@DIR@/plan.json"})",
       {{"plan.json"}},
       {{"stations.json", stations}}},
      {"score",
       R"({"method_id":"scoreboard-v1","action":"score","forecast":")" + kSamples + R"(/score/forecast.json",)"
       R"("baseline":")" + kSamples + R"(/score/baseline.json","baseline_policy":"latest_at_or_before_init",)"
       R"("observations":")" + kSamples + R"(/score/observations.json","output":"@DIR@/scores.json"})",
       {{"scores.json"}},
       {}},
  };
}

std::string expand(std::string text, const std::string& dir) {
  for (std::size_t at; (at = text.find("@DIR@")) != std::string::npos;) text.replace(at, 5, dir);
  return text;
}

std::map<std::string, std::string> contents(const fs::path& dir, const std::vector<std::string>& names) {
  std::map<std::string, std::string> out;
  for (const auto& n : names) out[n] = read_file(dir / n);
  return out;
}

// The files of `dir` whose bytes are not those of `expected`.
std::vector<std::string> changed(const fs::path& dir, const std::map<std::string, std::string>& expected) {
  std::vector<std::string> out;
  for (const auto& [name, bytes] : expected) {
    if (read_file(dir / name) != bytes) out.push_back(name);
  }
  return out;
}

// The entries of `dir` other than `known`.
std::vector<std::string> others(const fs::path& dir, const std::vector<std::string>& known) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name != "in" && std::find(known.begin(), known.end(), name) == known.end()) out.push_back(name);
  }
  return out;
}

TEST(WholeOutputs, FailedAndKilledWritesLeaveTheEarlierFiles) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> outputs;
    for (const auto& group : c.groups) outputs.insert(outputs.end(), group.begin(), group.end());
    test_support::TempDir dir("whole-outputs");
    test_support::TempDir logs("whole-outputs-log");
    fs::create_directories(dir.path() / "in");
    for (const auto& [name, text] : c.inputs) write_text(dir.path() / "in" / name, text);
    const std::string request = logs.file("request.json");
    write_text(request, expand(c.request, dir.path().string()));
    const fs::path err = logs.path() / "stderr";

    const Outcome fresh = run(request, 0, true, err);
    ASSERT_EQ(fresh.status, 0) << fresh.err;
    const auto fresh_files = contents(dir.path(), outputs);
    EXPECT_EQ(others(dir.path(), outputs), std::vector<std::string>{});

    // A limit below every output, then one between each two of their sizes.
    std::vector<std::uintmax_t> sizes;
    for (const auto& [name, bytes] : fresh_files) sizes.push_back(bytes.size());
    std::sort(sizes.begin(), sizes.end());
    ASSERT_GT(sizes.front(), 1024u) << "outputs too small for a limit that spares the error line";
    std::vector<rlim_t> limits{sizes.front() / 2};
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
      if (sizes[i] + 1 < sizes[i + 1]) limits.push_back((sizes[i] + sizes[i + 1]) / 2);
    }

    std::map<std::string, std::string> earlier;
    for (const auto& name : outputs) earlier[name] = "earlier " + name + "\n";
    for (const rlim_t limit : limits) {
      SCOPED_TRACE("limit " + std::to_string(limit));
      // The groups before the first file over the limit are new and whole,
      // the rest as they were.
      std::map<std::string, std::string> expected;
      bool fits = true;
      for (const auto& group : c.groups) {
        for (const auto& name : group) fits = fits && fresh_files.at(name).size() <= limit;
        for (const auto& name : group) expected[name] = fits ? fresh_files.at(name) : earlier.at(name);
      }

      for (const auto& [name, text] : earlier) write_text(dir.path() / name, text);
      const Outcome failed = run(request, limit, true, err);
      EXPECT_EQ(failed.status, 1);
      EXPECT_EQ(failed.err, "marlinth: File too large\n");
      EXPECT_EQ(failed.out, "");
      EXPECT_EQ(changed(dir.path(), expected), std::vector<std::string>{});
      EXPECT_EQ(others(dir.path(), outputs), std::vector<std::string>{});

      for (const auto& [name, text] : earlier) write_text(dir.path() / name, text);
      const Outcome killed = run(request, limit, false, err);
      EXPECT_EQ(killed.status, 128 + SIGXFSZ);
      EXPECT_EQ(killed.out, "");
      EXPECT_EQ(changed(dir.path(), expected), std::vector<std::string>{});
      // What a killed write leaves: hidden temporaries named after an output.
      for (const auto& name : others(dir.path(), outputs)) {
        bool known = false;
        for (const auto& output : outputs) {
          const std::string escaped = std::regex_replace(output, std::regex("\\."), "\\.");
          known = known || std::regex_match(name, std::regex("\\." + escaped + "\\.[0-9]+\\.[0-9]+\\.tmp"));
        }
        EXPECT_TRUE(known) << name;
      }

      const Outcome again = run(request, 0, true, err);
      EXPECT_EQ(again.status, 0) << again.err;
      EXPECT_EQ(again.out, fresh.out);
      EXPECT_EQ(changed(dir.path(), fresh_files), std::vector<std::string>{});
      for (const auto& name : others(dir.path(), outputs)) fs::remove(dir.path() / name);
    }
  }
}

}  // namespace
}  // namespace whole_outputs
