// MADIS mesonet files: surface records of many outside providers, of which
// only those whose distribution terms allow republishing are admitted, each
// value kept only under an accepting quality flag.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/try.hpp"
#include "hollowell/lib/gridded.hpp"
#include "marlinth/observe/observe.hpp"
#include "marlinth/observe/text.hpp"
#include "netcdf/nc4/variables.hpp"
#include "base/units.hpp"

namespace marlinth {

const std::string_view kMadisProviderDocument = R"({
  "schema": "vesk.scoreboard.madis-license.v1",
  "checked_at": "2026-10-02",
  "source": "https://madis.ncep.noaa.gov/mesonet_providers.shtml",
  "category": 3,
  "meaning": "Public - Full distribution",
  "providers": [
    "AKDOT",
    "APRSWXNET",
    "ARLFRD",
    "AZDOT",
    "CA-Hydro",
    "CADOT",
    "CRN",
    "CRN2-al",
    "CoAgMet",
    "DEDOT",
    "DEOS",
    "FL-Meso",
    "GoMOOS",
    "HADS",
    "HCN",
    "HF-METAR",
    "IEM",
    "ILDOT",
    "INTERNET",
    "ITD",
    "KSDOT",
    "LCRA",
    "MADOT",
    "MAP",
    "MEDOT",
    "MISC",
    "MOComAgNet",
    "MesoWest",
    "NC-ECONet",
    "NDDOT",
    "NEPP",
    "NHDOT",
    "NJWxNet",
    "NOS-NWLON",
    "NOS-PORTS",
    "NonFedAWOS",
    "OHDOT",
    "PADOT",
    "RAWS",
    "SCDOT",
    "SDDOT",
    "SFWMD",
    "VADOT",
    "VTDOT"
  ]
}
)";

