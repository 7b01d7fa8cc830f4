// marlinth: one action per run. Reads the request named on the command line,
// checks its method and action, runs the action's handler and prints its
// result as one compact JSON line, or one "marlinth: ..." line on standard
// error and status 1.
#include <malloc.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fs.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "build_marker.h"
#include "marlinth/extract/extract.hpp"
#include "marlinth/json/json.hpp"
#include "marlinth/main/error.hpp"
#include "marlinth/main/plan.hpp"
#include "marlinth/main/request.hpp"
#include "marlinth/nightly/nightly.hpp"
#include "marlinth/observe/observe.hpp"
#include "marlinth/score/score.hpp"
#include "marlinth/support/merge.hpp"
#include "marlinth/temporal/temporal.hpp"

namespace marlinth {
namespace {

constexpr std::string_view kUsage = "usage: marlinth --request REQUEST.json";
constexpr std::string_view kBanner =
    "marlinth --request JSON schema=vesk.scoreboard.request.v1 method=scoreboard-v1 "
    "actions=extract,observe,score,plan,merge,interpolate,accumulate,interpolate_to_reports "
    "columns=VKSBCOL1 additional_actions=nightly nightly_publication=vesk.scoreboard.nightly.v2\n"
    "QARLO_BRIDGE_SOURCE_REV=" MARLINTH_BUILD_MARKER "\n";

using Handler = std::expected<JsonValue, ScoreboardError> (*)(const JsonValue&);

struct Action {
  std::string_view name;
  Handler handler;
};

// Any other name answers "unknown action".
constexpr Action kActions[] = {
    {"plan", run_plan_action},
    {"score", run_score_action},
    {"nightly", run_nightly_action},
    {"extract", run_extract_action},
    {"merge", run_merge_action},
    {"accumulate", run_accumulate_action},
    {"interpolate", run_interpolate_action},
    {"interpolate_to_reports", run_interpolate_to_reports_action},
    {"observe", run_observe_action},
};

// Everything reaches standard output through here, so that a failed write
// is a failed run rather than a silent success.
[[nodiscard]] std::expected<void, ScoreboardError> write_stdout(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0 ||
      std::ferror(stdout)) {
    const int code = errno;
    return std::unexpected(scoreboard_error_from_string("failed to write standard output: " +
                                                        base::FsError{code}.display()));
  }
  return {};
}

[[nodiscard]] std::expected<void, ScoreboardError> run(const std::vector<std::string_view>& args) {
  if (args.size() < 2) return std::unexpected(scoreboard_error_from_str(kUsage));
  if (args[1] == "--abi") return write_stdout(kBanner);
  if (args.size() != 3 || args[1] != "--request") return std::unexpected(scoreboard_error_from_str(kUsage));

  TRY(file, base::MappedFile::open(std::string(args[2])));
  TRY(request, parse_json_text(file.bytes()));

  if (const JsonValue* method = request.find("method_id"); method && method->is_string()) {
    if (method->as_string() != "scoreboard-v1") {
      return std::unexpected(scoreboard_error_from_str("method_id differs from frozen scoreboard-v1"));
    }
  }
  TRY(action, require_string_member(request, "action"));
  Handler handler = nullptr;
  for (const Action& row : kActions) {
    if (row.name == action) handler = row.handler;
  }
  if (!handler) return std::unexpected(scoreboard_error_from_string("unknown action " + std::string(action)));

  JsonValue result;
  if (action == "nightly") {
    // The one action with a report on standard error: its count of reused frames.
    TRY(outcome, run_nightly(request));
    const std::string reused = nightly_reused_line(outcome.reused);
    std::fwrite(reused.data(), 1, reused.size(), stderr);
    result = std::move(outcome.publication);
  } else {
    TRY(value, handler(request));
    result = std::move(value);
  }
  std::string line = to_json_compact(result);
  line += '\n';
  return write_stdout(line);
}

}  // namespace
}  // namespace marlinth

int main(int argc, char** argv) {
  // A closed pipe must surface as a failed write, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Buffers of megabytes (decoded fields, trees, lattices, pieces of text)
  // come and go on many threads. Mapped on their own they go back to the
  // system when freed, instead of lingering in per-thread arenas where they
  // raised the peak by half; the arenas are trimmed only past 16 MiB free,
  // so small blocks do not make them shrink and grow without end.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
  std::vector<std::string_view> args(argv, argv + argc);
  std::expected<void, marlinth::ScoreboardError> outcome;
  bool unicode = true;
  for (std::string_view a : args) unicode = unicode && base::valid_utf8(a);
  if (!unicode) {
    outcome = std::unexpected(marlinth::scoreboard_error_from_str("command-line argument is not valid Unicode"));
  } else {
    outcome = marlinth::run(args);
  }
  if (outcome) return 0;
  const std::string line = "marlinth: " + outcome.error().display() + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::fflush(stdout);
  return 1;
}
