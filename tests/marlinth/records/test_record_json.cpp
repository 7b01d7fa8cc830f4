// JSON forms of the records: what each reader accepts, what it refuses and
// with which words, and the bytes the writers produce.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "marlinth/records/records.hpp"

namespace marlinth {
namespace {

// Selects the record kind that via_text and via_value dispatch on. Reports and Archive have only
// text readers in these tests, so run skips the value path for them.
enum class Rec { Stations, Points, Grids, Tombstones, Spec, Artifacts, Reports, Archive };

// Written compact text of a successful read, or the error message. Outputs
// start with '[' or '{', messages with a letter.
template <class T, class W>
std::string outcome(const std::expected<T, JsonError>& r, bool from_text, W&& write) {
  // A failed read must carry a position exactly when it came from text, because value readers have
  // no source to point into. Only the bare message is returned, so one expected string can be
  // compared against both the text path and the value path. The streamed display() shows the full
  // error when this check fails.
  if (!r) {
    EXPECT_EQ(r.error().has_position, from_text) << r.error().display();
    return r.error().message;
  }
  // On success the record is written back in compact form. Each case therefore checks reading and
  // writing together and compares bytes rather than fields.
  std::string out;
  write(*r, out);
  return out;
}

// Most kinds go through read_json_document with a per-record list parser. Artifacts and Archive
// have their own entry points that take the text directly.
std::string via_text(Rec rec, std::string_view in) {
  switch (rec) {
    case Rec::Stations:
      return outcome(read_json_document(in, parse_station_list_json_text), true,
                     [](auto& v, std::string& o) { write_station_list_json(v, o); });
    case Rec::Points:
      return outcome(read_json_document(in, parse_point_json_text), true,
                     [](auto& v, std::string& o) { write_point_list_json(v, o); });
    case Rec::Grids:
      return outcome(read_json_document(in, parse_grid_json_text), true,
                     [](auto& v, std::string& o) { write_grid_list_json(v, o); });
    case Rec::Tombstones:
      return outcome(read_json_document(in, parse_tombstone_json_text), true,
                     [](auto& v, std::string& o) { write_tombstone_list_json(v, o); });
    case Rec::Spec:
      return outcome(read_json_document(in, grid_spec_from_json_text), true,
                     [](auto& v, std::string& o) { write_grid_spec_json(v, o); });
    case Rec::Artifacts:
      return outcome(parse_artifact_json_text(in), true,
                     [](auto& v, std::string& o) { write_artifact_json(v, o); });
    case Rec::Reports:
      // Reports have no list writer here. This lambda joins write_report_json outputs with commas
      // inside brackets, which gives the same array shape the other list writers produce.
      return outcome(read_json_document(in, parse_report_json_text), true, [](auto& v, std::string& o) {
        o += '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
          if (i) o += ',';
          write_report_json(v[i], o);
        }
        o += ']';
      });
    case Rec::Archive:
      return outcome(parse_observation_archive_json_text(in), true,
                     [](auto& v, std::string& o) { write_observation_archive_json(v, o); });
  }
  // Reached only when rec holds a value outside the enumerators. "?" then fails any expected
  // comparison.
  return "?";
}

// "n/a" for records that have no value reader.
std::string via_value(Rec rec, std::string_view in) {
  // The text is first parsed into a generic JsonValue. If even that fails, the prefixed display(),
  // position included, becomes the result. That is how the whitespace-only and trailing-text
  // artifact cases expect a value-side result that differs from the text side.
  auto parsed = parse_json_text(in);
  if (!parsed) return "unparsable: " + parsed.error().display();
  JsonValue v = std::move(*parsed);
  switch (rec) {
    case Rec::Stations:
      return outcome(stations_from_json_value(std::move(v)), false,
                     [](auto& x, std::string& o) { write_station_list_json(x, o); });
    case Rec::Points:
      return outcome(points_from_json_value(std::move(v)), false,
                     [](auto& x, std::string& o) { write_point_list_json(x, o); });
    case Rec::Grids:
      return outcome(grids_from_json_value(std::move(v)), false,
                     [](auto& x, std::string& o) { write_grid_list_json(x, o); });
    case Rec::Tombstones:
      return outcome(tombstones_from_json_value(std::move(v)), false,
                     [](auto& x, std::string& o) { write_tombstone_list_json(x, o); });
    case Rec::Spec:
      return outcome(grid_spec_from_json_value(v), false,
                     [](auto& x, std::string& o) { write_grid_spec_json(x, o); });
    case Rec::Artifacts:
      return outcome(artifact_from_json_value(std::move(v)), false,
                     [](auto& x, std::string& o) { write_artifact_json(x, o); });
    // These two kinds return a marker instead of failing the test. run never calls via_value for
    // them anyway.
    case Rec::Reports:
    case Rec::Archive:
      return "n/a";
  }
  return "?";
}

// One row of a table test. The record kind picks the reader pair, and both expectations are
// compared to via_text and via_value results.
struct Case {
  Rec rec;
  std::string input;
  std::string from_text;   // written text, or the message
  // An empty string means the value reader must give exactly the text reader's result, whether
  // written text or message.
  std::string from_value;  // "" when the same as from_text
};

// For each case, the text reader is always checked, and the value reader is checked too unless the
// kind has none. SCOPED_TRACE tags every failure with the input text so table rows can be told
// apart.
void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(via_text(c.rec, c.input), c.from_text);
    const std::string& want = c.from_value.empty() ? c.from_text : c.from_value;
    if (c.rec != Rec::Reports && c.rec != Rec::Archive) {
      EXPECT_EQ(via_value(c.rec, c.input), want);
    }
  }
}

// Spec input with integer coordinates and no dx_m. The expected output shows the writer's member
// order, a ".0" on every f64, and dx_m filled in as 1000.0 when the input leaves it out.
const std::string kSpecIn = R"({"south":30,"west":-100,"dlat":0.25,"dlon":0.25,"nx":4,"ny":3})";
const std::string kSpecOut =
    R"({"south":30.0,"west":-100.0,"dlat":0.25,"dlon":0.25,"nx":4,"ny":3,"dx_m":1000.0})";

