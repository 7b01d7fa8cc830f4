// Tree build over an HRRR-sized grid and 4,000,000 bounded nearest queries,
// beside scipy's cKDTree on the same unit vectors.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "grelder/kdtree.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Dumps the vectors' raw bytes for the peer script to read; a failed open or a short write ends
// the run with status 2.
void write(const std::string& path, const std::vector<grelder::UnitVector>& v) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(v.data(), sizeof(grelder::UnitVector), v.size(), f) != v.size()) std::exit(2);
  std::fclose(f);
}

}  // namespace

int main() {
  constexpr int kNx = 1799, kNy = 1059;
  constexpr std::size_t kQueries = 4000000;
  constexpr double kBoundM = 5000.0;

  // A curved, HRRR-like lattice over North America (about 3 km spacing).
  std::vector<double> lat, lon;
  lat.reserve(std::size_t{kNx} * kNy);
  lon.reserve(std::size_t{kNx} * kNy);
  for (int j = 0; j < kNy; ++j)
    for (int i = 0; i < kNx; ++i) {
      // u runs from -0.5 at i = 0 to about 0.4994 at i = 1798, and v from 0 to just under 1.
      // Latitude climbs with v and bows up by 6u² toward the side edges. The longitude spread is
      // divided by the cosine of the base latitude, so east-west spacing in metres stays roughly
      // even.
      const double u = (i - kNx / 2.0) / kNx, v = static_cast<double>(j) / kNy;
      lat.push_back(21.1 + 31.5 * v + 6.0 * u * u);
      lon.push_back(-97.5 + 63.0 * u / std::cos((21.1 + 31.5 * v) * grelder::DEG_TO_RAD) * 0.8);
    }
  auto points = *grelder::unit_vectors_from_lat_lon(lat, lon);

  // A fixed seed, so every run asks the same queries.
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> qlat(20.0, 54.0), qlon(-135.0, -60.0);
  std::vector<grelder::UnitVector> queries(kQueries);
  for (auto& q : queries) q = grelder::unit_vector_from_lat_lon(qlat(rng), qlon(rng));

  const std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  // The process id keeps apart the temporary files of runs made at the same time.
  const std::string tag = dir + "/bench_grelder_kdtree_" + std::to_string(::getpid());
  write(tag + ".points", points);
  write(tag + ".queries", queries);

  // The 5000 m bound as a chord between unit vectors; kdtree_nearest is given its square. The
  // build is timed from t0 to t1, and the queries from t1 to t2.
  const double chord = *grelder::chord_from_distance(kBoundM);
  const auto t0 = Clock::now();
  auto tree = *grelder::build_kdtree(points);
  const auto t1 = Clock::now();
  std::vector<std::int64_t> ours(kQueries, -1);
  std::size_t found = 0;
  for (std::size_t k = 0; k < kQueries; ++k)
    if (auto m = grelder::kdtree_nearest(tree, queries[k], chord * chord)) {
      ours[k] = static_cast<std::int64_t>(m->index);
      ++found;
    }
  const auto t2 = Clock::now();
  // The parallel build is timed on its own, then checked against the serial tree by equal index
  // order, node count and node bytes.
  auto parallel = *grelder::build_kdtree_parallel(points);
  const auto t3 = Clock::now();
  const bool same_tree =
      parallel.indices == tree.indices && parallel.nodes.size() == tree.nodes.size() &&
      std::memcmp(parallel.nodes.data(), tree.nodes.data(), tree.nodes.size() * sizeof(grelder::KdNode)) == 0;

  char bound_text[64];
  // Seventeen significant digits print the double so that it reads back as the same value, so the
  // peer bounds its queries with exactly this chord.
  std::snprintf(bound_text, sizeof bound_text, "%.17g", chord);
  const std::string cmd = std::string(MARLINTH_PYTHON) + " " PEER_SCRIPT " " + tag + ".points " + tag +
                          ".queries " + bound_text + " " + tag + ".scipy";
  FILE* peer = popen(cmd.c_str(), "r");
  double peer_build = 0, peer_query = 0;
  // A failed launch, output that is not two numbers, or a non-zero exit of the peer each end the
  // run with status 1.
  if (!peer || std::fscanf(peer, "%lf %lf", &peer_build, &peer_query) != 2 || pclose(peer) != 0) {
    std::fprintf(stderr, "the scipy peer failed: %s\n", cmd.c_str());
    return 1;
  }
  std::vector<std::int64_t> theirs(kQueries);
  FILE* f = std::fopen((tag + ".scipy").c_str(), "rb");
  if (!f || std::fread(theirs.data(), sizeof(std::int64_t), kQueries, f) != kQueries) return 1;
  std::fclose(f);
  std::size_t same = 0;
  for (std::size_t k = 0; k < kQueries; ++k)
    same += ours[k] == (theirs[k] == static_cast<std::int64_t>(points.size()) ? -1 : theirs[k]);
  for (const char* ext : {".points", ".queries", ".scipy"}) std::remove((tag + ext).c_str());

  const double our_build = seconds(t0, t1), our_query = seconds(t1, t2);
  std::printf("k-d tree over %d x %d points, %zu nearest queries within %.0f m (%zu matched), single thread\n",
              kNx, kNy, kQueries, kBoundM, found);
  std::printf("%-10s %12s %12s %12s\n", "", "build s", "query s", "total s");
  std::printf("%-10s %12.3f %12.3f %12.3f\n", "grelder", our_build, our_query, our_build + our_query);
  std::printf("%-10s %12.3f %12.3f %12.3f\n", "cKDTree", peer_build, peer_query, peer_build + peer_query);
  // Ratios above 1 mean grelder took less time: a 2.0 s peer build beside a 0.5 s one prints
  // 4.00x.
  std::printf("ratio cKDTree/grelder: build %.2fx, query %.2fx, total %.2fx\n", peer_build / our_build,
              peer_query / our_query, (peer_build + peer_query) / (our_build + our_query));
  std::printf("same answer as cKDTree for %zu of %zu queries\n", same, kQueries);
  std::printf("parallel build: %.3f s, %s the serial tree\n", seconds(t2, t3),
              same_tree ? "same as" : "DIFFERENT FROM");
  return 0;
}
