/*
 * Turns a parsed grid definition into one latitude and one longitude per point, in the order the
 * data section stores the values. grib2_grid_coordinates checks the template, then hands off to
 * one placement routine per projection. Each projected routine first works out plane offsets per
 * lattice row and column, then passes a writer to walk_stored_order, which maps each storage index
 * to its row and column under the scanning-mode flags. All routines size their output through
 * allocate, which enforces the point limit, and fold longitudes back toward [-180, 360].
 */
#include "grib/grib2/grid/coordinates.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <tbb/blocked_range.h>

#include "base/huge_pages.hpp"
#include "base/parallel.hpp"
#include "base/try.hpp"
#include "grib/grib2/parser/detail/text.hpp"

namespace grib {

namespace {

constexpr double kEarthRadius = 6371229.0;
constexpr double kPi = std::numbers::pi;
constexpr double kToRadians = kPi / 180.0;
constexpr double kToDegrees = 180.0 / kPi;

// Scanning-mode flags.
constexpr std::uint8_t kNegativeI = 0x80;
constexpr std::uint8_t kPositiveJ = 0x40;
constexpr std::uint8_t kColumnsConsecutive = 0x20;
constexpr std::uint8_t kBoustrophedon = 0x10;

std::unexpected<GribError> too_many(std::uint64_t points, const GridDefinition& g) {
  return std::unexpected(GribError::parse(detail::text(
      "grid has ", points, " points which exceeds the 100M sanity limit (nx=", g.nx,
      ", ny=", g.ny, ", is_reduced=", g.is_reduced, ")")));
}

// Longitudes from a hostile file can be huge or infinite: reduce those
// first so the folds below stay a few steps (exact, so ordinary values fold
// exactly as by repeated steps of 360).
double near_circle(double lon) {
  // Only magnitudes of 1e6 or more are reduced, and fmod is exact: 1e7 becomes 1e7 - 27777 * 360 =
  // 280, with the sign of the input kept.
  if (!std::isfinite(lon) || std::abs(lon) < 1e6) return lon;
  return std::fmod(lon, 360.0);
}

// Result lies in [-180, 360]: 370 becomes 10, -190 becomes 170, and 360 itself is kept.
double regular_fold(double lon) {
  if (!std::isfinite(lon)) return lon;
  lon = near_circle(lon);
  while (lon > 360.0) lon -= 360.0;
  while (lon < -180.0) lon += 360.0;
  return lon;
}

// Result lies in [-180, 360): unlike regular_fold, 360 becomes 0.
double rotated_fold(double lon) {
  if (!std::isfinite(lon)) return lon;
  lon = near_circle(lon);
  while (lon < -180.0) lon += 360.0;
  while (lon >= 360.0) lon -= 360.0;
  return lon;
}

// Takes one step of 360 at most, so it relies on the inputs already lying within one turn of the
// range.
double single_fold(double lon) {
  if (lon > 360.0) return lon - 360.0;
  if (lon < -180.0) return lon + 360.0;
  return lon;
}

// Walks the points in the order Section 7 stores them and hands each one's
// index with its lattice position: `row` steps from the first point along
// j, `col` steps along i, both in the grid's own scan directions. Rows of
// consecutive i points, or columns of consecutive j points (0x20), with
// every other line reversed for boustrophedon scanning (0x10). Every point
// is placed on its own, so large grids are walked line by line on worker
// threads.
template <class F>
void walk_stored_order(const GridDefinition& g, const F& place) {
  const std::uint32_t nx = g.nx, ny = g.ny;
  const bool alternate = (g.scanning_mode & kBoustrophedon) != 0;
  const bool by_rows = (g.scanning_mode & kColumnsConsecutive) == 0;
  // A line is one row of nx points when i is consecutive, else one column of ny points; index i of
  // its first point is line * length.
  const std::uint32_t lines = by_rows ? ny : nx, length = by_rows ? nx : ny;
  const auto walk = [&](std::uint32_t first, std::uint32_t last) {
    for (std::uint32_t line = first; line < last; ++line) {
      // Odd lines run backwards under boustrophedon scanning: with nx = 3 and ny = 2 by rows, i =
      // 3, 4, 5 land on columns 2, 1, 0 of row 1.
      const bool reversed = alternate && (line & 1u) != 0;
      std::size_t i = std::size_t{line} * length;
      for (std::uint32_t k = 0; k < length; ++k) {
        const std::uint32_t along = reversed ? length - 1 - k : k;
        if (by_rows) {
          place(i++, line, along);
        } else {
          place(i++, along, line);
        }
      }
    }
  };
  constexpr std::uint64_t kPointsPerTask = 1 << 14;
  // Small grids are walked on the calling thread. The length == 0 test also keeps the grain
  // division below from dividing by zero.
  if (length == 0 || std::uint64_t{lines} * length <= kPointsPerTask) {
    walk(0, lines);
    return;
  }
  // Each task gets about 2^14 points worth of whole lines, e.g. 16 lines of 1000 points. Lines
  // write disjoint index ranges, so tasks never touch the same entry.
  const std::uint32_t grain = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, kPointsPerTask / length));
  base::parallel_for(tbb::blocked_range<std::uint32_t>(0, lines, grain),
                     [&](const tbb::blocked_range<std::uint32_t>& r) { walk(r.begin(), r.end()); });
}