// The array form is positional. Six elements read with the default dx_m, seven read with an
// explicit dx_m, and fewer than six are refused with the full count of 7. Eight elements end the
// text read early with "trailing characters", while the value reader names the length. Integer
// members refuse floats, strings and negatives, and nx of 0 is accepted. Unknown members are
// skipped, and name matching is case-sensitive, so "South" is ignored.
TEST(GridSpecJson, FormsAndMessages) {
  // Holds "south" twice, 1 then 30. Text refuses the repeat, while the value path keeps the later
  // value, 30, and so writes kSpecOut.
  const std::string dup = R"({"south":1,"south":30,"west":-100,"dlat":0.25,"dlon":0.25,"nx":4,"ny":3})";
  run({
      {Rec::Spec, kSpecIn, kSpecOut, ""},
      {Rec::Spec, "[30,-100,0.25,0.25,4,3]", kSpecOut, ""},
      {Rec::Spec, "[30,-100,0.25,0.25,4,3,500]",
       R"({"south":30.0,"west":-100.0,"dlat":0.25,"dlon":0.25,"nx":4,"ny":3,"dx_m":500.0})", ""},
      {Rec::Spec, "[30,-100,0.25,0.25,4]", "invalid length 5, expected struct GridSpec with 7 elements", ""},
      {Rec::Spec, "[]", "invalid length 0, expected struct GridSpec with 7 elements", ""},
      {Rec::Spec, "[30,-100,0.25,0.25,4,3,500,1]", "trailing characters",
       "invalid length 8, expected fewer elements in array"},
      {Rec::Spec, R"({"south":30,"west":-100,"dlat":0.25,"dlon":0.25,"nx":4.0,"ny":3})",
       "invalid type: floating point `4.0`, expected usize", ""},
      {Rec::Spec, R"({"south":30,"west":-100,"dlat":0.25,"dlon":0.25,"nx":4,"ny":-3})",
       "invalid value: integer `-3`, expected usize", ""},
      {Rec::Spec, R"({"south":30,"west":-100,"dlat":0.25,"dlon":0.25,"nx":"4","ny":3})",
       R"(invalid type: string "4", expected usize)", ""},
      {Rec::Spec, R"({"south":30,"west":-100,"dlat":0.25,"dlon":0.25,"nx":0,"ny":3})",
       R"({"south":30.0,"west":-100.0,"dlat":0.25,"dlon":0.25,"nx":0,"ny":3,"dx_m":1000.0})", ""},
      {Rec::Spec, R"({"south":30,"west":-100,"dlat":0.25,"dlon":0.25,"nx":4,"ny":3,"dx_m":null})",
       "invalid type: null, expected f64", ""},
      {Rec::Spec, R"({"south":true,"west":-100,"dlat":0.25,"dlon":0.25,"nx":4,"ny":3})",
       "invalid type: boolean `true`, expected f64", ""},
      {Rec::Spec, R"({"south":30,"west":-100,"dlat":0.25,"nx":4})", "missing field `dlon`", ""},
      {Rec::Spec, R"({"crs":{"x":[1,2]},"South":9,"south":30,"west":-100,"dlat":0.25,"dlon":0.25,"nx":4,"ny":3})",
       kSpecOut, ""},
      {Rec::Spec, dup, "duplicate field `south`", kSpecOut},
      {Rec::Spec, "5", "invalid type: integer `5`, expected struct GridSpec", ""},
      {Rec::Spec, "null", "invalid type: null, expected struct GridSpec", ""},
  });
}

// to_json_compact of the value form orders members by name (dlat, dlon, dx_m, nx, ny, south,
// west). write_grid_spec_json keeps the declared order instead.
TEST(GridSpecJson, ValueFormAndEquality) {
  auto spec = read_json_document(kSpecIn, grid_spec_from_json_text);
  ASSERT_TRUE(spec);
  EXPECT_EQ(to_json_compact(grid_spec_to_json_value(*spec)),
            R"({"dlat":0.25,"dlon":0.25,"dx_m":1000.0,"nx":4,"ny":3,"south":30.0,"west":-100.0})");

  GridSpec other = *spec;
  other.dx_m = 3000.0;
  EXPECT_FALSE(grid_spec_equals(*spec, other));
  other = *spec;
  // Equality compares doubles numerically, so 0.0 and -0.0 count as equal. By the same rule a NaN
  // member is unequal even to itself, as checked below.
  spec->south = 0.0;
  other.south = -0.0;
  EXPECT_TRUE(grid_spec_equals(*spec, other));
  other.nx = 5;
  EXPECT_FALSE(grid_spec_equals(*spec, other));

  // Copied after south became 0.0, which is why the written form below starts with "south":0.0.
  GridSpec nan = *spec;
  nan.dlat = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(grid_spec_equals(nan, nan));
  std::string out;
  // A NaN member is written as null, and the value form holds a JSON null in its place.
  write_grid_spec_json(nan, out);
  EXPECT_EQ(out, R"({"south":0.0,"west":-100.0,"dlat":null,"dlon":0.25,"nx":4,"ny":3,"dx_m":1000.0})");
  EXPECT_TRUE(grid_spec_to_json_value(nan).find("dlat")->is_null());
}

// station_id also reads as icaoId or id, lat as latitude or latitude_deg, and lon as longitude or
// longitude_deg. Two spellings of one member are a duplicate, in either order, and the error names
// the canonical field. "[{}]" reports station_id as the first missing field. Neither an empty id
// nor a latitude of 123 is refused.
TEST(StationJson, FormsAndMessages) {
  const std::string out = R"([{"station_id":"KDEN","lat":39.8466,"lon":-104.6562,"elevation_m":1656.0}])";
  run({
      {Rec::Stations, R"([{"icaoId":"KDEN","latitude":39.8466,"longitude":-104.6562,"elevation_m":1656}])",
       out, ""},
      {Rec::Stations, R"([{"station_id":"KDEN","lat":39.8466,"lon":-104.6562,"elevation_m":1656.0}])", out, ""},
      {Rec::Stations, R"([{"id":"KDEN","latitude_deg":39.8466,"longitude_deg":-104.6562,"elevation_m":1656}])",
       out, ""},
      {Rec::Stations, R"([["KDEN",39.8466,-104.6562,1656]])", out, ""},
      {Rec::Stations, R"([{"id":"KDEN","station_id":"KDEN","lat":39.8466,"lon":-104.6562,"elevation_m":1656}])",
       "duplicate field `station_id`", ""},
      {Rec::Stations, R"([{"station_id":"KDEN","id":"KDEN","lat":39.8466,"lon":-104.6562,"elevation_m":1656}])",
       "duplicate field `station_id`", ""},
      {Rec::Stations, R"([{"station_id":"K","lat":1,"longitude":2,"longitude_deg":2,"elevation_m":1}])",
       "duplicate field `lon`", ""},
      {Rec::Stations, R"([{"station_id":"K","Lat":1,"lon":2,"elevation_m":1}])", "missing field `lat`", ""},
      {Rec::Stations, R"([{"station_id":"K","lat":1,"lon":2,"elev":1}])", "missing field `elevation_m`", ""},
      {Rec::Stations, "[{}]", "missing field `station_id`", ""},
      {Rec::Stations, R"([{"station_id":"K","lat":1}])", "missing field `lon`", ""},
      {Rec::Stations, R"([["KDEN",39.8466,-104.6562]])",
       "invalid length 3, expected struct Station with 4 elements", ""},
      {Rec::Stations, R"([["KDEN",39.8466,-104.6562,1656,0]])", "trailing characters",
       "invalid length 5, expected fewer elements in array"},
      {Rec::Stations, R"([{"station_id":725650,"lat":1,"lon":2,"elevation_m":1}])",
       "invalid type: integer `725650`, expected a string", ""},
      {Rec::Stations, R"([{"station_id":"K","lat":1,"lon":2,"elevation_m":null}])",
       "invalid type: null, expected f64", ""},
      // Text meets members in document order, a value in name order.
      {Rec::Stations, R"([{"station_id":7,"lat":"x","lon":0,"elevation_m":0}])",
       "invalid type: integer `7`, expected a string", R"(invalid type: string "x", expected f64)"},
      {Rec::Stations, R"([{"station_id":"","lat":123.0,"lon":0,"elevation_m":0}])",
       R"([{"station_id":"","lat":123.0,"lon":0.0,"elevation_m":0.0}])", ""},
      {Rec::Stations, "[]", "[]", ""},
      {Rec::Stations, "{}", "invalid type: map, expected a sequence", ""},
      {Rec::Stations, R"([["A",1,2,3],["B",1,2,3],5])", "invalid type: integer `5`, expected struct Station", ""},
  });
}

