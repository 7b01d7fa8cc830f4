#pragma once
// Spherical nearest-neighbour index over unit vectors, with a strict
// distance bound. Shared by the regridding library and the program.
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace grelder {

struct RegridError {
  enum class Kind { InvalidGrid, InvalidOptions, ShapeMismatch };
  Kind kind;
  std::string message;

  const std::string& display() const { return message; }

  static RegridError invalid_grid(std::string m) { return {Kind::InvalidGrid, std::move(m)}; }
  static RegridError invalid_options(std::string m) { return {Kind::InvalidOptions, std::move(m)}; }
  static RegridError shape_mismatch(std::string m) { return {Kind::ShapeMismatch, std::move(m)}; }
};

inline constexpr double EARTH_RADIUS_M = 6371008.8;
inline constexpr double DEG_TO_RAD = 0.017453292519943295;
inline constexpr std::uint32_t KDTREE_LEAF_SIZE = 16;

struct UnitVector {
  double x, y, z;
};

inline constexpr std::uint32_t kNoNode = std::numeric_limits<std::uint32_t>::max();

struct KdNode {
  std::uint32_t left = kNoNode;  // both children present, or neither (leaf)
  std::uint32_t right = kNoNode;
  double bbox_min[3];
  double bbox_max[3];
  std::uint32_t start = 0, end = 0;  // range of positions in `indices`

  bool is_leaf() const { return left == kNoNode || right == kNoNode; }
};

struct NearestMatch {
  std::uint64_t index;
  double d2;
};

struct KdTree {
  // The points in leaf order: ordered_points[pos] is point indices[pos] of
  // the list the tree was built from. Every node owns one range of pos.
  std::vector<UnitVector> ordered_points;
  std::vector<std::uint32_t> indices;
  std::vector<KdNode> nodes;  // pre-order; root is node 0
  std::optional<std::uint32_t> root;
};

// Point i is (cos lon * cos lat, sin lon * cos lat, sin lat); no range or
// finiteness test, non-finite coordinates give NaN components.
[[nodiscard]] std::expected<std::vector<UnitVector>, RegridError> unit_vectors_from_lat_lon(
    std::span<const double> lat, std::span<const double> lon);

// The same on worker threads.
[[nodiscard]] std::expected<std::vector<UnitVector>, RegridError> unit_vectors_from_lat_lon_parallel(
    std::span<const double> lat, std::span<const double> lon);

UnitVector unit_vector_from_lat_lon(double lat, double lon);

// Metres on the Earth to a unit-sphere chord; only finite d > 0.
[[nodiscard]] std::expected<double, RegridError> chord_from_distance(double d);

// Squared chord back to metres; 0.0 for a non-finite input.
double distance_from_squared_chord(double c2);

// Takes the points; fails only for 2^32 points or more.
[[nodiscard]] std::expected<KdTree, RegridError> build_kdtree(std::vector<UnitVector> points);

// Ranges of more than this many points have their halves built side by side.
inline constexpr std::uint32_t KDTREE_PARALLEL_GRAIN = 1u << 15;

// build_kdtree on worker threads, giving the same tree node for node; ranges
// of at most `grain` points are built on one thread.
[[nodiscard]] std::expected<KdTree, RegridError> build_kdtree_parallel(std::vector<UnitVector> points,
                                                         std::uint32_t grain = KDTREE_PARALLEL_GRAIN);

// The point with the smallest squared chord strictly below bound2, ties to
// the smaller point index.
std::optional<NearestMatch> kdtree_nearest(const KdTree& tree, const UnitVector& q, double bound2);

}  // namespace grelder