// Signed steps from the first point in the +x (east) and +y (north)
// directions of a projection plane, one entry per lattice column or row.
// The only place the scan's directions turn a projected increment: callers
// take the increments as stored.
std::vector<double> plane_offsets(std::uint32_t n, double step, bool negative) {
  std::vector<double> out(n);
  for (std::uint32_t k = 0; k < n; ++k) {
    const double steps = static_cast<double>(k);
    // With n = 3, step 2000 and negative set, the offsets are 0, -2000 and -4000.
    out[k] = (negative ? -steps : steps) * step;
  }
  return out;
}

[[nodiscard]] std::expected<GridCoordinates, GribError> allocate(const GridDefinition& g, std::uint64_t points) {
  // Checked before anything is allocated, so an oversized header fails with a parse error and
  // never reserves memory.
  if (points > kMaxGridPoints) return too_many(points, g);
  GridCoordinates c;
  for (std::vector<double>* v : {&c.latitudes, &c.longitudes})
    *v = base::huge_page_vector<double>(static_cast<std::size_t>(points));
  return c;
}

std::uint64_t lattice_points(const GridDefinition& g) {
  return static_cast<std::uint64_t>(g.nx) * g.ny;
}

[[nodiscard]] std::expected<GridCoordinates, GribError> reduced_coordinates(const GridDefinition& g) {
  if (!g.pl) {
    return std::unexpected(GribError::parse(
        "reduced (quasi-regular) grid carries no pl array; its points cannot be placed"));
  }
  const std::vector<std::uint32_t>& pl = *g.pl;
  // 64 bits: at most 2^32 rows of fewer than 2^32 points cannot wrap.
  std::uint64_t total = 0;
  // Counts every pl entry, even those past row ny, in the allocation.
  for (std::uint32_t n : pl) total += n;
  TRY(c, allocate(g, total));
  std::size_t i = 0;
  const double lat_span = g.last_latitude - g.first_latitude;
  const double lon_span = g.last_longitude - g.first_longitude;
  for (std::size_t row = 0; row < g.ny && row < pl.size(); ++row) {
    // Rows are spaced evenly from first to last latitude. A single row sits at the first latitude,
    // which keeps ny - 1 from being a zero divisor.
    const double lat = g.ny == 1 ? g.first_latitude
                                 : static_cast<double>(row) * lat_span /
                                           static_cast<double>(g.ny - 1) +
                                       g.first_latitude;
    const std::uint32_t n = pl[row];
    for (std::uint32_t k = 0; k < n; ++k, ++i) {
      c.latitudes[i] = lat;
      // Each row spreads its own n points evenly across the same longitude span: with n = 4 from 0
      // to 270 the points fall at 0, 90, 180 and 270.
      c.longitudes[i] = n == 1 ? g.first_longitude
                               : static_cast<double>(k) * lon_span / static_cast<double>(n - 1) +
                                     g.first_longitude;
    }
  }
  return std::move(c);
}

[[nodiscard]] std::expected<GridCoordinates, GribError> rotated_coordinates(const GridDefinition& g) {
  // The lattice is laid out in the rotated frame first; the loop then turns each point back to
  // geographic coordinates about the given south pole.
  TRY(c, regular_lat_lon_coordinates(g, g.nx, g.ny));
  const double a = -g.south_pole_latitude * kToRadians;
  const double lambda_p = g.south_pole_longitude * kToRadians;
  const double gamma = g.rotation_angle * kToRadians;
  const double sin_a = std::sin(a), cos_a = std::cos(a);
  for (std::size_t i = 0; i < c.latitudes.size(); ++i) {
    const double phi_r = c.latitudes[i] * kToRadians;
    // The rotation angle is taken off the rotated longitude before the pole rotation is applied.
    const double l = c.longitudes[i] * kToRadians - gamma;
    const double cos_phi = std::cos(phi_r), sin_phi = std::sin(phi_r);
    const double cos_l = std::cos(l), sin_l = std::sin(l);
    // The sine of the geographic latitude combines the rotated point with the tilt a. a is minus
    // the pole's latitude, so it is 90 degrees away from the pole's colatitude.
    const double lat = std::asin(cos_a * cos_l * cos_phi + sin_a * sin_phi);
    const double lon =
        std::atan2(sin_l * cos_phi, cos_l * cos_phi * sin_a - sin_phi * cos_a) + lambda_p;
    c.latitudes[i] = lat * kToDegrees;
    c.longitudes[i] = rotated_fold(lon * kToDegrees);
  }
  return std::move(c);
}

