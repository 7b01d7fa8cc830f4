// The MADIS NetCDF reader over files that netCDF-C writes at test time: every
// file form reads alike, the provider distribution rule, positions, quality
// flags, wind, record texts, messages and the inflation bound.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>

#include "marlinth/main/digest.hpp"
#include "marlinth/main/store.hpp"
#include "marlinth/observe/observe.hpp"
#include "support/damaged_files.hpp"
#include "support/test_files.hpp"
#include "support/numbers.hpp"

namespace marlinth {
namespace {

namespace fs = std::filesystem;

// Tests the MADIS NetCDF observation reader against files that a Python script writes at test time
// from JSON specs built here. Rec holds one record's fields, records() turns a list of them into a
// Fixture of named variables shaped by a Layout, and write_fixtures() writes a batch of fixtures
// in one script run and returns their bytes in order. read_madis() and failure() call the reader
// and expose either the reports with the diagnostics object or the error text. The tests compare
// reports, rejected channel sets and diagnostic counters, and two of them drive the whole observe
// action through request files.
fs::path madis_dir() { return test_support::scratch_dir("observe_madis"); }

// Used as the _FillValue of temperature and, by default, of restrictedDataLevel, and as a level
// value that reads as missing only while that attribute is present.
constexpr double kFill = 3.4e38;  // as a float

// Writes NaN and the infinities as the bare tokens NaN, Infinity and -Infinity, which plain JSON
// lacks, so the generator's parser must accept them; finite values go through format_json_f64.
std::string number(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
  return format_json_f64(x);
}

// One variable of a fixture: `values` is JSON text (a list, or one text for
// a 1-D character variable).
struct Var {
  // values is JSON text spliced as is, not a parsed value; type is the generator's type name as
  // used here: f4, f8, char for one 1-D text holding all records, or chars for one text per
  // record.
  std::string name, type, values;
  // Written as the fill member only when set; records() sets it for temperature and for
  // restrictedDataLevel unless the layout clears it.
  std::optional<double> fill = std::nullopt;
};

// One file to generate: n records, a NetCDF format name, optional gzip of the whole file, a
// deflate level (used here with NETCDF4), and whether the record dimension is unlimited or fixed.
struct Fixture {
  std::size_t n = 0;
  std::vector<Var> vars;
  std::string format = "NETCDF3_CLASSIC";
  bool gzip = false;
  int deflate = 0;
  bool unlimited = true;
};

// Writes every fixture in one run of the generator; returns their bytes.
std::vector<std::string> write_fixtures(const std::vector<Fixture>& fixtures) {
  // The counter is shared by every call in the process, so each fixture and each spec gets a fresh
  // name and no test overwrites another's files; fixture paths and spec paths draw from the same
  // sequence.
  static int serial = 0;
  std::string list = "[";
  std::vector<fs::path> paths;
  for (const Fixture& f : fixtures) {
    paths.push_back(madis_dir() / ("m" + std::to_string(serial++) + ".nc"));
    // list starts as "[" and so has size 1 until the first object is added; every later object is
    // preceded by a comma.
    if (list.size() > 1) list += ',';
    // The path goes through to_json_compact so that quotes or backslashes in the scratch directory
    // are escaped; format and variable names are spliced raw and must need no escaping.
    list += "{\"path\":" + to_json_compact(JsonValue::string(paths.back().string())) + ",\"format\":\"" + f.format +
            "\",\"n\":" + std::to_string(f.n) + ",\"gzip\":" + (f.gzip ? "true" : "false") +
            ",\"deflate\":" + std::to_string(f.deflate) + ",\"unlimited\":" + (f.unlimited ? "true" : "false") +
            ",\"variables\":[";
    for (std::size_t i = 0; i < f.vars.size(); ++i) {
      const Var& v = f.vars[i];
      list += (i ? ",{" : "{");
      list += "\"name\":\"" + v.name + "\",\"type\":\"" + v.type + "\",\"values\":" + v.values;
      if (v.fill) list += ",\"fill\":" + number(*v.fill);
      list += '}';
    }
    list += "]}";
  }
  list += ']';
  const fs::path spec = madis_dir() / ("spec" + std::to_string(serial++) + ".json");
  std::ofstream(spec) << list;
  // One interpreter start writes the whole batch; the spec path is wrapped in single quotes for
  // the shell.
  const std::string command = std::string(MARLINTH_PYTHON) + " " + MARLINTH_SOURCE_DIR +
                              "/tests/marlinth/observe/make_madis_netcdf.py '" + spec.string() + "'";
  // A failing script is reported without stopping the test, and the files are still read below.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<std::string> out;
  // Bytes come back in fixture order, so callers index the result the way they built the list.
  for (const fs::path& p : paths) out.push_back(test_support::read_file(p));
  return out;
}

// Single-fixture form; the one spec still costs one script run.
std::string write_fixture(const Fixture& f) { return write_fixtures({f}).front(); }

// One MADIS record as the fixtures write it.
struct Rec {
  // The defaults form one record the reader admits with every channel present: level 0, every flag
  // V and values inside each bound the tests below exercise.
  std::string provider = "MesoWest", id = "KAPA";
  double lat = 39.57, lon = -104.85, elev = 1793, time = 1714543200, level = 0;
  double t = 290.5, td = 280.25, p = 83000, ws = 5, wd = 90;
  std::string tf = "V", tdf = "V", pf = "V", wsf = "V", wdf = "V";
};

std::string numbers(const std::vector<Rec>& recs, double Rec::*field) {
  std::string s = "[";
  for (std::size_t i = 0; i < recs.size(); ++i) {
    if (i) s += ',';
    s += number(recs[i].*field);
  }
  return s + "]";
}

std::string texts(const std::vector<Rec>& recs, std::string Rec::*field) {
  JsonArray a;
  for (const Rec& r : recs) a.push_back(JsonValue::string(r.*field));
  return to_json_compact(JsonValue::array(std::move(a)));
}

// Flags are 1-D characters as in MADIS files when every flag is one
// character, else one text per record.
Var flags(const std::vector<Rec>& recs, std::string name, std::string Rec::*field) {
  // single stays true only while every flag is exactly one character. Flags V, G and B give char
  // "VGB"; V and VV give chars ["V","VV"]; no records at all gives chars with an empty list.
  std::string joined;
  bool single = true;
  for (const Rec& r : recs) {
    single = single && (r.*field).size() == 1;
    joined += r.*field;
  }
  if (single && !recs.empty()) return {name, "char", to_json_compact(JsonValue::string(joined))};
  return {name, "chars", texts(recs, field)};
}

// real applies to positions, restrictedDataLevel and the measured values, but not to
// observationTime, which records() always writes as f8.
struct Layout {
  std::string real = "f8";                   // type of the measured values and positions
  std::vector<std::string> omit = {};        // variables left out
  std::optional<double> level_fill = kFill;  // _FillValue of restrictedDataLevel
};

// Builds the full variable set of a MADIS file in a fixed order, then drops each variable named in
// layout.omit; tests replace a variable by omitting it and appending their own, which puts the
// replacement last.
Fixture records(const std::vector<Rec>& recs, const Layout& layout = {}) {
  Fixture f;
  f.n = recs.size();
  const std::string& real = layout.real;
  // temperature always carries a _FillValue of 3.4e38 whatever the layout, restrictedDataLevel
  // carries layout.level_fill, and the flag variables come from flags(), so their form follows the
  // records.
  const std::vector<Var> all = {
      {"latitude", real, numbers(recs, &Rec::lat)},
      {"longitude", real, numbers(recs, &Rec::lon)},
      {"elevation", real, numbers(recs, &Rec::elev)},
      {"observationTime", "f8", numbers(recs, &Rec::time)},
      {"restrictedDataLevel", real, numbers(recs, &Rec::level), layout.level_fill},
      {"providerId", "chars", texts(recs, &Rec::id)},
      {"dataProvider", "chars", texts(recs, &Rec::provider)},
      {"temperature", real, numbers(recs, &Rec::t), 3.4e38},
      flags(recs, "temperatureDD", &Rec::tf),
      {"dewpoint", real, numbers(recs, &Rec::td)},
      flags(recs, "dewpointDD", &Rec::tdf),
      {"stationPressure", real, numbers(recs, &Rec::p)},
      flags(recs, "stationPressureDD", &Rec::pf),
      {"windSpeed10", real, numbers(recs, &Rec::ws)},
      flags(recs, "windSpeedDD", &Rec::wsf),
      {"windDir10", real, numbers(recs, &Rec::wd)},
      flags(recs, "windDirDD", &Rec::wdf),
  };
  for (const Var& v : all) {
    // Omitting a name that is not in this list has no effect.
    if (std::find(layout.omit.begin(), layout.omit.end(), v.name) == layout.omit.end()) f.vars.push_back(v);
  }
  return f;
}

// The reader's output as plain values, the reports materialised from the batch plus the
// diagnostics object; the defaulted == lets one whole read be compared with another.
struct MadisRead {
  std::vector<Report> reports;
  JsonValue diagnostics;
  bool operator==(const MadisRead&) const = default;
};

MadisRead read_madis(std::string_view bytes) {
  auto batch = read_madis_netcdf_observations(bytes);
  // A failed read is recorded as a test failure and yields an empty MadisRead, so later size
  // asserts fail instead of touching a missing batch.
  EXPECT_TRUE(batch) << batch.error().display();
  MadisRead out;
  if (batch) {
    // Each report comes from batch->report(i); batch->reports is used only for the count.
    for (std::size_t i = 0; i < batch->reports.size(); ++i) out.reports.push_back(batch->report(i));
    out.diagnostics = batch->diagnostics;
  }
  return out;
}

// Expects the read to fail and returns the error's display text; an unexpected success returns an
// empty string, which then mismatches any expected message.
std::string failure(std::string_view bytes) {
  auto batch = read_madis_netcdf_observations(bytes);
  EXPECT_FALSE(batch);
  return batch ? "" : batch.error().display();
}

// Bytes of a gzip file once inflated, by the Python gzip module.
std::uint64_t records_inflated_size(const std::string& gz) {
  // Every call overwrites the same sized.gz and its .size file, so calls must not overlap.
  // Python's gzip module reads every member of a multi-member file, which gives the inflated byte
  // count the reader's bound is compared with.
  const fs::path p = madis_dir() / "sized.gz";
  std::ofstream(p, std::ios::binary) << gz;
  const std::string command = std::string(MARLINTH_PYTHON) + " -c 'import gzip, sys; print(len(gzip.open(sys.argv[1]).read()))' '" +
                              p.string() + "' > '" + p.string() + ".size'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return std::stoull(test_support::read_file(p.string() + ".size"));
}

// The key must be present and hold an unsigned count, because the result of find is dereferenced
// without a check.
std::uint64_t madis_counter(const MadisRead& r, std::string_view key) { return r.diagnostics.find(key)->as_u64(); }

// Returns the first report with that station id, or nullptr; tests build ids as MADIS_ followed by
// the sanitized provider, an underscore and the sanitized id.
const Report* report_of(const MadisRead& r, std::string_view station_id) {
  for (const Report& rep : r.reports) {
    if (rep.station.station_id == station_id) return &rep;
  }
  return nullptr;
}

// Rounds through float, because a Layout with real f4 stores positions as floats: the reader
// returns as_float(39.57), not 39.57.
double as_float(double x) { return static_cast<double>(static_cast<float>(x)); }

const std::set<std::string> kAll = {"dewpoint_2m", "pressure_surface", "temperature_2m", "u_wind_10m", "v_wind_10m",
                                    "wind_speed_10m"};

// Records of restricted and open providers, fill values, refused flags.
std::vector<Rec> mixed_records() {
  // Seven records for the distribution rule: level 0 admits any provider, a missing level admits
  // only a listed provider, and any other level excludes. In order the expected outcomes are kept,
  // kept, kept, excluded, excluded, kept, and admitted but then dropped for latitude 91.
  std::vector<Rec> r(7);
  r[0] = {.provider = "MesoWest", .id = "KAPA"};
  r[1] = {.provider = "CA-Hydro", .id = "AB 12", .lat = 39.91, .lon = -105.12, .elev = 1724, .level = -9999,
          .t = 289.75, .tf = "G", .tdf = "B"};
  r[2] = {.provider = "Acme", .id = "KDEN", .level = 0, .ws = 75, .wd = 360};
  r[3] = {.provider = "Acme", .id = "X1", .level = -9999};         // unlicensed, missing level
  r[4] = {.provider = "RAWS", .id = "KEIK", .level = 2};           // restricted
  r[5] = {.provider = "RAWS", .id = "KFNL", .level = kFill, .t = -9999, .wsf = "Z"};
  r[6] = {.provider = "MesoWest", .id = "BAD", .lat = 91};         // admitted, then vanishes
  return r;
}

TEST(MadisReader, EveryFormReadsAlike) {
  const std::vector<Rec> recs = mixed_records();
  // With f4 values every form stores the same floats, and every read is compared exactly with the
  // classic one.
  const Layout layout{.real = "f4"};
  std::vector<Fixture> forms;
  // Five NetCDF formats, each plain and gzipped, then a deflated NetCDF-4 file and a classic file
  // with a fixed record dimension: twelve files in one run.
  for (const char* format : {"NETCDF3_CLASSIC", "NETCDF3_64BIT_OFFSET", "NETCDF3_64BIT_DATA", "NETCDF4",
                             "NETCDF4_CLASSIC"}) {
    for (bool gzip : {false, true}) {
      Fixture f = records(recs, layout);
      f.format = format;
      f.gzip = gzip;
      forms.push_back(f);
    }
  }
  Fixture chunked = records(recs, layout);
  chunked.format = "NETCDF4";
  chunked.deflate = 4;
  forms.push_back(chunked);
  Fixture fixed = records(recs, layout);
  fixed.unlimited = false;
  forms.push_back(fixed);
  const std::vector<std::string> files = write_fixtures(forms);

  // files[0], plain classic, is the reference every other form must equal.
  const MadisRead classic = read_madis(files[0]);
  // Four of seven survive: KAPA, AB 12 with a missing level, KDEN at level 0, and KFNL with a fill
  // level; X1 and KEIK are excluded, and BAD is dropped for its latitude.
  ASSERT_EQ(classic.reports.size(), 4u);
  const Report& kapa = classic.reports[0];
  // Latitude and longitude are f4 here, hence as_float; the elevation 1793 is exact as a float.
  EXPECT_EQ(kapa.station, (Station{"MADIS_MesoWest_KAPA", as_float(39.57), as_float(-104.85), 1793}));
  EXPECT_EQ(kapa.t, 1714543200);
  EXPECT_EQ(kapa.source, "madis-mesonet");
  EXPECT_EQ(kapa.values.at("temperature_2m"), 290.5);
  EXPECT_EQ(kapa.values.at("wind_speed_10m"), 5);
  EXPECT_TRUE(kapa.rejected.empty());
  // Licensed provider with a missing level; its dewpoint flag refuses.
  const Report& hydro = classic.reports[1];
  // Provider and id are sanitized: the hyphen and the space each become an underscore.
  EXPECT_EQ(hydro.station.station_id, "MADIS_CA_Hydro_AB_12");
  EXPECT_EQ(hydro.values.at("temperature_2m"), 289.75);
  EXPECT_EQ(hydro.rejected, (std::set<std::string>{"dewpoint_2m"}));
  // Level 0 admits an unlisted provider.
  EXPECT_EQ(classic.reports[2].station.station_id, "MADIS_Acme_KDEN");
  // Speed 75 and direction 360 are both accepted, so all six channels are present.
  EXPECT_EQ(classic.reports[2].values.size(), 6u);
  // The fill value counts as missing; -9999 and a refused speed flag give nothing.
  const Report& fnl = classic.reports[3];
  EXPECT_EQ(fnl.station.station_id, "MADIS_RAWS_KFNL");
  // A t of -9999 rejects temperature, and flag Z on the speed rejects the speed and both
  // components; dewpoint and pressure remain.
  EXPECT_EQ(fnl.rejected, (std::set<std::string>{"temperature_2m", "u_wind_10m", "v_wind_10m", "wind_speed_10m"}));

  // 7 raw records = 4 public + 2 excluded + 1 admitted but dropped for position; the dropped one
  // appears in no outcome counter.
  EXPECT_EQ(madis_counter(classic, "madis_records"), 7u);
  EXPECT_EQ(madis_counter(classic, "public_records"), 4u);
  // The two licensed-missing records are AB 12 (level -9999) and KFNL (fill level).
  EXPECT_EQ(madis_counter(classic, "licensed_missing_restriction_records"), 2u);
  EXPECT_EQ(madis_counter(classic, "restricted_or_unknown_records_excluded"), 2u);
  // The raw map counts every record per provider and the public map only the kept ones, so BAD
  // appears in the first and not in the second.
  EXPECT_EQ(to_json_compact(*classic.diagnostics.find("raw_records_by_provider")),
            R"({"Acme":2,"CA-Hydro":1,"MesoWest":2,"RAWS":2})");
  EXPECT_EQ(to_json_compact(*classic.diagnostics.find("public_records_by_provider")),
            R"({"Acme":1,"CA-Hydro":1,"MesoWest":1,"RAWS":1})");

  // Every other form must give identical reports and diagnostics; on failure the message names the
  // form.
  for (std::size_t i = 1; i < files.size(); ++i) {
    EXPECT_TRUE(read_madis(files[i]) == classic) << forms[i].format << (forms[i].gzip ? " gzip" : "")
                                           << (forms[i].deflate ? " deflate" : "")
                                           << (forms[i].unlimited ? "" : " fixed");
  }
}

TEST(MadisReader, Diagnostics) {
  const MadisRead r = read_madis(write_fixture(records({Rec{}})));
  const JsonObject& d = r.diagnostics.as_object();
  std::vector<std::string> keys;
  // Names are taken in the order the object holds them, so the check fixes both the set of keys
  // and their alphabetical order.
  for (const JsonMember& m : d) keys.push_back(m.name);
  EXPECT_EQ(keys, (std::vector<std::string>{"license_table", "licensed_missing_restriction_records", "madis_records",
                                            "public_records", "public_records_by_provider", "qc_allowed",
                                            "raw_records_by_provider", "restricted_or_unknown_records_excluded",
                                            "restriction_level_required", "wind_height_required_m"}));
  // The five accepted flags, the same five QualityFlagsAndValues finds accepted.
  EXPECT_EQ(to_json_compact(*d.find("qc_allowed")), R"(["C","S","V","K","G"])");
  EXPECT_EQ(d.find("restriction_level_required")->as_string(),
            "0 or missing for explicitly licensed category-3 provider");
  EXPECT_EQ(d.find("wind_height_required_m")->as_u64(), 10u);

  // The document as carried: two-space indentation, members in their order,
  // a final newline; the diagnostics echo it whole.
  const std::string_view doc = kMadisProviderDocument;
  EXPECT_TRUE(doc.starts_with("{\n  \"schema\": \"vesk.scoreboard.madis-license.v1\",\n  \"checked_at\": \"2026-10-02\",\n"
                              "  \"source\": \"https://"));
  EXPECT_TRUE(doc.ends_with("\n}\n"));
  EXPECT_NE(doc.find("\n  \"category\": 3,\n  \"meaning\": \"Public - Full distribution\",\n  \"providers\": [\n"),
            std::string_view::npos);
  const JsonValue parsed = parse_json_text(doc).value();
  EXPECT_EQ(*d.find("license_table"), parsed);
  const JsonArray& providers = parsed.find("providers")->as_array();
  // 44 providers in strictly increasing order, so the list is sorted and has no duplicates.
  ASSERT_EQ(providers.size(), 44u);
  for (std::size_t i = 1; i < providers.size(); ++i) {
    EXPECT_LT(providers[i - 1].as_string(), providers[i].as_string());
  }
  EXPECT_EQ(providers.front().as_string(), "AKDOT");
  EXPECT_EQ(providers.back().as_string(), "VTDOT");
}

TEST(MadisReader, ProviderDistributionRule) {
  struct Case {
    double level;
    std::string provider;
    bool admitted;
    bool licensed_missing;
  };
  // 0 and -0.0 admit anyone; -9999, NaN, infinity and the fill value count as missing and admit
  // only listed providers; any other level, 0.5 included, excludes. Provider names match
  // case-sensitively after trimming, and an underscore does not stand in for a hyphen.
  const Case cases[] = {
      {0, "Acme", true, false},           {-0.0, "Acme", true, false},
      {-9999, "MesoWest", true, true},    {kNaN, "MesoWest", true, true},
      {kInf, "CA-Hydro", true, true},     {kFill, "MesoWest", true, true},
      {-9999, "Acme", false, false},      {kNaN, "Acme", false, false},
      {kFill, "Acme", false, false},      {1, "MesoWest", false, false},
      {4, "MesoWest", false, false},      {0.5, "MesoWest", false, false},
      {-9999, "mesowest", false, false},  {-9999, "MesoWest ", true, true},  // trimmed
      {-9999, "CA_Hydro", false, false},
  };
  std::vector<Rec> recs;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Each station id is the case index, so every case's report can be looked up by id.
    recs.push_back({.provider = cases[i].provider, .id = std::to_string(i), .level = cases[i].level});
  }
  // Admitted by the rule, then dropped for its latitude: counted all the same.
  recs.push_back({.provider = "MesoWest", .id = "lat", .lat = 95, .level = -9999});
  // The same kFill level, in a file whose restrictedDataLevel has no _FillValue attribute.
  Fixture without_fill = records({{.level = kFill}}, Layout{.level_fill = std::nullopt});
  const std::vector<std::string> files = write_fixtures({records(recs), without_fill});

