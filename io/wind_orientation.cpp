/*
 * Turns wind components resolved along a grid's axes into east and north components.
 * grid_wind_frame classifies a grid definition as earth-relative, grid-relative with acceptable
 * Lambert parameters, or unusable. grid_orientation derives the direction of the grid's +i axis at
 * each point from its row neighbours on the unit sphere. orient_grid_relative_winds pairs U with V
 * by level and product and computes each grid slot's orientation once. It then rotates every pair
 * in place.
 */
#include "io/wind_orientation.hpp"
#include "base/units.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>

#include <fmt/format.h>

namespace marlinth {
namespace {

using base::kDegreesToRadians;

struct Vec3 {
  double x, y, z;
};

// Unit vector for a latitude and longitude in degrees: x points to longitude 0 on the equator and
// z to the north pole.
Vec3 unit(float lat, float lon) {
  const double phi = static_cast<double>(lat) * kDegreesToRadians, lam = static_cast<double>(lon) * kDegreesToRadians;
  return {std::cos(phi) * std::cos(lam), std::cos(phi) * std::sin(lam), std::sin(phi)};
}

double length(const Vec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Copy of a selector with only its field replaced, used to name the missing partner of a wind
// component.
FieldSelector with_field(FieldSelector s, CanonicalField f) {
  s.field = f;
  return s;
}

// u and v are indices into the fields list; key is the selector of whichever component was met
// first.
struct WindPair {
  FieldSelector key;
  std::optional<std::size_t> u, v;
};

}  // namespace

WindFrame grid_wind_frame(const grib::GridDefinition& g) {
  // Only template 30 with resolution bit 0x08 is checked further; any other grid is reported as
  // earth-relative.
  if (g.template_number != 30 || !(g.resolution_flags & 0x08)) return WindFrame::EarthRelative;
  // The product is formed in 64 bits before being compared with the declared point count and the
  // 32-bit limit.
  const std::uint64_t cells = std::uint64_t{g.nx} * g.ny;
  const bool ok = g.earth_shape == 6 && g.projection_centre == 0 && g.scanning_mode == 0x40 && g.nx >= 2 &&
                  g.ny >= 2 && cells <= std::numeric_limits<std::uint32_t>::max() && cells == g.points &&
                  std::isfinite(g.first_latitude) && std::isfinite(g.first_longitude) && std::isfinite(g.dx) &&
                  std::isfinite(g.dy) && std::isfinite(g.latin1) && std::isfinite(g.latin2) &&
                  std::isfinite(g.orientation_longitude) && std::isfinite(g.lad) && g.dx > 0 && g.dy > 0 &&
                  std::fabs(g.first_latitude) < 90 && g.latin1 > 0 && g.latin1 < 90 && g.latin2 > 0 &&
                  g.latin2 < 90 && std::fabs(g.lad - g.latin1) <= 0.000001;
  return ok ? WindFrame::GridRelative : WindFrame::Unsafe;
}

std::expected<std::vector<std::array<float, 2>>, std::string> grid_orientation(const LatLonGrid& grid) {
  const std::size_t nx = grid.nx, ny = grid.ny;
  std::vector<std::array<float, 2>> out(nx * ny);
  for (std::size_t r = 0; r < ny; ++r) {
    for (std::size_t i = 0; i < nx; ++i) {
      const std::size_t k = r * nx + i;
      // Edge columns stand in for their own missing neighbour. The first column therefore has a
      // zero backward chord and uses only the forward one, and the last column uses only the
      // backward one.
      const std::size_t kp = r * nx + (i > 0 ? i - 1 : 0);
      const std::size_t ks = r * nx + std::min(i + 1, nx - 1);
      const Vec3 p = unit(grid.latitudes[k], grid.longitudes[k]);
      const Vec3 pp = unit(grid.latitudes[kp], grid.longitudes[kp]);
      const Vec3 ps = unit(grid.latitudes[ks], grid.longitudes[ks]);
      const Vec3 b{p.x - pp.x, p.y - pp.y, p.z - pp.z};
      const Vec3 f{ps.x - p.x, ps.y - p.y, ps.z - p.z};
      const double lb = length(b), lf = length(f);
      Vec3 d;
      // A chord more than four times the other is dropped in favour of the shorter one; otherwise
      // both are summed as a centred difference.
      if (lb <= 1e-12) d = f;
      else if (lf <= 1e-12) d = b;
      else if (lb > 4 * lf) d = f;
      else if (lf > 4 * lb) d = b;
      else d = {b.x + f.x, b.y + f.y, b.z + f.z};
      const double phi = static_cast<double>(grid.latitudes[k]) * kDegreesToRadians;
      const double lam = static_cast<double>(grid.longitudes[k]) * kDegreesToRadians;
      // d is projected onto local east (-sin lam, cos lam, 0) and local north (-sin phi cos lam,
      // -sin phi sin lam, cos phi).
      const double east = -std::sin(lam) * d.x + std::cos(lam) * d.y;
      const double north = -std::sin(phi) * std::cos(lam) * d.x - std::sin(phi) * std::sin(lam) * d.y + std::cos(phi) * d.z;
      const double h = std::hypot(east, north);
      // Written as !(h > 1e-12) so that a NaN also fails; one bad point refuses the whole
      // orientation.
      if (!(h > 1e-12) || !std::isfinite(h))
        return std::unexpected(fmt::format("normalized grid has no finite positive-i tangent at row {}, column {}", r, i));
      // Dividing by h gives the cosine and sine of the angle from east to +i, so a row running due
      // east yields (1, 0).
      out[k] = {static_cast<float>(east / h), static_cast<float>(north / h)};
    }
  }
  return out;
}

std::expected<void, FieldIoError> orient_grid_relative_winds(ForecastModel model,
                                                             std::vector<ExtractedGribField>& fields,
                                                             const std::set<std::size_t>& grid_relative_slots,
                                                             const NativeGridCache& cache) {
  // Pairs are found by a linear scan that compares level and product but not field, so U and V at
  // one level share a pair.
  std::vector<WindPair> pairs;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const ExtractedGribField& f = fields[i];
    const bool is_u = f.selector.field == CanonicalField::UWind, is_v = f.selector.field == CanonicalField::VWind;
    // Fields other than U and V, or on slots not marked grid-relative, are left as they are.
    if (!(is_u || is_v) || !grid_relative_slots.contains(f.grid_slot)) continue;
    WindPair* pair = nullptr;
    for (WindPair& p : pairs)
      if (same_level_and_product(p.key, f.selector)) pair = &p;
    if (!pair) pair = &pairs.emplace_back(WindPair{f.selector, {}, {}});
    std::optional<std::size_t>& slot = is_u ? pair->u : pair->v;
    // A second U or V for the same level and product is refused rather than overwriting the first
    // index.
    if (slot)
      return std::unexpected(FieldIoError::unsafe_wind(
          model, fmt::format("duplicate canonical selector '{}'", format_field_selector(f.selector))));
    slot = i;
  }
  std::map<std::size_t, std::vector<std::array<float, 2>>> orientations;
  // Pairs are checked and rotated one at a time, so a failure on a later pair returns with earlier
  // pairs already turned.
  for (const WindPair& pair : pairs) {
    // A component without its partner cannot be rotated; the error names both the present selector
    // and the absent one.
    if (!pair.u || !pair.v) {
      const FieldSelector present = fields[pair.u ? *pair.u : *pair.v].selector;
      const FieldSelector other =
          with_field(present, present.field == CanonicalField::UWind ? CanonicalField::VWind : CanonicalField::UWind);
      return std::unexpected(FieldIoError::unsafe_wind(
          model, fmt::format("selector '{}' cannot be normalized without its matching '{}' component",
                             format_field_selector(present), format_field_selector(other))));
    }
    ExtractedGribField& u = fields[*pair.u];
    ExtractedGribField& v = fields[*pair.v];
    if (u.grid_slot != v.grid_slot)
      return std::unexpected(FieldIoError::unsafe_wind(
          model, fmt::format("wind pair '{}' and '{}' use different native grids", format_field_selector(u.selector),
                             format_field_selector(v.selector))));
    // Each grid slot's orientation is computed on first use and reused by every later pair on that
    // slot.
    auto it = orientations.find(u.grid_slot);
    if (it == orientations.end()) {
      auto o = grid_orientation(cache.slots()[u.grid_slot].grid);
      if (!o) return std::unexpected(FieldIoError::unsafe_wind(model, std::move(o.error())));
      it = orientations.emplace(u.grid_slot, std::move(*o)).first;
    }
    const auto& orientation = it->second;
    if (u.values.size() != v.values.size() || u.values.size() != orientation.size())
      return std::unexpected(FieldIoError::unsafe_wind(
          model, fmt::format("wind pair for '{}' has inconsistent value/grid lengths ({}, {}, {})",
                             format_field_selector(u.selector), u.values.size(), v.values.size(), orientation.size())));
    // Rotation by the angle whose cosine is c and sine is s. With c 0 and s 1 (+i pointing north),
    // grid u 5 and v 0 become east 0 and north 5.
    for (std::size_t k = 0; k < orientation.size(); ++k) {
      const float uu = u.values[k], vv = v.values[k];
      // The rotation mixes both components, so a non-finite input at a point makes both outputs
      // NaN there.
      if (!std::isfinite(uu) || !std::isfinite(vv)) {
        u.values[k] = v.values[k] = std::numeric_limits<float>::quiet_NaN();
        continue;
      }
      const float c = orientation[k][0], s = orientation[k][1];
      u.values[k] = uu * c - vv * s;
      v.values[k] = uu * s + vv * c;
    }
  }
  return {};
}

}  // namespace marlinth
