/*
 * Builds a locator for a curvilinear grid and finds the bilinear cell around a target. The builder
 * checks the shape and that the coordinates are finite. It then either shares the immutable Grid
 * of a matching `reuse` or builds a new one from the nodes and a k-d tree of their unit vectors.
 * The locator asks the tree for the nearest node and tries the cells that touch that node, and for
 * periodic grids the seam cell last. Each try solves the inverse bilinear map on offsets from the
 * target, and the first cell that holds the target supplies the corners and weights.
 */
#include "marlinth/support/interpolator.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/checked.hpp"

namespace marlinth {
namespace {

// Compares bytes rather than using ==, so 0.0 and -0.0 differ and only exactly the same nodes let
// a tree be shared.
bool same_bits(std::span<const double> a, std::span<const double> b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Gives corner - target in [-180, 180). For corner 179 and target -179: fmod(538, 360) = 178, and
// 178 - 180 = -2. So the corner lies 2 degrees west, not 358 east.
double wrapped_offset(double corner, double target) {
  double d = std::fmod(corner - target + 180.0, 360.0);
  if (d < 0.0) d += 360.0;
  return d - 180.0;
}

struct Solve {
  double s, t;
};

// Newton's method for the (s, t) whose bilinear image of the corner offsets is the origin, which
// is the target. It starts at the cell centre and takes at most 12 steps, and the result may fall
// outside [0, 1].
Solve inverse_bilinear(const double x[4], const double y[4]) {
  // Corners in the order 00, 10, 01, 11.
  double s = 0.5, t = 0.5;
  for (int iter = 0; iter < 12; ++iter) {
    const double xs = (1 - t) * (x[1] - x[0]) + t * (x[3] - x[2]);
    const double xt = (1 - s) * (x[2] - x[0]) + s * (x[3] - x[1]);
    const double ys = (1 - t) * (y[1] - y[0]) + t * (y[3] - y[2]);
    const double yt = (1 - s) * (y[2] - y[0]) + s * (y[3] - y[1]);
    // Determinant of the Jacobian [xs xt; ys yt]. A near-singular one, as from a degenerate cell,
    // stops the iteration where it stands.
    const double det = xs * yt - ys * xt;
    if (std::fabs(det) < 1e-16) break;
    const double w00 = (1 - s) * (1 - t), w10 = s * (1 - t), w01 = (1 - s) * t, w11 = s * t;
    const double X = w00 * x[0] + w10 * x[1] + w01 * x[2] + w11 * x[3];
    const double Y = w00 * y[0] + w10 * y[1] + w01 * y[2] + w11 * y[3];
    // Cramer's rule for J·(ds, dt) = (X, Y), the Newton step that drives the image toward zero.
    const double ds = (yt * X - xt * Y) / det;
    const double dt = (xs * Y - ys * X) / det;
    s -= ds;
    t -= dt;
    if (std::fabs(ds) + std::fabs(dt) < 1e-12) break;
  }
  return {s, t};
}

}  // namespace

std::expected<NativeGridInterpolator, ScoreboardError> build_native_grid_interpolator(
    std::uint64_t nx, std::uint64_t ny, NodeValues latitudes, NodeValues longitudes,
    const NativeGridInterpolator* reuse, GridColumns columns) {
  // An nx * ny that overflows fails as a shape error rather than wrapping.
  const auto nodes = base::checked_mul(nx, ny);
  if (nx < 2 || ny < 2 || !nodes || *nodes != latitudes.size() || *nodes != longitudes.size())
    return std::unexpected(
        scoreboard_error_from_str("bilinear interpolation requires a rectangular grid with at least 2 x 2 cells"));
  for (double v : latitudes)
    if (!std::isfinite(v)) return std::unexpected(scoreboard_error_from_str("nonfinite native grid coordinates"));
  for (double v : longitudes)
    if (!std::isfinite(v)) return std::unexpected(scoreboard_error_from_str("nonfinite native grid coordinates"));

  NativeGridInterpolator out;
  // Sharing needs the same shape, the same column mode and bit-identical coordinates. The lists
  // passed in are then dropped.
  if (reuse && reuse->grid_ && reuse->nx() == nx && reuse->ny() == ny && reuse->columns() == columns &&
      same_bits(reuse->latitudes(), latitudes) && same_bits(reuse->longitudes(), longitudes)) {
    out.grid_ = reuse->grid_;
    return out;
  }
  // Unit vectors make the nearest search a chord distance, so no longitude wrap can mislead it.
  auto vectors = grelder::unit_vectors_from_lat_lon_parallel(latitudes, longitudes);
  if (!vectors) return std::unexpected(std::move(vectors.error()));
  auto tree = grelder::build_kdtree_parallel(std::move(*vectors));
  if (!tree) return std::unexpected(std::move(tree.error()));
  auto grid = std::make_shared<NativeGridInterpolator::Grid>();
  grid->latitudes = std::move(latitudes);
  grid->longitudes = std::move(longitudes);
  grid->nx = nx;
  grid->ny = ny;
  grid->columns = columns;
  grid->tree = std::move(*tree);
  out.grid_ = std::move(grid);
  return out;
}

BilinearCell locate_bilinear_cell(const NativeGridInterpolator& grid, double lat, double lon) {
  BilinearCell cell;
  const grelder::UnitVector q = grelder::unit_vector_from_lat_lon(lat, lon);
  // Every squared chord on the unit sphere is at most 4: any node qualifies.
  const auto nearest = grelder::kdtree_nearest(grid.tree(), q, 4.1);
  if (!nearest) return cell;
  const std::uint64_t nx = grid.nx(), ny = grid.ny();
  // Row-major node index split into its row and column.
  const std::uint64_t row = nearest->index / nx, col = nearest->index % nx;
  // Candidate cells have their lower row at row - 1 or row, clamped to 0..ny-2. Node row 0 gives
  // only cell row 0, and node row ny-1 gives only ny-2.
  const std::uint64_t r0 = row > 0 ? row - 1 : 0, r1 = std::min(row, ny - 2);
  const std::uint64_t c0 = col > 0 ? col - 1 : 0, c1 = std::min(col, nx - 2);
  const double* lats = grid.latitudes().data();
  const double* lons = grid.longitudes().data();
  constexpr double kTolerance = 1e-7;
  const auto accept = [&](const std::uint64_t (&k)[4]) {
    double x[4], y[4];
    double x_min = 180.0, x_max = -180.0;
    for (int i = 0; i < 4; ++i) {
      x[i] = wrapped_offset(lons[k[i]], lon);
      y[i] = lats[k[i]] - lat;
      x_min = std::min(x_min, x[i]);
      x_max = std::max(x_max, x[i]);
    }
    // A cell whose corners lie on both sides of the meridian opposite the
    // target would seem to surround it after the wrap; it lies half a
    // world away.
    if (x_max - x_min > 180.0) return false;
    Solve st = inverse_bilinear(x, y);
    // The small tolerance admits targets on a shared edge despite rounding in the solve.
    if (!(st.s >= -kTolerance && st.s <= 1 + kTolerance && st.t >= -kTolerance && st.t <= 1 + kTolerance))
      return false;
    // The weights come from the clamped parameters. The check below rejects the cell when they
    // miss the target by 1e-6 degrees or more in summed offset, as after an unconverged solve.
    const double s = std::clamp(st.s, 0.0, 1.0), t = std::clamp(st.t, 0.0, 1.0);
    const double w[4] = {(1 - s) * (1 - t), s * (1 - t), (1 - s) * t, s * t};
    double rx = 0.0, ry = 0.0;
    for (int i = 0; i < 4; ++i) {
      rx += w[i] * x[i];
      ry += w[i] * y[i];
    }
    if (!(std::fabs(rx) + std::fabs(ry) < 1e-6)) return false;
    cell.found = true;
    for (int i = 0; i < 4; ++i) {
      cell.corners[i] = k[i];
      cell.weights[i] = w[i];
    }
    return true;
  };
  for (std::uint64_t r = r0; r <= r1; ++r) {
    for (std::uint64_t c = c0; c <= c1; ++c) {
      const std::uint64_t k00 = r * nx + c;
      // Corners in the order 00, 10, 01, 11 that inverse_bilinear expects.
      if (accept({k00, k00 + 1, k00 + nx, k00 + nx + 1})) return cell;
    }
  }
  // The seam cell comes last, so every target an inner cell holds keeps the
  // cell and weights it had before the seam was closed.
  if (grid.columns() == GridColumns::Periodic && (col == 0 || col == nx - 1)) {
    for (std::uint64_t r = r0; r <= r1; ++r) {
      const std::uint64_t last = r * nx + nx - 1, first = r * nx;
      // The last column takes the 00 and 01 corners and the first column the 10 and 11, closing
      // the row around the circle.
      if (accept({last, first, last + nx, first + nx})) return cell;
    }
  }
  // Here found stays false.
  return cell;
}

}  // namespace marlinth
