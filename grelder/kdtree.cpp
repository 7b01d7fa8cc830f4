#include "grelder/kdtree.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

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

struct Builder {
  KdTree& tree;
  const std::vector<UnitVector>& points;
  std::vector<Keyed> scratch;  // one buffer for every node's selection

  std::uint32_t split(std::uint32_t start, std::uint32_t end) {
    KdNode node;
    double mn[3] = {INFINITY, INFINITY, INFINITY};
    double mx[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (std::uint32_t pos = start; pos < end; ++pos) {
      const UnitVector& p = points[tree.indices[pos]];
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
    const auto m = static_cast<std::uint32_t>(tree.nodes.size());
    tree.nodes.push_back(node);
    if (end - start <= KDTREE_LEAF_SIZE) return m;

    const double e[3] = {mx[0] - mn[0], mx[1] - mn[1], mx[2] - mn[2]};
    int axis = e[0] > e[1] ? 0 : 1;
    if (!(e[axis] > e[2])) axis = 2;  // ties and NaN go to z
    if (!(mx[axis] > mn[axis])) return m;

    const std::uint32_t count = end - start;
    const std::uint32_t mid = count / 2;
    Keyed* buf = scratch.data();
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint32_t idx = tree.indices[start + k];
      buf[k] = {order_key(coord(points[idx], axis)), idx};
    }
    std::nth_element(buf, buf + mid, buf + count);
    for (std::uint32_t k = 0; k < count; ++k) tree.indices[start + k] = buf[k].index;

    const std::uint32_t left = split(start, start + mid);
    const std::uint32_t right = split(start + mid, end);
    tree.nodes[m].left = left;
    tree.nodes[m].right = right;
    return m;
  }
};

}  // namespace

std::expected<KdTree, RegridError> build_kdtree(std::vector<UnitVector> points) {
  if (points.size() > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(RegridError::invalid_grid("a k-d tree cannot index 2^32 or more points"));
  KdTree tree;
  const auto n = static_cast<std::uint32_t>(points.size());
  if (n == 0) return tree;
  tree.indices.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) tree.indices[i] = i;
  // Halving until at most 16 points leaves at least 8 in every leaf.
  tree.nodes.reserve(n / 4 + 1);
  {
    Builder b{tree, points, std::vector<Keyed>(n)};
    tree.root = b.split(0, n);
  }
  // The points end up in leaf order beside their indices: a leaf scan reads
  // one contiguous run instead of jumping through the index list.
  tree.ordered_points.resize(n);
  for (std::uint32_t pos = 0; pos < n; ++pos) tree.ordered_points[pos] = points[tree.indices[pos]];
  return tree;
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