namespace {

// A MADIS file of a few hundred thousand records is some hundreds of MB.
constexpr std::uint64_t kMaxInflatedMadisBytes = 1'073'741'824;
constexpr std::string_view kTooLarge = "MADIS NetCDF input exceeds bounded expansion";
constexpr std::string_view kMadisSource = "madis-mesonet";
constexpr double kMissing = -9999.0;
using base::kDegreesToRadians;

struct Channel {
  std::string_view value, flag, variable;
};
// Each entry pairs a value variable with its flag variable and the output name. A channel is read
// only when both variables exist.
constexpr Channel kChannels[] = {
    {"temperature", "temperatureDD", "temperature_2m"},
    {"dewpoint", "dewpointDD", "dewpoint_2m"},
    {"stationPressure", "stationPressureDD", "pressure_surface"},
};
// These names become candidates whenever a speed column exists, even if direction is absent.
constexpr std::string_view kWindVariables[] = {"wind_speed_10m", "u_wind_10m", "v_wind_10m"};

// One double per record, in the form the reader makes them: moved, not copied.
using RecordValues = hdf5::ArrayValues<double>;

// Puts name in place of the first "{}" in format.
ScoreboardError mismatch(std::string_view format, std::string_view name) {
  std::string message(format);
  message.replace(message.find("{}"), 2, name);
  return scoreboard_error_from_string(std::move(message));
}

// Strips NUL padding from both ends before trimming Unicode spaces, so a fixed-width "AB\0\0"
// becomes "AB".
std::string trimmed_record_text(std::string_view s) {
  while (!s.empty() && s.front() == '\0') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
  s = observe_detail::trim_unicode_space(s);
  return std::string(s);
}

// A flag passes only as exactly one of C, G, K, S or V. Trimming of per-record text lets a padded
// "C  " pass as "C".
bool flag_accepts(std::string_view flag) {
  return flag.size() == 1 &&
         (flag[0] == 'C' || flag[0] == 'G' || flag[0] == 'K' || flag[0] == 'S' || flag[0] == 'V');
}

// Rejects the exact -9999 sentinel and any magnitude of 1e20 or more, which includes infinities.
bool usable_value(double x) { return x != kMissing && std::fabs(x) < 1e20; }

// Reads a numeric per-record column and refuses it unless it holds exactly n values, so every
// column can be indexed by the same record number.
[[nodiscard]] std::expected<RecordValues, ScoreboardError> read_madis_record_values(const hollowell::GriddedFile& file,
                                                                             std::uint64_t n, std::string_view name) {
  auto array = hollowell::read_gridded_variable(file, name);
  if (!array) return std::unexpected(ScoreboardError(array.error()));
  RecordValues values = hollowell::take_array_values(std::move(*array));
  if (values.size() != n) return std::unexpected(mismatch("MADIS {} record length mismatch", name));
  return values;
}

// Text columns come in two shapes: one string per record, each trimmed, or a single string of n
// single-byte characters that is split into one-character strings.
[[nodiscard]] std::expected<std::vector<std::string>, ScoreboardError> read_madis_record_texts(const hollowell::GriddedFile& file,
                                                                                 std::uint64_t n,
                                                                                 std::string_view name) {
  auto texts = netcdf::read_netcdf_variable_strings(*file.file, name);
  if (!texts) return std::unexpected(ScoreboardError(hollowell::AccessError::from_netcdf(std::move(texts.error()))));
  if (texts->size() == n) {
    for (std::string& t : *texts) t = trimmed_record_text(t);
    return std::move(*texts);
  }
  // A one-dimensional character variable: one flag character per record.
  if (texts->size() == 1 && (*texts)[0].size() == n &&
      std::all_of((*texts)[0].begin(), (*texts)[0].end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    const std::string joined = std::move((*texts)[0]);
    std::vector<std::string> out;
    out.reserve(joined.size());
    for (char c : joined) out.emplace_back(1, c);
    return out;
  }
  return std::unexpected(mismatch("MADIS {} text record length mismatch", name));
}

std::optional<double> find_fill_value_attribute(const hollowell::VariableDescriptor& descriptor) {
  for (const auto& attribute : descriptor.attributes) {
    if (attribute.name == "_FillValue") return hollowell::attribute_first_value_f64(attribute.value);
  }
  return std::nullopt;
}

// Anything that is not an array, and any non-string element, adds nothing, so a missing list
// licenses no provider.
std::set<std::string> collect_provider_set(const JsonValue& providers) {
  std::set<std::string> set;
  if (const JsonArray* list = providers.if_array()) {
    for (const JsonValue& p : *list) {
      if (p.is_string()) set.insert(p.as_string());
    }
  }
  return set;
}

// The per-record columns every MADIS file has.
struct MadisRecords {
  std::uint64_t n = 0;
  RecordValues lat, lon, elevation, time, level;
  std::vector<std::string> station_ids, providers;
};

// Latitude fixes the record count n, and every other column must match it. If any read fails, the
// whole read fails.
[[nodiscard]] std::expected<MadisRecords, ScoreboardError> read_madis_records(const hollowell::GriddedFile& file) {
  MadisRecords r;
  TRY(latitude, hollowell::read_gridded_variable(file, "latitude"));
  r.lat = hollowell::take_array_values(std::move(latitude));
  r.n = r.lat.size();
  TRY(lon, read_madis_record_values(file, r.n, "longitude"));
  TRY(elevation, read_madis_record_values(file, r.n, "elevation"));
  TRY(time, read_madis_record_values(file, r.n, "observationTime"));
  TRY(level, read_madis_record_values(file, r.n, "restrictedDataLevel"));
  TRY(station_ids, read_madis_record_texts(file, r.n, "providerId"));
  TRY(providers, read_madis_record_texts(file, r.n, "dataProvider"));
  r.lon = std::move(lon);
  r.elevation = std::move(elevation);
  r.time = std::move(time);
  r.level = std::move(level);
  r.station_ids = std::move(station_ids);
  r.providers = std::move(providers);
  return r;
}

struct PresentChannel {
  std::string_view variable;
  RecordValues values;
  std::vector<std::string> flags;
};

// The measured values a file holds; any of them may be absent.
struct MadisValues {
  std::vector<PresentChannel> channels;
  std::optional<RecordValues> speed, direction;
  std::optional<std::vector<std::string>> speed_flags, direction_flags;
};

// A missing variable is skipped rather than treated as an error. The four wind columns are probed
// one by one, so any subset may be present.
[[nodiscard]] std::expected<MadisValues, ScoreboardError> read_madis_values(const hollowell::GriddedFile& file, std::uint64_t n) {
  MadisValues m;
  for (const Channel& c : kChannels) {
    TRY(value_present, hollowell::has_gridded_variable(file, c.value));
    if (!value_present) continue;
    TRY(flag_present, hollowell::has_gridded_variable(file, c.flag));
    if (!flag_present) continue;
    TRY(values, read_madis_record_values(file, n, c.value));
    TRY(flags, read_madis_record_texts(file, n, c.flag));
    m.channels.push_back({c.variable, std::move(values), std::move(flags)});
  }
  TRY(speed_present, hollowell::has_gridded_variable(file, "windSpeed10"));
  if (speed_present) {
    TRY(v, read_madis_record_values(file, n, "windSpeed10"));
    m.speed = std::move(v);
  }
  TRY(direction_present, hollowell::has_gridded_variable(file, "windDir10"));
  if (direction_present) {
    TRY(v, read_madis_record_values(file, n, "windDir10"));
    m.direction = std::move(v);
  }
  TRY(speed_flags_present, hollowell::has_gridded_variable(file, "windSpeedDD"));
  if (speed_flags_present) {
    TRY(v, read_madis_record_texts(file, n, "windSpeedDD"));
    m.speed_flags = std::move(v);
  }
  TRY(direction_flags_present, hollowell::has_gridded_variable(file, "windDirDD"));
  if (direction_flags_present) {
    TRY(v, read_madis_record_texts(file, n, "windDirDD"));
    m.direction_flags = std::move(v);
  }
  return m;
}

struct Counts {
  std::uint64_t raw = 0, published = 0;
};

// What the admission of the records counted, for the diagnostics.
struct Admission {
  // The keys are views into MadisRecords::providers, so the records must outlive this map. They
  // do, because the caller builds the diagnostics before the records go out of scope.
  std::unordered_map<std::string_view, Counts> by_provider;
  std::uint64_t licensed_missing = 0, excluded = 0;
};

// The accepted values of record i.
void record_values(const MadisValues& m, std::uint64_t i, ValueList& values) {
  // Called once per record with a reused list. It is cleared first so that no value from the
  // previous record remains.
  values.clear();
  for (const PresentChannel& c : m.channels) {
    const double x = c.values[i];
    if (flag_accepts(c.flags[i]) && usable_value(x)) values.emplace_back(c.variable, x);
  }
  // Wind needs both the values and their flags. Direction is used only after speed has been
  // admitted, so a direction without a speed adds nothing.
  const bool speed_usable = m.speed && m.speed_flags;
  const bool direction_usable = m.direction && m.direction_flags;
  if (speed_usable && flag_accepts((*m.speed_flags)[i])) {
    const double s = (*m.speed)[i];
    // Speeds outside 0 to 75 inclusive drop the whole wind group for this record.
    if (s >= 0.0 && s <= 75.0) {
      values.emplace_back("wind_speed_10m", s);
      const double d = direction_usable ? (*m.direction)[i] : NAN;
      if (direction_usable && flag_accepts((*m.direction_flags)[i]) && d >= 0.0 && d <= 360.0) {
        // Components follow the blowing-from convention: u = -s·sin d and v = -s·cos d. For
        // example, s = 10 and d = 90 give u = -10 and v ≈ 0.
        values.emplace_back("u_wind_10m", std::sin(d * -kDegreesToRadians) * s);
        values.emplace_back("v_wind_10m", -s * std::cos(d * kDegreesToRadians));
      }
    }
  }
  drop_implausible_values(values);
}

// One report for each record whose provider's terms and place admit it.
Admission admit_records(const MadisRecords& r, const MadisValues& m, const std::set<std::string>& licensed,
                        std::optional<double> fill, ObservationBatch& batch) {
  Admission a;
  // The source and every candidate variable are interned once, before the loop, so each record
  // only looks up ids.
  const std::uint32_t source = batch.intern_source(kMadisSource);
  VariableIds ids(batch);
  std::vector<std::uint32_t> candidates;
  for (const PresentChannel& c : m.channels) candidates.push_back(ids(c.variable));
  if (m.speed) {
    for (std::string_view name : kWindVariables) candidates.push_back(ids(name));
  }
  batch.reserve(static_cast<std::size_t>(r.n), candidates.size());

  ValueList values;
  std::vector<BatchValue> interned;
  std::vector<std::uint32_t> rejected;
  for (std::uint64_t i = 0; i < r.n; ++i) {
    const std::string& provider = r.providers[i];
    // Each record is counted as raw under its provider before any filter, so the raw counts
    // include excluded records.
    Counts& counts = a.by_provider[provider];
    ++counts.raw;

    const double l = r.level[i];
    // A nonzero level is admitted only when it counts as missing (the sentinel, non-finite, or
    // equal to the file's _FillValue) and the provider is listed. Any other nonzero level is
    // counted as excluded.
    if (l != 0.0) {
      const bool missing = l == kMissing || !std::isfinite(l) || (fill && l == *fill);
      if (missing && licensed.contains(provider)) {
        ++a.licensed_missing;
      } else {
        ++a.excluded;
        continue;
      }
    }

    // Records with a position or time outside these ranges are dropped without a separate count,
    // but they stay in the raw count.
    if (!std::isfinite(r.lat[i]) || std::fabs(r.lat[i]) > 90.0) continue;
    if (!std::isfinite(r.lon[i]) || std::fabs(r.lon[i]) > 360.0) continue;
    if (!std::isfinite(r.elevation[i]) || std::fabs(r.elevation[i]) > 10000.0) continue;
    if (!std::isfinite(r.time[i]) || !(r.time[i] > 0.0) || r.time[i] > 4'000'000'000.0) continue;
    ++counts.published;

    // The station id combines the sanitized provider and station id, so equal ids from different
    // providers stay distinct.
    Station station{"MADIS_" + sanitize_identifier(provider) + "_" + sanitize_identifier(r.station_ids[i]), r.lat[i],
                    r.lon[i], r.elevation[i]};
    record_values(m, i, values);

    interned.clear();
    for (const auto& [name, x] : values) interned.push_back({ids(name), x});
    rejected.clear();
    // A candidate is rejected for this record when no accepted value carries its id. For example,
    // with a temperature flag of 'X', temperature_2m lands in rejected.
    for (std::uint32_t c : candidates) {
      if (std::none_of(interned.begin(), interned.end(), [c](const BatchValue& v) { return v.variable == c; })) {
        rejected.push_back(c);
      }
    }
    batch.add_interned(std::move(station), static_cast<std::int64_t>(r.time[i]), source, interned, rejected);
  }
  return a;
}

JsonValue madis_diagnostics(JsonValue document, const Admission& a, std::uint64_t records,
                            std::uint64_t public_records) {
  // The provider map has no set order, so its entries are sorted by name to make the diagnostics
  // output stable.
  std::vector<std::pair<std::string_view, Counts>> sorted(a.by_provider.begin(), a.by_provider.end());
  std::sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  JsonObject raw, published;
  for (const auto& [name, counts] : sorted) {
    json_object_insert_u64(raw, name, counts.raw);
    // Every provider appears in the raw counts, but only providers with at least one published
    // record appear here.
    if (counts.published > 0) json_object_insert_u64(published, name, counts.published);
  }
  JsonObject d;
  d.insert_or_assign("license_table", std::move(document));
  json_object_insert_u64(d, "licensed_missing_restriction_records", a.licensed_missing);
  json_object_insert_u64(d, "madis_records", records);
  json_object_insert_u64(d, "public_records", public_records);
  d.insert_or_assign("public_records_by_provider", JsonValue::object(std::move(published)));
  // This list gives the same five letters that flag_accepts admits.
  d.insert_or_assign("qc_allowed", JsonValue::array({JsonValue::string("C"), JsonValue::string("S"),
                                                     JsonValue::string("V"), JsonValue::string("K"),
                                                     JsonValue::string("G")}));
  d.insert_or_assign("raw_records_by_provider", JsonValue::object(std::move(raw)));
  json_object_insert_u64(d, "restricted_or_unknown_records_excluded", a.excluded);
  json_object_insert_string(d, "restriction_level_required", "0 or missing for explicitly licensed category-3 provider");
  json_object_insert_u64(d, "wind_height_required_m", 10);
  return JsonValue::object(std::move(d));
}

}  // namespace

std::expected<ObservationBatch, ScoreboardError> read_madis_netcdf_observations(std::string_view bytes) {
  // The public entry point uses the fixed 1 GiB expansion bound, while the within-variant lets a
  // caller pass another bound.
  return observe_detail::read_madis_netcdf_observations_within(bytes, kMaxInflatedMadisBytes);
}

std::expected<ObservationBatch, ScoreboardError> observe_detail::read_madis_netcdf_observations_within(
    std::string_view bytes, std::uint64_t inflate_limit) {
  // Gzipped input is inflated only up to inflate_limit and then opened from memory.
  TRY(input, observe_detail::gunzip_if_compressed(bytes, inflate_limit, kTooLarge));
  TRY(file, hollowell::open_gridded_bytes(
                std::span(reinterpret_cast<const std::uint8_t*>(input.text.data()), input.text.size())));
  TRY(records, read_madis_records(file));

  // The embedded table is parsed on every call and is embedded whole in the diagnostics.
  TRY(document, parse_json_text(kMadisProviderDocument));
  const JsonValue* listed = document.find("providers");
  const std::set<std::string> licensed = collect_provider_set(listed ? *listed : JsonValue());
  std::optional<double> fill;
  // The fill value is taken from restrictedDataLevel only when that variable has a description
  // with a _FillValue attribute.
  TRY(level, hollowell::describe_gridded_variable(file, "restrictedDataLevel"));
  if (level) fill = find_fill_value_attribute(*level);

  TRY(measured, read_madis_values(file, records.n));
  ObservationBatch batch;
  const Admission admission = admit_records(records, measured, licensed, fill, batch);
  // public_records is the number of reports the batch holds after admission.
  batch.diagnostics = madis_diagnostics(std::move(document), admission, records.n, batch.reports.size());
  return batch;
}

}  // namespace marlinth