[[nodiscard]] std::expected<GridCoordinates, GribError> mercator_coordinates(const GridDefinition& g) {
  TRY(c, allocate(g, lattice_points(g)));
  // Distances on the plane are true at latitude lad, so the projection radius is the sphere radius
  // scaled by cos(lad).
  const double rc = kEarthRadius * std::cos(g.lad * kToRadians);
  const double y0 = rc * std::log(std::tan(g.first_latitude * kToRadians / 2.0 + kPi / 4.0));
  const double x0 = rc * g.first_longitude * kToRadians;
  const std::vector<double> dx = plane_offsets(g.nx, g.dx, (g.scanning_mode & kNegativeI) != 0);
  // j scans south unless the positive-j flag is set, so the northward offsets are negated in that
  // case.
  const std::vector<double> dy = plane_offsets(g.ny, g.dy, (g.scanning_mode & kPositiveJ) == 0);
  std::vector<double> row_lat(g.ny), col_lon(g.nx);
  for (std::uint32_t j = 0; j < g.ny; ++j) {
    // Inverse Mercator: latitude is 2 atan(exp(y / rc)) - 90 degrees, where y counts from the
    // equator after the first point's y0 is added.
    row_lat[j] = (2.0 * std::atan(std::exp((dy[j] + y0) / rc)) - kPi / 2.0) * kToDegrees;
  }
  // Longitude is linear in x, so each column needs only one division by rc.
  for (std::uint32_t k = 0; k < g.nx; ++k) col_lon[k] = (dx[k] + x0) / rc * kToDegrees;
  walk_stored_order(g, [&](std::size_t i, std::uint32_t row, std::uint32_t col) {
    c.latitudes[i] = row_lat[row];
    c.longitudes[i] = col_lon[col];
  });
  return std::move(c);
}

[[nodiscard]] std::expected<GridCoordinates, GribError> polar_stereographic_coordinates(const GridDefinition& g) {
  TRY(c, allocate(g, lattice_points(g)));
  // The top bit of the projection centre flag selects the south-pole projection, which changes the
  // signs of both the forward and the inverse formulas.
  const bool south = (g.projection_centre & 0x80) != 0;
  const double k_scale = 12742458.0 * (1.0 + std::sin(std::abs(g.lad) * kToRadians)) / 2.0;
  const double lambda_0 = g.orientation_longitude * kToRadians;
  const double d = g.first_longitude * kToRadians - lambda_0;
  const double phi1 = g.first_latitude * kToRadians;
  // rho1 is the first point's distance from the pole on the plane. x0 and y0 place that point so
  // that the lattice offsets can be added to it.
  const double rho1 = k_scale * std::tan(south ? kPi / 4.0 + phi1 / 2.0 : kPi / 4.0 - phi1 / 2.0);
  const double x0 = rho1 * std::sin(d);
  const double y0 = south ? rho1 * std::cos(d) : -rho1 * std::cos(d);
  const std::vector<double> dx = plane_offsets(g.nx, g.dx, (g.scanning_mode & kNegativeI) != 0);
  const std::vector<double> dy = plane_offsets(g.ny, g.dy, (g.scanning_mode & kPositiveJ) == 0);
  walk_stored_order(g, [&](std::size_t i, std::uint32_t row, std::uint32_t col) {
    const double y = dy[row] + y0;
    const double x = dx[col] + x0;
    const double rho = std::sqrt(x * x + y * y);
    double lat, lon;
    if (!south) {
      // A point within 1e-10 of the origin is set to the pole latitude outright.
      lat = rho < 1e-10 ? 90.0 : (kPi / 2.0 - 2.0 * std::atan(rho / k_scale)) * kToDegrees;
      lon = (std::atan2(x, -y) + lambda_0) * kToDegrees;
    } else {
      lat = rho < 1e-10 ? -90.0 : (2.0 * std::atan(rho / k_scale) - kPi / 2.0) * kToDegrees;
      lon = (std::atan2(x, y) + lambda_0) * kToDegrees;
    }
    c.latitudes[i] = lat;
    c.longitudes[i] = single_fold(lon);
  });
  return std::move(c);
}

