#include "grelder/kdtree.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <optional>

#include <tbb/blocked_range.h>
#include <tbb/partitioner.h>

#include "base/huge_pages.hpp"
#include "base/parallel.hpp"

namespace grelder {

UnitVector unit_vector_from_lat_lon(double lat, double lon) {
  const double phi = lat * DEG_TO_RAD;
  const double lam = lon * DEG_TO_RAD;
  const double cos_phi = std::cos(phi);
  return {std::cos(lam) * cos_phi, std::sin(lam) * cos_phi, std::sin(phi)};
}

std::expected<std::vector<UnitVector>, RegridError> unit_vectors_from_lat_lon(
    std::span<const double> lat, std::span<const double> lon) {
  if (lat.size() != lon.size() || lat.empty())
    return std::unexpected(RegridError::invalid_grid("latitude and longitude must be one non-empty shape"));
  std::vector<UnitVector> out(lat.size());
  for (std::size_t i = 0; i < lat.size(); ++i) out[i] = unit_vector_from_lat_lon(lat[i], lon[i]);
  return out;
}

std::expected<std::vector<UnitVector>, RegridError> unit_vectors_from_lat_lon_parallel(
    std::span<const double> lat, std::span<const double> lon) {
  if (lat.size() != lon.size() || lat.empty())
    return std::unexpected(RegridError::invalid_grid("latitude and longitude must be one non-empty shape"));
  auto out = base::huge_page_vector<UnitVector>(lat.size());
  base::parallel_for(tbb::blocked_range<std::size_t>(0, lat.size(), 1 << 14),
                     [&](const tbb::blocked_range<std::size_t>& r) {
                       for (std::size_t i = r.begin(); i < r.end(); ++i)
                         out[i] = unit_vector_from_lat_lon(lat[i], lon[i]);
                     });
  return out;
}

std::expected<double, RegridError> chord_from_distance(double d) {
  if (!(std::isfinite(d) && d > 0.0))
    return std::unexpected(RegridError::invalid_options("a remap distance bound must be positive and finite"));
  const double theta = d / EARTH_RADIUS_M;
  if (theta >= 3.141592653589793) return 2.0;
  const double s = std::sin(theta * 0.5);
  return s + s;
}

double distance_from_squared_chord(double c2) {
  if (!std::isfinite(c2)) return 0.0;
  double h = std::sqrt(c2) * 0.5;
  h = std::max(h, -1.0);
  h = std::min(h, 1.0);
  const double a = std::asin(h);
  return (a + a) * EARTH_RADIUS_M;
}

namespace {

// Selection key: a total order on doubles where -0 equals +0 and NaN sorts
// after every number. Comparing doubles with a "NaN equals anything" rule
// is no strict weak order, and nth_element over one is undefined.
std::uint64_t order_key(double v) {
  if (std::isnan(v)) return ~std::uint64_t{0};
  if (v == 0.0) v = 0.0;
  const auto bits = std::bit_cast<std::uint64_t>(v);
  return (bits >> 63) ? ~bits : (bits | (std::uint64_t{1} << 63));
}

struct Keyed {
  std::uint64_t key;
  std::uint32_t index;
  friend bool operator<(const Keyed& a, const Keyed& b) {
    return a.key != b.key ? a.key < b.key : a.index < b.index;
  }
};

double coord(const UnitVector& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

// The node over positions [start, end): its box, and when it splits, the
// median selection on the widest axis written back into indices. buf holds
// end - start entries; the selection depends only on its contents, so any
// slice gives the same order.
bool make_node(std::vector<std::uint32_t>& indices, const std::vector<UnitVector>& points, std::uint32_t start,
               std::uint32_t end, Keyed* buf, KdNode& node) {
  double mn[3] = {INFINITY, INFINITY, INFINITY};
  double mx[3] = {-INFINITY, -INFINITY, -INFINITY};
  for (std::uint32_t pos = start; pos < end; ++pos) {
    const UnitVector& p = points[indices[pos]];
    const double c[3] = {p.x, p.y, p.z};
    for (int a = 0; a < 3; ++a) {
      if (c[a] < mn[a]) mn[a] = c[a];
      if (c[a] > mx[a]) mx[a] = c[a];
    }
  }
  for (int a = 0; a < 3; ++a) {
    node.bbox_min[a] = mn[a];
    node.bbox_max[a] = mx[a];
  }
  node.start = start;
  node.end = end;
  if (end - start <= KDTREE_LEAF_SIZE) return false;

  const double e[3] = {mx[0] - mn[0], mx[1] - mn[1], mx[2] - mn[2]};
  int axis = e[0] > e[1] ? 0 : 1;
  if (!(e[axis] > e[2])) axis = 2;  // ties and NaN go to z
  if (!(mx[axis] > mn[axis])) return false;

  const std::uint32_t count = end - start;
  const std::uint32_t mid = count / 2;
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint32_t idx = indices[start + k];
    buf[k] = {order_key(coord(points[idx], axis)), idx};
  }
  std::nth_element(buf, buf + mid, buf + count);
  for (std::uint32_t k = 0; k < count; ++k) indices[start + k] = buf[k].index;
  return true;
}

// A subtree in pre-order into its own node list, numbered from 0 there.
struct Builder {
  std::vector<KdNode>& nodes;
  std::vector<std::uint32_t>& indices;
  const std::vector<UnitVector>& points;
  Keyed* scratch;  // one buffer for every node's selection