  const MadisRead r = read_madis(files[0]);
  std::uint64_t admitted = 0, licensed = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // The trailing space is trimmed before sanitizing, so that case's report id uses the trimmed
    // name.
    std::string provider = c.provider == "MesoWest " ? "MesoWest" : c.provider;
    const bool found = report_of(r, "MADIS_" + sanitize_identifier(provider) + "_" + std::to_string(i)) != nullptr;
    EXPECT_EQ(found, c.admitted) << i;
    admitted += c.admitted;
    licensed += c.licensed_missing;
  }
  EXPECT_EQ(madis_counter(r, "public_records"), admitted);
  // The +1 is the latitude-95 record: it counts as licensed-missing but not as public.
  EXPECT_EQ(madis_counter(r, "licensed_missing_restriction_records"), licensed + 1);
  // Only refusals by the rule count as excluded; the latitude-95 record was admitted and is not
  // among them.
  EXPECT_EQ(madis_counter(r, "restricted_or_unknown_records_excluded"), std::size(cases) - admitted);
  // Eight records name this provider after trimming, seven cases plus the latitude one; four of
  // them are public.
  EXPECT_EQ(r.diagnostics.find("raw_records_by_provider")->find("MesoWest")->as_u64(), 8u);
  EXPECT_EQ(r.diagnostics.find("public_records_by_provider")->find("MesoWest")->as_u64(), 4u);

