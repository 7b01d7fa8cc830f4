// Writes the sample score artifacts (documents and sidecars) into a folder:
//   make_score_samples DIR
#include <cstdio>
#include <string>

#include "marlinth/main/store.hpp"
#include "samples/score/sample_artifacts.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_score_samples DIR\n");
    return 1;
  }
  const std::string dir = argv[1];
  const marlinth::samples::SampleArtifacts s = marlinth::samples::sample_artifacts();
  // The pointers refer to members of s, which lives through the whole loop.
  const std::pair<const marlinth::Artifact*, const char*> files[] = {
      {&s.forecast, "forecast.json"}, {&s.baseline, "baseline.json"}, {&s.observations, "observations.json"}};
  for (const auto& [artifact, name] : files) {
    auto receipt = marlinth::write_artifact(*artifact, dir + "/" + name);
    // The first failing write stops the program; files already written stay in place.
    if (!receipt) {
      std::fprintf(stderr, "make_score_samples: %s\n", receipt.error().display().c_str());
      return 1;
    }
  }
  return 0;
}