  std::uint32_t split(std::uint32_t start, std::uint32_t end) {
    KdNode node;
    const bool halves = make_node(indices, points, start, end, scratch, node);
    const auto m = static_cast<std::uint32_t>(nodes.size());
    nodes.push_back(node);
    if (!halves) return m;
    const std::uint32_t mid = start + (end - start) / 2;
    const std::uint32_t left = split(start, mid);
    const std::uint32_t right = split(mid, end);
    nodes[m].left = left;
    nodes[m].right = right;
    return m;
  }
};

// Both builds start from the points in their own order; more than a
// 32-bit index can name is refused.
[[nodiscard]] std::expected<KdTree, RegridError> unbuilt_tree(std::size_t n) {
  if (n > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(RegridError::invalid_grid("a k-d tree cannot index 2^32 or more points"));
  KdTree tree;
  tree.indices = base::huge_page_vector<std::uint32_t>(n);
  for (std::uint32_t i = 0; i < n; ++i) tree.indices[i] = i;
  return tree;
}

}  // namespace

std::expected<KdTree, RegridError> build_kdtree(std::vector<UnitVector> points) {
  auto started = unbuilt_tree(points.size());
  if (!started || points.empty()) return started;
  KdTree& tree = *started;
  const auto n = static_cast<std::uint32_t>(points.size());
  // Halving until at most 16 points leaves at least 8 in every leaf.
  tree.nodes.reserve(n / 4 + 1);
  {
    std::vector<Keyed> scratch(n);
    Builder b{tree.nodes, tree.indices, points, scratch.data()};
    tree.root = b.split(0, n);
  }
  // The points end up in leaf order beside their indices: a leaf scan reads
  // one contiguous run instead of jumping through the index list.
  tree.ordered_points.resize(n);
  for (std::uint32_t pos = 0; pos < n; ++pos) tree.ordered_points[pos] = points[tree.indices[pos]];
  return started;
}

namespace {

// The top of a parallel build. A range above the grain gets its one node
// here and, when it splits, has its halves built side by side; a range at or
// below it becomes a serial subtree numbered from 0.
struct Part {
  std::uint32_t start = 0, end = 0;
  std::optional<KdNode> node;
  std::unique_ptr<Part> left, right;
  std::vector<KdNode> nodes;
};

// Runs f and g side by side: a parallel_for of two pieces, split down to
// one each, through the wrapper that states TBB's hand-over and join to
// ThreadSanitizer.
template <class F, class G>
void fork_join(const F& f, const G& g) {
  base::parallel_for(
      tbb::blocked_range<int>(0, 2, 1),
      [&](const tbb::blocked_range<int>& r) {
        for (int k = r.begin(); k < r.end(); ++k) k == 0 ? f() : g();
      },
      tbb::simple_partitioner());
}

// Both halves of a range own disjoint positions of `indices` and their own
// slices of the scratch buffer, so they never touch each other's data.
struct ParallelBuilder {
  std::vector<std::uint32_t>& indices;
  const std::vector<UnitVector>& points;
  Keyed* scratch;
  std::uint32_t grain;

  void top(Part& part) const {
    if (part.end - part.start <= grain) return;
    KdNode node;
    const bool halves = make_node(indices, points, part.start, part.end, scratch + part.start, node);
    part.node = node;
    if (!halves) return;
    const std::uint32_t mid = part.start + (part.end - part.start) / 2;
    part.left = std::make_unique<Part>(Part{part.start, mid, {}, {}, {}, {}});
    part.right = std::make_unique<Part>(Part{mid, part.end, {}, {}, {}, {}});
    fork_join([&] { top(*part.left); }, [&] { top(*part.right); });
  }