  // Without a _FillValue the same level is just another restriction level.
  const MadisRead plain = read_madis(files[1]);
  // Without the attribute 3.4e38 is a nonzero level, so the one default record is excluded.
  EXPECT_EQ(madis_counter(plain, "public_records"), 0u);
  EXPECT_EQ(madis_counter(plain, "restricted_or_unknown_records_excluded"), 1u);
}

TEST(MadisReader, PositionAndTimeBounds) {
  struct Case {
    double lat, lon, elev, time;
    bool kept;
  };
  // Bounds are inclusive: latitude ±90, longitude ±360, elevation ±10000, time above 0 up to 4e9;
  // NaN, infinity or any value past a bound drops the record.
  const Case cases[] = {
      {90, 0, 0, 1, true},
      {-90, 360, 10000, 4e9, true},
      {0, -360, -10000, 1700000000.9, true},
      {90.0001, 0, 0, 1, false},
      {kNaN, 0, 0, 1, false},
      {0, 360.0001, 0, 1, false},
      {0, kInf, 0, 1, false},
      {0, 0, 10000.1, 1, false},
      {0, 0, kNaN, 1, false},
      {0, 0, 0, 0, false},
      {0, 0, 0, -5, false},
      {0, 0, 0, 4000000001, false},
      {0, 0, 0, kNaN, false},
  };
  std::vector<Rec> recs;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    recs.push_back({.id = std::to_string(i), .lat = c.lat, .lon = c.lon, .elev = c.elev, .time = c.time});
  }
  const MadisRead r = read_madis(write_fixture(records(recs)));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Report* rep = report_of(r, "MADIS_MesoWest_" + std::to_string(i));
    EXPECT_EQ(rep != nullptr, cases[i].kept) << i;
    if (rep) {
      // Kept records keep their position as written; these are f8, so there is no rounding.
      EXPECT_EQ(rep->station, (Station{rep->station.station_id, cases[i].lat, cases[i].lon, cases[i].elev}));
    }
  }
  EXPECT_EQ(report_of(r, "MADIS_MesoWest_1")->t, 4000000000);
  // A fractional time loses its fraction: 1700000000.9 becomes 1700000000.
  EXPECT_EQ(report_of(r, "MADIS_MesoWest_2")->t, 1700000000);
  EXPECT_EQ(madis_counter(r, "public_records"), 3u);
  // Dropped records still count as read and per provider; with level 0 none of them is
  // licensed-missing.
  EXPECT_EQ(madis_counter(r, "madis_records"), std::size(cases));
  EXPECT_EQ(r.diagnostics.find("raw_records_by_provider")->find("MesoWest")->as_u64(), std::size(cases));
  EXPECT_EQ(madis_counter(r, "licensed_missing_restriction_records"), 0u);
}

