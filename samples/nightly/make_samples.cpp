// Writes a small nightly catalog over the sample artifacts, and the request
// that publishes it:
//   make_nightly_samples DIR [DAYS RUNS FRAMES]
// then: marlinth --request DIR/request.json
#include <cstdio>
#include <cstdlib>
#include <string>

#include "samples/nightly/nightly_samples.hpp"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 5) {
    std::fprintf(stderr, "usage: make_nightly_samples DIR [DAYS RUNS FRAMES]\n");
    return 1;
  }
  int days = 3, runs = 2, frames = 3;
  if (argc == 5) {
    days = std::atoi(argv[2]);
    runs = std::atoi(argv[3]);
    frames = std::atoi(argv[4]);
    if (days < 1 || days > 30 || runs < 1 || runs > 4 || frames < 1 || frames > 48) {
      std::fprintf(stderr, "make_nightly_samples: DAYS 1-30, RUNS 1-4, FRAMES 1-48\n");
      return 1;
    }
  }
  auto samples = marlinth::samples::write_nightly_samples(argv[1], days, runs, frames);
  if (!samples) {
    std::fprintf(stderr, "make_nightly_samples: %s\n", samples.error().display().c_str());
    return 1;
  }
  std::printf("%s\n", samples->request_path.c_str());
  return 0;
}
