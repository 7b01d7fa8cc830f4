// The MRMS reader: one radar or precipitation product in GRIB2 becomes one
// gridded observation on the request's lattice. The native grid is scanned
// once for the lattice's footprint; only that crop is indexed and sampled.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/checked.hpp"
#include "base/gzip.hpp"
#include "base/try.hpp"
#include "grib/grib2/grid/coordinates.hpp"
#include "grib/grib2/parser/messages.hpp"
#include "grib/grib2/unpack/unpack.hpp"
#include "marlinth/main/request.hpp"
#include "marlinth/main/utc.hpp"
#include "marlinth/observe/observe.hpp"
#include "marlinth/support/interpolator.hpp"

namespace marlinth {
namespace {

// Enough for any one field the decoder accepts (100,000,000 points).
constexpr std::uint64_t kMaxInflatedMrmsBytes = 1'073'741'824;
constexpr std::uint64_t kMaxMrmsLatticeCells = 4'000'000;
constexpr std::int64_t kDefaultMatchSeconds = 120;

ScoreboardError fail(std::string_view message) { return scoreboard_error_from_str(message); }

template <class E>
ScoreboardError lower(const E& e) {
  return scoreboard_error_from_string(e.display());
}

// The window as the request gives it: 0 unless a non-negative integer; one
// that does not fit 32 bits is refused rather than wrapped.
std::expected<std::uint32_t, ScoreboardError> window_minutes_of(const JsonValue& request) {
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

}  // namespace

std::expected<void, ScoreboardError> read_mrms_observation_grid(const JsonValue& request, std::string_view input,
                                                                Artifact& artifact) {
  grib::SharedBytes bytes;
  if (base::is_gzip(input)) {
    auto inflated = base::gzip_inflate(input, kMaxInflatedMrmsBytes);
    if (!inflated) return std::unexpected(lower(inflated.error()));
    auto owner = std::make_shared<base::GzipBytes>(std::move(*inflated));
    const grib::ByteSpan view(reinterpret_cast<const std::uint8_t*>(owner->data()), owner->size());
    bytes = grib::SharedBytes(std::move(owner), view);
  } else {
    // The caller's bytes outlive this call and every field made from them.
    bytes = grib::SharedBytes(nullptr, grib::ByteSpan(reinterpret_cast<const std::uint8_t*>(input.data()),
                                                      input.size()));
  }
  auto parsed = grib::parse_grib2_messages(bytes);
  if (!parsed) return std::unexpected(lower(parsed.error()));
  if (parsed->size() != 1)
    return std::unexpected(fail("MRMS observation object must contain exactly one registered product"));
  const grib::Grib2Field& field = parsed->front();

  TRY(valid, parse_utc_time(artifact.valid_time));
  const std::int64_t nominal = field.reference_time;
  const std::int64_t match = request_i64_or(request, "match_seconds", kDefaultMatchSeconds);
  // The distance of two 64-bit instants needs more than 64 bits in general.
  const __int128 distance = static_cast<__int128>(nominal) - static_cast<__int128>(valid);
  if ((distance < 0 ? -distance : distance) > match) {
    TRY(text, format_utc_time(nominal));
    return std::unexpected(scoreboard_error_from_string("MRMS nominal time " + text + " outside requested match window"));
  }

  const auto variable = request_string(request, "variable");
  if (!variable) return std::unexpected(fail("variable is required"));
  const bool precipitation = *variable == "precipitation";
  if (!precipitation && *variable != "reflectivity")
    return std::unexpected(fail("MRMS variable must be precipitation or reflectivity"));

  TRY(window, window_minutes_of(request));
  if (precipitation && window != 60 && window != 360)
    return std::unexpected(fail("MRMS QPE window must be the registered 60 or 360 minutes"));

  const grib::ProductDefinition& product = field.product;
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
  const auto lattice_cells = base::checked_mul(spec.nx, spec.ny);
  if (!lattice_cells || *lattice_cells > kMaxMrmsLatticeCells)
    return std::unexpected(fail("requested verification grid exceeds 4 million cells"));
  const std::uint64_t cells = *lattice_cells;

  auto decoded = grib::decode_grib2_field_values(field);
  if (!decoded) return std::unexpected(lower(decoded.error()));
  std::vector<double>& values = *decoded;
  auto coordinates = grib::grib2_grid_coordinates(field.grid);
  if (!coordinates) return std::unexpected(lower(coordinates.error()));
  const std::uint64_t native_nx = field.grid.nx;
  const std::uint64_t native_ny = field.grid.ny;
  // Coordinates come in stored order; the values had their rows turned
  // north-up when the grid scans in +j, so the coordinates follow.
  if (field.grid.scanning_mode & 0x40) {
    grib::flip_grid_rows(coordinates->latitudes, field.grid.nx, field.grid.ny);
    grib::flip_grid_rows(coordinates->longitudes, field.grid.nx, field.grid.ny);
  }
  const std::vector<double>& lats = coordinates->latitudes;
  const std::vector<double>& lons = coordinates->longitudes;
  const std::uint64_t points = lats.size();
  if (points == 0) return std::unexpected(fail("verification region outside MRMS coverage"));
  const std::uint64_t native_cells = native_nx * native_ny;  // both below 2^32
  if (native_cells != points || lons.size() != points || values.size() != points)
    return std::unexpected(fail("MRMS native grid does not hold its rows and columns of points"));

  Grid grid{spec, std::string(*variable), window, {}};
  if (cells == 0) {
    artifact.grids.push_back(std::move(grid));
    return {};
  }

  const double north = spec.south + spec.dlat * static_cast<double>(spec.ny - 1);
  const double east = spec.west + spec.dlon * static_cast<double>(spec.nx - 1);
  const double lat_min = std::min(spec.south, north), lat_max = std::max(spec.south, north);
  const double lon_min = std::min(spec.west, east), lon_max = std::max(spec.west, east);

  std::uint64_t row_min = std::numeric_limits<std::uint64_t>::max(), row_max = 0;
  std::uint64_t col_min = std::numeric_limits<std::uint64_t>::max(), col_max = 0;
  bool inside_any = false;
  for (std::uint64_t p = 0; p < points; ++p) {
    const double lat = lats[p];
    if (!(lat >= lat_min && lat <= lat_max)) continue;
    const double lon = normalised_longitude(lons[p]);
    if (!(lon >= lon_min && lon <= lon_max)) continue;
    const std::uint64_t row = p / native_nx, col = p % native_nx;
    row_min = std::min(row_min, row);
    row_max = std::max(row_max, row);
    col_min = std::min(col_min, col);
    col_max = std::max(col_max, col);
    inside_any = true;
  }
  if (!inside_any) return std::unexpected(fail("verification region outside MRMS coverage"));

  const std::uint64_t r0 = row_min >= 2 ? row_min - 2 : 0, r1 = std::min(row_max + 2, native_ny - 1);
  const std::uint64_t c0 = col_min >= 2 ? col_min - 2 : 0, c1 = std::min(col_max + 2, native_nx - 1);
  const std::uint64_t crop_nx = c1 - c0 + 1, crop_ny = r1 - r0 + 1;
  std::vector<double> crop_lats, crop_lons, crop_values;
  crop_lats.reserve(crop_nx * crop_ny);
  crop_lons.reserve(crop_nx * crop_ny);
  crop_values.reserve(crop_nx * crop_ny);
  for (std::uint64_t row = r0; row <= r1; ++row) {
    for (std::uint64_t col = c0; col <= c1; ++col) {
      const std::uint64_t k = row * native_nx + col;
      crop_lats.push_back(lats[k]);
      crop_lons.push_back(lons[k]);
      const double v = values[k];
      crop_values.push_back(precipitation ? screened_precipitation(v) : screened_reflectivity(v));
    }
  }
  values = {};
  coordinates->latitudes = {};
  coordinates->longitudes = {};

  TRY(interpolator, build_native_grid_interpolator(crop_nx, crop_ny, std::move(crop_lats), std::move(crop_lons)));
  if (!precipitation) {
    for (double& v : crop_values) v = std::pow(10.0, v / 10.0);  // NaN stays NaN
  }

  grid.values.reserve(cells);
  const double missing = std::numeric_limits<double>::quiet_NaN();
  for (std::uint64_t j = 0; j < spec.ny; ++j) {
    const double lat = spec.south + static_cast<double>(j) * spec.dlat;
    for (std::uint64_t i = 0; i < spec.nx; ++i) {
      const double lon = spec.west + static_cast<double>(i) * spec.dlon;
      const BilinearCell cell = locate_bilinear_cell(interpolator, lat, lon);
      double sum = 0.0;
      bool ok = cell.found;
      for (std::size_t c = 0; ok && c < 4; ++c) {
        if (cell.corners[c] >= crop_values.size()) {
          ok = false;
          break;
        }
        const double v = crop_values[cell.corners[c]];
        if (!std::isfinite(v)) {
          ok = false;
          break;
        }
        sum += v * cell.weights[c];
      }
      if (!ok) {
        grid.values.push_back(missing);
        continue;
      }
      if (precipitation) {
        grid.values.push_back(sum);
      } else {
        const double dbz = 10.0 * std::log10(sum);
        grid.values.push_back(std::isfinite(dbz) ? dbz : missing);
      }
    }
  }
  artifact.grids.push_back(std::move(grid));
  return {};
}

}  // namespace marlinth
