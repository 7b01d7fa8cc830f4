/*
 * Tests the k-d tree nearest search over unit vectors by comparing each query with a brute-force
 * oracle that uses the same squared-chord expression. Each query must return the same index and a
 * bit-identical distance. Random point sets mix lattice points for exact ties, repeated points for
 * duplicates, and NaN coordinates that must never match. check_structure verifies the node layout
 * after every build. Smaller tests pin the strict bound, smaller-index tie-breaking, empty and
 * non-finite input, the leaf and split-axis rules, NaN-heavy input, and the conversions between
 * distances, chords and latitude/longitude.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "grelder/kdtree.hpp"
#include "support/numbers.hpp"

namespace grelder {
namespace {

// The oracle: every point, the same distance expression, the smallest
// (d2, index) strictly below the bound.
std::optional<NearestMatch> brute_nearest(const std::vector<UnitVector>& pts, const UnitVector& q, double bound2) {
  std::optional<NearestMatch> best;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const double dx = pts[i].x - q.x, dy = pts[i].y - q.y, dz = pts[i].z - q.z;
    // The grouping, x plus y first and then z, is part of the oracle: results are compared bit for
    // bit, so a differently associated sum can disagree in the last bit.
    const double d2 = (dx * dx + dy * dy) + dz * dz;
    // Written as a negation so a NaN d2 from a NaN coordinate is skipped, along with every d2 at
    // or above the bound.
    if (!(d2 < bound2)) continue;
    // Strict less-than keeps the earliest index among equal distances: points 0 and 2 at the same
    // place give index 0.
    if (!best || d2 < best->d2) best = NearestMatch{i, d2};
  }
  return best;
}

// Coarse lattices give many exact ties, repeats give duplicates, and a few
// NaN coordinates must never match.
std::vector<UnitVector> random_points(std::mt19937_64& rng, std::size_t n, double nan_share) {
  // The lattice steps are scaled by 2.5 below, giving latitudes in [-15, 15] and longitudes in
  // [-30, 30]; pick's four values drive the one-in-four and one-in-two choices.
  std::uniform_int_distribution<int> lat(-6, 6), lon(-12, 12), pick(0, 3);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<UnitVector> pts;
  while (pts.size() < n) {
    // Once a point exists, about a quarter of new points are copies of an earlier one.
    if (!pts.empty() && pick(rng) == 0) {
      pts.push_back(pts[std::uniform_int_distribution<std::size_t>(0, pts.size() - 1)(rng)]);
      continue;
    }
    double la = lat(rng) * 2.5, lo = lon(rng) * 2.5;
    // About a quarter of the fresh points leave the lattice for continuous coordinates in the same
    // range.
    if (pick(rng) == 1) {
      la = u(rng) * 30 - 15;
      lo = u(rng) * 60 - 30;
    }
    // With probability nan_share one coordinate becomes NaN: latitude when pick is 0 or 1,
    // longitude otherwise.
    if (u(rng) < nan_share) (pick(rng) < 2 ? la : lo) = kNaN;
    pts.push_back(unit_vector_from_lat_lon(la, lo));
  }
  return pts;
}

// Comparing bit patterns also separates 0.0 from -0.0. The presence ASSERT ends this helper early
// on mismatch, so the dereferences below only run when both hold a value.
void expect_same(const std::optional<NearestMatch>& got, const std::optional<NearestMatch>& want) {
  ASSERT_EQ(got.has_value(), want.has_value());
  if (!got) return;
  EXPECT_EQ(got->index, want->index);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got->d2), std::bit_cast<std::uint64_t>(want->d2));
}

// The structure the queries rely on: every index once, pre-order, ranges
// nested, boxes holding their points.
void check_structure(const KdTree& t, const std::vector<UnitVector>& pts) {
  ASSERT_EQ(t.indices.size(), pts.size());
  ASSERT_EQ(t.ordered_points.size(), pts.size());
  // Counts how often each input index appears; at() fails on an index past the input.
  std::vector<int> seen(pts.size(), 0);
  for (std::size_t pos = 0; pos < pts.size(); ++pos) {
    const std::uint32_t i = t.indices[pos];
    seen.at(i)++;
    // memcmp rather than == so a stored NaN still compares equal to its source point.
    EXPECT_EQ(std::memcmp(&t.ordered_points[pos], &pts[i], sizeof(UnitVector)), 0);
  }
  for (int s : seen) ASSERT_EQ(s, 1);
  if (pts.empty()) {
    EXPECT_FALSE(t.root);
    EXPECT_TRUE(t.nodes.empty());
    return;
  }
  // A non-empty tree is rooted at node 0.
  ASSERT_EQ(t.root, 0u);
  for (std::size_t m = 0; m < t.nodes.size(); ++m) {
    const KdNode& nd = t.nodes[m];
    // A node has both children or neither.
    ASSERT_EQ(nd.left == kNoNode, nd.right == kNoNode);
    if (!nd.is_leaf()) {
      // Pre-order layout: the left child directly follows its parent, and the right child comes
      // after the whole left subtree.
      EXPECT_EQ(nd.left, m + 1);
      EXPECT_GT(nd.right, nd.left);
      EXPECT_EQ(t.nodes[nd.left].start, nd.start);
      EXPECT_EQ(t.nodes[nd.left].end, t.nodes[nd.right].start);
      EXPECT_EQ(t.nodes[nd.right].end, nd.end);
      // The left child holds the floor of half the range, so 17 points split into 8 and 9.
      EXPECT_EQ(t.nodes[nd.left].end - nd.start, (nd.end - nd.start) / 2);
    }
    for (auto pos = nd.start; pos < nd.end; ++pos) {
      const UnitVector& p = t.ordered_points[pos];
      const double c[3] = {p.x, p.y, p.z};
      // NaN coordinates are skipped, so a box only has to hold the finite coordinates of its
      // points.
      for (int a = 0; a < 3; ++a)
        if (!std::isnan(c[a])) {
          EXPECT_LE(nd.bbox_min[a], c[a]);
          EXPECT_GE(nd.bbox_max[a], c[a]);
        }
    }
  }
}

TEST(KdTree, MatchesBruteForceBitForBit) {
  std::mt19937_64 rng(20261215);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  // 16 and 17 sit on either side of the single-leaf limit shown in SplitShape.
  for (std::size_t n : {1u, 2u, 16u, 17u, 33u, 200u, 3000u}) {
    for (double nan_share : {0.0, 0.05}) {
      auto pts = random_points(rng, n, nan_share);
      auto tree = build_kdtree(pts);
      ASSERT_TRUE(tree);
      check_structure(*tree, pts);
      // Every third query is a stored point, at distance 0. The rest fall on a 1.25-degree
      // lattice, half the 2.5-degree generator step, so they land on or midway between generated
      // points.
      for (int k = 0; k < 400; ++k) {
        // Queries on the lattice and on stored points hit exact ties.
        UnitVector q = k % 3 == 0 ? pts[k % n]
                                  : unit_vector_from_lat_lon(std::round(u(rng) * 12 - 6) * 1.25,
                                                             std::round(u(rng) * 24 - 12) * 1.25);
        // 4.1 exceeds the largest possible squared chord of 4, so it bounds nothing. 0.0 must find
        // nothing even for an exact hit. Zero distances are left out of the equal-bound check
        // after the loop because the bound of 0 is already covered here.
        for (double bound2 : {4.1, kInf, 1e-3, 0.0, u(rng) * 0.05}) {
          SCOPED_TRACE(testing::Message() << "n=" << n << " k=" << k << " bound2=" << bound2);
          expect_same(kdtree_nearest(*tree, q, bound2), brute_nearest(pts, q, bound2));
        }
        // The bound is strict: a bound equal to the best distance excludes it.
        if (auto hit = brute_nearest(pts, q, 4.1); hit && hit->d2 > 0.0)
          expect_same(kdtree_nearest(*tree, q, hit->d2), brute_nearest(pts, q, hit->d2));
      }
    }
  }
}

TEST(KdTree, StrictBoundAndTies) {
  // Points 0 and 1 lie one degree either side of the query, and point 2 repeats point 0, so all
  // three tie exactly.
  const std::vector<UnitVector> pts = {unit_vector_from_lat_lon(0, 1), unit_vector_from_lat_lon(0, -1),
                                       unit_vector_from_lat_lon(0, 1)};
  auto tree = build_kdtree(pts);
  const UnitVector q = unit_vector_from_lat_lon(0, 0);
  auto hit = kdtree_nearest(*tree, q, 4.0);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->index, 0u);
  EXPECT_FALSE(kdtree_nearest(*tree, q, hit->d2));
  // The next double above the distance admits the match again.
  EXPECT_TRUE(kdtree_nearest(*tree, q, std::nextafter(hit->d2, kInf)));

  // Equal distances in different leaves: the smaller index wins.
  std::vector<UnitVector> many;
  // 100 points far from the query build a tree with many leaves, so the two mirrored candidates
  // can land in different leaves.
  for (int i = 0; i < 100; ++i) many.push_back(unit_vector_from_lat_lon(40, 10 + i));
  many.push_back(unit_vector_from_lat_lon(0, 5));  // 100
  many.push_back(unit_vector_from_lat_lon(0, -5));  // 101, mirror of 100
  auto wide = build_kdtree(many);
  auto m = kdtree_nearest(*wide, unit_vector_from_lat_lon(0, 0), 4.1);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->index, 100u);
}

TEST(KdTree, EmptyAndNonFiniteQueriesFindNothing) {
  auto empty = build_kdtree({});
  ASSERT_TRUE(empty);
  // The empty tree still passes the structure checks, with no root and no nodes.
  check_structure(*empty, {});
  EXPECT_FALSE(empty->root);
  EXPECT_FALSE(kdtree_nearest(*empty, {1, 0, 0}, 4.1));

  auto one = build_kdtree({unit_vector_from_lat_lon(10, 10)});
  ASSERT_EQ(one->nodes.size(), 1u);
  // A nearly antipodal query is still found, because its squared chord stays below 4.1.
  EXPECT_TRUE(kdtree_nearest(*one, unit_vector_from_lat_lon(-80, 170), 4.1));
  // NaN or infinite query components match nothing, even under an infinite bound.
  for (UnitVector q : {UnitVector{kNaN, 0, 0}, UnitVector{0, kInf, 0}, unit_vector_from_lat_lon(kNaN, 0)})
    EXPECT_FALSE(kdtree_nearest(*one, q, kInf));
}

TEST(KdTree, SplitShape) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-60, 60);
  auto general = [&](int n) {
    std::vector<UnitVector> p;
    for (int i = 0; i < n; ++i) p.push_back(unit_vector_from_lat_lon(u(rng), u(rng)));
    return p;
  };
  // 17 general points give a root with two leaves of 8 and 9.
  auto t17 = build_kdtree(general(17));
  ASSERT_EQ(t17->nodes.size(), 3u);
  EXPECT_EQ(t17->nodes[1].end - t17->nodes[1].start, 8u);
  EXPECT_EQ(t17->nodes[2].end - t17->nodes[2].start, 9u);
  EXPECT_EQ(build_kdtree(general(16))->nodes.size(), 1u);

  // 40 identical points stay in one leaf, although 17 distinct points would split; the tie goes to
  // index 0.
  auto same = build_kdtree(std::vector<UnitVector>(40, unit_vector_from_lat_lon(12, 34)));
  ASSERT_EQ(same->nodes.size(), 1u);
  EXPECT_EQ(kdtree_nearest(*same, unit_vector_from_lat_lon(12, 35), 4.1)->index, 0u);

  // Axis choice: equal x and y extents go to y, all equal to z. Points on
  // the split axis sort to the low half, by value then index.
  struct Case {
    std::vector<UnitVector> pts;
    int axis;
  };
  // 18 points on a 3 by 3 by 2 grid with extents 2*sx, 2*sy and sz. (1,1,0.5) ties x with y,
  // (1,1,2) ties all three, and (2,1,1) makes x widest.
  auto grid = [](double sx, double sy, double sz) {
    std::vector<UnitVector> p;
    for (int i = 0; i < 18; ++i) p.push_back({sx * (i % 3), sy * ((i / 3) % 3), sz * (i / 9)});
    return p;
  };
  for (const Case& c : {Case{grid(1, 1, 0.5), 1}, Case{grid(1, 1, 2), 2}, Case{grid(2, 1, 1), 0}}) {
    auto t = build_kdtree(c.pts);
    ASSERT_EQ(t->nodes.size(), 3u);
    double low_max = -kInf, high_min = kInf;
    auto at = [&](std::uint32_t pos) {
      const UnitVector& p = t->ordered_points[pos];
      return c.axis == 0 ? p.x : c.axis == 1 ? p.y : p.z;
    };
    // The first 9 ordered points form the low half and the last 9 the high half.
    for (std::uint32_t pos = 0; pos < 9; ++pos) low_max = std::max(low_max, at(pos));
    for (std::uint32_t pos = 9; pos < 18; ++pos) high_min = std::min(high_min, at(pos));
    EXPECT_LE(low_max, high_min) << "axis " << c.axis;
  }
}

TEST(KdTree, NanCoordinatesOrderAfterNumbers) {
  // Mostly-NaN input once made the selection undefined; now it must still
  // build a sound tree whose finite points are found.
  std::vector<UnitVector> pts;
  // Four in five points have NaN x and z; only every fifth point is finite.
  for (int i = 0; i < 500; ++i)
    pts.push_back(i % 5 == 0 ? unit_vector_from_lat_lon(i * 0.1, i * 0.2) : UnitVector{kNaN, i * 1e-3, kNaN});
  auto t = build_kdtree(pts);
  check_structure(*t, pts);
  // Each finite point must find itself at distance 0.
  for (int i = 0; i < 500; i += 5) {
    auto m = kdtree_nearest(*t, pts[i], 4.1);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->index, static_cast<std::uint64_t>(i));
  }
}

TEST(KdTree, DistanceConversions) {
  struct Case {
    double d;
    std::optional<double> chord;
  };
  // 20015114.442035925 is the distance whose chord is 2, between antipodes, and 3e7 lies past it
  // and clamps to chord 2. 5e-324, the smallest positive double, is accepted. Zero, negative and
  // non-finite values are refused.
  const Case cases[] = {
      {20015114.442035925, 2.0}, {3e7, 2.0}, {5e-324, 2 * std::sin(5e-324 / EARTH_RADIUS_M * 0.5)},
      {1000.0, 2 * std::sin(1000.0 / EARTH_RADIUS_M * 0.5)},
      {0.0, std::nullopt}, {-0.0, std::nullopt}, {-1.0, std::nullopt}, {kNaN, std::nullopt}, {kInf, std::nullopt},
      {-kInf, std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = chord_from_distance(c.d);
    ASSERT_EQ(got.has_value(), c.chord.has_value()) << c.d;
    if (got)
      EXPECT_EQ(*got, *c.chord) << c.d;
    else {
      EXPECT_EQ(got.error().kind, RegridError::Kind::InvalidOptions);
      EXPECT_EQ(got.error().display(), "a remap distance bound must be positive and finite");
    }
  }
  // Squared chords of 4 or more map to the antipodal distance, and -inf or NaN map to 0.
  EXPECT_EQ(distance_from_squared_chord(4.0), 20015114.442035925);
  EXPECT_EQ(distance_from_squared_chord(5.0), 20015114.442035925);
  EXPECT_EQ(distance_from_squared_chord(-kInf), 0.0);
  EXPECT_EQ(distance_from_squared_chord(kNaN), 0.0);
  const double c = *chord_from_distance(12345.0);
  // Converting 12345 m to a chord and back recovers it within a micrometre.
  EXPECT_NEAR(distance_from_squared_chord(c * c), 12345.0, 1e-6);
}

TEST(KdTree, UnitVectors) {
  const double lat[] = {45.0, kNaN, -90.0};
  const double lon[] = {30.0, 0.0, 180.0};
  auto v = unit_vectors_from_lat_lon(lat, lon);
  ASSERT_TRUE(v);
  // 0.017453292519943295 is pi/180. The exact comparisons expect x = cos(lon)cos(lat), y =
  // sin(lon)cos(lat) and z = sin(lat) to the last bit.
  const double phi = 45.0 * 0.017453292519943295, lam = 30.0 * 0.017453292519943295;
  EXPECT_EQ((*v)[0].x, std::cos(lam) * std::cos(phi));
  EXPECT_EQ((*v)[0].y, std::sin(lam) * std::cos(phi));
  EXPECT_EQ((*v)[0].z, std::sin(phi));
  // A NaN latitude passes through as a NaN vector rather than being refused.
  EXPECT_TRUE(std::isnan((*v)[1].x));
  // Lengths 3 and 2 mismatch, while 0 and 0 are empty; both are refused as InvalidGrid.
  for (auto [la, lo] : {std::pair<std::size_t, std::size_t>{3, 2}, {0, 0}}) {
    auto bad = unit_vectors_from_lat_lon(std::span(lat, la), std::span(lon, lo));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, RegridError::Kind::InvalidGrid);
    EXPECT_EQ(bad.error().display(), "latitude and longitude must be one non-empty shape");
  }
}

}  // namespace
}  // namespace grelder