// The writer escapes the tab and the quote, keeps the sign of -0.0, and writes NaN elevation as
// null. The station reader refuses that null as f64, so a list holding NaN elevation does not read
// back from its own text. The value form again orders members by name.
TEST(StationJson, WritersAndValueForm) {
  const std::vector<Station> stations = {{"KDEN", 39.8466, -104.6562, 1656.0},
                                         {"X\t\"", 0.0, -0.0, std::nan("")}};
  std::string out;
  write_station_list_json(stations, out);
  EXPECT_EQ(out, R"([{"station_id":"KDEN","lat":39.8466,"lon":-104.6562,"elevation_m":1656.0},)"
                 R"({"station_id":"X\t\"","lat":0.0,"lon":-0.0,"elevation_m":null}])");
  EXPECT_EQ(via_text(Rec::Stations, out), "invalid type: null, expected f64");
  EXPECT_EQ(to_json_compact(station_to_json_value(stations)),
            R"([{"elevation_m":1656.0,"lat":39.8466,"lon":-104.6562,"station_id":"KDEN"},)"
            R"({"elevation_m":null,"lat":0.0,"lon":-0.0,"station_id":"X\t\""}])");
  // The value form reads back through the value reader.
  auto back = stations_from_json_value(station_to_json_value(std::span(stations).first(1)));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, std::vector<Station>(stations.begin(), stations.begin() + 1));
}

// Quoted valid time, spliced into point, report and grid inputs wherever a string member is
// needed.
const std::string kV = R"("2024-05-01T12:00:00Z")";
// A fully populated point in the writer's member order. It has per-variable observation times and
// sources, and terrain_m is null. The forecast-style point after it has a null observation_time,
// empty maps and a numeric terrain.
const std::string kObsPoint =
    R"({"station_id":"S1","valid_time":"2024-05-01T12:00:00Z","observation_time":"2024-05-01T11:56:00Z",)"
    R"("observation_times":{"temperature_2m":"2024-05-01T11:56:00Z"},"observation_sources":{"temperature_2m":"feed-a"},)"
    R"("values":{"temperature_2m":288.15},"terrain_m":null})";
const std::string kFcstPoint =
    R"({"station_id":"S1","valid_time":"2024-05-01T12:00:00Z","observation_time":null,"observation_times":{},)"
    R"("observation_sources":{},"values":{"dewpoint_2m":280.5,"temperature_2m":288.0},"terrain_m":131.5})";

// Expected written form of a point whose input gave only station_id, valid_time and values. The
// writer fills the optional members with null or {}. terrain lets a case expect a number in place
// of null, for example "12.0" for an input of 12.
std::string bare_point(const std::string& values, const std::string& terrain = "null") {
  return R"({"station_id":"S1","valid_time":"2024-05-01T12:00:00Z","observation_time":null,)"
         R"("observation_times":{},"observation_sources":{},"values":)" +
         values + R"(,"terrain_m":)" + terrain + "}";
}

// Only station_id, valid_time and values are required, but a present optional map may not be null.
// The array form takes six elements, with terrain as an optional seventh. Keys inside values are
// map keys, not fields: a repeated key keeps the later number in both paths, and keys are written
// sorted. Text meets members in document order, so "values":[] is reported before "station_id":5.
// The value reader goes by name order and reports station_id first.
TEST(PointJson, FormsAndMessages) {
  run({
      {Rec::Points, "[" + kObsPoint + "," + kFcstPoint + "]", "[" + kObsPoint + "," + kFcstPoint + "]", ""},
      {Rec::Points, "[]", "[]", ""},
      {Rec::Points, R"([{"station_id":"S1","valid_time":)" + kV + R"(,"values":{}}])", "[" + bare_point("{}") + "]",
       ""},
      {Rec::Points, R"([{"station_id":"S1","valid_time":)" + kV + R"(,"observation_time":null,"terrain_m":null,"values":{}}])",
       "[" + bare_point("{}") + "]", ""},
      {Rec::Points, R"([{"station_id":"S1","valid_time":)" + kV + "}]", "missing field `values`", ""},
      {Rec::Points, R"([{"valid_time":)" + kV + "}]", "missing field `station_id`", ""},
      {Rec::Points, R"([{"station_id":"S1","valid_time":)" + kV + R"(,"values":{},"observation_times":null}])",
       "invalid type: null, expected a map", ""},
      {Rec::Points, R"([["S1",)" + kV + R"(,null,{},{},{"temperature_2m":288.15}]])",
       "[" + bare_point(R"({"temperature_2m":288.15})") + "]", ""},
      {Rec::Points, R"([["S1",)" + kV + R"(,null,{},{},{"temperature_2m":288.15},12]])",
       "[" + bare_point(R"({"temperature_2m":288.15})", "12.0") + "]", ""},
      {Rec::Points, R"([["S1",)" + kV + R"(,null,{},{}]])", "invalid length 5, expected struct Point with 7 elements",
       ""},
      {Rec::Points, R"([["S1",)" + kV + "]]", "invalid length 5, expected struct Point with 7 elements", ""},
      {Rec::Points, R"([["S1"]])", "invalid length 1, expected struct Point with 7 elements", ""},
      {Rec::Points, "[[]]", "invalid length 0, expected struct Point with 7 elements", ""},
      {Rec::Points, R"([["S1",)" + kV + R"(,null,{},{},{},null,1]])", "trailing characters",
       "invalid length 8, expected fewer elements in array"},
      {Rec::Points, R"([{"station_id":"S1","valid_time":)" + kV + R"(,"values":{"temperature_2m":null}}])",
       "invalid type: null, expected f64", ""},
      {Rec::Points, R"([{"station_id":"S1","valid_time":)" + kV + R"(,"values":{"temperature_2m":288}}])",
       "[" + bare_point(R"({"temperature_2m":288.0})") + "]", ""},
      {Rec::Points,
       R"([{"station_id":"S1","valid_time":)" + kV + R"(,"values":{"temperature_2m":288,"temperature_2m":289}}])",
       "[" + bare_point(R"({"temperature_2m":289.0})") + "]", ""},
      {Rec::Points,
       R"([{"station_id":"S1","valid_time":)" + kV + R"(,"values":{"wind_speed_10m":3.5,"dewpoint_2m":280.5}}])",
       "[" + bare_point(R"({"dewpoint_2m":280.5,"wind_speed_10m":3.5})") + "]", ""},
      {Rec::Points,
       R"([{"station_id":"S1","valid_time":)" + kV + R"(,"values":{},"observation_sources":{"temperature_2m":5}}])",
       "invalid type: integer `5`, expected a string", ""},
      {Rec::Points, R"([{"station_id":"S1","valid_time":)" + kV + R"(,"values":{"a":1},"values":{}}])",
       "duplicate field `values`", "[" + bare_point("{}") + "]"},
      {Rec::Points, R"([{"Values":7,"elevation_m":[],"station_id":"S1","valid_time":)" + kV + R"(,"values":{}}])",
       "[" + bare_point("{}") + "]", ""},
      {Rec::Points, R"([{"values":[],"station_id":5,"valid_time":)" + kV + "}]",
       "invalid type: sequence, expected a map", "invalid type: integer `5`, expected a string"},
      {Rec::Points, "{}", "invalid type: map, expected a sequence", ""},
      {Rec::Points, R"(["S1"])", R"(invalid type: string "S1", expected struct Point)", ""},
      {Rec::Points, "[null]", "invalid type: null, expected struct Point", ""},
  });
}

