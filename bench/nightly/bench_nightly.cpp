// A night over 30 days x 4 runs x 18 frames of sample artifacts: the first
// night scores everything, the second reuses every receipt; sha256sum over
// the same input files, in the same run, is the peer of the second night.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>

#include <tbb/task_arena.h>

#include "marlinth/nightly/nightly.hpp"
#include "samples/nightly/nightly_samples.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 3 && std::string(argv[1]) == "--again")) {
    std::fprintf(stderr, "usage: bench_nightly EMPTY_DIR | bench_nightly --again DIR\n");
    return 1;
  }
  if (argc == 3) {  // one more night over a finished benchmark directory, for profiling
    auto text = base::MappedFile::open(std::string(argv[2]) + "/request.json");
    if (!text) return 1;
    auto night = marlinth::run_nightly(*marlinth::parse_json_text(text->bytes()));
    if (!night) return 1;
    std::printf("reused %llu\n", static_cast<unsigned long long>(night->reused));
    return 0;
  }
  const std::string dir = argv[1];
  auto samples = marlinth::samples::write_nightly_samples(dir, 30, 4, 18);
  if (!samples) {
    std::fprintf(stderr, "bench_nightly: %s\n", samples.error().display().c_str());
    return 1;
  }
  auto request_text = base::MappedFile::open(samples->request_path);
  auto request = marlinth::parse_json_text(request_text->bytes());

  double nights[2] = {0, 0};
  std::uint64_t reused[2] = {0, 0};
  for (int n = 0; n < 2; ++n) {
    const auto start = std::chrono::steady_clock::now();
    auto night = marlinth::run_nightly(*request);
    nights[n] = seconds_since(start);
    if (!night) {
      std::fprintf(stderr, "bench_nightly: %s\n", night.error().display().c_str());
      return 1;
    }
    reused[n] = night->reused;
  }

  // The peer reads and digests exactly the files the requests name, as often.
  const std::string list = dir + "/inputs.txt";
  std::string names;
  for (const std::string& f : samples->input_files) names += f + "\n";
  (void)base::write_file(list, names);
  const std::string command = "xargs -d '\\n' -a '" + list + "' sha256sum > /dev/null";
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "bench_nightly: sha256sum failed\n");
    return 1;
  }
  const double peer = seconds_since(start);

  std::uintmax_t input_bytes = 0, receipt_bytes = 0;
  for (const std::string& f : samples->input_files) input_bytes += std::filesystem::file_size(f);
  for (const auto& e : std::filesystem::directory_iterator(samples->output_dir + "/runs"))
    receipt_bytes += e.file_size();

  std::printf("threads: %d\n", tbb::this_task_arena::max_concurrency());
  std::printf("frames: %zu score requests, %zu input file reads\n", samples->input_files.size() / 3,
              samples->input_files.size());
  std::printf("bytes read per night: inputs %.1f MB, receipts %.1f MB\n", input_bytes / 1e6, receipt_bytes / 1e6);
  std::printf("first night:  %.3f s (reused %llu)\n", nights[0], static_cast<unsigned long long>(reused[0]));
  std::printf("second night: %.3f s (reused %llu)\n", nights[1], static_cast<unsigned long long>(reused[1]));
  std::printf("sha256sum:    %.3f s\n", peer);
  std::printf("second night / sha256sum: %.2f (goal <= 3)\n", nights[1] / peer);
  // The peer's figure is left out: a child forked from this process counts
  // this process's pages until it execs.
  struct rusage self{};
  getrusage(RUSAGE_SELF, &self);
  std::printf("peak memory: marlinth %.1f MB (both nights and the samples)\n", self.ru_maxrss / 1024.0);
  return 0;
}
