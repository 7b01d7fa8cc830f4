// Fuzz target for the derivation actions over hostile artifacts. The first
// byte picks merge, accumulate, interpolate or interpolate_to_reports; the
// rest splits at 0xFF bytes into extra request members (a JSON object) and
// up to four artifact files, which the request names. Whatever the bytes,
// the action fails with a message or writes an artifact that reads back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "marlinth/json/json.hpp"
#include "marlinth/main/store.hpp"
#include "marlinth/support/merge.hpp"
#include "marlinth/temporal/temporal.hpp"

using namespace marlinth;

namespace {

// Each process id gets its own directory, under /dev/shm when that exists and /tmp otherwise, so
// separate fuzzing processes never write over each other's artifact files.
std::string scratch_dir() {
  const char* base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
  std::string dir = std::string(base) + "/marlinth-derivation-fuzz-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Static, so the directory is made once per process, on the first input, including an empty one.
  static const std::string dir = scratch_dir();
  if (size == 0) return 0;
  // The first byte modulo 4 picks the action: for example 0x07 gives 3, the interpolate_to_reports
  // branch.
  const int action = data[0] % 4;
  std::vector<std::string_view> parts;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t at = 0;
  // At most five parts: the request members, then up to four files. Input such as "x\xffA\xffB"
  // gives {"x","A","B"}, so two files; bytes after the fifth part's closing 0xFF are dropped.
  while (parts.size() < 5) {
    const std::size_t end = rest.find('\xff', at);
    parts.push_back(rest.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }

  std::vector<std::string> files;
  // Part i becomes file a<i>.json, and an empty part still writes an empty file.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    files.push_back(dir + "/a" + std::to_string(i) + ".json");
    std::ofstream(files.back(), std::ios::binary | std::ios::trunc)
        .write(parts[i].data(), static_cast<std::streamsize>(parts[i].size()));
  }
  // An index past the written files names absent.json, which is never written, so the action meets
  // a missing file.
  auto file = [&](std::size_t i) { return JsonValue::string(i < files.size() ? files[i] : dir + "/absent.json"); };

  JsonObject request;
  // Extra members are used only when the first part parses as a JSON object; otherwise the request
  // starts empty.
  if (auto extra = parse_json_text(parts[0]); extra && extra->is_object()) request = extra->as_object();
  // A default valid_time is added only when missing, so a fuzzed one still reaches the action;
  // output is always replaced so writes stay in the scratch directory.
  if (!request.contains("valid_time")) request.insert_or_assign("valid_time", JsonValue::string("2024-05-01T06:30:00Z"));
  const std::string out = dir + "/out.json";
  request.insert_or_assign("output", JsonValue::string(out));
  std::expected<JsonValue, ScoreboardError> result = JsonValue();
  switch (action) {
    case 0: {
      JsonArray inputs;
      // Every written file becomes an input, so zero inputs are possible.
      for (std::size_t i = 0; i < files.size(); ++i) inputs.push_back(file(i));
      request.insert_or_assign("inputs", JsonValue::array(std::move(inputs)));
      result = run_merge_action(JsonValue::object(std::move(request)));
      break;
    }
    case 1:
      request.insert_or_assign("current", file(0));
      request.insert_or_assign("previous", file(1));
      result = run_accumulate_action(JsonValue::object(std::move(request)));
      break;
    case 2:
      request.insert_or_assign("lower", file(0));
      request.insert_or_assign("upper", file(1));
      result = run_interpolate_action(JsonValue::object(std::move(request)));
      break;
    default:
      request.insert_or_assign("forecast", file(0));
      request.insert_or_assign("observations", file(1));
      // previous and next are named only when a third or fourth file exists.
      if (files.size() > 2) request.insert_or_assign("previous", file(2));
      if (files.size() > 3) request.insert_or_assign("next", file(3));
      result = run_interpolate_to_reports_action(JsonValue::object(std::move(request)));
      break;
  }
  // A success must leave both the document and its .columns.zst sidecar readable, with method_id
  // scoreboard-v1; a failure must carry a non-empty message.
  if (result) {
    // What was written reads back, from either file.
    auto document = read_artifact_file(out);
    auto sidecar = read_artifact_file(out + ".columns.zst");
    if (!document || !sidecar || document->method_id != "scoreboard-v1") std::abort();
  } else if (result.error().display().empty()) {
    std::abort();
  }
  // Both outputs are removed so a later input never reads this run's files.
  std::filesystem::remove(out);
  std::filesystem::remove(out + ".columns.zst");
  return 0;
}