// Written form of one grid: the spec nested as an object, then variable, window and values. A
// missing cell is written as null.
const std::string kGridOut =
    R"({"spec":{"south":30.0,"west":-100.0,"dlat":0.25,"dlon":0.25,"nx":2,"ny":1,"dx_m":1000.0},)"
    R"("variable":"precipitation","window_minutes":60,"values":[1.5,null]})";

// Wraps kSpecIn as the spec of a single-grid list; rest supplies the remaining members. The spec
// says 4 by 3 while these inputs give fewer values, which the reader accepts.
std::string grid_in(const std::string& rest) {
  return R"([{"spec":)" + kSpecIn + "," + rest + "}]";
}

// The spec may be an object or a positional array, and its own errors surface unchanged, such as
// missing west or an eight-element array. Null cells are allowed, and integer cells are written as
// doubles. window_minutes is u32: 4294967295 passes that check, so that case fails on the map
// given for values, while 4294967296 is refused.
TEST(GridJson, FormsAndMessages) {
  const std::string three = std::string(R"([{"spec":)") + kSpecOut +
                            R"(,"variable":"precipitation","window_minutes":60,"values":[0.0,null,2.5]}])";
  run({
      {Rec::Grids, "[" + kGridOut + "]", "[" + kGridOut + "]", ""},
      {Rec::Grids, "[]", "[]", ""},
      {Rec::Grids, "{}", "invalid type: map, expected a sequence", ""},
      {Rec::Grids, grid_in(R"("variable":"precipitation","window_minutes":60,"values":[0,null,2.5])"), three, ""},
      {Rec::Grids, "[[" + kSpecIn + R"(,"precipitation",60,[0,null,2.5]]])", three, ""},
      {Rec::Grids, R"([[[30,-100,0.25,0.25,4,3],"precipitation",60,[0,null,2.5]]])", three, ""},
      {Rec::Grids, "[[" + kSpecIn + R"(,"precipitation",60]])",
       "invalid length 3, expected struct Grid with 4 elements", ""},
      {Rec::Grids, "[[" + kSpecIn + R"(,"precipitation",60,[],1]])", "trailing characters",
       "invalid length 5, expected fewer elements in array"},
      {Rec::Grids, grid_in(R"("variable":"precipitation","window_minutes":60)"), "missing field `values`", ""},
      {Rec::Grids, R"([{"window_minutes":60,"values":[]}])", "missing field `spec`", ""},
      {Rec::Grids, grid_in(R"("variable":"p","window_minutes":60,"values":["1.5"])"),
       R"(invalid type: string "1.5", expected f64)", ""},
      {Rec::Grids, grid_in(R"("variable":"p","window_minutes":60,"values":[true])"),
       "invalid type: boolean `true`, expected f64", ""},
      {Rec::Grids, grid_in(R"("variable":"p","window_minutes":-60,"values":[])"),
       "invalid value: integer `-60`, expected u32", ""},
      {Rec::Grids, grid_in(R"("variable":"p","window_minutes":60.5,"values":[])"),
       "invalid type: floating point `60.5`, expected u32", ""},
      {Rec::Grids, grid_in(R"("variable":"p","window_minutes":4294967296,"values":[])"),
       "invalid value: integer `4294967296`, expected u32", ""},
      {Rec::Grids, grid_in(R"("variable":"p","window_minutes":4294967295,"values":{})"),
       "invalid type: map, expected a sequence", ""},
      {Rec::Grids, R"([{"spec":{"south":30},"variable":"p","window_minutes":0,"values":[]}])",
       "missing field `west`", ""},
      {Rec::Grids, R"([{"spec":[30,-100,0.25,0.25,4,3,1000,0],"variable":"p","window_minutes":0,"values":[]}])",
       "trailing characters", "invalid length 8, expected fewer elements in array"},
      {Rec::Grids, grid_in(R"("variable":"p","window_minutes":1,"values":[],"values":[])"),
       "duplicate field `values`",
       R"([{"spec":)" + kSpecOut + R"(,"variable":"p","window_minutes":1,"values":[]}])"},
      {Rec::Grids, "[5]", "invalid type: integer `5`, expected struct Grid", ""},
  });
}

// NaN and both infinities are written as null, and null reads back as NaN. The shown
// grid_same_content still reports a match although the original held infinity where the read-back
// grid holds NaN.
TEST(GridJson, CellsValueFormCountAndCopy) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Grid g{{30, -100, 0.25, 0.25, 3, 2, 1000}, "precipitation", 60, {1.0, nan, inf, 2.0, -0.0}};
  // A count that disagrees with nx*ny is written and read as it stands.
  std::string out;
  write_grid_list_json(std::span(&g, 1), out);
  EXPECT_EQ(out, R"([{"spec":{"south":30.0,"west":-100.0,"dlat":0.25,"dlon":0.25,"nx":3,"ny":2,"dx_m":1000.0},)"
                 R"("variable":"precipitation","window_minutes":60,"values":[1.0,null,null,2.0,-0.0]}])");
  JsonTextReader reader(out);
  auto back = parse_grid_json_text(reader);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 1u);
  EXPECT_TRUE(grid_same_content((*back)[0], g));
  EXPECT_TRUE(std::isnan((*back)[0].values[2]));  // the infinity came back missing

  // The value form orders members by name at every level, the nested spec included.
  Grid example{{30, -100, 0.25, 0.25, 2, 1, 1000}, "precipitation", 60, {1.5, nan}};
  EXPECT_EQ(to_json_compact(grid_to_json_value(example)),
            R"({"spec":{"dlat":0.25,"dlon":0.25,"dx_m":1000.0,"nx":2,"ny":1,"south":30.0,"west":-100.0},)"
            R"("values":[1.5,null],"variable":"precipitation","window_minutes":60})");

  // Changes to the clone's values and variable leave the source grid as it was.
  Grid copy = clone_grid(g);
  copy.values[0] = 9.0;
  copy.variable[0] = 'X';
  EXPECT_EQ(g.values[0], 1.0);
  EXPECT_EQ(g.variable, "precipitation");

  // The first grid matching both variable and window is counted, and only its finite cells: in g
  // that is 1.0, 2.0 and -0.0, so 3. The second grid also matches, but its six values are not
  // added. Window 360 finds the third grid, with one cell. A window of 30, a differently cased
  // variable name and a null artifact all give 0.
  Artifact a;
  a.grids = {g, g, Grid{g.spec, "precipitation", 360, {1.0}}};
  a.grids[1].values = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
  EXPECT_EQ(count_grid_valid_cells(&a, "precipitation", 60), 3u);  // 1.0, 2.0, -0.0; first grid only
  EXPECT_EQ(count_grid_valid_cells(&a, "precipitation", 360), 1u);
  EXPECT_EQ(count_grid_valid_cells(&a, "precipitation", 30), 0u);
  EXPECT_EQ(count_grid_valid_cells(&a, "Precipitation", 60), 0u);
  EXPECT_EQ(count_grid_valid_cells(nullptr, "precipitation", 60), 0u);
}

