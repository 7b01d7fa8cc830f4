// The GRIB2 road of the frame reader: the file (gunzipped when it starts with
// the gzip magic), an optional subset of whole messages for precipitation
// windows, the catalogue's eight scoring fields, and the checks of every
// scoring message against the requested cycle and valid time.
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/checked.hpp"
#include "base/fs.hpp"
#include "base/gzip.hpp"
#include "base/try.hpp"
#include "grib/grib2/parser/messages.hpp"
#include "io/extraction.hpp"
#include "io/forecast_model.hpp"
#include "marlinth/extract/frame.hpp"
#include "marlinth/extract/model_name.hpp"
#include "marlinth/main/request.hpp"
#include "marlinth/main/utc.hpp"
#include "marlinth/records/records.hpp"

namespace marlinth {
namespace {

using extract_detail::fail;

// Pairs each output variable name with the field and level that select it. The list is built once
// on first call and returned by reference, so extracted fields can be mapped back to these names
// through find_field_by_selector.
const std::vector<SelectorPair>& scoring_selectors() {
  using K = VerticalLevelKind;
  using F = CanonicalField;
  auto s = [](F f, VerticalLevel v) { return FieldSelector{f, v, {}}; };
  static const std::vector<SelectorPair> pairs = {
      {"temperature_2m_raw", s(F::Temperature, VerticalLevel::with_value(K::HeightAboveGroundMeters, 2))},
      {"dewpoint_2m", s(F::Dewpoint, VerticalLevel::with_value(K::HeightAboveGroundMeters, 2))},
      {"u_wind_10m", s(F::UWind, VerticalLevel::with_value(K::HeightAboveGroundMeters, 10))},
      {"v_wind_10m", s(F::VWind, VerticalLevel::with_value(K::HeightAboveGroundMeters, 10))},
      {"pressure_surface_raw", s(F::Pressure, VerticalLevel::of(K::Surface))},
      {"terrain_m", s(F::GeopotentialHeight, VerticalLevel::of(K::Surface))},
      {"precipitation_total", s(F::TotalPrecipitation, VerticalLevel::of(K::Surface))},
      {"reflectivity", s(F::CompositeReflectivity, VerticalLevel::of(K::EntireAtmosphere))},
  };
  return pairs;
}

// Matches discipline 0, category 1, number 8 on first surface type 1, the same combination
// scoring_class reports as "precipitation_total"; message_subset filters only these messages by
// window.
bool is_total_precipitation(const grib::Grib2Field& f) {
  return f.discipline == 0 && f.product.parameter_category == 1 && f.product.parameter_number == 8 &&
         f.product.first_surface_type == 1;
}

// Sorts a message into "surface", "precipitation_total" or none by discipline, category, number
// and first surface type. Only classified messages are checked against the requested cycle and
// valid time, and the static text returned here also begins the valid-time error message.
const char* scoring_class(const grib::Grib2Field& f) {
  if (f.discipline != 0) return nullptr;
  const auto& p = f.product;
  const std::uint8_t c = p.parameter_category, n = p.parameter_number, t = p.first_surface_type;
  if (c == 0 && (n == 0 || n == 6) && t == 103) return "surface";
  if (c == 1 && n == 8 && t == 1) return "precipitation_total";
  if (c == 2 && (n == 2 || n == 3) && t == 103) return "surface";
  if (c == 3 && (n == 0 || n == 5) && t == 1) return "surface";
  return nullptr;
}

// Length of the first statistical time range in seconds, when it has one in
// a fixed-length unit.
std::optional<std::int64_t> range_seconds(const grib::ProductDefinition& p) {
  // Without a range length there is no window to add or compare.
  if (!p.time_range_length) return std::nullopt;
  // The range unit falls back to the lead's unit when the message gives none; a unit with no fixed
  // number of seconds yields none.
  const auto unit = grib::time_unit_seconds(p.time_range_unit.value_or(p.time_unit));
  if (!unit) return std::nullopt;
  // Example: a length of 60 in a unit worth 60 seconds gives 3600.
  return static_cast<std::int64_t>(*p.time_range_length) * *unit;
}

// Reference time + forecast time + time range; none when it overflows.
std::optional<std::int64_t> valid_instant(const grib::Grib2Field& f, std::int64_t lead_unit) {
  // Example: reference 0, forecast_time 6 and a 3600-second unit give a lead of 21600; adding a
  // 3600-second range gives a valid instant of 25200, the end of the range.
  const auto lead = base::checked_mul(static_cast<std::int64_t>(f.product.forecast_time), lead_unit);
  if (!lead) return std::nullopt;
  auto valid = base::checked_add<std::int64_t>(f.reference_time, *lead);
  if (!valid) return std::nullopt;
  if (const auto range = range_seconds(f.product)) return base::checked_add(*valid, *range);
  return valid;
}

// Readable UTC text for error messages; when formatting fails, the raw seconds are shown so the
// message can still be built.
std::string utc_text(std::int64_t t) {
  auto s = format_utc_time(t);
  return s ? *s : std::to_string(t) + " seconds after 1970-01-01T00:00:00Z";
}

// The fields of the whole messages whose precipitation suits the request, in
// file order. The walk pairs field i with message i, so a stream it cannot
// pair is refused; the kept fields go on sharing the file's bytes instead of
// a copy of their messages.
[[nodiscard]] std::expected<std::vector<grib::Grib2Field>, ScoreboardError> message_subset(std::span<const std::uint8_t> bytes,
                                                                            std::vector<grib::Grib2Field> fields,
                                                                            bool from_cycle_start,
                                                                            std::uint64_t window_minutes) {
  std::vector<grib::Grib2Field> subset;
  std::uint64_t offset = 0;
  const std::uint64_t size = bytes.size();
  for (grib::Grib2Field& f : fields) {
    // Each field must sit on a message that starts with "GRIB" and has at least the 16-byte
    // indicator section; otherwise fields and messages cannot be paired.
    if (size - offset < 16 || std::memcmp(bytes.data() + offset, "GRIB", 4) != 0)
      return std::unexpected(fail("GRIB subset is not a contiguous message stream"));
    std::uint64_t length = 0;
    // Bytes 8 to 15 of the message hold its total length, big-endian; for example, last two bytes
    // 0x01 0x00 with the rest zero give 256.
    for (int i = 0; i < 8; ++i) length = length << 8 | bytes[offset + 8 + i];
    // L <= size - offset, written so that it cannot wrap.
    if (length > size - offset) return std::unexpected(fail("GRIB subset is not a contiguous message stream"));
    // Only total-precipitation messages are filtered; every other field is kept.
    bool keep = true;
    if (is_total_precipitation(f)) {
      if (from_cycle_start) {
        // When counting from the cycle start, only accumulations with forecast_time 0 are kept.
        keep = f.product.forecast_time == 0;
      } else {
        const auto range = range_seconds(f.product);
        // Otherwise the encoded range must equal the window. A 60-minute window keeps only a
        // 3600-second range, and a range in a calendar unit is dropped.
        keep = range && static_cast<std::uint64_t>(*range) == window_minutes * 60;
      }
    }
    if (keep) subset.push_back(std::move(f));
    // The offset advances by the message length even when the field is dropped, so the next field
    // stays paired with the next message.
    offset += length;
  }
  return subset;
}

}  // namespace

std::expected<ForecastFrame, ScoreboardError> read_grib_forecast_frame(const std::string& path,
                                                                       const JsonValue& request,
                                                                       const NativeGridInterpolator* reuse) {
  const auto init_text = request_string(request, "init_time");
  if (!init_text) return std::unexpected(fail("init_time is required"));
  TRY(init, parse_utc_time(*init_text));

  // The file is mapped, inflated if gzipped (bounded by kMaxInflatedGribBytes) and parsed. bytes
  // stays in scope for the whole function, and message_subset walks the same buffer the fields
  // came from.
  TRY(file, base::MappedFile::open(path));
  TRY(bytes, grib::gunzip_grib_input(grib::SharedBytes::adopt(std::move(file)), kMaxInflatedGribBytes));
  TRY(parsed, grib::parse_grib2_messages(bytes));
  std::vector<grib::Grib2Field> fields = std::move(parsed);

  const auto window = request_u64(request, "window_minutes");
  const bool windowed = window && *window > 0;
  const bool include_cumulative = request_bool_or(request, "include_cumulative", false);
  const JsonValue* previous_input = request_member(request, "previous_input");
  const bool has_previous = previous_input && !previous_input->is_null();
  // With a previous input or cumulative output, the from-start accumulation is kept; otherwise the
  // one whose range equals the window is kept. A window of 0 alone leaves the fields untouched.
  if (windowed || include_cumulative) {
    TRY(subset, message_subset(bytes.span(), std::move(fields), has_previous || include_cumulative,
                               window.value_or(0)));
    fields = std::move(subset);
  }

  const JsonValue* model_value = request_member(request, "model");
  // A missing member is passed as a default JsonValue, so absence and a bad name share the error
  // below.
  const auto model = parse_model_registry_name(model_value ? *model_value : JsonValue());
  if (!model) return std::unexpected(fail("GRIB model must name a registry model, for example Hrrr, Gfs, Rap, Nam"));

  const auto& pairs = scoring_selectors();
  std::vector<FieldSelector> selectors;
  for (const auto& p : pairs) selectors.push_back(p.second);
  std::optional<std::uint16_t> forecast_hour;
  // forecast_hour must fit 16 bits before it is narrowed, so 65536 is refused rather than wrapping
  // to 0.
  if (const auto h = request_u64(request, "forecast_hour")) {
    if (*h > std::numeric_limits<std::uint16_t>::max())
      return std::unexpected(fail("forecast_hour exceeds 65535"));
    forecast_hour = static_cast<std::uint16_t>(*h);
  }
  TRY(extraction, extract_structured_grib_fields_from(*model, fields, selectors, forecast_hour));
  if (extraction.fields.empty()) return std::unexpected(fail("no scoring variables found in GRIB"));

  // The first extracted field fixes the native grid; the loop below requires every other field to
  // use the same slot.
  const std::size_t slot = extraction.fields.front().grid_slot;
  const LatLonGrid& grid = extraction.grids[slot];
  NodeValues lats(grid.latitudes.begin(), grid.latitudes.end());
  NodeValues lons(grid.longitudes.begin(), grid.longitudes.end());
  // The grid's periodic flag picks the column mode given to the interpolator.
  const GridColumns columns = grid.periodic ? GridColumns::Periodic : GridColumns::Open;
  TRY(interpolator, build_native_grid_interpolator(grid.nx, grid.ny, std::move(lats), std::move(lons), reuse, columns));
  // init_time_source records a cycle check that the loop over fields below enforces before the
  // frame is returned.
  ForecastFrame frame{interpolator, "GRIB reference cycle validated", std::nullopt, std::nullopt, {}};
  for (ExtractedGribField& f : extraction.fields) {
    if (f.grid_slot != slot) return std::unexpected(fail("scoring GRIB fields use different native grids"));
    const SelectorPair* pair = find_field_by_selector(pairs, f.selector);
    // Extracted fields whose selector matches no scoring pair are skipped.
    if (!pair) continue;
    NodeValues values(f.values.begin(), f.values.end());
    // The extracted buffer is cleared right after it is copied, so each field is held twice only
    // briefly.
    f.values = {};
    frame.variables[pair->first] = std::move(values);
  }
  // At forecast hour 0 with cumulative output and no total-precipitation message, an all-zero
  // total of nx*ny nodes is supplied.
  if (include_cumulative && request_member(request, "forecast_hour") &&
      request_member(request, "forecast_hour")->is_u64() && request_member(request, "forecast_hour")->as_u64() == 0 &&
      !frame.variables.contains("precipitation_total"))
    frame.variables["precipitation_total"] = NodeValues(interpolator.nx() * interpolator.ny(), 0.0);

  const auto valid_text = request_string(request, "valid_time");
  if (!valid_text) return std::unexpected(fail("valid_time is required"));
  TRY(valid, parse_utc_time(*valid_text));

  // Every scoring message left after the subset, not only the extracted ones, must match the
  // requested cycle and valid instant.
  for (const grib::Grib2Field& f : fields) {
    const char* cls = scoring_class(f);
    if (!cls) continue;
    if (f.reference_time != init) return std::unexpected(fail("GRIB reference cycle differs from requested init_time"));
    const auto lead_unit = grib::time_unit_seconds(f.product.time_unit);
    // A lead in a unit with no fixed number of seconds cannot be turned into an instant.
    if (!lead_unit) return std::unexpected(fail("calendar-relative GRIB lead cannot be scored"));
    const auto at = valid_instant(f, *lead_unit);
    if (!at || *at != valid) {
      const std::string shown = at ? utc_text(*at) : std::string("beyond the UTC calendar range");
      return std::unexpected(scoreboard_error_from_string(std::string(cls) + " GRIB valid time " + shown +
                                                          " differs from requested " + utc_text(valid)));
    }
    // In the windowed case without a previous input or cumulative output, the range is compared in
    // whole minutes, and a missing range counts as 0. A mismatch removes the variable instead of
    // failing: for example, window 60 with a 10800-second range gives 180, not 60.
    if (std::string_view(cls) == "precipitation_total" && !has_previous && !include_cumulative && windowed) {
      const auto range = range_seconds(f.product);
      const std::uint64_t encoded = range ? static_cast<std::uint64_t>(*range) / 60 : 0;
      if (encoded != *window) frame.variables.erase("precipitation_total");
    }
  }

  // Both times are stored as canonical formatted text rather than in the request's own spelling.
  TRY(valid_canonical, format_utc_time(valid));
  TRY(init_canonical, format_utc_time(init));
  frame.valid_time = valid_canonical;
  frame.native_init_time = init_canonical;
  return frame;
}

}  // namespace marlinth