[[nodiscard]] std::expected<GridCoordinates, GribError> lambert_coordinates(const GridDefinition& g) {
  TRY(c, allocate(g, lattice_points(g)));
  const double phi1 = g.latin1 * kToRadians;
  const double phi2 = g.latin2 * kToRadians;
  const double lambda_0 = g.orientation_longitude * kToRadians;
  // n is the cone constant. When the two standard latitudes agree to within 1e-6, the secant
  // formula would divide by about zero, so the tangent form sin(phi1) is used.
  const double n =
      std::abs(g.latin1 - g.latin2) < 1e-6
          ? std::sin(phi1)
          : (std::log(std::cos(phi1)) - std::log(std::cos(phi2))) /
                (std::log(std::tan(kPi / 4.0 + phi2 / 2.0)) - std::log(std::tan(kPi / 4.0 + phi1 / 2.0)));
  const double f = kEarthRadius * std::cos(phi1) * std::pow(std::tan(kPi / 4.0 + phi1 / 2.0), n) / n;
  const double rho1 = f / std::pow(std::tan(kPi / 4.0 + g.first_latitude * kToRadians / 2.0), n);
  const double theta1 = n * (g.first_longitude * kToRadians - lambda_0);
  const double x0 = rho1 * std::sin(theta1);
  // y0 is the first point's northward distance from the line through the cone apex, measured so
  // that y below counts back from rho1.
  const double y0 = rho1 - rho1 * std::cos(theta1);
  const std::vector<double> dx = plane_offsets(g.nx, g.dx, (g.scanning_mode & kNegativeI) != 0);
  const std::vector<double> dy = plane_offsets(g.ny, g.dy, (g.scanning_mode & kPositiveJ) == 0);
  // At the apex, rho is near 0, and f / rho would blow up in pow. That point is given the pole on
  // the side that the sign of n picks.
  const double pole = n > 0 ? 90.0 : -90.0;
  walk_stored_order(g, [&](std::size_t i, std::uint32_t row, std::uint32_t col) {
    const double y = rho1 - (dy[row] + y0);
    const double x = dx[col] + x0;
    const double rho = std::sqrt(x * x + y * y);
    const double theta = std::atan2(x, y);
    c.latitudes[i] =
        rho < 1e-10 ? pole : (2.0 * std::atan(std::pow(f / rho, 1.0 / n)) - kPi / 2.0) * kToDegrees;
    c.longitudes[i] = single_fold((theta / n + lambda_0) * kToDegrees);
  });
  return std::move(c);
}

[[nodiscard]] std::expected<GridCoordinates, GribError> space_view_coordinates(const GridDefinition& g) {
  TRY(c, allocate(g, lattice_points(g)));
  const double rs = g.camera_altitude + kEarthRadius;
  // A zero or negative increment falls back to 1, so the divisions below always have a positive
  // divisor.
  const double sx = g.dx > 0 ? g.dx : 1.0;
  const double sy = g.dy > 0 ? g.dy : 1.0;
  constexpr double kR2 = 40592558970441.0;
  const double rs_over_r2 = (rs / kEarthRadius) * (rs / kEarthRadius);
  const double r_over_rs2 = (kEarthRadius / rs) * (kEarthRadius / rs);
  // The view's frame is the stored lattice itself (x east, y south of the
  // sub-satellite point), as ecCodes reads it too; only the walk below
  // follows boustrophedon and column-major storage.
  walk_stored_order(g, [&](std::size_t i, std::uint32_t row, std::uint32_t col) {
    const double k = static_cast<double>(col);
    const double j = static_cast<double>(row);
    // x and y are view angles from the sub-satellite point: the pixel's distance from (xp, yp)
    // divided by the per-pixel scale.
    const double y = (j - g.yp) / sy;
    const double x = (k - g.xp) / sx;
    const double cos_x = std::cos(x), sin_x = std::sin(x);
    const double cos_y = std::cos(y), sin_y = std::sin(y);
    const double a = (rs * cos_x * cos_y) * (rs * cos_x * cos_y) -
                     (rs_over_r2 * sin_x * sin_x + cos_x * cos_x) * (rs * rs - kR2);
    // A negative discriminant means the line of sight passes beside the Earth; the point then has
    // NaN for both coordinates.
    if (a < 0) {
      c.latitudes[i] = std::numeric_limits<double>::quiet_NaN();
      c.longitudes[i] = std::numeric_limits<double>::quiet_NaN();
      return;
    }
    // sn is the distance from the camera to the nearer of the two places where the line of sight
    // meets the Earth. s1, s2 and s3 are that surface point in a frame centred on the Earth.
    const double sn = (rs * cos_x * cos_y - std::sqrt(a)) /
                      (cos_x * cos_x * (r_over_rs2 * sin_y * sin_y + cos_y * cos_y) + sin_x * sin_x);
    const double s1 = rs - sn * cos_x * cos_y;
    const double s2 = sn * sin_x * cos_y;
    const double s3 = -sn * sin_y;
    c.latitudes[i] = std::atan(s3 / std::sqrt(s1 * s1 + s2 * s2)) * kToDegrees;
    // atan of s2 / s1 keeps the longitude within 90 degrees of the sub-satellite longitude, which
    // is all of the disc a satellite can see.
    c.longitudes[i] = single_fold(std::atan(s2 / s1) * kToDegrees + g.sub_satellite_longitude);
  });
  return std::move(c);
}

}  // namespace

