// The MRMS reader: one radar or precipitation product in GRIB2 becomes one
// gridded observation on the request's lattice. The native grid is scanned
// once for the lattice's footprint; only that crop is indexed and sampled.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/checked.hpp"
#include "base/try.hpp"
#include "grib/grib2/grid/coordinates.hpp"
#include "grib/grib2/parser/messages.hpp"
#include "grib/grib2/unpack/unpack.hpp"
#include "marlinth/main/request.hpp"
#include "marlinth/main/utc.hpp"
#include "marlinth/observe/observe.hpp"
#include "marlinth/support/corner_sample.hpp"
#include "marlinth/support/interpolator.hpp"

namespace marlinth {
namespace {

// Enough for any one field the decoder accepts (100,000,000 points).
constexpr std::uint64_t kMaxInflatedMrmsBytes = 1'073'741'824;
constexpr std::uint64_t kMaxMrmsLatticeCells = 4'000'000;
constexpr std::int64_t kDefaultMatchSeconds = 120;

ScoreboardError fail(std::string_view message) { return scoreboard_error_from_str(message); }

// The window as the request gives it: 0 unless a non-negative integer; one
// that does not fit 32 bits is refused rather than wrapped.
[[nodiscard]] std::expected<std::uint32_t, ScoreboardError> window_minutes_of(const JsonValue& request) {
  const JsonValue* member = request_member(request, "window_minutes");
  if (member && member->is_u64() && member->as_u64() > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(fail("window_minutes exceeds 4294967295"));
  return request_u32_or(request, "window_minutes", 0);
}

double normalised_longitude(double lon) {
  double d = std::fmod(lon + 180.0, 360.0);
  if (d < 0.0) d += 360.0;
  return d - 180.0;
}

double screened_precipitation(double v) {
  if (v == 0.0) return 0.0;
  if (v > 0.0 && v < 1e20) return v;
  return std::numeric_limits<double>::quiet_NaN();
}

double screened_reflectivity(double v) {
  if (!std::isfinite(v) || v > 1e20 || v <= -900.0) return std::numeric_limits<double>::quiet_NaN();
  if (v <= -90.0) return -35.0;
  return v;
}

// The one product of the input, which may arrive gzipped.
[[nodiscard]] std::expected<std::vector<grib::Grib2Field>, ScoreboardError> single_product(std::string_view input) {
  // The caller's bytes outlive this call and every field made from them.
  const grib::SharedBytes given(nullptr,
                                grib::ByteSpan(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
  TRY(bytes, grib::gunzip_grib_input(given, kMaxInflatedMrmsBytes));
  TRY(parsed, grib::parse_grib2_messages(bytes));
  if (parsed.size() != 1)
    return std::unexpected(fail("MRMS observation object must contain exactly one registered product"));
  return std::move(parsed);
}

[[nodiscard]] std::expected<void, ScoreboardError> check_nominal_time(const JsonValue& request, const grib::Grib2Field& field,
                                                        const Artifact& artifact) {
  TRY(valid, parse_utc_time(artifact.valid_time));
  const std::int64_t nominal = field.reference_time;
  const std::int64_t match = request_i64_or(request, "match_seconds", kDefaultMatchSeconds);
  // The distance of two 64-bit instants needs more than 64 bits in general.
  const __int128 distance = static_cast<__int128>(nominal) - static_cast<__int128>(valid);
  if ((distance < 0 ? -distance : distance) > match) {
    TRY(text, format_utc_time(nominal));
    return std::unexpected(scoreboard_error_from_string("MRMS nominal time " + text + " outside requested match window"));
  }
  return {};
}

// What the request asks of the product, checked against it.
struct MrmsRequest {
  std::string variable;
  bool precipitation = false;
  std::uint32_t window = 0;
  GridSpec spec;
  std::uint64_t cells = 0;
};

[[nodiscard]] std::expected<MrmsRequest, ScoreboardError> mrms_request(const JsonValue& request, const grib::ProductDefinition& product) {
  MrmsRequest r;
  const auto variable = request_string(request, "variable");
  if (!variable) return std::unexpected(fail("variable is required"));
  r.variable = std::string(*variable);
  r.precipitation = r.variable == "precipitation";
  if (!r.precipitation && r.variable != "reflectivity")
    return std::unexpected(fail("MRMS variable must be precipitation or reflectivity"));

  TRY(window, window_minutes_of(request));
  r.window = window;
  if (r.precipitation && window != 60 && window != 360)
    return std::unexpected(fail("MRMS QPE window must be the registered 60 or 360 minutes"));

  if (product.time_range_length) {
    const std::uint8_t unit = product.time_range_unit.value_or(product.time_unit);
    if (const auto seconds = grib::time_unit_seconds(unit)) {
      // Both sides fit 64 bits: 2^32 units of at most 86,400 seconds.
      const std::int64_t encoded = static_cast<std::int64_t>(*product.time_range_length) * *seconds;
      if (encoded != static_cast<std::int64_t>(window) * 60)
        return std::unexpected(fail("MRMS encoded accumulation duration differs from requested window"));
    }
  }

  const JsonValue* grid_member = request_member(request, "grid");
  TRY(spec, grid_spec_from_json_value(grid_member ? *grid_member : JsonValue()));
  r.spec = spec;
  const auto lattice_cells = base::checked_mul(spec.nx, spec.ny);
  if (!lattice_cells || *lattice_cells > kMaxMrmsLatticeCells)
    return std::unexpected(fail("requested verification grid exceeds 4 million cells"));
  r.cells = *lattice_cells;
  return r;
}

// A grid of points, row by row: the whole native grid as the decoder gives
// its coordinates, or a crop of it whose coordinates go to the interpolator.
template <class Coordinates>
struct PointGrid {
  std::uint64_t nx = 0, ny = 0;
  Coordinates lats, lons;
  std::vector<double> values;
};
using NativePoints = PointGrid<std::vector<double>>;
using CropPoints = PointGrid<NodeValues>;

// The decoded values with their coordinates, rows north-up.
[[nodiscard]] std::expected<NativePoints, ScoreboardError> native_points(const grib::Grib2Field& field) {
  TRY(values, grib::decode_grib2_field_values(field));
  TRY(coordinates, grib::grib2_grid_coordinates(field.grid));
  // Coordinates come in stored order; the values had their rows turned
  // north-up when the grid scans in +j, so the coordinates follow.
  if (field.grid.scanning_mode & 0x40) {
    grib::flip_grid_rows(coordinates.latitudes, field.grid.nx, field.grid.ny);
    grib::flip_grid_rows(coordinates.longitudes, field.grid.nx, field.grid.ny);
  }
  NativePoints native{field.grid.nx, field.grid.ny, std::move(coordinates.latitudes), std::move(coordinates.longitudes),
                   std::move(values)};
  const std::uint64_t points = native.lats.size();
  if (points == 0) return std::unexpected(fail("verification region outside MRMS coverage"));
  const std::uint64_t native_cells = native.nx * native.ny;  // both below 2^32
  if (native_cells != points || native.lons.size() != points || native.values.size() != points)
    return std::unexpected(fail("MRMS native grid does not hold its rows and columns of points"));
  return native;
}

// The native points of the lattice's footprint with a margin of two rows and
// columns, their values screened.
[[nodiscard]] std::expected<CropPoints, ScoreboardError> footprint_crop(const NativePoints& native,
                                                                        const GridSpec& spec, bool precipitation) {
  const double north = spec.south + spec.dlat * static_cast<double>(spec.ny - 1);
  const double east = spec.west + spec.dlon * static_cast<double>(spec.nx - 1);
  const double lat_min = std::min(spec.south, north), lat_max = std::max(spec.south, north);
  const double lon_min = std::min(spec.west, east), lon_max = std::max(spec.west, east);

  std::uint64_t row_min = std::numeric_limits<std::uint64_t>::max(), row_max = 0;
  std::uint64_t col_min = std::numeric_limits<std::uint64_t>::max(), col_max = 0;
  bool inside_any = false;
  for (std::uint64_t p = 0; p < native.lats.size(); ++p) {
    const double lat = native.lats[p];
    if (!(lat >= lat_min && lat <= lat_max)) continue;
    const double lon = normalised_longitude(native.lons[p]);
    if (!(lon >= lon_min && lon <= lon_max)) continue;
    const std::uint64_t row = p / native.nx, col = p % native.nx;
    row_min = std::min(row_min, row);
    row_max = std::max(row_max, row);
    col_min = std::min(col_min, col);
    col_max = std::max(col_max, col);
    inside_any = true;
  }
  if (!inside_any) return std::unexpected(fail("verification region outside MRMS coverage"));

  const std::uint64_t r0 = row_min >= 2 ? row_min - 2 : 0, r1 = std::min(row_max + 2, native.ny - 1);
  const std::uint64_t c0 = col_min >= 2 ? col_min - 2 : 0, c1 = std::min(col_max + 2, native.nx - 1);
  CropPoints crop{c1 - c0 + 1, r1 - r0 + 1, {}, {}, {}};
  crop.lats.reserve(crop.nx * crop.ny);
  crop.lons.reserve(crop.nx * crop.ny);
  crop.values.reserve(crop.nx * crop.ny);
  for (std::uint64_t row = r0; row <= r1; ++row) {
    for (std::uint64_t col = c0; col <= c1; ++col) {
      const std::uint64_t k = row * native.nx + col;
      crop.lats.push_back(native.lats[k]);
      crop.lons.push_back(native.lons[k]);
      const double v = native.values[k];
      crop.values.push_back(precipitation ? screened_precipitation(v) : screened_reflectivity(v));
    }
  }
  return crop;
}

}  // namespace

std::expected<void, ScoreboardError> read_mrms_observation_grid(const JsonValue& request, std::string_view input,
                                                                Artifact& artifact) {
  TRY(products, single_product(input));
  const grib::Grib2Field& field = products.front();
  TRY_VOID(check_nominal_time(request, field, artifact));
  TRY(asked, mrms_request(request, field.product));
  TRY(native, native_points(field));

  Grid grid{asked.spec, asked.variable, asked.window, {}};
  if (asked.cells == 0) {
    artifact.grids.push_back(std::move(grid));
    return {};
  }
  TRY(crop, footprint_crop(native, asked.spec, asked.precipitation));
  native = {};

  TRY(interpolator, build_native_grid_interpolator(crop.nx, crop.ny, std::move(crop.lats), std::move(crop.lons)));
  // Reflectivity is sampled in linear units and turned back into dBZ.
  if (!asked.precipitation) {
    for (double& v : crop.values) v = std::pow(10.0, v / 10.0);  // NaN stays NaN
  }
  grid.values.reserve(asked.cells);
  const GridSpec& spec = asked.spec;
  for (std::uint64_t j = 0; j < spec.ny; ++j) {
    const double lat = spec.south + static_cast<double>(j) * spec.dlat;
    for (std::uint64_t i = 0; i < spec.nx; ++i) {
      const double lon = spec.west + static_cast<double>(i) * spec.dlon;
      const BilinearCell cell = locate_bilinear_cell(interpolator, lat, lon);
      grid.values.push_back(corner_sample(cell, crop.values, !asked.precipitation)
                                .value_or(std::numeric_limits<double>::quiet_NaN()));
    }
  }
  artifact.grids.push_back(std::move(grid));
  return {};
}

}  // namespace marlinth
