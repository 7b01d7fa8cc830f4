#pragma once
// Bilinear cells of a native curvilinear grid: a k-d tree finds the nearest
// node, an inverse bilinear solve picks the cell around it that holds the
// target. Longitudes are never normalised; the solve works on wrapped
// differences, so grids across the antimeridian need no special layout.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "base/default_init.hpp"
#include "grelder/kdtree.hpp"
#include "marlinth/main/error.hpp"

namespace marlinth {

struct BilinearCell {
  bool found = false;
  // k, k + 1, k + nx, k + nx + 1 for the cell's lower row and column; across
  // the seam of a periodic grid the column after the last is the first.
  std::array<std::uint64_t, 4> corners{};
  std::array<double, 4> weights{};
};

class NativeGridInterpolator;

// One double per native node, row-major: the form the readers make them in,
// so that they move into a frame or a grid without a copy. Its sized
// constructor and resize leave the doubles unset.
using NodeValues = base::DefaultInitVector<double>;

// Periodic: a global grid whose rows close the circle, so a cell also joins
// the last column to the first.
enum class GridColumns { Open, Periodic };

// Checks the shape (at least 2 x 2, nx * ny nodes in each list) and that
// every coordinate is finite, then builds the tree. When `reuse` holds the
// same nodes bit for bit, its tree is shared instead of built again.
[[nodiscard]] std::expected<NativeGridInterpolator, ScoreboardError> build_native_grid_interpolator(
    std::uint64_t nx, std::uint64_t ny, NodeValues latitudes, NodeValues longitudes,
    const NativeGridInterpolator* reuse = nullptr, GridColumns columns = GridColumns::Open);

// Immutable once built; copies share the nodes and the tree.
class NativeGridInterpolator {
 public:
  std::span<const double> latitudes() const { return grid_->latitudes; }
  std::span<const double> longitudes() const { return grid_->longitudes; }
  std::uint64_t nx() const { return grid_->nx; }
  std::uint64_t ny() const { return grid_->ny; }
  GridColumns columns() const { return grid_->columns; }
  const grelder::KdTree& tree() const { return grid_->tree; }
  // Whether the two share one built grid.
  bool shares_grid_with(const NativeGridInterpolator& other) const { return grid_ == other.grid_; }

 private:
  struct Grid {
    NodeValues latitudes, longitudes;
    std::uint64_t nx = 0, ny = 0;
    GridColumns columns = GridColumns::Open;
    grelder::KdTree tree;
  };
  std::shared_ptr<const Grid> grid_;

  friend std::expected<NativeGridInterpolator, ScoreboardError> build_native_grid_interpolator(
      std::uint64_t nx, std::uint64_t ny, NodeValues latitudes, NodeValues longitudes,
      const NativeGridInterpolator* reuse, GridColumns columns);
};

// Never fails: a target no candidate cell holds is not found.
BilinearCell locate_bilinear_cell(const NativeGridInterpolator& grid, double lat, double lon);

}  // namespace marlinth