std::expected<GridCoordinates, GribError> regular_lat_lon_coordinates(const GridDefinition& g,
                                                                      std::uint32_t nx,
                                                                      std::uint32_t ny) {
  // A copy with nx and ny replaced, so that allocation and walk_stored_order both follow the
  // dimensions asked for and not the header's.
  GridDefinition lattice = g;
  lattice.nx = nx;
  lattice.ny = ny;
  TRY(c, allocate(lattice, lattice_points(lattice)));
  if (c.latitudes.empty()) return std::move(c);
  const double dlat = ny >= 2 ? (g.last_latitude - g.first_latitude) / static_cast<double>(ny - 1)
                              : 0.0;
  // A last longitude below the first one is read as crossing the meridian: first 350 and last 10
  // become a span of 20.
  const double last_lon = g.last_longitude < g.first_longitude ? g.last_longitude + 360.0
                                                               : g.last_longitude;
  const double span = last_lon - g.first_longitude;
  const bool dx_usable = std::isfinite(g.dx) && g.dx > 0;
  double dlon = 0.0;
  if (nx >= 2) {
    // Three choices of step: the stored dx negated when i scans west, the stored dx when the span
    // is zero (first equals last), else span / (nx - 1). With nx = 3, 350 to 370 gives 350, 360,
    // 10 after folding.
    if (dx_usable && (g.scanning_mode & kNegativeI) != 0) {
      dlon = -g.dx;
    } else if (dx_usable && span == 0.0) {
      dlon = g.dx;
    } else {
      dlon = span / static_cast<double>(nx - 1);
    }
  }
  std::vector<double> row_lat(ny), col_lon(nx);
  for (std::uint32_t j = 0; j < ny; ++j) row_lat[j] = static_cast<double>(j) * dlat + g.first_latitude;
  for (std::uint32_t k = 0; k < nx; ++k) {
    col_lon[k] = regular_fold(static_cast<double>(k) * dlon + g.first_longitude);
  }
  walk_stored_order(lattice, [&](std::size_t i, std::uint32_t row, std::uint32_t col) {
    c.latitudes[i] = row_lat[row];
    c.longitudes[i] = col_lon[col];
  });
  return std::move(c);
}

std::expected<GridCoordinates, GribError> grib2_grid_coordinates(const GridDefinition& grid) {
  if (grid.is_reduced) return reduced_coordinates(grid);
  // An empty lattice places nothing; its other axis may still be 2^32 - 1
  // long, and the per-row and per-column tables must not be built for it.
  const bool empty = lattice_points(grid) == 0;
  // The first switch only decides which templates are accepted and returns empty coordinates for
  // an empty lattice. The second picks the routine.
  switch (grid.template_number) {
    case 0:
    case 1:
    case 10:
    case 20:
    case 30:
    case 40:
    case 90:
      if (empty) return GridCoordinates{};
      break;
    default:
      return std::unexpected(
          GribError::unsupported_template(grid.template_number, kGridDefinitionDetail));
  }
  switch (grid.template_number) {
    case 0:
    case 40: return regular_lat_lon_coordinates(grid, grid.nx, grid.ny);
    case 1: return rotated_coordinates(grid);
    case 10: return mercator_coordinates(grid);
    case 20: return polar_stereographic_coordinates(grid);
    case 30: return lambert_coordinates(grid);
    case 90: return space_view_coordinates(grid);
    default:
      return std::unexpected(
          GribError::unsupported_template(grid.template_number, kGridDefinitionDetail));
  }
}

}  // namespace grib
