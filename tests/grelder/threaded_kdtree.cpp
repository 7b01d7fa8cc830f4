// The parallel build against the serial one, field by field, on point sets
// that stress the median selection (ties, duplicates, NaN, no extent) and on
// sizes either side of the grain.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "grelder/kdtree.hpp"

namespace grelder {
namespace {

// Compares doubles by their bit pattern rather than by value. NaN therefore equals a NaN with the
// same bits, and +0 and -0 differ. ASSERT_EQ on the doubles themselves would fail on every NaN
// bounding box, because NaN != NaN.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// The trees must match in every stored field, not merely answer queries alike: the same root, the
// same index permutation, byte-identical ordered points and, for each node, the same children,
// point range and bounding-box bits. ASSERT stops at the first differing node, so one divergence
// does not flood the output.
void expect_same_tree(const KdTree& got, const KdTree& want, const std::string& label) {
  SCOPED_TRACE(label);
  ASSERT_EQ(got.root, want.root);
  ASSERT_EQ(got.indices, want.indices);
  ASSERT_EQ(got.ordered_points.size(), want.ordered_points.size());
  // memcmp over the raw UnitVector bytes, so points with NaN coordinates still compare equal when
  // their bits agree.
  EXPECT_EQ(std::memcmp(got.ordered_points.data(), want.ordered_points.data(),
                        want.ordered_points.size() * sizeof(UnitVector)),
            0);
  ASSERT_EQ(got.nodes.size(), want.nodes.size());
  for (std::size_t m = 0; m < want.nodes.size(); ++m) {
    const KdNode &g = got.nodes[m], &w = want.nodes[m];
    ASSERT_EQ(g.left, w.left) << "node " << m;
    ASSERT_EQ(g.right, w.right) << "node " << m;
    ASSERT_EQ(g.start, w.start) << "node " << m;
    ASSERT_EQ(g.end, w.end) << "node " << m;
    for (int a = 0; a < 3; ++a) {
      ASSERT_EQ(bits(g.bbox_min[a]), bits(w.bbox_min[a])) << "node " << m;
      ASSERT_EQ(bits(g.bbox_max[a]), bits(w.bbox_max[a])) << "node " << m;
    }
  }
}

// Builds the serial tree once as the reference, then checks a parallel build for each grain
// against it. The grain is appended to the label so a failure names its case.
void expect_parallel_matches(const std::vector<UnitVector>& pts, std::initializer_list<std::uint32_t> grains,
                             const std::string& label) {
  const auto serial = build_kdtree(pts);
  ASSERT_TRUE(serial);
  for (std::uint32_t grain : grains) {
    const auto parallel = build_kdtree_parallel(pts, grain);
    ASSERT_TRUE(parallel);
    expect_same_tree(*parallel, *serial, label + ", grain " + std::to_string(grain));
  }
}

// Seeded, so a given (n, seed) always yields the same points. Latitude and longitude are drawn
// uniformly in degrees.
std::vector<UnitVector> random_sphere(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> lat(-90.0, 90.0), lon(-180.0, 180.0);
  std::vector<UnitVector> pts(n);
  for (auto& p : pts) p = unit_vector_from_lat_lon(lat(rng), lon(rng));
  return pts;
}

TEST(ParallelKdTree, RandomPointsAnyGrain) {
  // With 6000 points the grains cover 0 and 1, values either side of 16 and 32, and 5999 and 6000.
  // So both a grain that splits nearly every node and one that covers the whole set are tried.
  expect_parallel_matches(random_sphere(6000, 1), {0, 1, 16, 17, 33, 250, 5999, 6000}, "random");
}

TEST(ParallelKdTree, GlobalLatticeWithTiesAndDuplicates) {
  // Every pole row collapses to one point and the -180 and 180 columns
  // coincide; the lattice repeats once more at the end.
  std::vector<double> lat, lon;
  // Two repeats of 37 rows by 73 columns give 5402 pairs. Rows j = 0 and j = 36 lie at -90 and 90.
  for (int rep = 0; rep < 2; ++rep)
    for (int j = 0; j <= 36; ++j)
      for (int i = 0; i <= 72; ++i) {
        lat.push_back(-90.0 + 5.0 * j);
        lon.push_back(-180.0 + 5.0 * i);
      }
  const auto pts = unit_vectors_from_lat_lon(lat, lon);
  ASSERT_TRUE(pts);
  expect_parallel_matches(*pts, {0, 20, 100, 1000}, "lattice");
}

TEST(ParallelKdTree, IdenticalPointsAndNaNs) {
  // 3000 copies of one point: every coordinate ties, so no axis has any extent to split on.
  expect_parallel_matches(std::vector<UnitVector>(3000, unit_vector_from_lat_lon(12.5, -40.0)), {0, 16, 64},
                          "identical");
  auto pts = random_sphere(3000, 2);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Every 7th point gets a NaN longitude, and its latitude alternates between NaN and 10 with the
  // parity of i.
  for (std::size_t i = 0; i < pts.size(); i += 7) pts[i] = unit_vector_from_lat_lon(i % 2 ? nan : 10.0, nan);
  // Every 11th point from index 3 copies the point at i / 2, which may itself be one of the NaN
  // points, adding exact duplicates.
  for (std::size_t i = 3; i < pts.size(); i += 11) pts[i] = pts[i / 2];
  expect_parallel_matches(pts, {0, 17, 200}, "NaN and repeats");
}

TEST(ParallelKdTree, SizesAroundTheDefaultGrain) {
  // Each size is also its own seed, and only the default grain is used, so sizes just under, at
  // and over that grain, and over twice it, are all built.
  for (std::uint32_t n : {1u, 2u, 17u, KDTREE_PARALLEL_GRAIN - 1, KDTREE_PARALLEL_GRAIN, KDTREE_PARALLEL_GRAIN + 1,
                          2 * KDTREE_PARALLEL_GRAIN + 3})
    expect_parallel_matches(random_sphere(n, n), {KDTREE_PARALLEL_GRAIN}, "n " + std::to_string(n));
  // An empty point set is a successful build with no root and no nodes, not an error.
  const auto empty = build_kdtree_parallel({});
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->root);
  EXPECT_TRUE(empty->nodes.empty());
}

TEST(ParallelKdTree, UnitVectorsMatchBitForBit) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(-400.0, 400.0);
  std::vector<double> lat(70001), lon(70001);
  for (std::size_t i = 0; i < lat.size(); ++i) {
    // u / 4 spans -100 to 100, so some latitudes fall outside ±90. Longitudes span -400 to 400,
    // beyond a full turn.
    lat[i] = u(rng) / 4;
    lon[i] = u(rng);
  }
  // A single infinite latitude must convert identically in both paths.
  lat[5] = std::numeric_limits<double>::infinity();
  const auto serial = unit_vectors_from_lat_lon(lat, lon);
  const auto parallel = unit_vectors_from_lat_lon_parallel(lat, lon);
  ASSERT_TRUE(serial && parallel);
  ASSERT_EQ(parallel->size(), serial->size());
  EXPECT_EQ(std::memcmp(parallel->data(), serial->data(), serial->size() * sizeof(UnitVector)), 0);
  // Inputs of unequal length (3 and 2) are refused. So are two empty inputs, unlike the empty tree
  // build above.
  EXPECT_FALSE(unit_vectors_from_lat_lon_parallel(std::span(lat).first(3), std::span(lon).first(2)));
  EXPECT_FALSE(unit_vectors_from_lat_lon_parallel({}, {}));
}

}  // namespace
}  // namespace grelder
