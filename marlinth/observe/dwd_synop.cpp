// Decoded SYNOP bulletins of the German weather service as one GeoJSON
// FeatureCollection. A bulletin states its sensor height in an element of
// its own that applies to the elements after it; only 2 m temperatures and
// 10 m winds are taken.
#include <algorithm>
#include <cmath>
#include <string>

#include "base/checked.hpp"
#include "base/civil.hpp"
#include "base/try.hpp"
#include "marlinth/main/utc.hpp"
#include "marlinth/observe/observe.hpp"
#include "marlinth/observe/text.hpp"
#include "base/units.hpp"

namespace marlinth {

namespace {

// Inflated archive text beyond this bound is refused by gunzip_if_compressed, with the message
// given at the call below.
constexpr std::uint64_t kInflateLimit = 134'217'728;
using base::kDegreesToRadians;
constexpr std::string_view kDwdSource = "dwd-synop-germany";
constexpr std::string_view kAttribution = "Deutscher Wetterdienst (DWD), Open Data";
constexpr std::string_view kLicenseUrl = "https://www.dwd.de/EN/service/copyright/copyright_node.html";

// One numbered property of a feature. Its views and pointer point into the parsed document, so
// they stay valid only while that document lives.
struct Entry {
  std::string_view shortname;
  const JsonValue* value = nullptr;  // nullptr: no value member
  std::string_view unit;
};

// "data_" and decimal digits, optionally after one '+'.
std::optional<std::uint64_t> entry_number(std::string_view name) {
  // An overflowing digit string makes the name unnumbered, so the member is ignored rather than
  // wrapped. For example, "data_+12" gives 12, while "data_" and "data_1a" give nothing.
  if (!name.starts_with("data_")) return std::nullopt;
  std::string_view digits = name.substr(5);
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto next = base::checked_mul<std::uint64_t>(n, 10).and_then(
        [&](std::uint64_t t) { return base::checked_add<std::uint64_t>(t, static_cast<unsigned>(c - '0')); });
    if (!next) return std::nullopt;
    n = *next;
  }
  return n;
}

// A non-object gives an Entry with no shortname and no value. A missing or non-string shortname or
// unit stays empty, so it matches no name that walk() tests.
Entry entry_of(const JsonValue& v) {
  Entry e;
  if (!v.is_object()) return e;
  if (const JsonValue* s = v.find("shortname"); s && s->is_string()) e.shortname = s->as_string();
  e.value = v.find("value");
  if (const JsonValue* u = v.find("unit"); u && u->is_string()) e.unit = u->as_string();
  return e;
}

// A value that is absent, not numeric or not finite (for example a string or null) yields nullopt.
std::optional<double> finite_value(const Entry& e) {
  if (!e.value) return std::nullopt;
  auto x = e.value->number_as_f64();
  if (!x || !std::isfinite(*x)) return std::nullopt;
  return x;
}

// The first match in number order wins, so a later duplicate of a time or station field is
// ignored.
const Entry* first_named(const std::vector<Entry>& entries, std::string_view name) {
  for (const Entry& e : entries) {
    if (e.shortname == name) return &e;
  }
  return nullptr;
}

// Only unsigned integers count. A negative or fractional year, hour or station number therefore
// makes the feature invalid.
std::optional<std::uint64_t> non_negative_integer(const Entry* e) {
  if (!e || !e->value || !e->value->is_u64()) return std::nullopt;
  return e->value->as_u64();
}

// Pads on the left with zeros and never truncates: pad(7, 2) is "07", and pad(1234, 3) stays
// "1234".
std::string pad(std::uint64_t n, std::size_t width) {
  std::string s = std::to_string(n);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

// The bounds are tested before the narrowing casts, so a huge u64 cannot wrap into a date that
// looks valid.
bool valid_date(std::uint64_t year, std::uint64_t month, std::uint64_t day) {
  // The calendar range that instants are written in.
  return year <= 262142 && month <= 12 && day <= 31 &&
         base::is_valid_date(static_cast<std::int64_t>(year), static_cast<unsigned>(month), static_cast<unsigned>(day));
}

// For each feature, checks the geometry, orders the numbered properties, and reads the time and
// station identifier. walk() then turns the height-scoped elements into values. The scratch
// vectors are reused from one feature to the next.
class FeatureReader {
 public:
  explicit FeatureReader(ObservationBatch& batch) : batch_(batch), source_(batch.intern_source(kDwdSource)) {}

  // Reported in the diagnostics. invalid counts features skipped for bad geometry, time or station
  // identifier; unsupported counts temperature and wind elements at another height or in another
  // unit.
  std::uint64_t invalid = 0;
  std::uint64_t unsupported = 0;

  // Fails only when properties are missing; every other defect skips the feature and counts it.
  [[nodiscard]] std::expected<void, ScoreboardError> feature(const JsonValue& f) {
    const JsonValue* geometry = f.find("geometry");
    const JsonValue* coordinates = geometry && geometry->is_object() ? geometry->find("coordinates") : nullptr;
    const JsonArray* c = coordinates ? coordinates->if_array() : nullptr;
    std::optional<double> lon, lat, elevation;
    // The coordinates are read as longitude, latitude, elevation. With fewer than three, all stay
    // unset and the feature is invalid.
    if (c && c->size() >= 3) {
      lon = (*c)[0].number_as_f64();
      lat = (*c)[1].number_as_f64();
      elevation = (*c)[2].number_as_f64();
    }
    if (!lon || !lat || !elevation || std::fabs(*lon) > 360.0 || std::fabs(*lat) > 90.0 ||
        std::fabs(*elevation) > 10000.0) {
      ++invalid;
      return {};
    }
    const JsonValue* properties = f.find("properties");
    if (!properties || !properties->is_object()) {
      return std::unexpected(scoreboard_error_from_str("DWD SYNOP properties missing"));
    }

    // numbered_ holds pairs of (number, pointer to the member value).
    numbered_.clear();
    for (const JsonMember& m : properties->as_object()) {
      if (auto n = entry_number(m.name)) numbered_.emplace_back(*n, &m.value);
    }
    if (numbered_.empty()) {
      ++invalid;
      return {};
    }
    // Members come in name order, so equal numbers keep that order.
    stable_sort_u64_keyed_pairs(numbered_);
    entries_.clear();
    for (const auto& [n, v] : numbered_) entries_.push_back(entry_of(*v));

    // Year, month, day, hour and minute, in that order in when[].
    std::uint64_t when[5];
    static constexpr std::string_view kTime[] = {"year", "month", "day", "hour", "minute"};
    for (std::size_t i = 0; i < 5; ++i) {
      auto v = non_negative_integer(first_named(entries_, kTime[i]));
      if (!v) {
        ++invalid;
        return {};
      }
      when[i] = *v;
    }
    if (!valid_date(when[0], when[1], when[2]) || when[3] > 23 || when[4] > 59) {
      ++invalid;
      return {};
    }
    // Day count times 86400, plus hour and minute in seconds. For example, 06:30 adds 23400.
    const std::int64_t t = days_from_civil(static_cast<std::int64_t>(when[0]), static_cast<unsigned>(when[1]),
                                           static_cast<unsigned>(when[2])) *
                               86400 +
                           static_cast<std::int64_t>(when[3] * 3600 + when[4] * 60);

    // A trimmed local identifier is preferred. Failing that, block 10 and station 384 give
    // "10384", and block 1 and station 2 give "01002".
    std::string raw;
    const Entry* wigos = first_named(entries_, "wigosLocalIdentifierCharacter");
    if (wigos && wigos->value && wigos->value->is_string())
      raw = std::string(observe_detail::trim_unicode_space(wigos->value->as_string()));
    if (raw.empty()) {
      auto block = non_negative_integer(first_named(entries_, "blockNumber"));
      auto number = non_negative_integer(first_named(entries_, "stationNumber"));
      if (!block || !number) {
        ++invalid;
        return {};
      }
      raw = pad(*block, 2) + pad(*number, 3);
    }
    Station station{"DWD_SYNOP_" + sanitize_identifier(raw), *lat, *lon, *elevation};
    walk(std::move(station), t);
    return {};
  }

 private:
  // Collects each claimed variable once, in first-seen order, for the rejected list.
  void expect(std::string_view name) {
    for (std::string_view e : expected_) {
      if (e == name) return;
    }
    expected_.push_back(name);
  }
  bool has(std::string_view name) const {
    for (const auto& [n, v] : values_) {
      if (n == name) return true;
    }
    return false;
  }

  // context turns true only at a height element with a finite value in metres, and holds until the
  // next height element. A height element without a value clears context but keeps the old height.
  void walk(Station station, std::int64_t t) {
    bool context = false;
    double height = 0.0;
    std::optional<double> speed, direction;
    bool direction_valid = false;
    values_.clear();
    expected_.clear();
    // Heights within 0.01 m match, so 2.005 counts as 2.
    auto at_height = [&](double metres) { return context && !(std::fabs(height - metres) > 0.01); };
    for (const Entry& e : entries_) {
      const std::string_view n = e.shortname;
      if (n == "heightOfSensorAboveLocalGroundOrDeckOfMarinePlatform") {
        auto v = finite_value(e);
        context = v && e.unit == "m";
        if (v) height = *v;
      } else if (n == "airTemperature" || n == "dewpointTemperature") {
        const std::string_view name = n == "airTemperature" ? "temperature_2m" : "dewpoint_2m";
        expect(name);
        if (!at_height(2.0) || e.unit != "K") {
          ++unsupported;
          continue;
        }
        // The first 2 m value in kelvin wins; later duplicates are dropped.
        if (auto v = finite_value(e); v && !has(name)) values_.emplace_back(name, *v);
      } else if (n == "windSpeed") {
        expect("wind_speed_10m");
        expect("u_wind_10m");
        expect("v_wind_10m");
        if (!at_height(10.0) || e.unit != "m/s") {
          ++unsupported;
          continue;
        }
        // Each later windSpeed at 10 m replaces the earlier one, even with no value.
        speed = finite_value(e);
      } else if (n == "windDirection") {
        expect("u_wind_10m");
        expect("v_wind_10m");
        if (!at_height(10.0) || (e.unit != "deg" && e.unit != "degree")) {
          ++unsupported;
          continue;
        }
        direction = finite_value(e);
        // Only directions from 0 to 360 degrees feed the components.
        direction_valid = direction && *direction >= 0.0 && *direction <= 360.0;
      } else if (n == "nonCoordinatePressure") {
        expect("pressure_surface");
        if (auto v = finite_value(e); v && e.unit == "Pa" && !has("pressure_surface")) {
          values_.emplace_back("pressure_surface", *v);
        }
      }
    }
    // Speeds outside 0 to 75 m/s drop all three wind variables, which then show as rejected.
    if (speed && *speed >= 0.0 && *speed <= 75.0) {
      values_.emplace_back("wind_speed_10m", *speed);
      if (direction_valid) {
        // The direction is where the wind comes from: speed 5 at 90 degrees gives u = -5 and v ≈
        // 0.
        const double r = *direction * kDegreesToRadians;
        values_.emplace_back("u_wind_10m", -*speed * std::sin(r));
        values_.emplace_back("v_wind_10m", -*speed * std::cos(r));
      }
    }
    drop_implausible_values(values_);
    rejected_.clear();
    // Every claimed variable with no value left after the plausibility filter is listed as
    // rejected.
    for (std::string_view name : expected_) {
      if (!has(name)) rejected_.push_back(name);
    }
    // Each feature that survives the checks adds one report.
    batch_.add(std::move(station), t, source_, values_, rejected_);
  }

  ObservationBatch& batch_;
  std::uint32_t source_;
  std::vector<U64KeyedPair> numbered_;
  std::vector<Entry> entries_;
  ValueList values_;
  std::vector<std::string_view> expected_;
  std::vector<std::string_view> rejected_;
};

}  // namespace

std::expected<ObservationBatch, ScoreboardError> read_dwd_synop_geojson_observations(std::string_view bytes) {
  TRY(input, observe_detail::gunzip_if_compressed(bytes, kInflateLimit, "DWD SYNOP archive exceeds bounded expansion"));
  // The whole inflated text is parsed at once before any feature is read.
  TRY(document, parse_json_text(input.text));
  const JsonValue* type = document.find("type");
  if (!type || !type->is_string() || type->as_string() != "FeatureCollection") {
    return std::unexpected(scoreboard_error_from_str("DWD SYNOP requires decoded FeatureCollection"));
  }
  const JsonValue* features = document.find("features");
  if (!features || !features->is_array()) return std::unexpected(scoreboard_error_from_str("DWD SYNOP features missing"));

  ObservationBatch batch;
  FeatureReader reader(batch);
  // A feature without properties aborts the whole read; other bad features are only counted.
  for (const JsonValue& f : features->as_array()) TRY_VOID(reader.feature(f));

  // The counters and the required heights go into the batch diagnostics.
  JsonObject d;
  json_object_insert_string(d, "source", kDwdSource);
  json_object_insert_string(d, "attribution", kAttribution);
  json_object_insert_string(d, "license_url", kLicenseUrl);
  json_object_insert_string(d, "scope", "German DWD decoded SYNOP bulletins only");
  json_object_insert_u64(d, "features", features->as_array().size());
  json_object_insert_u64(d, "invalid_metadata_features", reader.invalid);
  json_object_insert_u64(d, "unsupported_sensor_height_fields", reader.unsupported);
  json_object_insert_u64(d, "temperature_height_required_m", 2);
  json_object_insert_u64(d, "wind_height_required_m", 10);
  batch.diagnostics = JsonValue::object(std::move(d));
  return batch;
}

}  // namespace marlinth
