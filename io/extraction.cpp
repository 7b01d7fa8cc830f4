/*
 * Turns parsed GRIB2 messages into single-precision fields for the requested selectors. Each
 * selector becomes a catalogue entry and each message is reduced to a CatalogueMessage.
 * select_catalogue_messages then picks at most one message per entry. Grid work that touches the
 * NativeGridCache runs serially through resolve_field_grid, which builds each distinct native grid
 * once with its coordinates oriented and its longitudes normalised. unpack_onto_grid only reads a
 * slot, so the chosen messages are unpacked in parallel. Grid-relative winds are turned
 * afterwards, and for Nbm the 10 m u and v winds are derived from speed and direction when the
 * catalogue left them missing.
 */
#include "io/extraction.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include <tbb/blocked_range.h>

#include "base/huge_pages.hpp"
#include "base/parallel.hpp"
#include "base/try.hpp"

#include "grib/grib2/grid/coordinates.hpp"
#include "grib/grib2/unpack/unpack.hpp"
#include "io/wind_orientation.hpp"
#include "base/units.hpp"

namespace marlinth {
namespace {

using base::kDegreesToRadians;

// Narrows each value to float into a huge-page-backed vector of the same length; grid_slot_for
// uses it for latitudes and longitudes once they are oriented and normalised.
std::vector<float> to_float(const std::vector<double>& v) {
  std::vector<float> out = base::huge_page_vector<float>(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = static_cast<float>(v[i]);
  return out;
}

// apply_row_shifts and to_float in one pass: row r of out starts at column
// shifts[r] of the values.
void shift_to_floats(std::span<const double> values, std::size_t nx, std::span<const std::size_t> shifts,
                     std::span<float> out) {
  // Walks whole rows while r * nx is inside values, rotating each row left by its shift: with nx =
  // 4 and shift 1 the row a b c d becomes b c d a. Rows past the end of shifts keep their order,
  // and the modulo keeps a shift of nx or more inside the row. out must hold at least
  // values.size() floats.
  for (std::size_t r = 0; r * nx < values.size(); ++r) {
    const std::size_t s = r < shifts.size() ? shifts[r] % nx : 0;
    const double* row = values.data() + r * nx;
    float* o = out.data() + r * nx;
    for (std::size_t i = s; i < nx; ++i) *o++ = static_cast<float>(row[i]);
    for (std::size_t i = 0; i < s; ++i) *o++ = static_cast<float>(row[i]);
  }
}

[[nodiscard]] std::expected<std::size_t, FieldIoError> grid_slot_for(const grib::Grib2Field& field, const FieldSelector& selector,
                                                       NativeGridCache& cache) {
  // A definition already seen reuses its slot, so fields on one grid share its coordinates and row
  // shifts.
  if (auto slot = cache.find(field.grid)) return *slot;
  const grib::GridDefinition& def = field.grid;
  // A failure from check_scan_alignable is returned before any coordinates are computed.
  TRY_VOID(check_scan_alignable(def));
  auto coordinates = grib::grib2_grid_coordinates(def);
  if (!coordinates) return std::unexpected(FieldIoError::grib(std::move(coordinates.error())));
  std::vector<double>& lats = coordinates->latitudes;
  std::vector<double>& lons = coordinates->longitudes;
  // Empty coordinates are reported against the selector; a count other than nx * ny is reported as
  // a grid shape error.
  if (lats.empty() || lons.empty()) return std::unexpected(FieldIoError::missing_grid_coordinates(selector));
  const std::size_t nx = def.nx, ny = def.ny;
  if (lats.size() != nx * ny || lons.size() != nx * ny)
    return std::unexpected(FieldIoError::core(FieldCoreError::invalid_grid_shape(nx, ny)));
  // Coordinates get the same row orientation that unpack_onto_grid later gives the values, so each
  // value lines up with its latitude and longitude.
  orient_rows(std::span<double>(lats), nx, ny, def.scanning_mode);
  orient_rows(std::span<double>(lons), nx, ny, def.scanning_mode);
  // The per-row shifts from normalising longitudes are kept in the slot and applied to every
  // field's values by shift_to_floats; any nonzero shift marks the grid periodic.
  std::vector<std::size_t> shifts = normalise_longitudes(lats, lons, nx, ny);
  auto grid = new_lat_lon_grid(nx, ny, to_float(lats), to_float(lons));
  if (!grid) return std::unexpected(FieldIoError::core(grid.error()));
  grid->periodic = std::ranges::any_of(shifts, [](std::size_t s) { return s != 0; });
  return cache.add({def, std::move(*grid), std::move(shifts)});
}

// Everything of a field's decoding that reads or fills the cache.
[[nodiscard]] std::expected<std::size_t, FieldIoError> resolve_field_grid(const grib::Grib2Field& field,
                                                            const FieldSelector& selector, NativeGridCache& cache) {
  // Zero dimensions and a cell count above kMaxCatalogueGridCells are refused before the cache is
  // consulted. The count is formed in 64 bits; for example nx = 1799 and ny = 1059 give 1905141
  // cells.
  const std::size_t nx = field.grid.nx, ny = field.grid.ny;
  const std::uint64_t cells = std::uint64_t{field.grid.nx} * field.grid.ny;
  if (nx == 0 || ny == 0) return std::unexpected(FieldIoError::core(FieldCoreError::invalid_grid_shape(nx, ny)));
  if (cells > kMaxCatalogueGridCells)
    return std::unexpected(
        FieldIoError::core(FieldCoreError::grid_too_large(nx, ny, cells, kMaxCatalogueGridCells)));
  return grid_slot_for(field, selector, cache);
}

// The rest, which only reads its slot: safe beside other fields' decoding.
// out holds the slot's nx * ny values.
[[nodiscard]] std::expected<void, FieldIoError> unpack_onto_grid(const grib::Grib2Field& field, const NativeGridCache::Slot& cached,
                                                   std::span<float> out) {
  const std::size_t nx = field.grid.nx, ny = field.grid.ny;
  // Values are unpacked as doubles and given the slot coordinates' row orientation. They must
  // number exactly the slot's nx * ny before row shifts and narrowing are applied in one pass.
  auto unpacked = grib::unpack_grib2_data(field);
  if (!unpacked) return std::unexpected(FieldIoError::grib(std::move(unpacked.error())));
  std::vector<double>& values = *unpacked;
  orient_rows(std::span<double>(values), nx, ny, field.grid.scanning_mode);
  if (values.size() != out.size())
    return std::unexpected(FieldIoError::core(FieldCoreError::invalid_field_data_length(out.size(), values.size())));
  shift_to_floats(values, nx, cached.row_shifts, out);
  return {};
}

// Selector for a field 10 m above ground with the default product; derive_nbm_winds compares the
// missing selectors against these.
FieldSelector wind_10m(CanonicalField field) {
  return {field, VerticalLevel::with_value(VerticalLevelKind::HeightAboveGroundMeters, 10), {}};
}

// The Nbm files carry 10 m wind as speed and direction only.
[[nodiscard]] std::expected<void, FieldIoError> derive_nbm_winds(std::span<const grib::Grib2Field> messages,
                                                   GribExtraction& out, NativeGridCache& cache) {
  // Nothing is done unless u or v at 10 m was left missing by the catalogue pass.
  const FieldSelector u10 = wind_10m(CanonicalField::UWind), v10 = wind_10m(CanonicalField::VWind);
  bool u_missing = false, v_missing = false;
  for (const FieldSelector& s : out.missing) {
    u_missing = u_missing || field_selector_eq(s, u10);
    v_missing = v_missing || field_selector_eq(s, v10);
  }
  if (!u_missing && !v_missing) return {};
  static constexpr ParameterTriplet kSpeed[] = {{0, 2, 1}};
  static constexpr ParameterTriplet kDirection[] = {{0, 2, 0}};
  constexpr LevelCode k10m{8, 0, 10};
  const grib::Grib2Field *speed = nullptr, *direction = nullptr;
  // The first message matching each parameter triplet at the 10 m level code is kept, and later
  // matches are ignored. If either one is absent, the winds stay missing and no error is raised.
  for (const grib::Grib2Field& m : messages) {
    const CatalogueMessage cm = catalogue_message(m);
    if (!speed && message_matches(kSpeed, k10m, cm)) speed = &m;
    if (!direction && message_matches(kDirection, k10m, cm)) direction = &m;
  }
  if (!speed || !direction) return {};
  // Both fields are decoded through the shared cache, so a common grid is built only once. The
  // direction result is used only here and is never added to out.
  TRY(s, decode_catalogued_field(*speed, u10, "m/s", cache));
  TRY(d, decode_catalogued_field(*direction, v10, "deg", cache));
  const auto& gs = cache.slots()[s.grid_slot].grid;
  const auto& gd = cache.slots()[d.grid_slot].grid;
  // Grids of different shape leave both winds missing without an error.
  if (gs.nx != gd.nx || gs.ny != gd.ny || s.values.size() != d.values.size()) return {};
  std::vector<float> u(s.values.size()), v(s.values.size());
  // The minus signs treat direction as where the wind blows from: speed 10 and direction 90 give u
  // = -10 and v close to 0. A non-finite speed or direction gives NaN in both components.
  for (std::size_t k = 0; k < u.size(); ++k) {
    const double speed_k = s.values[k], dir_k = d.values[k];
    if (std::isfinite(speed_k) && std::isfinite(dir_k)) {
      u[k] = static_cast<float>(-speed_k * std::sin(dir_k * kDegreesToRadians));
      v[k] = static_cast<float>(-speed_k * std::cos(dir_k * kDegreesToRadians));
    } else {
      u[k] = v[k] = std::nanf("");
    }
  }
  // Both derived fields take the speed field's grid slot. Only the components that were missing
  // are added, after all catalogued fields.
  if (u_missing) out.fields.push_back({u10, "m/s", std::move(u), s.grid_slot});
  if (v_missing) out.fields.push_back({v10, "m/s", std::move(v), s.grid_slot});
  // Both selectors are removed from missing, so neither stays listed once derived.
  std::erase_if(out.missing, [&](const FieldSelector& x) { return field_selector_eq(x, u10) || field_selector_eq(x, v10); });
  return {};
}

}  // namespace

// Copies the discipline and the product definition fields that matching reads; the optional values
// are copied as they are, absent included.
CatalogueMessage catalogue_message(const grib::Grib2Field& field) {
  const grib::ProductDefinition& p = field.product;
  CatalogueMessage m;
  m.discipline = field.discipline;
  m.template_number = p.template_number;
  m.parameter_category = p.parameter_category;
  m.parameter_number = p.parameter_number;
  m.first_surface_type = p.first_surface_type;
  m.first_surface_value = p.first_surface_value;
  m.time_unit = p.time_unit;
  m.forecast_time = p.forecast_time;
  m.statistical_process = p.statistical_process;
  m.time_range_unit = p.time_range_unit;
  m.time_range_length = p.time_range_length;
  m.derived_forecast = p.derived_forecast;
  m.percentile = p.percentile;
  m.probability_type = p.probability_type;
  m.probability_lower_limit = p.probability_lower_limit;
  m.probability_upper_limit = p.probability_upper_limit;
  return m;
}

std::expected<ExtractedGribField, FieldIoError> decode_catalogued_field(const grib::Grib2Field& field,
                                                                        const FieldSelector& selector,
                                                                        std::string_view units,
                                                                        NativeGridCache& cache) {
  // The slot must exist before allocating, because the output length is the slot grid's nx * ny,
  // which unpack_onto_grid checks against the unpacked count.
  TRY(slot, resolve_field_grid(field, selector, cache));
  const LatLonGrid& grid = cache.slots()[slot].grid;
  std::vector<float> values = base::huge_page_vector<float>(grid.nx * grid.ny);
  TRY_VOID(unpack_onto_grid(field, cache.slots()[slot], values));
  return ExtractedGribField{selector, std::string(units), std::move(values), slot};
}

std::expected<GribExtraction, FieldIoError> extract_structured_grib_fields(
    ForecastModel model, std::span<const std::uint8_t> bytes, std::span<const FieldSelector> selectors,
    std::optional<std::uint16_t> forecast_hour) {
  if (model == ForecastModel::WrfGdex)
    return std::unexpected(FieldIoError::wrf("WRF/GDEX NetCDF support is not available in this build"));
  // The whole buffer is parsed first; a parse failure is returned as a Grib error before any
  // selector is resolved.
  auto messages = grib::parse_grib2_messages(bytes);
  if (!messages) return std::unexpected(FieldIoError::grib(std::move(messages.error())));
  return extract_structured_grib_fields_from(model, *messages, selectors, forecast_hour);
}

std::expected<GribExtraction, FieldIoError> extract_structured_grib_fields_from(
    ForecastModel model, std::span<const grib::Grib2Field> messages, std::span<const FieldSelector> selectors,
    std::optional<std::uint16_t> forecast_hour) {
  if (model == ForecastModel::WrfGdex)
    return std::unexpected(FieldIoError::wrf("WRF/GDEX NetCDF support is not available in this build"));
  std::vector<CatalogueEntry> entries;
  entries.reserve(selectors.size());
  // The first selector the catalogue cannot resolve fails the whole call before any message is
  // examined.
  for (const FieldSelector& s : selectors) {
    TRY(entry, next_catalogue_entry(s));
    entries.push_back(entry);
  }
  std::vector<CatalogueMessage> views;
  views.reserve(messages.size());
  for (const grib::Grib2Field& m : messages) views.push_back(catalogue_message(m));
  // chosen has one element per entry, holding a message index or none.
  const auto chosen = select_catalogue_messages(entries, views, forecast_hour);

  // Serially, in entry order: the checks that need no values and the grid
  // slots, stopping at the first failure. Then the chosen messages before it
  // are unpacked side by side, each into its own result, and the results
  // taken in entry order, so the first failure in entry order is the one
  // reported, as when each field was decoded in turn.
  struct Pending {
    const grib::Grib2Field* message;
    std::size_t slot;
    // Set when the message grid's winds are grid-relative; the slot is later handed to
    // orient_grid_relative_winds.
    bool grid_relative;
  };
  NativeGridCache cache;
  std::vector<Pending> pending;
  std::optional<FieldIoError> stop;
  // stop_entry stays at entries.size() when every grid resolves. Otherwise it is the failing
  // entry, and entries from it onward are neither returned nor listed as missing.
  std::size_t stop_entry = entries.size();
  for (std::size_t e = 0; e < entries.size(); ++e) {
    if (!chosen[e]) continue;
    const CatalogueEntry& entry = entries[e];
    const grib::Grib2Field& message = messages[*chosen[e]];
    // Only u and v winds consult the grid's wind frame; an Unsafe frame fails that entry with the
    // Lambert detail instead of resolving its grid.
    const bool wind = entry.selector.field == CanonicalField::UWind || entry.selector.field == CanonicalField::VWind;
    const WindFrame frame = wind ? grid_wind_frame(message.grid) : WindFrame::EarthRelative;
    auto slot = frame == WindFrame::Unsafe
                    ? std::expected<std::size_t, FieldIoError>(
                          std::unexpected(FieldIoError::unsafe_wind(model, kUnsafeLambertDetail)))
                    : resolve_field_grid(message, entry.selector, cache);
    if (!slot) {
      stop = std::move(slot.error());
      stop_entry = e;
      break;
    }
    // pending gets one record per chosen entry before stop_entry, in entry order; the assembly
    // loop below relies on this when it walks pending with next.
    pending.push_back({&message, *slot, frame == WindFrame::GridRelative});
  }
  // The results are allocated here rather than on the workers, whose malloc
  // arenas the rest of the run would not reuse.
  std::vector<std::vector<float>> values(pending.size());
  for (std::size_t k = 0; k < pending.size(); ++k) {
    const LatLonGrid& grid = cache.slots()[pending[k].slot].grid;
    values[k] = base::huge_page_vector<float>(grid.nx * grid.ny);
  }
  std::vector<std::expected<void, FieldIoError>> unpacked(pending.size());
  // With grain size 1 each field can be its own task. Every task writes only its own values and
  // unpacked element, and reads the cache, which nothing modifies in this phase.
  base::parallel_for(tbb::blocked_range<std::size_t>(0, pending.size(), 1),
                     [&](const tbb::blocked_range<std::size_t>& r) {
                       for (std::size_t k = r.begin(); k < r.end(); ++k)
                         unpacked[k] = unpack_onto_grid(*pending[k].message, cache.slots()[pending[k].slot], values[k]);
                     });

  GribExtraction out;
  std::set<std::size_t> grid_relative;
  std::size_t next = 0;
  // Unchosen entries are listed as missing. A failed unpack is returned at the first chosen entry
  // where it occurs, so it takes precedence over a later grid failure held in stop.
  for (std::size_t e = 0; e < stop_entry; ++e) {
    const CatalogueEntry& entry = entries[e];
    if (!chosen[e]) {
      out.missing.push_back(entry.selector);
      continue;
    }
    const Pending& p = pending[next];
    if (!unpacked[next]) return std::unexpected(std::move(unpacked[next].error()));
    // Probability products always get percent units, whatever the entry's units are.
    const std::string_view units =
        entry.selector.product.kind == FieldProductKind::Probability ? std::string_view("%") : entry.units;
    if (p.grid_relative) grid_relative.insert(p.slot);
    out.fields.push_back({entry.selector, std::string(units), std::move(values[next++]), p.slot});
  }
  // The grid failure is reported only after every earlier entry has unpacked successfully.
  if (stop) return std::unexpected(std::move(*stop));
  // Winds are turned only after all fields are collected, over the slots flagged grid-relative.
  if (!grid_relative.empty()) {
    TRY_VOID(orient_grid_relative_winds(model, out.fields, grid_relative, cache));
  }
  if (model == ForecastModel::Nbm) TRY_VOID(derive_nbm_winds(messages, out, cache));
  // Grids move out in slot order, so each field's grid_slot indexes out.grids; the cache is left
  // empty.
  out.grids = cache.take_grids();
  return out;
}

}  // namespace marlinth
