/*
 * Builds remap plans between latitude/longitude grids. A nearest plan indexes the source cells in
 * a k-d tree and gives each destination cell its closest source cell within the bound. A summing
 * plan indexes the destination cells instead, sends each source cell, or each of its n x n
 * sub-points, to its closest destination cell, and marks each destination cell that receives one.
 * A split needs the regular steps found by regular_grid_spacing, and the largest distance used is
 * reported in metres.
 */
#include "grelder/plan.hpp"

#include <cmath>

#include "base/checked.hpp"
#include "base/try.hpp"

namespace grelder {

namespace {

// Half the Earth's circumference, the greatest distance along the surface; the chord at or beyond
// it is 2.
constexpr double kPiTimesEarthRadius = 20015114.442035925;

std::unexpected<RegridError> irregular() {
  return std::unexpected(RegridError::invalid_grid(
      "cell_sum_split refuses an irregular source grid: regular 2-D latitude/longitude spacing is "
      "required to locate sub-points"));
}

// Two single-precision steps at the magnitude of e: what a grid written in
// float32 and read back may have drifted by.
double spacing_tolerance(double e) {
  const float f = static_cast<float>(std::fabs(e));
  const float up = std::nextafter(f, INFINITY);
  // Example: at 45 degrees a float step is 2^-18, about 3.8e-6, so the tolerance is about 7.6e-6;
  // the 1e-12 term only matters near zero.
  return 2.0 * (static_cast<double>(up) - static_cast<double>(f)) + 1e-12;
}

bool fills(std::span<const double> a, std::uint64_t ny, std::uint64_t nx) {
  const auto cells = base::checked_mul(ny, nx);
  return cells && a.size() == *cells;
}

}  // namespace

std::expected<std::uint64_t, RegridError> cell_sum_split_count(RemapMethod method, std::uint64_t n) {
  // Other methods make one entry per source cell whatever n is.
  if (method != RemapMethod::CellSumSplit) return 1;
  // Capping n at 2^32 - 1 keeps n * n within 64 bits.
  if (n < 1 || n > 4294967295u)
    return std::unexpected(RegridError::invalid_options(
        "cell-sum split n must be positive and its square fit usize; otherwise sub-point weights are undefined"));
  return n;
}

std::expected<std::pair<double, double>, RegridError> regular_grid_spacing(std::span<const double> lat,
                                                                           std::span<const double> lon,
                                                                           std::uint64_t ny, std::uint64_t nx) {
  if (ny < 2 || nx < 2) return irregular();
  const auto cells = base::checked_mul(ny, nx);
  // Callers pass arrays that fill the shape; anything else cannot be read safely.
  if (!cells || lat.size() < *cells || lon.size() < *cells) return irregular();
  const double lat0 = lat[0], lon0 = lon[0];
  // Steps come from the ends of the first column and the first row; latitudes 10 and 12 over five
  // rows give a dlat of 0.5. Negative steps pass, so descending grids are accepted.
  const double dlat = (lat[(ny - 1) * nx] - lat0) / static_cast<double>(ny - 1);
  const double dlon = (lon[nx - 1] - lon0) / static_cast<double>(nx - 1);
  if (dlat == 0.0 || dlon == 0.0) return irregular();
  for (std::uint64_t r = 0; r < ny; ++r) {
    // Each cell is compared with the value its row or column index predicts, within float32 drift
    // at that magnitude, so a single off-grid cell refuses the grid.
    const double want_lat = static_cast<double>(r) * dlat + lat0;
    const double tol_lat = spacing_tolerance(want_lat);
    for (std::uint64_t c = 0; c < nx; ++c) {
      const double la = lat[r * nx + c], lo = lon[r * nx + c];
      if (!std::isfinite(la) || !std::isfinite(lo)) return irregular();
      if (!(std::fabs(la - want_lat) <= tol_lat)) return irregular();
      const double want_lon = static_cast<double>(c) * dlon + lon0;
      if (!(std::fabs(lo - want_lon) <= spacing_tolerance(want_lon))) return irregular();
    }
  }
  return std::pair{dlat, dlon};
}

std::expected<RemapPlan, RegridError> build_remap_plan(RemapMethod method, std::uint64_t n,
                                                       std::span<const double> src_lat,
                                                       std::span<const double> src_lon, std::uint64_t src_ny,
                                                       std::uint64_t src_nx, std::span<const double> dst_lat,
                                                       std::span<const double> dst_lon, std::uint64_t dst_ny,
                                                       std::uint64_t dst_nx, double bound_m) {
  if (!fills(src_lat, src_ny, src_nx) || !fills(src_lon, src_ny, src_nx))
    return std::unexpected(
        RegridError::invalid_grid("the source latitude/longitude arrays do not fill the source shape"));
  if (!fills(dst_lat, dst_ny, dst_nx) || !fills(dst_lon, dst_ny, dst_nx))
    return std::unexpected(
        RegridError::invalid_grid("the destination latitude/longitude arrays do not fill the destination shape"));

  // Only summing methods get the geometry check below; nearest and cell-average plans accept any
  // coordinates.
  const bool summing = method == RemapMethod::CellSum || method == RemapMethod::CellSumSplit;
  if (summing) {
    // Emission mass must never land on a cell picked through garbage geometry.
    auto sane = [](std::span<const double> lat, std::span<const double> lon) {
      for (std::size_t i = 0; i < lat.size(); ++i)
        if (!std::isfinite(lat[i]) || !(std::fabs(lat[i]) <= 90.0) || !std::isfinite(lon[i])) return false;
      return true;
    };
    if (!sane(src_lat, src_lon) || !sane(dst_lat, dst_lon))
      return std::unexpected(RegridError::invalid_grid(
          "cell-sum coordinates must be finite with latitude in [-90,90]; invalid geometry would assign "
          "emission mass to wrong cells"));
  }

  // Every refusal comes before the first large allocation: the failures
  // of the unit-vector conversion (an empty grid), then the bound, then the
  // partition and the plan size, in that order.
  if (src_lat.empty() || dst_lat.empty())
    return std::unexpected(RegridError::invalid_grid("latitude and longitude must be one non-empty shape"));
  TRY(chord, chord_from_distance(bound_m));
  // Squared chord, the unit kdtree_nearest compares against; a match must lie strictly below it.
  const double bound2 = chord * chord;

  RemapPlan out{method, n, {}, {}, dst_ny, dst_nx, src_ny, src_nx, bound_m, 0.0};
  const std::size_t src_cells = src_lat.size();
  const std::size_t dst_cells = dst_lat.size();
  // Stays -INFINITY when nothing matches, and distance_from_squared_chord turns that into 0.0.
  double largest = -INFINITY;

  if (method == RemapMethod::Nearest) {
    TRY(src_vec, unit_vectors_from_lat_lon(src_lat, src_lon));
    TRY(tree, build_kdtree(std::move(src_vec)));
    // An unreached destination keeps index 0, so reach must be read to tell it from source cell 0.
    out.plan.assign(dst_cells, 0);
    out.reach.assign(dst_cells, 0);
    for (std::size_t d = 0; d < dst_cells; ++d) {
      if (auto m = kdtree_nearest(tree, unit_vector_from_lat_lon(dst_lat[d], dst_lon[d]), bound2)) {
        out.plan[d] = static_cast<std::int64_t>(m->index);
        out.reach[d] = 1;
        if (m->d2 > largest) largest = m->d2;
      }
    }
    out.max_used_m = distance_from_squared_chord(largest);
    return out;
  }

  // 1 for every method except the split, which must have 1 <= n < 2^32.
  TRY(n_eff, cell_sum_split_count(method, n));
  double dlat = 0.0, dlon = 0.0;
  if (method == RemapMethod::CellSumSplit) {
    TRY(spacing, regular_grid_spacing(src_lat, src_lon, src_ny, src_nx));
    dlat = spacing.first;
    dlon = spacing.second;
  }

  const std::uint64_t per_cell = n_eff * n_eff;
  const auto count = base::checked_mul<std::uint64_t>(src_cells, per_cell);
  if (!count)
    return std::unexpected(
        RegridError::invalid_options("cell-sum split plan size overflows; cannot allocate destination indices"));
  // The cap applies only to summing methods; a cell-average plan is bounded only by the overflow
  // check.
  if (summing && *count > kMaxCellSumEntries)
    return std::unexpected(RegridError::invalid_options(
        "cell-sum destination indices exceed 4 GiB per buffer; caller and library copies would exhaust the "
        "supported host-memory budget"));

  double prescreen2 = 0.0;
  if (method == RemapMethod::CellSumSplit) {
    // Each sub-point is less than half a step from the centre along each axis, so half the summed
    // steps in metres plus the bound covers any destination a sub-point could reach. Example:
    // 0.5-degree steps give about 55 600 m plus the bound.
    double r = (((std::fabs(dlon) + std::fabs(dlat)) * DEG_TO_RAD) * EARTH_RADIUS_M) * 0.5 + bound_m;
    r = std::min(r, kPiTimesEarthRadius);
    TRY(p, chord_from_distance(r));
    prescreen2 = p * p;
  }

  TRY(dst_vec, unit_vectors_from_lat_lon(dst_lat, dst_lon));
  TRY(tree, build_kdtree(std::move(dst_vec)));
  // -1 marks an entry with no destination within reach; reach is per destination cell.
  out.plan.assign(*count, -1);
  out.reach.assign(dst_cells, 0);
  const double nd = static_cast<double>(n_eff);

  auto record = [&](std::uint64_t at, const UnitVector& q) {
    if (auto m = kdtree_nearest(tree, q, bound2)) {
      out.plan[at] = static_cast<std::int64_t>(m->index);
      // A destination is marked reached as soon as one source cell or sub-point lands on it.
      out.reach[m->index] = 1;
      if (m->d2 > largest) largest = m->d2;
    }
  };

  for (std::size_t i = 0; i < src_cells; ++i) {
    const std::uint64_t base_at = i * per_cell;
    const UnitVector centre = unit_vector_from_lat_lon(src_lat[i], src_lon[i]);
    if (method != RemapMethod::CellSumSplit) {
      record(base_at, centre);
      continue;
    }
    // A cell whose whole footprint is out of reach needs no sub-point queries.
    if (!kdtree_nearest(tree, centre, prescreen2)) continue;
    for (std::uint64_t k = 0; k < per_cell; ++k) {
      const double row = static_cast<double>(k / n_eff);
      const double col = static_cast<double>(k % n_eff);
      // Offsets are centred on the source cell: with n = 2 and dlat 0.5, rows 0 and 1 sit 0.125
      // degrees below and above the centre, the centres of a 2 x 2 split.
      const double lat = src_lat[i] + (((row + 0.5) - nd * 0.5) * dlat) / nd;
      const double lon = (((col + 0.5) - nd * 0.5) * dlon) / nd + src_lon[i];
      record(base_at + k, unit_vector_from_lat_lon(lat, lon));
    }
  }
  out.max_used_m = distance_from_squared_chord(largest);
  return out;
}

}  // namespace grelder