  void serial(Part& part) const {
    Builder{part.nodes, indices, points, scratch + part.start}.split(part.start, part.end);
  }
};

void serial_parts(Part& part, std::vector<Part*>& out) {
  if (!part.node) {
    out.push_back(&part);
  } else if (part.left) {
    serial_parts(*part.left, out);
    serial_parts(*part.right, out);
  }
}

std::size_t node_count(const Part& part) {
  if (!part.node) return part.nodes.size();
  return part.left ? 1 + node_count(*part.left) + node_count(*part.right) : 1;
}

// Pre-order as the serial build numbers it: a range's node, its left part,
// then its right part; a serial subtree's links move by where it lands.
std::uint32_t splice(Part& part, std::vector<KdNode>& out) {
  const auto at = static_cast<std::uint32_t>(out.size());
  if (!part.node) {
    for (KdNode nd : part.nodes) {
      if (!nd.is_leaf()) {
        nd.left += at;
        nd.right += at;
      }
      out.push_back(nd);
    }
    part.nodes = {};
    return at;
  }
  out.push_back(*part.node);
  if (part.left) {
    const std::uint32_t left = splice(*part.left, out);
    const std::uint32_t right = splice(*part.right, out);
    out[at].left = left;
    out[at].right = right;
  }
  return at;
}

}  // namespace

std::expected<KdTree, RegridError> build_kdtree_parallel(std::vector<UnitVector> points, std::uint32_t grain) {
  auto started = unbuilt_tree(points.size());
  if (!started || points.empty()) return started;
  KdTree& tree = *started;
  const auto n = static_cast<std::uint32_t>(points.size());
  Part root{0, n, {}, {}, {}, {}};
  {
    auto scratch = base::huge_page_vector<Keyed>(n);
    const ParallelBuilder b{tree.indices, points, scratch.data(), grain};
    b.top(root);
    std::vector<Part*> parts;
    serial_parts(root, parts);
    // Every node below the root holds at least 8 points, so a range of m
    // points makes at most m / 4 + 1 nodes. Reserved here, the lists never
    // grow on a worker: memory freed into a worker's malloc arena is not
    // reused by the rest of the run.
    for (Part* p : parts) p->nodes.reserve((p->end - p->start) / 4 + 1);
    base::parallel_for(tbb::blocked_range<std::size_t>(0, parts.size(), 1),
                       [&](const tbb::blocked_range<std::size_t>& r) {
                         for (std::size_t k = r.begin(); k < r.end(); ++k) b.serial(*parts[k]);
                       });
  }
  tree.nodes.reserve(node_count(root));
  tree.root = splice(root, tree.nodes);
  tree.ordered_points = base::huge_page_vector<UnitVector>(n);
  base::parallel_for(tbb::blocked_range<std::uint32_t>(0, n, 1 << 14),
                     [&](const tbb::blocked_range<std::uint32_t>& r) {
                       for (std::uint32_t pos = r.begin(); pos < r.end(); ++pos)
                         tree.ordered_points[pos] = points[tree.indices[pos]];
                     });
  return started;
}

namespace {

inline double box_distance2(const KdNode& nd, const UnitVector& q) {
  const double qc[3] = {q.x, q.y, q.z};
  double d[3];
  for (int a = 0; a < 3; ++a) {
    const double mn = nd.bbox_min[a], mx = nd.bbox_max[a];
    d[a] = mn > qc[a] ? mn - qc[a] : (qc[a] > mx ? qc[a] - mx : 0.0);
  }
  return (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2];
}

}  // namespace

std::optional<NearestMatch> kdtree_nearest(const KdTree& tree, const UnitVector& q, double bound2) {
  // A non-finite query can match nothing; say so without walking the tree.
  if (!tree.root || !std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) return std::nullopt;

  const KdNode* nodes = tree.nodes.data();
  const UnitVector* pts = tree.ordered_points.data();
  const std::uint32_t* idx = tree.indices.data();

  // Far children waiting for a visit; the depth of a halving tree over
  // fewer than 2^32 points stays well below this.
  struct Pending {
    std::uint32_t node;
    double box2;
  };
  Pending stack[80];
  int sp = 0;

  double best2 = bound2;
  std::uint32_t best = 0;  // with no match yet, no index is smaller: ties to bound2 are refused
  bool found = false;
  std::uint32_t node = *tree.root;
  for (;;) {
    const KdNode& nd = nodes[node];
    if (nd.is_leaf()) {
      for (std::uint32_t pos = nd.start; pos < nd.end; ++pos) {
        const std::uint32_t i = idx[pos];
        const UnitVector& p = pts[pos];
        const double dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
        const double d2 = (dx * dx + dy * dy) + dz * dz;
        if (d2 < best2 || (d2 == best2 && i < best)) {
          best2 = d2;
          best = i;
          found = true;
        }
      }
    } else {
      const double bl = box_distance2(nodes[nd.left], q);
      const double br = box_distance2(nodes[nd.right], q);
      const bool left_near = bl <= br;
      const std::uint32_t near = left_near ? nd.left : nd.right;
      const std::uint32_t far = left_near ? nd.right : nd.left;
      const double near2 = left_near ? bl : br;
      const double far2 = left_near ? br : bl;
      if (far2 <= best2) stack[sp++] = {far, far2};
      if (near2 <= best2) {
        node = near;
        continue;
      }
    }
    bool next = false;
    while (sp > 0) {
      const Pending p = stack[--sp];
      if (p.box2 <= best2) {
        node = p.node;
        next = true;
        break;
      }
    }
    if (!next) break;
  }
  if (!found) return std::nullopt;
  return NearestMatch{best, best2};
}

}  // namespace grelder
