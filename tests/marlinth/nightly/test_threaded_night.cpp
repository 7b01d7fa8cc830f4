// Runs are read ahead of their turn on several threads. Whatever the number
// of threads, every file of every night must come out as on one thread, and
// a run read ahead before the night wrote a file it reads must see the file
// as written.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include <tbb/task_arena.h>

#include "marlinth/main/utc.hpp"
#include "marlinth/nightly/nightly.hpp"
#include "samples/nightly/nightly_samples.hpp"
#include "support/test_files.hpp"

namespace marlinth {
namespace {

namespace fs = std::filesystem;

using Tree = std::map<std::string, std::string>;

Tree tree(const fs::path& dir) {
  Tree files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = test_support::read_file(e.path());
  return files;
}

JsonValue& frame_of(JsonValue& catalog, std::size_t run, std::size_t frame) {
  return catalog.find("runs")->as_array()[run].find("frames")->as_array()[frame];
}

std::string receipt_of(JsonValue& catalog, std::size_t run, std::size_t frame) {
  const std::string& id = catalog.find("runs")->as_array()[run].find("run_id")->as_string();
  const UtcSeconds valid = *parse_utc_time(frame_of(catalog, run, frame).find("valid_time")->as_string());
  return receipt_file_name(id, "d01", valid, 0);
}

TEST(ThreadedNight, EveryNightAsOnOneThread) {
  test_support::TempDir scratch("threaded-night");
  auto samples = samples::write_nightly_samples(scratch.path().string(), 4, 3, 3);
  ASSERT_TRUE(samples) << samples.error().display();
  const JsonValue request = *parse_json_text(test_support::read_file(samples->request_path));
  const std::size_t frames = samples->input_files.size() / 3;

  // Frame B of a later run keeps only its receipt, and that name leads to
  // the receipt of frame A: B's run reads what A's scoring writes. B comes
  // first in its run and A's lead is its run's last, so B's run counts A's
  // score.
  JsonValue catalog = *parse_json_text(test_support::read_file(samples->catalog_path));
  frame_of(catalog, 4, 0).as_object().insert_or_assign("inputs_retired", JsonValue::boolean(true));
  ASSERT_TRUE(base::write_file(samples->catalog_path, to_json_indented(catalog)));
  const fs::path runs = fs::path(samples->output_dir) / "runs";
  const std::string a_receipt = receipt_of(catalog, 2, 2), b_receipt = receipt_of(catalog, 4, 0);
  const JsonValue& a_request = *frame_of(catalog, 2, 2).find("score_request");
  const std::string a_forecast = a_request.find("forecast")->as_string();
  const std::string original = test_support::read_file(a_forecast);
  const std::string other = test_support::read_file(a_request.find("baseline")->as_string());

  // Four nights: new, unchanged, A's forecast changed (A is scored again
  // while the runs after it were read ahead), unchanged.
  struct Nights {
    std::vector<Tree> trees;
    std::vector<std::uint64_t> reused;
  };
  auto nights = [&](int threads) {
    Nights out;
    fs::remove_all(samples->output_dir);
    fs::create_directories(runs);
    fs::create_symlink(a_receipt, runs / b_receipt);
    EXPECT_TRUE(base::write_file(a_forecast, original));
    tbb::task_arena arena(threads);
    arena.execute([&] {
      for (int n = 0; n < 4; ++n) {
        if (n == 2) {
          EXPECT_TRUE(base::write_file(a_forecast, other));
        }
        auto night = run_nightly(request);
        EXPECT_TRUE(night) << night.error().display();
        out.reused.push_back(night ? night->reused : 0);
        out.trees.push_back(tree(samples->output_dir));
      }
    });
    return out;
  };
  const Nights one = nights(1);
  EXPECT_EQ(one.reused, (std::vector<std::uint64_t>{1, frames, frames - 1, frames}));
  EXPECT_NE(one.trees[2].at("runs/" + a_receipt), one.trees[1].at("runs/" + a_receipt));
  EXPECT_TRUE(one.trees[1] == one.trees[0]);
  EXPECT_TRUE(one.trees[3] == one.trees[2]);
  for (int threads : {2, 4}) {
    const Nights many = nights(threads);
    EXPECT_EQ(many.reused, one.reused) << threads << " threads";
    for (std::size_t n = 0; n < one.trees.size(); ++n)
      EXPECT_TRUE(many.trees[n] == one.trees[n]) << "night " << n << ", " << threads << " threads";
  }
}

}  // namespace
}  // namespace marlinth