TEST(MadisReader, QualityFlagsAndValues) {
  struct Case {
    std::string flag;
    double t, td, p;
    std::map<std::string, double> values;  // of the three channels
  };
  // Each case puts one flag on temperature, dewpoint and pressure. V, C, S, K and G are accepted,
  // also with surrounding white space; lowercase, other letters, empty or doubled flags reject all
  // three. Under a good flag, -9999, huge and non-finite values are rejected, as are a dewpoint
  // above the temperature and out-of-range values.
  const Case cases[] = {
      {"V", 290, 280, 83000, {{"temperature_2m", 290}, {"dewpoint_2m", 280}, {"pressure_surface", 83000}}},
      {"C", 290, 280, 83000, {{"temperature_2m", 290}, {"dewpoint_2m", 280}, {"pressure_surface", 83000}}},
      {"S", 290, 280, 83000, {{"temperature_2m", 290}, {"dewpoint_2m", 280}, {"pressure_surface", 83000}}},
      {"K", 290, 280, 83000, {{"temperature_2m", 290}, {"dewpoint_2m", 280}, {"pressure_surface", 83000}}},
      {"G", 290, 280, 83000, {{"temperature_2m", 290}, {"dewpoint_2m", 280}, {"pressure_surface", 83000}}},
      {" G\t", 290, 280, 83000, {{"temperature_2m", 290}, {"dewpoint_2m", 280}, {"pressure_surface", 83000}}},
      {"v", 290, 280, 83000, {}},
      {"B", 290, 280, 83000, {}},
      {"X", 290, 280, 83000, {}},
      {"", 290, 280, 83000, {}},
      {"VV", 290, 280, 83000, {}},
      {"V", -9999, -9999, -9999, {}},
      {"V", 1e20, -1e20, 1e21, {}},
      {"V", kNaN, kInf, kNaN, {}},
      // Plausibility: a dewpoint above the temperature, values out of range.
      {"V", 280, 281, 20000, {{"temperature_2m", 280}}},
      {"V", 9.9e19, 200, 120000, {}},
  };
  std::vector<Rec> recs;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Because some flags are empty or longer than one character, flags() writes per-record texts
    // here.
    recs.push_back({.id = std::to_string(i), .t = c.t, .td = c.td, .p = c.p, .tf = c.flag, .tdf = c.flag,
                    .pf = c.flag});
  }
  // windSpeed10 is omitted, so no wind channel appears in values or rejected and only the three
  // channels are compared.
  const MadisRead r = read_madis(write_fixture(records(recs, Layout{.omit = {"windSpeed10"}})));
  // Every record yields a report, even when all its values are rejected.
  ASSERT_EQ(r.reports.size(), std::size(cases));
  const std::set<std::string> channels = {"dewpoint_2m", "pressure_surface", "temperature_2m"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Report& rep = r.reports[i];
    EXPECT_EQ(rep.values, cases[i].values) << i;
    // rejected must be exactly the three channels minus the accepted ones.
    std::set<std::string> rejected = channels;
    for (const auto& [k, v] : cases[i].values) rejected.erase(k);
    EXPECT_EQ(rep.rejected, rejected) << i;
  }
}

