/*
 * Tests building remap plans between flattened latitude/longitude grids and applying those plans
 * to fields. Plans from build_remap_plan are checked against a brute-force search. The nearest
 * method stores a source index and a reach flag per destination cell, while the cell methods store
 * a destination index, or -1, per source cell or per sub-point of an n by n split. Refusal tables
 * pin each error's text and kind, and the order in which checks run. apply_plan, apply_sum and
 * apply_touch_sum are checked on small hand-worked cases, including the mass receipt and what
 * stays written when a later cell fails.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "grelder/plan.hpp"
#include "support/numbers.hpp"

namespace grelder {
namespace {

// Coordinates are flattened row-major, ny rows of nx cells. The shape is stored separately so
// tests can make it disagree with the arrays.
struct Grid {
  std::vector<double> lat, lon;
  std::uint64_t ny, nx;
};

// Cell (r, c) gets latitude lat0 + r*dlat and longitude lon0 + c*dlon. For example, regular(40.1,
// -100.2, 0.7, 0.9, 6, 5) spans 40.1 to 43.6 and -100.2 to -96.6 over 30 cells.
Grid regular(double lat0, double lon0, double dlat, double dlon, std::uint64_t ny, std::uint64_t nx) {
  Grid g{{}, {}, ny, nx};
  for (std::uint64_t r = 0; r < ny; ++r)
    for (std::uint64_t c = 0; c < nx; ++c) {
      g.lat.push_back(static_cast<double>(r) * dlat + lat0);
      g.lon.push_back(static_cast<double>(c) * dlon + lon0);
    }
  return g;
}

// Oracle: search every cell with the same distance expression.
struct Brute {
  std::int64_t index;
  double d2;
};
// Returns index -1 when no cell is strictly inside bound2. Ties keep the smaller index, and NaN
// distances never pass the comparison.
Brute brute(const Grid& g, const UnitVector& q, double bound2) {
  Brute best{-1, kInf};
  for (std::size_t i = 0; i < g.lat.size(); ++i) {
    const UnitVector p = unit_vector_from_lat_lon(g.lat[i], g.lon[i]);
    const double dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
    const double d2 = (dx * dx + dy * dy) + dz * dz;
    if (d2 < bound2 && (best.index < 0 || d2 < best.d2)) best = {static_cast<std::int64_t>(i), d2};
  }
  return best;
}

[[nodiscard]] std::expected<RemapPlan, RegridError> build(RemapMethod m, std::uint64_t n, const Grid& s, const Grid& d,
                                            double bound_m) {
  return build_remap_plan(m, n, s.lat, s.lon, s.ny, s.nx, d.lat, d.lon, d.ny, d.nx, bound_m);
}

TEST(RemapPlan, MatchesBruteForceForEveryMethod) {
  std::mt19937_64 rng(99);
  std::uniform_int_distribution<int> coarse(0, 8);
  // The destination is a lattice with repeated nodes (ties, duplicates);
  // the nearest case also gets NaN nodes, which must never pair.
  Grid dst{{}, {}, 9, 11};
  // 99 cells fill the declared 9 by 11 shape. Each coordinate is one of nine values 0.5 degrees
  // apart, so nodes repeat and ties are common.
  for (int i = 0; i < 99; ++i) {
    dst.lat.push_back(coarse(rng) * 0.5 + 40.0);
    dst.lon.push_back(coarse(rng) * 0.5 - 100.0);
  }
  Grid src = regular(40.1, -100.2, 0.7, 0.9, 6, 5);
  Grid src_nan = src;
  // Only the nearest case uses these NaN cells; the cell-sum methods refuse NaN source
  // coordinates, as Refusals shows.
  src_nan.lat[3] = kNaN;
  src_nan.lon[7] = kNaN;
  const double bound_m = 60000.0;
  // Bounds are compared as squared chords: a pair forms only when its squared chord is below k*k.
  const double k = *chord_from_distance(bound_m);

  {  // nearest: one source cell per destination cell
    auto p = build(RemapMethod::Nearest, 7, src_nan, dst, bound_m);
    ASSERT_TRUE(p);
    double largest = -kInf;
    for (std::size_t d = 0; d < dst.lat.size(); ++d) {
      const Brute b = brute(src_nan, unit_vector_from_lat_lon(dst.lat[d], dst.lon[d]), k * k);
      // An unreached destination holds 0 in plan; only reach tells it apart from a real pairing
      // with source 0.
      EXPECT_EQ(p->plan[d], b.index < 0 ? 0 : b.index) << d;
      EXPECT_EQ(p->reach[d], b.index < 0 ? 0 : 1) << d;
      if (b.index >= 0) largest = std::max(largest, b.d2);
    }
    // Exact equality: the largest paired squared chord converts to the same distance the plan
    // reports.
    EXPECT_EQ(p->max_used_m, distance_from_squared_chord(largest));
  }
  for (RemapMethod m : {RemapMethod::CellAverage, RemapMethod::CellSum, RemapMethod::CellSumSplit}) {
    // Only the split method partitions a cell, here into 3 by 3 = 9 sub-points; the other methods
    // use one point per cell.
    const std::uint64_t n = m == RemapMethod::CellSumSplit ? 3 : 1;
    auto p = build(m, n, src, dst, bound_m);
    ASSERT_TRUE(p) << p.error().display();
    // One entry per source cell and sub-point, with sub-points nested inside cells.
    ASSERT_EQ(p->plan.size(), src.lat.size() * n * n);
    std::vector<std::uint8_t> reach(dst.lat.size(), 0);
    double largest = -kInf;
    const Grid& s = src;
    for (std::size_t i = 0; i < s.lat.size(); ++i)
      for (std::uint64_t sub = 0; sub < n * n; ++sub) {
        double la = s.lat[i], lo = s.lon[i];
        if (n > 1) {  // sub-points of a 3x3 partition of a 0.7 x 0.9 cell
          // Sub-point sub sits in row sub / n and column sub % n, offset -1, 0 or +1 thirds of the
          // cell step from the centre. Sub 5 is row 1, column 2, so latitude is unchanged and
          // longitude gains 0.3.
          la += (static_cast<double>(sub / n) - 1.0) * 0.7 / 3.0;
          lo += (static_cast<double>(sub % n) - 1.0) * 0.9 / 3.0;
        }
        const Brute b = brute(dst, unit_vector_from_lat_lon(la, lo), k * k);
        // The direction is reversed from nearest: each entry names a destination cell, or -1 when
        // nothing is within the bound.
        EXPECT_EQ(p->plan[i * n * n + sub], b.index) << i << "/" << sub;
        if (b.index >= 0) {
          // A destination counts as reached when any source sub-point maps to it.
          reach[b.index] = 1;
          largest = std::max(largest, b.d2);
        }
      }
    EXPECT_EQ(p->reach, reach);
    // Sub-point coordinates above are rounded differently from the plan's,
    // so the largest distance agrees to rounding only.
    EXPECT_NEAR(p->max_used_m, distance_from_squared_chord(largest), 1e-3);
  }
}

TEST(RemapPlan, BoundIsStrictAndTiesGoToTheSmallerIndex) {
  const Grid src{{0.0, 0.0}, {-1.0, 1.0}, 1, 2};
  const Grid dst{{0.0, 0.0, 50.0}, {0.0, 1.0, 50.0}, 1, 3};
  // dst 0 is equally far from both sources; dst 2 is out of reach.
  auto p = build(RemapMethod::Nearest, 1, src, dst, 200000.0);
  ASSERT_TRUE(p);
  // Unreached destination 2 keeps plan entry 0 with reach 0.
  EXPECT_EQ(p->plan, (std::vector<std::int64_t>{0, 1, 0}));
  EXPECT_EQ(p->reach, (std::vector<std::uint8_t>{1, 1, 0}));

  // A bound of exactly the pairing distance does not pair.
  const double c2 = [&] {
    const UnitVector a = unit_vector_from_lat_lon(0, 0), b = unit_vector_from_lat_lon(0, 1);
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return (dx * dx + dy * dy) + dz * dz;
  }();
  const Grid one{{0.0}, {0.0}, 1, 1};
  const Grid other{{0.0}, {1.0}, 1, 1};
  // A 1 m bound reaches nothing, and max_used_m stays 0.
  auto far = build(RemapMethod::Nearest, 1, other, one, 1.0);
  EXPECT_EQ(far->reach[0], 0);
  EXPECT_EQ(far->max_used_m, 0.0);
  // Search the largest bound that still refuses; the next one up must pair.
  double lo = 100000.0, hi = 120000.0;
  for (int i = 0; i < 200; ++i) {
    const double mid = (lo + hi) / 2;
    const double k = *chord_from_distance(mid);
    (k * k > c2 ? hi : lo) = mid;
  }
  const double k_lo = *chord_from_distance(lo);
  ASSERT_LE(k_lo * k_lo, c2);
  // The threshold is exact at the last representable bound: lo refuses, and hi, just above it,
  // pairs.
  EXPECT_EQ(build(RemapMethod::Nearest, 1, other, one, lo)->reach[0], 0);
  EXPECT_EQ(build(RemapMethod::Nearest, 1, other, one, hi)->reach[0], 1);
}

TEST(RemapPlan, SplitSubPointsAndPrescreen) {
  // Destinations placed on the four sub-points of source cell 0 (n = 2).
  const Grid src = regular(10.0, 20.0, 1.0, 1.0, 2, 2);
  const Grid dst{{9.75, 9.75, 10.25, 10.25}, {20.25, 19.75, 20.25, 19.75}, 2, 2};
  auto p = build(RemapMethod::CellSumSplit, 2, src, dst, 1000.0);
  ASSERT_TRUE(p) << p.error().display();
  const std::vector<std::int64_t> first(p->plan.begin(), p->plan.begin() + 4);
  // In row-major order, the sub-points of cell 0 are (9.75, 19.75), (9.75, 20.25), (10.25, 19.75)
  // and (10.25, 20.25). These coincide with destinations 1, 0, 3 and 2.
  EXPECT_EQ(first, (std::vector<std::int64_t>{1, 0, 3, 2}));
  // The sub-points of cells 1 to 3 lie at least half a degree from every destination, past the
  // 1000 m bound, so their 12 entries are -1.
  EXPECT_EQ(std::vector<std::int64_t>(p->plan.begin() + 4, p->plan.end()), std::vector<std::int64_t>(12, -1));
  // n = 1 is the plain cell sum.
  EXPECT_EQ(build(RemapMethod::CellSumSplit, 1, src, dst, 50000.0)->plan,
            build(RemapMethod::CellSum, 1, src, dst, 50000.0)->plan);
  // Nothing within reach at all: entries stay -1 and no distance is used.
  const Grid far{{-40.0}, {-100.0}, 1, 1};
  auto none = build(RemapMethod::CellSumSplit, 3, src, far, 1000.0);
  // 4 source cells times 9 sub-points gives 36 entries, all -1.
  EXPECT_EQ(none->plan, std::vector<std::int64_t>(36, -1));
  EXPECT_EQ(none->max_used_m, 0.0);
}

TEST(RemapPlan, Refusals) {
  const Grid ok = regular(10.0, 20.0, 1.0, 1.0, 2, 2);
  // off moves one cell by 1e-3 degrees, beyond the regular-spacing tolerance; near_off moves one
  // by 5e-6, inside it.
  Grid nan_lon = ok, high_lat = ok, lat_90 = ok, off = regular(45.0, 20.0, 1.0, 1.0, 3, 3), near_off = off;
  nan_lon.lon[2] = kNaN;
  high_lat.lat[0] = 90.000001;
  // Latitude exactly 90 is in range and accepted, while 90.000001 is not.
  lat_90.lat = {90.0, 90.0, 89.0, 89.0};
  off.lat[4] += 1e-3;
  near_off.lat[0] += 5e-6;
  // A single row has no latitude step, so the split method cannot treat it as regular.
  const Grid one_row = regular(10.0, 20.0, 1.0, 1.0, 1, 3);
  // Two latitudes against three longitudes and a shape of 3.
  const Grid short_grid{{1.0, 2.0}, {1.0, 2.0, 3.0}, 1, 3};
  const char* shape_src = "the source latitude/longitude arrays do not fill the source shape";
  const char* shape_dst = "the destination latitude/longitude arrays do not fill the destination shape";
  const char* coords =
      "cell-sum coordinates must be finite with latitude in [-90,90]; invalid geometry would assign emission "
      "mass to wrong cells";
  const char* bound = "a remap distance bound must be positive and finite";
  const char* split_n =
      "cell-sum split n must be positive and its square fit usize; otherwise sub-point weights are undefined";
  const char* irregular =
      "cell_sum_split refuses an irregular source grid: regular 2-D latitude/longitude spacing is required to "
      "locate sub-points";
  using K = RegridError::Kind;
  using M = RemapMethod;
  struct Case {
    M method;
    std::uint64_t n;
    const Grid* src;
    const Grid* dst;
    double bound_m;
    const char* message;  // null: accepted
    K kind;
  };
  // Checks run in a fixed order. Shape comes first, even with a NaN bound. Coordinates come next,
  // for the cell-sum methods only, then the bound, then n, which methods that do not split ignore.
  // n = 2^32 is refused outright because its square exceeds 64 bits. 2^32 - 1 passes that check,
  // but 4 cells times its square overflows the plan size. 11586 gives 536,936,784 entries, or
  // 4,295,494,272 bytes at 8 bytes each; 11585 would give 4,294,752,800.
  const Case cases[] = {
      {M::Nearest, 1, &short_grid, &ok, kNaN, shape_src, K::InvalidGrid},
      {M::Nearest, 1, &ok, &short_grid, kNaN, shape_dst, K::InvalidGrid},
      {M::CellSum, 1, &nan_lon, &ok, 1e3, coords, K::InvalidGrid},
      {M::CellSumSplit, 2, &ok, &nan_lon, 1e3, coords, K::InvalidGrid},
      {M::CellSum, 1, &high_lat, &ok, 1e3, coords, K::InvalidGrid},
      {M::CellSum, 1, &lat_90, &ok, 1e3, nullptr, K::InvalidGrid},
      {M::Nearest, 1, &nan_lon, &ok, 1e3, nullptr, K::InvalidGrid},
      {M::CellAverage, 1, &nan_lon, &ok, 1e3, nullptr, K::InvalidGrid},
      {M::CellSum, 1, &nan_lon, &ok, 0.0, coords, K::InvalidGrid},  // coordinates before the bound
      {M::Nearest, 1, &ok, &ok, 0.0, bound, K::InvalidOptions},
      {M::Nearest, 1, &ok, &ok, -5.0, bound, K::InvalidOptions},
      {M::CellAverage, 1, &ok, &ok, kInf, bound, K::InvalidOptions},
      {M::CellSum, 1, &ok, &ok, kNaN, bound, K::InvalidOptions},
      {M::CellSumSplit, 0, &ok, &ok, 1e3, split_n, K::InvalidOptions},
      {M::CellSumSplit, 4294967296ull, &ok, &ok, 1e3, split_n, K::InvalidOptions},
      {M::CellSumSplit, 0, &ok, &ok, -1.0, bound, K::InvalidOptions},  // bound before n
      {M::CellAverage, 0, &ok, &ok, 1e3, nullptr, K::InvalidOptions},
      {M::CellSumSplit, 2, &one_row, &ok, 1e3, irregular, K::InvalidGrid},
      {M::CellSumSplit, 2, &off, &ok, 1e3, irregular, K::InvalidGrid},
      {M::CellSumSplit, 2, &near_off, &ok, 1e3, nullptr, K::InvalidGrid},
      {M::CellSumSplit, 4294967295ull, &ok, &ok, 1e3,
       "cell-sum split plan size overflows; cannot allocate destination indices", K::InvalidOptions},
      {M::CellSumSplit, 11586, &ok, &ok, 1e3,  // 4 * 11586^2 = 536,936,784
       "cell-sum destination indices exceed 4 GiB per buffer; caller and library copies would exhaust the "
       "supported host-memory budget",
       K::InvalidOptions},
  };
  for (const Case& c : cases) {
    auto p = build(c.method, c.n, *c.src, *c.dst, c.bound_m);
    SCOPED_TRACE(c.message ? c.message : "accepted");
    // A null message marks an input that must be accepted.
    if (!c.message) {
      EXPECT_TRUE(p) << p.error().display();
      continue;
    }
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().display(), c.message);
    EXPECT_EQ(p.error().kind, c.kind);
  }
}

TEST(RemapPlan, SplitCountAndSpacing) {
  // Methods other than CellSumSplit report a count of 1 whatever n is, even 0. The split method
  // returns n itself and refuses 0.
  EXPECT_EQ(*cell_sum_split_count(RemapMethod::CellAverage, 0), 1u);
  EXPECT_EQ(*cell_sum_split_count(RemapMethod::CellSum, 99), 1u);
  EXPECT_EQ(*cell_sum_split_count(RemapMethod::CellSumSplit, 4294967295ull), 4294967295ull);
  EXPECT_FALSE(cell_sum_split_count(RemapMethod::CellSumSplit, 0));

  // Signs are kept; a descending grid is regular too.
  const Grid down = regular(50.0, 10.0, -0.25, 0.5, 3, 4);
  // Returns the latitude and longitude steps, here from a grid whose latitude falls by 0.25 per
  // row.
  auto s = regular_grid_spacing(down.lat, down.lon, 3, 4);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->first, -0.25);
  EXPECT_EQ(s->second, 0.5);
  // A grid whose rows do not repeat row 0's longitudes is refused, as is
  // one without extent.
  Grid skew = regular(0.0, 0.0, 1.0, 1.0, 3, 3);
  // Shifts one longitude in row 1 so that row no longer repeats row 0.
  skew.lon[4] += 0.01;
  EXPECT_FALSE(regular_grid_spacing(skew.lat, skew.lon, 3, 3));
  // A zero latitude step leaves the grid without latitude extent.
  const Grid flat = regular(0.0, 0.0, 0.0, 1.0, 3, 3);
  EXPECT_FALSE(regular_grid_spacing(flat.lat, flat.lon, 3, 3));
  // Tolerance: two single-precision steps at 45 degrees (about 7.6e-6).
  for (auto [delta, accepted] : {std::pair{7.0e-6, true}, {8.0e-6, false}}) {
    Grid g = regular(45.0, 0.0, 1.0, 1.0, 2, 2);
    g.lat[1] += delta;
    EXPECT_EQ(regular_grid_spacing(g.lat, g.lon, 2, 2).has_value(), accepted) << delta;
  }
}

// Application: the cases a host relies on, with hand-checked results.
TEST(ApplyPlan, NearestAndAverage) {
  // Destination 0 takes invalid source 2, destination 1 is unreached, and destination 2 takes
  // source 1, whose NaN is marked valid and copied. Outputs start at 9 to show that every cell is
  // overwritten.
  const std::vector<std::int64_t> plan = {2, 0, 1};
  const bool reach[] = {true, false, true};
  const double values[] = {1.5, kNaN, 7.0};
  const bool valid[] = {true, true, false};
  double out[3] = {9, 9, 9};
  bool out_valid[3];
  ASSERT_TRUE(apply_plan(RemapMethod::Nearest, plan, reach, 1, 3, 1, 3, values, valid, out, out_valid));
  EXPECT_EQ(out[0], 0.0);  // source 2 invalid
  EXPECT_FALSE(out_valid[0]);
  EXPECT_EQ(out[1], 0.0);  // not reached
  EXPECT_FALSE(out_valid[1]);
  EXPECT_TRUE(std::isnan(out[2]));  // copied as is
  EXPECT_TRUE(out_valid[2]);

  // An entry outside the source grid fails after writing the cells before it.
  const std::vector<std::int64_t> bad = {0, -1, 0};
  double out2[3] = {9, 9, 9};
  // Destination 0 is written from source 0, then the -1 for destination 1 fails, leaving
  // destinations 1 and 2 as they were.
  auto r = apply_plan(RemapMethod::Nearest, bad, reach, 1, 3, 1, 3, values, valid, out2, out_valid);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "the plan points destination cell 1 at source cell -1, which is outside the source grid");
  EXPECT_EQ(out2[0], 1.5);
  EXPECT_EQ(out2[1], 9.0);

  // cell_average: 1 and 2 into destination 0; destination 1 gets nothing
  // valid; an invalid source naming a cell outside the grid is ignored.
  const std::vector<std::int64_t> avg = {0, 0, 1, 7, -1};
  // Destination 0 gets (1 + 2) / 2 = 1.5 from sources 0 and 1. Source 4 is valid but maps to -1
  // and adds nothing. reach2 is all false, yet destination 0 is still reported valid.
  const double av[] = {1.0, 2.0, 5.0, 3.0, 4.0};
  const bool avv[] = {true, true, false, false, true};
  const bool reach2[] = {false, false};
  double ao[2];
  bool aov[2];
  ASSERT_TRUE(apply_plan(RemapMethod::CellAverage, avg, reach2, 1, 5, 1, 2, av, avv, ao, aov));
  EXPECT_EQ(ao[0], 1.5);
  EXPECT_TRUE(aov[0]);
  EXPECT_EQ(ao[1], 0.0);
  EXPECT_FALSE(aov[1]);
  const bool all[] = {true, true, true, true, true};
  double untouched[2] = {9, 9};
  // With every source valid, source 3's index 7 is refused before any output is written:
  // untouched[0] keeps 9 although sources 0 and 1 precede source 3.
  r = apply_plan(RemapMethod::CellAverage, avg, reach2, 1, 5, 1, 2, av, all, untouched, aov);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "the plan points source cell 3 at destination cell 7, which is outside the destination grid");
  EXPECT_EQ(untouched[0], 9.0);
}

TEST(ApplyPlan, CheckOrder) {
  // Each case breaks one length while earlier checks pass, which pins the order. Field length
  // against the source grid comes first, then mask and outputs against the destination grid, then
  // the split refusal, then the plan length for the method's direction.
  const std::vector<std::int64_t> p3 = {0, 0, 0};
  const bool b3[] = {true, true, true};
  const double v3[] = {1, 2, 3};
  double o3[3];
  bool ov3[3];
  struct Case {
    RemapMethod m;
    std::size_t plan_len, values_len, out_len;
    std::uint64_t src_nx;
    const char* message;
  };
  const Case cases[] = {
      {RemapMethod::CellSum, 3, 2, 2, 3, "field length 2 does not match the plan's source grid (1, 3)"},
      {RemapMethod::CellSum, 3, 3, 2, 3,
       "the plan's reachability mask and the output buffers must fill the destination grid"},
      {RemapMethod::CellSumSplit, 3, 3, 3, 3,
       "cell-sum callers must use apply_sum and retain its receipt; apply_plan cannot report unreachable "
       "emission mass"},
      {RemapMethod::Nearest, 2, 3, 3, 3, "a nearest plan indexes one source cell per DESTINATION cell"},
      {RemapMethod::CellAverage, 2, 3, 3, 3, "a cell_average plan indexes one destination cell per SOURCE cell"},
  };
  for (const Case& c : cases) {
    // b3 serves as both the reach mask and the validity mask, trimmed to the lengths under test.
    auto r = apply_plan(c.m, std::span(p3).first(c.plan_len), std::span(b3).first(c.out_len), 1, c.src_nx, 1, 3,
                        std::span(v3).first(c.values_len), std::span(b3).first(c.values_len),
                        std::span(o3).first(c.out_len), std::span(ov3).first(c.out_len));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.message);
  }
}

TEST(ApplySum, SpreadAndTouch) {
  // One source cell split with n = 2 has four sub-points, each carrying 8 / 4 = 2. Destination 3
  // gets two shares (4), destination 5 gets one (2), and the -1 sub-point's 2 is unreachable.
  const std::vector<std::int64_t> plan = {3, 3, -1, 5};
  const double v[] = {8.0};
  const bool ok[] = {true};
  double out[6];
  bool ov[6];
  auto s = apply_sum(RemapMethod::CellSumSplit, 2, plan, v, ok, out, ov);
  ASSERT_TRUE(s);
  EXPECT_EQ(out[3], 4.0);
  EXPECT_EQ(out[5], 2.0);
  EXPECT_EQ(s->unreachable, 2.0);
  EXPECT_EQ(s->input, 8.0);
  EXPECT_EQ(s->assigned, 6.0);
  EXPECT_EQ(s->masked, 0.0);
  // The touch sum gives the full 8 once to each distinct destination, so assigned (16) exceeds
  // input. Nothing is unreachable here; with every sub-point at -1, all 8 is unreachable.
  auto t = apply_touch_sum(RemapMethod::CellSumSplit, 2, plan, v, ok, out, ov);
  ASSERT_TRUE(t);
  EXPECT_EQ(out[3], 8.0);
  EXPECT_EQ(out[5], 8.0);
  EXPECT_EQ(t->unreachable, 0.0);
  EXPECT_EQ(t->assigned, 16.0);
  const std::vector<std::int64_t> lost = {-1, -1, -1, -1};
  EXPECT_EQ(apply_touch_sum(RemapMethod::CellSumSplit, 2, lost, v, ok, out, ov)->unreachable, 8.0);
  // No destination at all: everything is unreachable.
  auto empty = apply_sum(RemapMethod::CellSumSplit, 2, lost, v, ok, {}, {});
  // Empty output buffers are accepted when every entry is -1.
  EXPECT_EQ(empty->unreachable, 8.0);
  EXPECT_EQ(empty->assigned, 0.0);

  // A wide partition (past the linear first-occurrence scan) touches each
  // destination once.
  std::vector<std::int64_t> wide(100);
  // 100 sub-points cycle -1, 0, 1, so destinations 0 and 1 appear 33 times each.
  for (std::size_t k = 0; k < wide.size(); ++k) wide[k] = static_cast<std::int64_t>(k % 3) - 1;
  double wo[2];
  bool wov[2];
  auto w = apply_touch_sum(RemapMethod::CellSumSplit, 10, wide, v, ok, wo, wov);
  EXPECT_EQ(wo[0], 8.0);
  EXPECT_EQ(wo[1], 8.0);
  EXPECT_EQ(w->assigned, 16.0);
}

TEST(ApplySum, InvalidAndNonFiniteCells) {
  // cell 0: invalid 5.0 -> dst 2; cell 1: valid NaN -> dst 0; cell 2: valid 3 -> dst 1.
  const std::vector<std::int64_t> plan = {2, 0, 1};
  const double v[] = {5.0, kNaN, 3.0};
  const bool ok[] = {false, true, true};
  // Both the splitting sum and the touch sum must give the same receipt and outputs.
  for (bool touch : {false, true}) {
    double out[3];
    bool ov[3];
    auto r = touch ? apply_touch_sum(RemapMethod::CellSum, 1, plan, v, ok, out, ov)
                   : apply_sum(RemapMethod::CellSum, 1, plan, v, ok, out, ov);
    ASSERT_TRUE(r);
    // input 8 is 5 + 3: the invalid 5 counts and is masked, while the valid NaN is left out of
    // input, masked and assigned.
    EXPECT_EQ(r->input, 8.0);
    EXPECT_EQ(r->masked, 5.0);
    EXPECT_EQ(r->assigned, 3.0);
    // Destination 2 receives only the invalid cell and destination 0 only the NaN, so both end
    // invalid, and destination 2 reads 0.
    EXPECT_EQ(out[2], 0.0);
    EXPECT_FALSE(ov[2]);
    EXPECT_FALSE(ov[0]);
    EXPECT_TRUE(ov[1]);
  }
}

TEST(ApplySum, Refusals) {
  const double v[] = {1.0, 2.0};
  const bool ok[] = {true, true};
  double out[2];
  bool ov[2];
  struct Case {
    bool touch;
    RemapMethod m;
    std::uint64_t n;
    std::vector<std::int64_t> plan;
    std::size_t out_valid_len;
    const char* message;
  };
  // The method check comes first, then n, then buffer lengths, then each destination index. The
  // plan length must match sources times sub-points, and out_valid must match the destination
  // count. Messages differ between the two functions only in their endings.
  const Case cases[] = {
      {false, RemapMethod::CellAverage, 1, {}, 2,
       "apply_sum requires a cell-sum method; an observation plan has a different index direction"},
      {true, RemapMethod::Nearest, 0, {}, 1,
       "apply_touch_sum requires a cell-sum method; an observation plan has a different index direction"},
      {false, RemapMethod::CellSumSplit, 0, {0, 0}, 2,
       "cell-sum split n must be positive and its square fit usize; otherwise sub-point weights are undefined"},
      {false, RemapMethod::CellSum, 1, {0}, 2,
       "cell-sum buffers do not match source/sub-point/destination counts; refusing out-of-bounds mass "
       "assignment"},
      {true, RemapMethod::CellSum, 1, {0, 0}, 1,
       "cell-sum buffers do not match source/sub-point/destination counts; refusing out-of-bounds assignment"},
      {false, RemapMethod::CellSum, 1, {0, -2}, 2,
       "cell-sum destination index is outside the grid; refusing out-of-bounds mass assignment"},
      {true, RemapMethod::CellSum, 1, {2, 0}, 2,
       "cell-sum destination index is outside the grid; refusing out-of-bounds assignment"},
  };
  for (const Case& c : cases) {
    auto r = c.touch ? apply_touch_sum(c.m, c.n, c.plan, v, ok, out, std::span(ov).first(c.out_valid_len))
                     : apply_sum(c.m, c.n, c.plan, v, ok, out, std::span(ov).first(c.out_valid_len));
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().display(), c.message);
  }
  // A failure on a later cell leaves the earlier cell's mass in place.
  const std::vector<std::int64_t> late = {1, 5};
  // Cell 0's mass of 1 lands in destination 1 before cell 1's index 5 fails. out[1] reads 1 rather
  // than 10, and out[0] reads 0 although nothing targets it, so the output is zeroed before
  // accumulation.
  out[1] = 9.0;
  ASSERT_FALSE(apply_sum(RemapMethod::CellSum, 1, late, v, ok, out, ov));
  EXPECT_EQ(out[0], 0.0);
  EXPECT_EQ(out[1], 1.0);
}

}  // namespace
}  // namespace grelder