// Tombstone in writer order: station_id, variable, observation_time, source_id, reason.
const std::string kTomb =
    R"({"station_id":"KDEN","variable":"temperature_2m","observation_time":"2024-05-01T11:53:00Z",)"
    R"("source_id":"feed-a","reason":"missing_or_quality_rejected"})";

// Member order in the input does not matter, and the unknown "note" is skipped. The array form
// takes exactly five elements. observation_time and reason are only required to be strings, so
// "yesterday" and "" read, while an integer time is refused.
TEST(TombstoneJson, FormsAndMessages) {
  // A five-element tombstone array without its closing bracket. Cases close it directly or append
  // a sixth element first.
  const std::string arr =
      R"(["KDEN","temperature_2m","2024-05-01T11:53:00Z","feed-a","missing_or_quality_rejected")";
  run({
      {Rec::Tombstones, "[" + kTomb + "]", "[" + kTomb + "]", ""},
      {Rec::Tombstones,
       R"([{"note":"x","reason":"missing_or_quality_rejected","source_id":"feed-a","observation_time":"2024-05-01T11:53:00Z",)"
       R"("variable":"temperature_2m","station_id":"KDEN"}])",
       "[" + kTomb + "]", ""},
      {Rec::Tombstones, "[" + arr + "]]", "[" + kTomb + "]", ""},
      {Rec::Tombstones, R"([["KDEN","temperature_2m","2024-05-01T11:53:00Z","feed-a"]])",
       "invalid length 4, expected struct ObservationRetraction with 5 elements", ""},
      {Rec::Tombstones, "[" + arr + R"(,"x"]])", "trailing characters",
       "invalid length 6, expected fewer elements in array"},
      {Rec::Tombstones, R"([{"station_id":"K","variable":"v","observation_time":"t","source_id":"s"}])",
       "missing field `reason`", ""},
      {Rec::Tombstones, R"([{"station_id":"K","observation_time":"t","source_id":"s"}])",
       "missing field `variable`", ""},
      {Rec::Tombstones,
       R"([{"station_id":"K","variable":"v","observation_time":"t","source_id":"s","Reason":"r"}])",
       "missing field `reason`", ""},
      {Rec::Tombstones,
       R"([{"station_id":"K","variable":"v","variable":"w","observation_time":"t","source_id":"s","reason":"r"}])",
       "duplicate field `variable`",
       R"([{"station_id":"K","variable":"w","observation_time":"t","source_id":"s","reason":"r"}])"},
      {Rec::Tombstones,
       R"([{"station_id":"K","variable":"v","observation_time":"yesterday","source_id":"s","reason":""}])",
       R"([{"station_id":"K","variable":"v","observation_time":"yesterday","source_id":"s","reason":""}])", ""},
      {Rec::Tombstones,
       R"([{"station_id":"K","variable":"v","observation_time":"t","source_id":null,"reason":"r"}])",
       "invalid type: null, expected a string", ""},
      {Rec::Tombstones,
       R"([{"station_id":"K","variable":"v","observation_time":1714564380,"source_id":"s","reason":"r"}])",
       "invalid type: integer `1714564380`, expected a string", ""},
      {Rec::Tombstones, "{}", "invalid type: map, expected a sequence", ""},
      {Rec::Tombstones, R"(["x"])", R"(invalid type: string "x", expected struct ObservationRetraction)", ""},
  });
}

// Report parts: an embedded station object, an integer t, a values map, a source string and a
// rejected list.
const std::string kStation = R"({"station_id":"S1","lat":47.5,"lon":-122.25,"elevation_m":131.0})";
const std::string kReport = R"({"station":)" + kStation +
                            R"(,"t":1718000000,"values":{"dewpoint_2m":280.5,"temperature_2m":288.15},)"
                            R"("source":"feed-a","rejected":["wind_speed_10m"]})";

// Builds a report around kStation with only t, values and rejected varying, in the writer's member
// order.
std::string report(const std::string& t, const std::string& values, const std::string& rejected) {
  return R"({"station":)" + kStation + R"(,"t":)" + t + R"(,"values":)" + values +
         R"(,"source":"feed-a","rejected":)" + rejected + "}";
}

// Reports are read from text only. The embedded station accepts its array form and its aliases.
// The rejected list is written sorted with repeats removed, so wind, dew, wind becomes dew, wind.
// t is i64: -1 and the i64 minimum read, 2^63 and any float are refused. The second "t" is refused
// as soon as it is met, before any missing member is reported.
TEST(ReportJson, FormsAndMessages) {
  run({
      {Rec::Reports, "[" + kReport + "]", "[" + kReport + "]", ""},
      {Rec::Reports, "[[" + kStation + R"(,1718000000,{"temperature_2m":288.15},"feed-a",[]]])",
       "[" + report("1718000000", R"({"temperature_2m":288.15})", "[]") + "]", ""},
      {Rec::Reports,
       R"([[["S1",47.5,-122.25,131],1718000000,{},"feed-a",[]]])", "[" + report("1718000000", "{}", "[]") + "]",
       ""},
      {Rec::Reports, "[[" + kStation + R"(,1718000000,{},"feed-a"]])",
       "invalid length 4, expected struct Report with 5 elements", ""},
      {Rec::Reports, "[[" + kStation + R"(,1,{},"feed-a",[],0]])", "trailing characters", ""},
      {Rec::Reports, R"([{"station":)" + kStation + R"(,"t":1,"values":{},"source":"feed-a"}])",
       "missing field `rejected`", ""},
      {Rec::Reports,
       R"([{"station":)" + kStation +
           R"(,"t":1,"values":{},"source":"feed-a","rejected":["wind_speed_10m","dewpoint_2m","wind_speed_10m"]}])",
       "[" + report("1", "{}", R"(["dewpoint_2m","wind_speed_10m"])") + "]", ""},
      {Rec::Reports,
       R"([{"station":)" + kStation + R"(,"t":1,"values":{"temperature_2m":null},"source":"feed-a","rejected":[]}])",
       "invalid type: null, expected f64", ""},
      {Rec::Reports,
       R"([{"station":)" + kStation +
           R"(,"t":1,"values":{"temperature_2m":288,"temperature_2m":289},"source":"feed-a","rejected":[]}])",
       "[" + report("1", R"({"temperature_2m":289.0})", "[]") + "]", ""},
      {Rec::Reports, "[" + report("-1", "{}", "[]") + "]", "[" + report("-1", "{}", "[]") + "]", ""},
      {Rec::Reports, "[" + report("1718000000.0", "{}", "[]") + "]",
       "invalid type: floating point `1718000000.0`, expected i64", ""},
      {Rec::Reports, "[" + report("9223372036854775808", "{}", "[]") + "]",
       "invalid value: integer `9223372036854775808`, expected i64", ""},
      {Rec::Reports, "[" + report("-9223372036854775808", "{}", "[]") + "]",
       "[" + report("-9223372036854775808", "{}", "[]") + "]", ""},
      {Rec::Reports,
       R"([{"qc":[1,{"a":2}],"station":{"icaoId":"S1","latitude":47.5,"longitude":-122.25,"elevation_m":131},)"
       R"("t":1,"values":{},"source":"feed-a","rejected":[]}])",
       "[" + report("1", "{}", "[]") + "]", ""},
      {Rec::Reports, R"([{"t":1,"t":2}])", "duplicate field `t`", ""},
      {Rec::Reports, "[" + report("1", "{}", "[5]") + "]", "invalid type: integer `5`, expected a string", ""},
      {Rec::Reports, "[5]", "invalid type: integer `5`, expected struct Report", ""},
      {Rec::Reports, "{}", "invalid type: map, expected a sequence", ""},
  });
}