TEST(MadisReader, Wind) {
  struct Case {
    double ws;
    std::string wsf;
    double wd;
    std::string wdf;
    std::optional<double> speed, u, v;
  };
  // u is minus the speed times the sine of the direction and v minus the speed times its cosine:
  // from 90 u is -10, from 0 v is -10. Speeds from 0 to 75 are accepted; 75.5, negative and NaN
  // speeds, or a refused speed flag, reject all three; a direction outside 0 to 360 or a refused
  // direction flag keeps the speed and rejects only u and v.
  const Case cases[] = {
      {10, "V", 90, "V", 10, -10, std::nullopt},  // v checked for magnitude
      {10, "V", 0, "V", 10, -0.0, -10},
      {75, "S", 360, "C", 75, std::sin(360 * -0.017453292519943295) * 75, -75 * std::cos(360 * 0.017453292519943295)},
      {0, "V", 45, "V", 0, -0.0, -0.0},
      {75.5, "V", 90, "V", std::nullopt, std::nullopt, std::nullopt},
      {-1, "V", 90, "V", std::nullopt, std::nullopt, std::nullopt},
      {kNaN, "V", 90, "V", std::nullopt, std::nullopt, std::nullopt},
      {10, "B", 90, "V", std::nullopt, std::nullopt, std::nullopt},
      {10, "V", 360.5, "V", 10, std::nullopt, std::nullopt},
      {10, "V", -1, "V", 10, std::nullopt, std::nullopt},
      {10, "V", 90, "b", 10, std::nullopt, std::nullopt},
  };
  std::vector<Rec> recs;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    recs.push_back({.id = std::to_string(i), .ws = c.ws, .wd = c.wd, .wsf = c.wsf, .wdf = c.wdf});
  }
  // The three channels are omitted so that rejected holds only wind names.
  const Layout no_channels{.omit = {"temperature", "dewpoint", "stationPressure"}};
  // Two default records for the files that each leave out one wind variable.
  const std::vector<Rec> two(2);
  const std::vector<std::string> files = write_fixtures({
      records(recs, no_channels),
      records(two, Layout{.omit = {"windSpeed10"}}),
      records(two, Layout{.omit = {"windSpeedDD"}}),
      records(two, Layout{.omit = {"windDir10"}}),
      records(two, Layout{.omit = {"windDirDD", "temperatureDD"}}),
  });
  const MadisRead r = read_madis(files[0]);
  ASSERT_EQ(r.reports.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const auto& values = r.reports[i].values;
    std::set<std::string> rejected;
    // Speed and u are checked for value and sign bit, so -0.0 and 0.0 are told apart.
    for (auto [name, want] : {std::pair{"wind_speed_10m", c.speed}, std::pair{"u_wind_10m", c.u}}) {
      if (!want) {
        EXPECT_FALSE(values.contains(name)) << i << name;
        rejected.insert(name);
        continue;
      }
      ASSERT_TRUE(values.contains(name)) << i << name;
      EXPECT_EQ(values.at(name), *want) << i << name;
      EXPECT_EQ(std::signbit(values.at(name)), std::signbit(*want)) << i << name;
    }
    if (c.u && c.v) {
      EXPECT_EQ(values.at("v_wind_10m"), *c.v) << i;
      EXPECT_EQ(std::signbit(values.at("v_wind_10m")), std::signbit(*c.v)) << i;
    } else if (c.u) {
      // With u set and no exact v given, v only has to lie within 1e-15 of zero.
      EXPECT_LT(std::fabs(values.at("v_wind_10m")), 1e-15) << i;
    } else {
      rejected.insert("v_wind_10m");
    }
    EXPECT_EQ(r.reports[i].rejected, rejected) << i;
  }

  // No windSpeed10: no wind at all, nothing rejected for it. windSpeed10
  // without its flag: all three rejected. Without a direction, or its flag:
  // the speed alone.
  const std::set<std::string> channels = {"dewpoint_2m", "pressure_surface", "temperature_2m"};
  const std::set<std::string> components = {"u_wind_10m", "v_wind_10m"};
  std::set<std::string> all_rejected = {"u_wind_10m", "v_wind_10m", "wind_speed_10m"};
  // Files 1 to 4 in order: no speed, speed without its flag, no direction, and no direction flag
  // with the temperature flag also gone, so temperature is left out without being rejected.
  for (std::size_t f = 1; f < files.size(); ++f) {
    const MadisRead w = read_madis(files[f]);
    ASSERT_EQ(w.reports.size(), 2u);
    for (const Report& rep : w.reports) {
      // The speed survives only in files 3 and 4, where only the direction side is missing.
      EXPECT_EQ(rep.values.contains("wind_speed_10m"), f >= 3) << f;
      EXPECT_EQ(rep.values.contains("temperature_2m"), f != 4) << f;
      EXPECT_FALSE(rep.values.contains("u_wind_10m")) << f;
      std::set<std::string> want;
      if (f == 2) want = all_rejected;
      if (f >= 3) want = components;
      EXPECT_EQ(rep.rejected, want) << f;
    }
  }
}

