/*
 * Turns one Section 3 into a GridDefinition. parse_grid_definition reads the point count and
 * template number, then hands a Reader over the section to that template's routine, which checks
 * the template's minimum length and fills the matching fields. Angles are sign-and-magnitude
 * integers divided by a divisor: either millionths or the basic-angle ratio from lat_lon_divisor.
 * Projected distances are read in thousandths of a metre. Template 1 runs the template 0 routine
 * before reading its rotation tail. Unknown templates do not fail; they keep only their counts.
 */
#include "grib/grib2/parser/section3_grid.hpp"

#include <bit>
#include <cmath>

#include "base/try.hpp"

namespace grib {

namespace {

// Default divisor: raw angles count millionths of a degree, so 45000000 reads as 45.0.
constexpr double kMillionths = 1e6;

// Reads a template's fields in order; the template's minimum length has
// been checked, so a failed read means the table is wrong, and the reader's
// error is passed up all the same.
struct Reader {
  ByteSpan s;
  [[nodiscard]] std::expected<std::uint8_t, GribError> u8(std::size_t at) const { return read_u8(s, at); }
  [[nodiscard]] std::expected<std::uint32_t, GribError> u32(std::size_t at) const { return read_u32(s, at); }
  // Divides the signed raw value by divisor; with kMillionths, a raw -30500000 gives -30.5.
  [[nodiscard]] std::expected<double, GribError> angle(std::size_t at, double divisor) const {
    auto v = read_sign_magnitude_i32(s, at);
    if (!v) return std::unexpected(std::move(v.error()));
    return static_cast<double>(*v) / divisor;
  }
  [[nodiscard]] std::expected<double, GribError> unsigned_scaled(std::size_t at, double divisor) const {
    auto v = read_u32(s, at);
    if (!v) return std::unexpected(std::move(v.error()));
    return static_cast<double>(*v) / divisor;
  }
};

std::unexpected<GribError> too_short(const char* text) {
  return std::unexpected(GribError::parse(text));
}

// Basic angle and subdivisions: S / B when both are set, else millionths.
[[nodiscard]] std::expected<double, GribError> lat_lon_divisor(const Reader& r) {
  // Offsets 38 and 42 hold B and S. With B = 1 and S = 1000 the divisor is 1000, so a raw 45000 is
  // 45.0 degrees.
  TRY(basic, r.u32(38));
  TRY(subdivisions, r.u32(42));
  if (basic != 0 && subdivisions != 0) {
    return static_cast<double>(subdivisions) / static_cast<double>(basic);
  }
  return kMillionths;
}

[[nodiscard]] std::expected<void, GribError> parse_grid_template_0(const Reader& r, GridDefinition& g) {
  // 72 bytes reaches the scanning mode at offset 71, the last field this template reads.
  if (r.s.size() < 72) return too_short("Section 3 template 0 too short");
  TRY(divisor, lat_lon_divisor(r));
  TRY(nx, r.u32(30));
  TRY(ny, r.u32(34));
  TRY(la1, r.angle(46, divisor));
  TRY(lo1, r.angle(50, divisor));
  TRY(flags, r.u8(54));
  TRY(la2, r.angle(55, divisor));
  TRY(lo2, r.angle(59, divisor));
  TRY(dx, r.unsigned_scaled(63, divisor));
  TRY(dy, r.unsigned_scaled(67, divisor));
  TRY(scan, r.u8(71));
  g.nx = nx;
  g.ny = ny;
  g.first_latitude = la1;
  g.first_longitude = lo1;
  g.resolution_flags = flags;
  g.last_latitude = la2;
  g.last_longitude = lo2;
  g.dx = dx;
  g.dy = dy;
  g.scanning_mode = scan;
  return {};
}

[[nodiscard]] std::expected<void, GribError> parse_rotated(const Reader& r, GridDefinition& g) {
  TRY_VOID(parse_grid_template_0(r, g));
  // Checked only after the template 0 part, so a section of 72 to 83 bytes fails here and the
  // partly filled g is dropped with the error.
  if (r.s.size() < 84) return too_short("Section 3 template 1 (Rotated Lat/Lon) too short");
  // The south pole is always in millionths, not in the basic-angle divisor used for the corner
  // points.
  TRY(spla, r.angle(72, kMillionths));
  TRY(splo, r.angle(76, kMillionths));
  TRY(bits, r.u32(80));
  g.south_pole_latitude = spla;
  g.south_pole_longitude = splo;
  // The rotation angle is stored as 32-bit float bits, reinterpreted rather than scaled.
  g.rotation_angle = static_cast<double>(std::bit_cast<float>(bits));
  return {};
}

[[nodiscard]] std::expected<void, GribError> parse_mercator(const Reader& r, GridDefinition& g) {
  if (r.s.size() < 72) return too_short("Section 3 template 10 (Mercator) too short");
  TRY(nx, r.u32(30));
  TRY(ny, r.u32(34));
  TRY(la1, r.angle(38, kMillionths));
  TRY(lo1, r.angle(42, kMillionths));
  TRY(lad, r.angle(47, kMillionths));
  TRY(la2, r.angle(51, kMillionths));
  TRY(lo2, r.angle(55, kMillionths));
  TRY(scan, r.u8(59));
  // Thousandths of a metre: a raw 12000000 gives dx = 12000 m.
  TRY(dx, r.unsigned_scaled(64, 1000.0));
  TRY(dy, r.unsigned_scaled(68, 1000.0));
  g.nx = nx;
  g.ny = ny;
  g.first_latitude = la1;
  g.first_longitude = lo1;
  g.lad = lad;
  g.last_latitude = la2;
  g.last_longitude = lo2;
  g.scanning_mode = scan;
  g.dx = dx;
  g.dy = dy;
  return {};
}

[[nodiscard]] std::expected<void, GribError> parse_polar_stereographic(const Reader& r, GridDefinition& g) {
  if (r.s.size() < 65) return too_short("Section 3 template 20 (Polar Stereographic) too short");
  TRY(nx, r.u32(30));
  TRY(ny, r.u32(34));
  TRY(la1, r.angle(38, kMillionths));
  TRY(lo1, r.angle(42, kMillionths));
  TRY(lad, r.angle(47, kMillionths));
  TRY(lov, r.angle(51, kMillionths));
  TRY(dx, r.unsigned_scaled(55, 1000.0));
  TRY(dy, r.unsigned_scaled(59, 1000.0));
  TRY(centre, r.u8(63));
  TRY(scan, r.u8(64));
  g.nx = nx;
  g.ny = ny;
  g.first_latitude = la1;
  g.first_longitude = lo1;
  g.lad = lad;
  g.orientation_longitude = lov;
  g.dx = dx;
  g.dy = dy;
  g.projection_centre = centre;
  g.scanning_mode = scan;
  return {};
}

[[nodiscard]] std::expected<void, GribError> parse_lambert(const Reader& r, GridDefinition& g) {
  if (r.s.size() < 81) return too_short("Section 3 template 30 too short");
  TRY(nx, r.u32(30));
  TRY(ny, r.u32(34));
  TRY(la1, r.angle(38, kMillionths));
  TRY(lo1, r.angle(42, kMillionths));
  TRY(flags, r.u8(46));
  TRY(lad, r.angle(47, kMillionths));
  TRY(lov, r.angle(51, kMillionths));
  TRY(dx, r.unsigned_scaled(55, 1000.0));
  TRY(dy, r.unsigned_scaled(59, 1000.0));
  TRY(centre, r.u8(63));
  TRY(scan, r.u8(64));
  TRY(latin1, r.angle(65, kMillionths));
  TRY(latin2, r.angle(69, kMillionths));
  TRY(spla, r.angle(73, kMillionths));
  TRY(splo, r.angle(77, kMillionths));
  g.nx = nx;
  g.ny = ny;
  g.first_latitude = la1;
  g.first_longitude = lo1;
  g.resolution_flags = flags;
  g.lad = lad;
  g.orientation_longitude = lov;
  g.dx = dx;
  g.dy = dy;
  g.projection_centre = centre;
  g.scanning_mode = scan;
  g.latin1 = latin1;
  g.latin2 = latin2;
  g.south_pole_latitude = spla;
  g.south_pole_longitude = splo;
  return {};
}

[[nodiscard]] std::expected<void, GribError> parse_gaussian(const Reader& r, GridDefinition& g) {
  if (r.s.size() < 72) return too_short("Section 3 template 40 (Gaussian) too short");
  TRY(divisor, lat_lon_divisor(r));
  TRY(nx, r.u32(30));
  TRY(ny, r.u32(34));
  TRY(la1, r.angle(46, divisor));
  TRY(lo1, r.angle(50, divisor));
  TRY(la2, r.angle(55, divisor));
  TRY(lo2, r.angle(59, divisor));
  TRY(dx, r.unsigned_scaled(63, divisor));
  TRY(parallels, r.u32(67));
  TRY(scan, r.u8(71));
  g.nx = nx;
  g.ny = ny;
  g.first_latitude = la1;
  g.first_longitude = lo1;
  g.last_latitude = la2;
  g.last_longitude = lo2;
  g.dx = dx;
  g.parallels = parallels;
  g.scanning_mode = scan;
  // dy is derived, not read. With N nonzero it is 90 / N, so N = 80 gives 1.125. Without N it is
  // the latitude span over ny - 1 gaps. With ny of 0 or 1 it stays 0.
  if (parallels != 0) {
    g.dy = 90.0 / static_cast<double>(parallels);
  } else if (ny > 1) {
    g.dy = std::abs(la2 - la1) / static_cast<double>(ny - 1);
  }
  // nx of all ones, or one below that, marks a reduced grid; its row counts follow the 72-byte
  // fixed part as 2-byte big-endian values.
  if (nx == 4294967294u || nx == 4294967295u) {
    g.is_reduced = true;
    // 72 + 2 ny in 64 bits: ny comes from the file.
    const std::uint64_t need = 72 + 2 * static_cast<std::uint64_t>(ny);
    // If the section is too short for the list, is_reduced stays true but pl stays empty; for
    // example, ny = 160 needs 392 bytes.
    if (need <= r.s.size()) {
      std::vector<std::uint32_t> pl(ny);
      for (std::uint32_t i = 0; i < ny; ++i) {
        const std::size_t at = 72 + 2 * static_cast<std::size_t>(i);
        pl[i] = static_cast<std::uint32_t>(r.s[at]) << 8 | r.s[at + 1];
      }
      g.pl = std::move(pl);
    }
  }
  return {};
}

[[nodiscard]] std::expected<void, GribError> parse_space_view(const Reader& r, GridDefinition& g) {
  if (r.s.size() < 72) return too_short("Section 3 template 90 (Space View) too short");
  TRY(nx, r.u32(30));
  TRY(ny, r.u32(34));
  TRY(lap, r.angle(38, kMillionths));
  TRY(lop, r.angle(42, kMillionths));
  // Here dx and dy are kept as raw integers, unlike in the other templates.
  TRY(dx, r.u32(47));
  TRY(dy, r.u32(51));
  TRY(xp, r.unsigned_scaled(55, 1000.0));
  TRY(yp, r.unsigned_scaled(59, 1000.0));
  TRY(scan, r.u8(63));
  TRY(nr, r.u32(68));
  g.nx = nx;
  g.ny = ny;
  g.sub_satellite_latitude = lap;
  g.sub_satellite_longitude = lop;
  g.dx = static_cast<double>(dx);
  g.dy = static_cast<double>(dy);
  g.xp = xp;
  g.yp = yp;
  g.scanning_mode = scan;
  // nr is read as millionths: nr = 2000000 gives (2 - 1) * 6371229 = 6371229 m.
  g.camera_altitude = (static_cast<double>(nr) / 1e6 - 1.0) * 6371229.0;
  return {};
}

}  // namespace

std::expected<GridDefinition, GribError> parse_grid_definition(ByteSpan section) {
  // 14 bytes reaches the 2-byte template number at offset 12; points is the 4-byte count at offset
  // 6.
  if (section.size() < 14) return too_short("Section 3 too short");
  const Reader r{section};
  GridDefinition g;
  TRY(template_number, read_u16(section, 12));
  TRY(points, r.u32(6));
  g.template_number = template_number;
  g.points = points;
  // earth_shape stays 0 when the section has no byte at offset 14.
  if (section.size() >= 15) g.earth_shape = section[14];
  switch (template_number) {
    case 0: TRY_VOID(parse_grid_template_0(r, g)); break;
    case 1: TRY_VOID(parse_rotated(r, g)); break;
    case 10: TRY_VOID(parse_mercator(r, g)); break;
    case 20: TRY_VOID(parse_polar_stereographic(r, g)); break;
    case 30: TRY_VOID(parse_lambert(r, g)); break;
    case 40: TRY_VOID(parse_gaussian(r, g)); break;
    case 90: TRY_VOID(parse_space_view(r, g)); break;
    default:
      // Other templates keep only nx and ny, read when the section reaches 38 bytes and otherwise
      // left at 0; no error is returned for them here.
      if (section.size() >= 38) {
        TRY(nx, r.u32(30));
        TRY(ny, r.u32(34));
        g.nx = nx;
        g.ny = ny;
      }
  }
  return g;
}

}  // namespace grib