// Minimal archive in writer order, with empty diagnostics and no reports.
const std::string kArchive =
    R"({"schema":"vesk.scoreboard.observation-archive.v1","method_id":"scoreboard-v1","source_sha256":"ab",)"
    R"("diagnostics":{},"reports":[]})";

// Whitespace and member order in the input are free. diagnostics must be present, but it may be
// null or any JSON value, and it is written with object keys sorted. The schema string is not
// checked against kArchive's. The array form needs five elements, nothing may follow the document,
// and errors inside a report surface as they are.
TEST(ObservationArchiveJson, FormsAndMessages) {
  run({
      {Rec::Archive, kArchive, kArchive, ""},
      {Rec::Archive,
       " {\n  \"reports\": [],\n  \"diagnostics\": {},\n  \"source_sha256\": \"ab\",\n"
       "  \"method_id\": \"scoreboard-v1\",\n  \"schema\": \"vesk.scoreboard.observation-archive.v1\"\n}\n",
       kArchive, ""},
      {Rec::Archive, R"({"schema":"a","method_id":"b","source_sha256":"c","reports":[]})",
       "missing field `diagnostics`", ""},
      {Rec::Archive, R"({"schema":"old.v0","method_id":"b","source_sha256":"c","diagnostics":null,"reports":[]})",
       R"({"schema":"old.v0","method_id":"b","source_sha256":"c","diagnostics":null,"reports":[]})", ""},
      {Rec::Archive, R"(["a","b","c",{"z":1,"a":[true,null]},[]])",
       R"({"schema":"a","method_id":"b","source_sha256":"c","diagnostics":{"a":[true,null],"z":1},"reports":[]})", ""},
      {Rec::Archive, R"(["a","b","c",{}])", "invalid length 4, expected struct ObservationArchive with 5 elements",
       ""},
      {Rec::Archive, R"({"reports":[],"reports":[]})", "duplicate field `reports`", ""},
      {Rec::Archive, kArchive + " {}", "trailing characters", ""},
      {Rec::Archive, kArchive + "x", "trailing characters", ""},
      {Rec::Archive, "5", "invalid type: integer `5`, expected struct ObservationArchive", ""},
      {Rec::Archive, "", "EOF while parsing a value", ""},
      {Rec::Archive,
       R"({"schema":"a","method_id":"b","source_sha256":"c","diagnostics":1,"reports":[)" +
           report("1", R"({"t":null})", "[]") + "]}",
       "invalid type: null, expected f64", ""},
  });
}

// Artifact texts: a required core, then the rest.
const std::string kCore =
    R"("schema":"s","method_id":"m","valid_time":"v","domain":"d01","lead_minutes":60,)"
    R"("source_sha256":"h","support_hash":"k","stations":[],"points":[])";
// Written form of the bare core. The writer adds init_time null, lead_seconds 0, empty tombstones,
// grids and drops, and diagnostics null.
const std::string kEmptyOut =
    R"({"schema":"s","method_id":"m","valid_time":"v","init_time":null,"domain":"d01","lead_minutes":60,)"
    R"("lead_seconds":0,"source_sha256":"h","support_hash":"k","stations":[],"points":[],"tombstones":[],)"
    R"("grids":[],"drops":[],"diagnostics":null})";

// Replaces the first occurrence of from in kCore and braces the result. from must occur in kCore,
// or find returns npos and replace throws std::out_of_range. with("60", …) therefore rewrites the
// lead_minutes value.
std::string with(const std::string& from, const std::string& to) {
  std::string out = kCore;
  out.replace(out.find(from), from.size(), to);
  return "{" + out + "}";
}

// arr11 covers the first eleven positional members, through points. The remaining four
// (tombstones, grids, drops and diagnostics) are optional, and the count in errors is 15.
// lead_seconds is u64 and takes its maximum. In the paired cases the text reader reports the first
// bad member in document order. The value reader reports the first by name, and after a repeat it
// sees only the later value, so "domain":2 is reported before "schema":1.
TEST(ArtifactJson, FormsAndMessages) {
  const std::string arr11 = R"(["s","m","v",null,"d01",60,0,"h","k",[],[])";
  run({
      {Rec::Artifacts, "{" + kCore + "}", kEmptyOut, ""},
      {Rec::Artifacts, kEmptyOut, kEmptyOut, ""},
      {Rec::Artifacts,
       R"({"columns":["x"],"points":[],"stations":[],"support_hash":"k","source_sha256":"h","lead_minutes":60,)"
       R"("domain":"d01","init_time":null,"valid_time":"v","method_id":"m","schema":"s"})",
       kEmptyOut, ""},
      {Rec::Artifacts, with(R"("domain":"d01",)", ""), "missing field `domain`", ""},
      {Rec::Artifacts, with(R"("lead_minutes":60,)", ""), "missing field `lead_minutes`", ""},
      {Rec::Artifacts,
       R"({"method_id":"m","valid_time":"v","domain":"d01","lead_minutes":60,"source_sha256":"h",)"
       R"("support_hash":"k","stations":[]})",
       "missing field `schema`", ""},
      {Rec::Artifacts, "{" + kCore + R"(,"lead_seconds":null})", "invalid type: null, expected u64", ""},
      {Rec::Artifacts, "{" + kCore + R"(,"tombstones":null})", "invalid type: null, expected a sequence", ""},
      {Rec::Artifacts, "{" + kCore + R"(,"drops":{}})", "invalid type: map, expected a sequence", ""},
      {Rec::Artifacts, "{" + kCore + R"(,"init_time":5})", "invalid type: integer `5`, expected a string", ""},
      {Rec::Artifacts, with("60", "4294967296"), "invalid value: integer `4294967296`, expected u32", ""},
      {Rec::Artifacts, with("60", "60.0"), "invalid type: floating point `60.0`, expected u32", ""},
      {Rec::Artifacts, "{" + kCore + R"(,"lead_seconds":-1})", "invalid value: integer `-1`, expected u64", ""},
      {Rec::Artifacts, "{" + kCore + R"(,"lead_seconds":18446744073709551615})",
       R"({"schema":"s","method_id":"m","valid_time":"v","init_time":null,"domain":"d01","lead_minutes":60,)"
       R"("lead_seconds":18446744073709551615,"source_sha256":"h","support_hash":"k","stations":[],"points":[],)"
       R"("tombstones":[],"grids":[],"drops":[],"diagnostics":null})",
       ""},
      {Rec::Artifacts, "{" + kCore + R"(,"points":[]})", "duplicate field `points`", kEmptyOut},
      {Rec::Artifacts, arr11 + "]", kEmptyOut, ""},
      {Rec::Artifacts, arr11 + R"(,[],[],[{"b":1,"a":2}],{"z":[],"y":{"d":1,"c":2}}])",
       R"({"schema":"s","method_id":"m","valid_time":"v","init_time":null,"domain":"d01","lead_minutes":60,)"
       R"("lead_seconds":0,"source_sha256":"h","support_hash":"k","stations":[],"points":[],"tombstones":[],)"
       R"("grids":[],"drops":[{"a":2,"b":1}],"diagnostics":{"y":{"c":2,"d":1},"z":[]}})",
       ""},
      {Rec::Artifacts, R"(["s","m","v",null,"d01",60,0,"h","k",[]])",
       "invalid length 10, expected struct Artifact with 15 elements", ""},
      {Rec::Artifacts, R"(["s","m","v",null,"d01",60])",
       "invalid length 7, expected struct Artifact with 15 elements", ""},
      {Rec::Artifacts, R"(["s","m","v",null,"d01",60,0])",
       "invalid length 7, expected struct Artifact with 15 elements", ""},
      {Rec::Artifacts, R"(["s","m","v"])", "invalid length 3, expected struct Artifact with 15 elements", ""},
      {Rec::Artifacts, arr11 + ",[],[],[],null,0]", "trailing characters",
       "invalid length 16, expected fewer elements in array"},
      // Text reports the first bad member of the document, a value the first by name.
      {Rec::Artifacts,
       R"({"schema":1,"domain":2,"method_id":"m","valid_time":"v","lead_minutes":60,"source_sha256":"h",)"
       R"("support_hash":"k","stations":[],"points":[]})",
       "invalid type: integer `1`, expected a string", "invalid type: integer `2`, expected a string"},
      {Rec::Artifacts, "{" + kCore + R"(,"domain":2,"schema":1})", "duplicate field `domain`",
       "invalid type: integer `2`, expected a string"},
      {Rec::Artifacts, "null", "invalid type: null, expected struct Artifact", ""},
      {Rec::Artifacts, "  \t\n", "EOF while parsing a value", "unparsable: EOF while parsing a value at line 2 column 0"},
      {Rec::Artifacts, "{" + kCore + "} x", "trailing characters", "unparsable: trailing characters at line 1 column 147"},
  });
}