TEST(MadisReader, RecordTexts) {
  // Provider texts trimmed of NULs and Unicode white space before the rule
  // and the maps; station ids from the sanitized texts.
  std::vector<Rec> recs = {
      {.provider = "CA-Hydro", .id = "AB 12"},
      {.provider = "\u2003MesoWest\u00a0", .id = ""},
      {.provider = "IEM", .id = "\u00e9t\u00e9\u3000"},
      {.provider = "MADOT", .id = " a\tb "},
  };
  // A missing level admits a record only for a listed provider, so each of the four must be listed
  // to appear below.
  for (Rec& r : recs) r.level = -9999;
  const MadisRead r = read_madis(write_fixture(records(recs)));
  std::vector<std::string> ids;
  for (const Report& rep : r.reports) ids.push_back(rep.station.station_id);
  // Ids are trimmed like providers, and each remaining space, tab, hyphen or non-ASCII character
  // becomes one underscore: the empty id leaves a trailing underscore, and each accented letter
  // gives one.
  EXPECT_EQ(ids, (std::vector<std::string>{"MADIS_CA_Hydro_AB_12", "MADIS_MesoWest_", "MADIS_IEM__t_", "MADIS_MADOT_a_b"}));
  // Map keys use the trimmed provider text, not the sanitized one, so the hyphen is kept.
  EXPECT_EQ(to_json_compact(*r.diagnostics.find("raw_records_by_provider")),
            R"({"CA-Hydro":1,"IEM":1,"MADOT":1,"MesoWest":1})");

  // One flag character per record; with one record a text of the flag
  // variable's own width, trimmed.
  auto with_flags = [](std::size_t n, Var flag) {
    // Replaces the temperature flag with the given variable, appended last.
    Fixture f = records(std::vector<Rec>(n), Layout{.omit = {"temperatureDD"}});
    f.vars.push_back(std::move(flag));
    return f;
  };
  // File 0 splits "VB" over two records; the reader refuses the texts of files 1 to 4 as not
  // fitting two records; files 5 and 6 hold one record with a padded flag.
  const std::vector<std::string> files = write_fixtures({
      with_flags(2, {"temperatureDD", "char", R"("VB")"}),
      with_flags(2, {"temperatureDD", "char", R"("V")"}),
      with_flags(2, {"temperatureDD", "char", R"("V\u0000")"}),
      with_flags(2, {"temperatureDD", "char", R"("\u00e9")"}),
      with_flags(2, {"temperatureDD", "chars", R"(["V","B","V"])"}),
      with_flags(1, {"temperatureDD", "chars", R"([" V\u0000"])"}),
      with_flags(1, {"temperatureDD", "char", R"("V  ")"}),
  });
  const MadisRead split = read_madis(files[0]);
  ASSERT_EQ(split.reports.size(), 2u);
  EXPECT_TRUE(split.reports[0].values.contains("temperature_2m"));
  EXPECT_FALSE(split.reports[1].values.contains("temperature_2m"));
  for (std::size_t i : {1, 2, 3, 4}) {
    EXPECT_EQ(failure(files[i]), "MADIS temperatureDD text record length mismatch") << i;
  }
  for (std::size_t i : {5, 6}) {
    // With one record, the whole padded text is that record's flag, trimmed of spaces and NUL down
    // to V.
    const MadisRead one = read_madis(files[i]);
    ASSERT_EQ(one.reports.size(), 1u) << i;
    EXPECT_TRUE(one.reports[0].values.contains("temperature_2m")) << i;
  }
}