// An artifact with only header members set is written in declared member order. An empty
// diagnostics object is written as {} rather than null.
TEST(ArtifactJson, HeaderShapedArtifactRoundTrips) {
  Artifact a;
  a.schema = "vesk.scoreboard.artifact.v1";
  a.method_id = "scoreboard-v1";
  a.valid_time = "2024-05-01T12:00:00Z";
  a.init_time = "2024-05-01T06:00:00Z";
  a.domain = "d01";
  a.lead_minutes = 360;
  a.lead_seconds = 21600;
  a.diagnostics = JsonValue::object();
  std::string out;
  write_artifact_json(a, out);
  EXPECT_TRUE(out.starts_with(
      R"({"schema":"vesk.scoreboard.artifact.v1","method_id":"scoreboard-v1","valid_time":)"));
  EXPECT_TRUE(out.ends_with(R"(,"stations":[],"points":[],"tombstones":[],"grids":[],"drops":[],"diagnostics":{}})"));

  // Full record: every list populated, then text -> record -> text and
  // value -> record -> text agree byte for byte.
  a.stations = {{"KDEN", 39.8466, -104.6562, 1656.0}};
  // Points are taken from parsed text so their optional members hold exactly what the reader
  // produces, which the byte comparisons below rely on.
  auto points = read_json_document("[" + kObsPoint + "," + kFcstPoint + "]", parse_point_json_text);
  ASSERT_TRUE(points);
  a.points = *points;
  a.tombstones = {{"KDEN", "temperature_2m", "2024-05-01T11:53:00Z", "feed-a", "missing_or_quality_rejected"}};
  // The NaN cell is written as null and read back as NaN, so a second write gives the same bytes.
  a.grids = {Grid{{30, -100, 0.25, 0.25, 2, 1, 1000}, "precipitation", 60, {1.5, std::nan("")}}};
  a.drops = {*parse_json_text(R"({"why":"x","station_id":"K"})")};
  out.clear();
  write_artifact_json(a, out);
  // Rewriting after a text read must reproduce out exactly, which means every member, including
  // the drops and the sorted-key diagnostics, survives a round trip.
  auto again = parse_artifact_json_text(out);
  ASSERT_TRUE(again) << again.error().display();
  std::string out2;
  write_artifact_json(*again, out2);
  EXPECT_EQ(out2, out);
  // The same bytes must come back when the record is rebuilt from the generic value, where members
  // arrive in name order.
  auto from_value = artifact_from_json_value(*parse_json_text(out));
  ASSERT_TRUE(from_value);
  std::string out3;
  write_artifact_json(*from_value, out3);
  EXPECT_EQ(out3, out);
}

// Positions: where reading stopped, as line and column.
TEST(RecordJson, ErrorPositions) {
  // Expected display is the message followed by " at line L column C".
  struct P {
    Rec rec;
    std::string input;
    std::string display;
  };
  const std::vector<P> cases = {
      // A missing member at the object's closing brace.
      {Rec::Artifacts, with(R"(,"points":[])", ""), "missing field `points` at line 1 column 133"},
      // A repeated member at the closing quote of its name.
      {Rec::Stations, "[{\"id\":\"a\",\n\"station_id\":\"b\"}]", "duplicate field `station_id` at line 2 column 12"},
      // A refused scalar at its last byte.
      {Rec::Spec, R"({"south":null})", "invalid type: null, expected f64 at line 1 column 13"},
      // A refused array at the byte before its bracket.
      {Rec::Points, R"([{"station_id":[1]}])", "invalid type: sequence, expected a string at line 1 column 15"},
      {Rec::Points, "[{\"station_id\":\"S\",\"valid_time\":\"v\",\"values\":{\"t\":null}}]",
       "invalid type: null, expected f64 at line 1 column 54"},
  };
  for (const P& c : cases) {
    SCOPED_TRACE(c.input);
    std::string got;
    // A successful read yields "ok", so a case that should fail but reads cannot match its
    // expected display.
    auto show = [&](const auto& r) { got = r ? "ok" : r.error().display(); };
    switch (c.rec) {
      case Rec::Artifacts: show(parse_artifact_json_text(c.input)); break;
      case Rec::Stations: show(read_json_document(c.input, parse_station_list_json_text)); break;
      case Rec::Spec: show(read_json_document(c.input, grid_spec_from_json_text)); break;
      case Rec::Points: show(read_json_document(c.input, parse_point_json_text)); break;
      // Kinds not listed leave got empty.
      default: break;
    }
    EXPECT_EQ(got, c.display);
  }
}