TEST(MadisReader, ZeroRecords) {
  // A file with n = 0 reads without error; every counter is zero and both provider maps are
  // present as empty objects.
  const std::string bytes = write_fixture(records({}));
  const MadisRead r = read_madis(bytes);
  EXPECT_TRUE(r.reports.empty());
  for (const char* key : {"madis_records", "public_records", "licensed_missing_restriction_records",
                          "restricted_or_unknown_records_excluded"}) {
    EXPECT_EQ(madis_counter(r, key), 0u) << key;
  }
  EXPECT_TRUE(r.diagnostics.find("raw_records_by_provider")->as_object().empty());
  EXPECT_TRUE(r.diagnostics.find("public_records_by_provider")->as_object().empty());
}

TEST(MadisReader, Messages) {
  const std::vector<Rec> two(2);
  // drop and replace both start from two default records; a replacement variable is appended after
  // all the others.
  auto drop = [&](std::vector<std::string> names) { return records(two, Layout{.omit = std::move(names)}); };
  auto replace = [&](std::string name, Var v) {
    Fixture f = drop({name});
    f.vars.push_back(std::move(v));
    return f;
  };
  // Files 0 to 4 give a variable the wrong record count, 5 holds a numeric providerId, 6 to 9 each
  // lack a required variable, and 10 lacks one channel's value and another's flag.
  const std::vector<std::string> files = write_fixtures({
      replace("longitude", {"longitude", "f8", "[1]"}),
      replace("observationTime", {"observationTime", "f8", "[1,2,3]"}),
      replace("providerId", {"providerId", "chars", R"(["a","b","c"])"}),
      replace("dewpoint", {"dewpoint", "f4", "[280]"}),
      replace("windDirDD", {"windDirDD", "char", R"("V")"}),
      replace("providerId", {"providerId", "f4", "[1,2]"}),
      drop({"latitude"}),
      drop({"elevation"}),
      drop({"restrictedDataLevel"}),
      drop({"dataProvider"}),
      // A flag without its value, or a value without its flag: the channel
      // is left out, no error.
      drop({"dewpoint", "stationPressureDD"}),
  });
  struct Case {
    std::string bytes;
    std::string message;
  };
  std::string cdf3 = write_fixture(records(two));
  // Sets the fourth byte to 3, which the reader reports as unsupported format version 3.
  cdf3[3] = 3;
  std::string gz = write_fixture([&] {
    Fixture f = records(two);
    f.gzip = true;
    return f;
  }());
  // Short inputs and foreign ones, JSON text among them, all give the magic-bytes error; half a
  // gzip file fails while inflating.
  const Case cases[] = {
      {"", "NetCDF read error: invalid NetCDF magic bytes"},
      {"C", "NetCDF read error: invalid NetCDF magic bytes"},
      {"\x1f", "NetCDF read error: invalid NetCDF magic bytes"},
      {"CDF", "NetCDF read error: invalid NetCDF magic bytes"},
      {std::string("\x89HDF\r\n\x1a", 7), "NetCDF read error: invalid NetCDF magic bytes"},
      {"{\"type\":\"FeatureCollection\"}", "NetCDF read error: invalid NetCDF magic bytes"},
      {cdf3, "NetCDF read error: unsupported NetCDF format version 3"},
      {gz.substr(0, gz.size() / 2), "truncated gzip data"},
      {files[0], "MADIS longitude record length mismatch"},
      {files[1], "MADIS observationTime record length mismatch"},
      {files[2], "MADIS providerId text record length mismatch"},
      {files[3], "MADIS dewpoint record length mismatch"},
      {files[4], "MADIS windDirDD text record length mismatch"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(c.bytes), c.message) << c.message;
  // Missing required variables: the access layer's error for numbers, the
  // NetCDF reader's for texts; a text variable that is not characters too.
  const std::pair<std::size_t, std::string> lower[] = {
      {6, "variable not found: latitude"},
      {7, "variable not found: elevation"},
      {8, "variable not found: restrictedDataLevel"},
      {9, "NetCDF read error: variable not found: dataProvider"},
  };
  for (const auto& [i, message] : lower) EXPECT_EQ(failure(files[i]), message);
  // The NetCDF layer refuses a numeric providerId with a message naming the Char type; only part
  // of that message is checked.
  const std::string numeric = failure(files[5]);
  EXPECT_TRUE(numeric.starts_with("NetCDF read error: ") && numeric.find("Char") != std::string::npos) << numeric;
  const MadisRead partial = read_madis(files[10]);
  ASSERT_EQ(partial.reports.size(), 2u);
  // Dewpoint without its value and pressure without its flag are left out, not rejected, leaving
  // temperature, speed and both wind components.
  EXPECT_EQ(partial.reports[0].rejected, std::set<std::string>{});
  EXPECT_EQ(partial.reports[0].values.size(), 4u);  // temperature and wind
}

// The inflated size is bounded: input that inflates to exactly the bound
// reads, one byte more is refused, and so is a bomb far past it while
// inflating. The bound of the program itself is 1 GiB.
TEST(MadisReader, InflationBound) {
  // Python writes a gzip member holding four header bytes and then 17 members of 1 MiB of zeros
  // each: over 17 MiB inflated from fewer than 40000 bytes.
  const fs::path bomb = madis_dir() / "bomb.nc.gz";
  // 17 gzip members of 1 MiB of zeros: the inflater reads every member.
  const std::string script = std::string(MARLINTH_PYTHON) + " -c '\n"
                             "import gzip, sys\n"
                             "member = gzip.compress(bytes(1 << 20), 9, mtime=0)\n"
                             "first = gzip.compress(b\"CDF\\x01\", 9, mtime=0)\n"
                             "open(sys.argv[1], \"wb\").write(first + member * 17)\n"
                             "' '" + bomb.string() + "'";
  ASSERT_EQ(std::system(script.c_str()), 0) << script;
  const std::string bytes = test_support::read_file(bomb);
  EXPECT_LT(bytes.size(), 40'000u);
  Fixture gz = records({Rec{}});
  gz.gzip = true;
  const std::string file = write_fixture(gz);
  // The exact inflated size of a one-record file, measured by Python's gzip, sets the limit for
  // the first two cases.
  const std::uint64_t size = records_inflated_size(file);
  struct Case {
    const std::string* bytes;
    std::uint64_t limit;
    std::string message;  // empty: reads
  };
  // At its size the file reads and one byte below it is refused; the bomb passes 16 MiB (1 << 24)
  // before its last member ends and is refused.
  const Case cases[] = {
      {&file, size, ""},
      {&file, size - 1, "MADIS NetCDF input exceeds bounded expansion"},
      {&bytes, 1 << 24, "MADIS NetCDF input exceeds bounded expansion"},
  };
  for (const Case& c : cases) {
    // This form takes the limit as an argument, so the test needs no input near 1 GiB.
    auto r = observe_detail::read_madis_netcdf_observations_within(*c.bytes, c.limit);
    EXPECT_EQ(r ? std::string() : r.error().display(), c.message) << c.limit;
  }
}

// The observe action over the same observations in two file forms writes
// the same artifact but for the digest of its input.
TEST(MadisReader, ObserveActionArtifactsAgree) {
  // Both files use the f4 layout and so hold the same values.
  Fixture classic = records(mixed_records(), Layout{.real = "f4"});
  Fixture nc4 = classic;
  nc4.format = "NETCDF4";
  nc4.gzip = true;
  const std::vector<std::string> files = write_fixtures({classic, nc4});
  std::vector<std::string> documents;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const fs::path input = madis_dir() / ("action" + std::to_string(i) + ".nc");
    const fs::path output = madis_dir() / ("action" + std::to_string(i) + ".json");
    std::ofstream(input, std::ios::binary) << files[i];
    // The fixed request members; the input and output paths are added for each file.
    JsonValue request = parse_json_text(R"({"method_id":"scoreboard-v1","action":"observe","format":"madis_netcdf",)"
                                         R"("valid_time":"2024-05-01T06:00:00Z","match_seconds":1800})")
                            .value();
    request.as_object().insert_or_assign("input", JsonValue::string(input.string()));
    request.as_object().insert_or_assign("output", JsonValue::string(output.string()));
    auto receipt = run_observe_action(request);
    ASSERT_TRUE(receipt) << receipt.error().display();
    auto artifact = read_artifact_file(output.string());
    ASSERT_TRUE(artifact) << artifact.error().display();
    // The source digest is the SHA-256 of the exact input bytes, so it differs between the two
    // files.
    EXPECT_EQ(artifact->source_sha256, sha256_hex(files[i]));
    EXPECT_EQ(artifact->stations.size(), 4u);
    EXPECT_EQ(artifact->points.size(), 4u);
    EXPECT_EQ(artifact->diagnostics.find("madis_records")->as_u64(), 7u);
    std::string text = test_support::read_file(output);
    // Only the first occurrence of the 64-character digest is removed; what remains must match
    // byte for byte.
    text.replace(text.find(artifact->source_sha256), 64, "");
    documents.push_back(std::move(text));
  }
  ASSERT_EQ(documents.size(), 2u);
  EXPECT_EQ(documents[0], documents[1]);
}

// A NetCDF-4 MADIS file copied in part (gzipped or not), or with a byte
// changed in a variable's object header: observe stops on one line naming
// the real cause and writes nothing, where today's lost records or "variable
// not found" would have been.
TEST(MadisReader, CutAndDamagedFilesAreRefusedForWhatTheyAre) {
  // An f8, deflated NetCDF-4 file whose size sets the cut points.
  Fixture nc4 = records(mixed_records());
  nc4.format = "NETCDF4";
  nc4.deflate = 4;
  const fs::path whole = madis_dir() / "whole4.nc";
  std::ofstream(whole, std::ios::binary) << write_fixture(nc4);
  const std::uint64_t size = fs::file_size(whole);
  // Cuts at 98 bytes, at 70 per cent, at 70 per cent and then gzipped, and one byte short of the
  // end; two copies have a damaged object header, one for temperature and one for windDirDD.
  const test_support::BrokenForm forms[] = {
      {"cut98", 98, ""},
      {"cut70", size * 7 / 10, ""},
      {"cut70_gz", size * 7 / 10, ""},  // gzipped after the cut
      {"cut_last_byte", size - 1, ""},
      {"damaged_temperature", 0, "temperature"},
      {"damaged_wind_flags", 0, "windDirDD"},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    fs::path input = madis_dir() / (form.name + ".nc");
    test_support::write_broken_copy(whole, input, form);
    if (form.name.ends_with("_gz")) {
      // gzip -n leaves out the name and time, so the compressed bytes depend only on the content.
      test_support::run_command("gzip -n -f '" + input.string() + "'", "needs gzip");
      input += ".gz";
    }
    const fs::path output = madis_dir() / (form.name + ".json");
    const fs::path request = madis_dir() / (form.name + ".request.json");
    std::ofstream(request) << R"({"method_id":"scoreboard-v1","action":"observe","format":"madis_netcdf",)"
                           << R"("valid_time":"2024-05-01T06:00:00Z","match_seconds":1800,"input":)"
                           << to_json_compact(JsonValue::string(input.string())) << R"(,"output":)"
                           << to_json_compact(JsonValue::string(output.string())) << "}";
    // The refusal must be the NetCDF read error carrying the HDF5 fault text for this form and
    // size, and the output file must not exist.
    test_support::expect_refused_without_artifact(
        request, output, "NetCDF read error: HDF5 error: " + test_support::hdf5_fault_text(form, size));
  }
  // The whole file reads as its classic twin does.
  EXPECT_EQ(read_madis(test_support::read_file(whole)),
            read_madis(write_fixture(records(mixed_records()))));
}

}  // namespace
}  // namespace marlinth