// A non-finite value in a values map is left out when written: it is a
// missing value, and a null there could never be read back.
TEST(RecordJson, NonFiniteMapValuesAreLeftOut) {
  // Infinity, -infinity and NaN in the values map are all dropped, leaving only "b". A NaN
  // terrain_m is written as null, and null reads back as an empty optional rather than NaN.
  const double inf = std::numeric_limits<double>::infinity();
  Point p;
  p.station_id = "S1";
  p.valid_time = "v";
  p.values = {{"a", inf}, {"b", 1.5}, {"c", std::nan("")}, {"d", -inf}};
  p.terrain_m = std::nan("");
  std::string out;
  write_point_list_json(std::span(&p, 1), out);
  EXPECT_EQ(out, R"([{"station_id":"S1","valid_time":"v","observation_time":null,"observation_times":{},)"
                 R"("observation_sources":{},"values":{"b":1.5},"terrain_m":null}])");
  auto back = read_json_document(out, parse_point_json_text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ((*back)[0].values, (std::map<std::string, double>{{"b", 1.5}}));
  EXPECT_FALSE((*back)[0].terrain_m);

  // Report values follow the same rule inside an archive. rejected is written as [] although the
  // report never set it.
  ObservationArchive archive{"s", "m", "h", JsonValue::object(), {}};
  Report& r = archive.reports.emplace_back();
  r.station = Station{"S1", 1, 2, 3};
  r.t = 5;
  r.values = {{"x", std::nan("")}, {"y", 2.0}};
  r.source = "feed";
  const std::string text = write_observation_archive_json(archive);
  EXPECT_EQ(text, R"({"schema":"s","method_id":"m","source_sha256":"h","diagnostics":{},"reports":[)"
                  R"({"station":{"station_id":"S1","lat":1.0,"lon":2.0,"elevation_m":3.0},"t":5,)"
                  R"("values":{"y":2.0},"source":"feed","rejected":[]}]})");
  auto archive_back = parse_observation_archive_json_text(text);
  ASSERT_TRUE(archive_back) << archive_back.error().display();
  EXPECT_EQ(archive_back->reports[0].values, (std::map<std::string, double>{{"y", 2.0}}));

  // The helper appends a ',"values":{…}' member to an object already open and does not close that
  // object. The -inf entry is dropped and 0.0 keeps its ".0".
  std::string field = "{\"id\":1";
  write_json_f64_map_field(field, {{"n", -inf}, {"m", 0.0}});
  EXPECT_EQ(field, R"({"id":1,"values":{"m":0.0})");
}

// json_value_to_optional_u64 maps null to an empty optional, while json_value_map_next_u64 refuses
// null. Both accept the full u64 range and refuse negatives, floats and strings with the same
// messages.
TEST(RecordJson, StatsMemberReaders) {
  struct U {
    std::string json;
    std::string want;  // value, "absent", or message
  };
  for (const U& c : std::vector<U>{{"18446744073709551615", "18446744073709551615"},
                                   {"-1", "invalid value: integer `-1`, expected u64"},
                                   {"1.0", "invalid type: floating point `1.0`, expected u64"},
                                   {"\"1\"", "invalid type: string \"1\", expected u64"},
                                   {"null", "absent"}}) {
    SCOPED_TRACE(c.json);
    const JsonValue v = *parse_json_text(c.json);
    auto r = json_value_to_optional_u64(v);
    // Two layers: the expected holds either the error or an optional, and an empty optional prints
    // "absent".
    EXPECT_EQ(r ? (*r ? std::to_string(**r) : "absent") : r.error().message, c.want);
    if (c.json != "null") {
      auto m = json_value_map_next_u64(v);
      EXPECT_EQ(m ? std::to_string(*m) : m.error().message, c.want);
    }
  }
  EXPECT_EQ(json_value_map_next_u64(JsonValue()).error().message, "invalid type: null, expected u64");

  // The sequence reader returns three layers: error or result, then "another element?", then
  // "non-null?". null is an empty inner optional, and the exhausted array is an empty middle
  // optional.
  const JsonValue seq = *parse_json_text(R"([1, null, 2.5, true])");
  std::size_t cursor = 0;
  auto a = json_value_seq_next_optional_f64(seq.as_array(), cursor);
  ASSERT_TRUE(a && *a && **a);
  EXPECT_EQ(***a, 1.0);
  auto b = json_value_seq_next_optional_f64(seq.as_array(), cursor);
  ASSERT_TRUE(b && *b);
  EXPECT_FALSE(**b);
  auto c = json_value_seq_next_optional_f64(seq.as_array(), cursor);
  EXPECT_EQ(***c, 2.5);
  // The refused boolean still moves the cursor, since the very next call reports the end of the
  // array.
  auto d = json_value_seq_next_optional_f64(seq.as_array(), cursor);
  EXPECT_EQ(d.error().message, "invalid type: boolean `true`, expected f64");
  auto end = json_value_seq_next_optional_f64(seq.as_array(), cursor);
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);

  // The list keeps document order, with no sorting here, unlike a report's rejected list.
  auto list = string_list_from_json_value(*parse_json_text(R"(["b","a"])"));
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(string_list_from_json_value(JsonValue()).error().message, "invalid type: null, expected a sequence");
  EXPECT_EQ(string_list_from_json_value(*parse_json_text(R"(["a",1])")).error().message,
            "invalid type: integer `1`, expected a string");
}

// A matcher returns the member's index in the record's positional order and maps an alias to its
// canonical index, for example icaoId to 0 and longitude_deg to 2. Matching is exact, with no case
// folding or trimming. diagnostics is index 14, the last of the artifact's fifteen members.
TEST(RecordJson, FieldNameMatchers) {
  EXPECT_EQ(match_artifact_field_name("diagnostics"), 14u);
  EXPECT_EQ(match_artifact_field_name("schema"), 0u);
  EXPECT_FALSE(match_artifact_field_name("Schema"));
  EXPECT_FALSE(match_artifact_field_name("schema "));
  EXPECT_EQ(match_station_field_name("icaoId"), 0u);
  EXPECT_EQ(match_station_field_name("longitude_deg"), 2u);
  EXPECT_FALSE(match_station_field_name("elevation"));
  EXPECT_EQ(match_point_field_name("terrain_m"), 6u);
  EXPECT_FALSE(match_point_field_name("terrain"));
  EXPECT_EQ(match_grid_spec_field_name("dx_m"), 6u);
  EXPECT_EQ(match_tombstone_field_name("reason"), 4u);
}

}  // namespace
}  // namespace marlinth

namespace marlinth {
namespace {

// Every proper prefix of a full artifact is refused with a positioned error
// (never a partial record), and the whole text reads.
TEST(ArtifactJson, TruncatedTextIsRefused) {
  // Every list is filled and the station id holds non-ASCII bytes, so the prefixes end at many
  // kinds of places: inside strings, numbers, nested objects and arrays.
  Artifact a;
  a.schema = "s";
  a.init_time = "i";
  a.stations = {{"K\xC3\xA9", 1.5, -2.0, 3.0}};
  auto points = read_json_document("[" + kObsPoint + "]", parse_point_json_text);
  ASSERT_TRUE(points);
  a.points = *points;
  a.tombstones = {{"a", "b", "c", "d", "e"}};
  a.grids = {Grid{{30, -100, 0.25, 0.25, 2, 1, 1000}, "p", 60, {1.5, std::nan("")}}};
  a.drops = {*parse_json_text(R"({"k":[1,-2,3.5,true,null]})")};
  a.diagnostics = *parse_json_text(R"({"n":{"m":"x"}})");
  std::string text;
  write_artifact_json(a, text);
  // n runs from 0, the empty text, to one byte short of the whole. Every prefix must fail with a
  // position in the artifact reader and must also fail in the generic parser, so no shorter text
  // is ever accepted as a whole record.
  for (std::size_t n = 0; n < text.size(); ++n) {
    auto r = parse_artifact_json_text(std::string_view(text).substr(0, n));
    ASSERT_FALSE(r) << n;
    EXPECT_TRUE(r.error().has_position) << n;
    auto v = parse_json_text(std::string_view(text).substr(0, n));
    ASSERT_FALSE(v) << n;
  }
  // The untruncated text reads, so the refusals above come from the cut and not from the content.
  EXPECT_TRUE(parse_artifact_json_text(text));
}

}  // namespace
}  // namespace marlinth
