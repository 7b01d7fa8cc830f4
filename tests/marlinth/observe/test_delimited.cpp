// The delimited reader: its tokenizer, header rule, unit conversions per
// format, station resolution and messages.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>

#include "marlinth/observe/observe.hpp"
#include "support/test_files.hpp"

namespace marlinth {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// The bytes are written in binary mode, so gzip compresses exactly the text the plain read is
// given.
void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Each row shows how the tokenizer turns the text into rows, including blank lines, quoting and
// carriage returns.
TEST(DelimitedTokenizer, Table) {
  struct Case {
    std::string text;
    Rows rows;
  };
  const Case cases[] = {
      {"a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
      {"a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"a\r,b\n", {{"a", "b"}}},                                  // CR dropped wherever it stands
      {"a,b\n\n,\nc\n", {{"a", "b"}, {"c"}}},                    // blank rows vanish
      {"a,b", {{"a", "b"}}},                                      // no final line feed
      {"a,", {{"a", ""}}},
      {",,", {{"", "", ""}}},                                     // a last row is kept as it is
      {"\"a,b\",c\n", {{"a,b", "c"}}},
      {"\"x\"\"y\"\n", {{"x\"y"}}},                               // doubled quote stored once
      {"ab\"c,d\"ef,g\n", {{"abc,def", "g"}}},                    // quoting mid-field joins
      {"\"line\nfeed\",\"cr\r\"\n", {{"line\nfeed", "cr\r"}}},
      {"a\"\"b\n", {{"ab"}}},                                     // empty quotes add nothing
      {"\"a\"", {{"a"}}},                                         // closing quote at the very end
      {"\"\"", {}},
      {"", {}},
      {"\xEF\xBB\xBFstation,x\n", {{"\xEF\xBB\xBFstation", "x"}}},  // BOM kept in the field
  };
  for (const auto& c : cases) {
    auto rows = split_observation_csv(c.text);
    ASSERT_TRUE(rows) << c.text;
    EXPECT_EQ(*rows, c.rows) << c.text;
  }
  // Each input leaves a quote open at the end. In "a"" the doubled quote is an escaped quote, so
  // the field is still open; in x followed by a lone quote, the quote opens on the second row and
  // never closes.
  for (std::string open : {"\"a", "a,\"b\nc", "\"a\"\"", "x\n\"\n"}) {
    auto rows = split_observation_csv(open);
    ASSERT_FALSE(rows) << open;
    EXPECT_EQ(rows.error().display(), "unterminated quoted observation CSV field");
  }
}

// Besides the reports, every delimited read in these tests must leave diagnostics as an empty
// object.
std::vector<Report> read(std::string_view text, std::string_view format, const std::vector<Station>& support = {}) {
  auto batch = read_delimited_observations(text, format, support);
  EXPECT_TRUE(batch) << batch.error().display();
  std::vector<Report> out;
  if (batch) {
    EXPECT_TRUE(batch->diagnostics.is_object() && batch->diagnostics.as_object().empty());
    for (std::size_t i = 0; i < batch->reports.size(); ++i) out.push_back(batch->report(i));
  }
  return out;
}

// The epoch seconds that these rows' 2024-01-01 12:00 must read as.
constexpr std::int64_t kNoon = 1704110400;

// The expected values trace as follows: tmpf 32 °F gives 273.15 K, and dwpf 14 gives (14 - 32)·5/9
// + 273.15. alti 29.92 inHg times 3386.389 gives the surface pressure, unreduced at elevation 0.
// mslp 1013.2 hPa gives 101320 Pa.
TEST(DelimitedReader, MetarConversionsPerFormat) {
  const std::string header = "station,valid,lat,lon,elevation,tmpf,dwpf,sknt,drct,alti,mslp\n";
  auto iem = read(header + "DEN,2024-01-01 12:00,39.8,-104.6,0,32,14,10,270,29.92,1013.2\n", "iem_csv");
  ASSERT_EQ(iem.size(), 1u);
  const Report& r = iem[0];
  EXPECT_EQ(r.station, (Station{"DEN", 39.8, -104.6, 0}));
  EXPECT_EQ(r.t, kNoon);
  EXPECT_EQ(r.source, "iem-metar");
  EXPECT_EQ(r.values.at("temperature_2m"), 273.15);
  EXPECT_DOUBLE_EQ(r.values.at("dewpoint_2m"), (14.0 - 32.0) * 5.0 / 9.0 + 273.15);
  EXPECT_EQ(r.values.at("wind_speed_10m"), 5.144444444444445);
  EXPECT_NEAR(r.values.at("u_wind_10m"), 5.1444, 1e-4);  // a west wind blows east
  EXPECT_NEAR(r.values.at("v_wind_10m"), 0.0, 1e-12);
  EXPECT_EQ(r.values.at("pressure_surface"), 29.92 * 3386.389);
  EXPECT_EQ(r.values.at("pressure_msl"), 101320.0);
  EXPECT_TRUE(r.rejected.empty());

  // The unit follows the format, not the column name.
  auto awc = read("station,valid,lat,lon,elevation,temp_c,sknt,drct\nX,2024-01-01 12:00,1,2,3,0,10,360\n", "awc_csv");
  ASSERT_EQ(awc.size(), 1u);
  EXPECT_EQ(awc[0].source, "awc-metar");
  EXPECT_EQ(awc[0].values.at("temperature_2m"), 273.15);
  EXPECT_NEAR(awc[0].values.at("v_wind_10m"), -5.1444, 1e-4);
  // iem_csv reads a temp_c of 32 as Fahrenheit, and awc_csv reads a tmpf of 0 as Celsius: the
  // format alone picks the unit.
  auto iem_c = read("station,valid,lat,lon,elevation,temp_c\nX,2024-01-01 12:00,1,2,3,32\n", "iem_csv");
  EXPECT_EQ(iem_c[0].values.at("temperature_2m"), 273.15);
  auto awc_f = read("station,valid,lat,lon,elevation,tmpf\nX,2024-01-01 12:00,1,2,3,0\n", "awc_csv");
  EXPECT_EQ(awc_f[0].values.at("temperature_2m"), 273.15);

  // Elevation enters the altimeter reduction.
  auto high = read("station,valid,lat,lon,elevation,alti\nX,2024-01-01 12:00,1,2,1000,29.92\n", "awc_csv");
  EXPECT_DOUBLE_EQ(high[0].values.at("pressure_surface"),
                   29.92 * 3386.389 * std::pow(1 + 1000 * -0.0065 / 288.15, 5.255877));
}

TEST(DelimitedReader, AnnouncedVariablesAndRejections) {
  struct Case {
    std::string text;
    std::map<std::string, double> values;
    std::set<std::string> rejected;
  };
  const std::string head = "station,valid,lat,lon,elevation,";
  // Wind cases: a VRB direction keeps the speed and rejects the components, and a missing speed
  // rejects all three. Temperature cases: a value of 200 °F is screened, and a dewpoint above the
  // temperature rejects only the dewpoint. Pressure cases: mslp +1.0e3 hPa reads as 100000 Pa and
  // 1e-400 as 0, while inf and hex are rejected. A column outside any announced group adds neither
  // values nor rejections.
  const Case cases[] = {
      {head + "sknt,drct\nX,2024-01-01 12:00,1,2,3,10,VRB\n", {{"wind_speed_10m", 5.144444444444445}},
       {"u_wind_10m", "v_wind_10m"}},
      {head + "sknt,drct\nX,2024-01-01 12:00,1,2,3,M,90\n", {}, {"u_wind_10m", "v_wind_10m", "wind_speed_10m"}},
      {head + "tmpf\nX,2024-01-01 12:00,1,2,3,M\n", {}, {"temperature_2m"}},
      {head + "tmpf\nX,2024-01-01 12:00,1,2,3, 32\n", {}, {"temperature_2m"}},  // fields are not trimmed
      {head + "tmpf\nX,2024-01-01 12:00,1,2,3,200\n", {}, {"temperature_2m"}},  // screened out
      {head + "tmpf,dwpf\nX,2024-01-01 12:00,1,2,3,32,40\n", {{"temperature_2m", 273.15}}, {"dewpoint_2m"}},
      {head + "alti\nX,2024-01-01 12:00,1,2,3,M\n", {}, {"pressure_surface"}},
      {head + "tmpf\nX,2024-01-01 12:00,1,2,3\n", {}, {"temperature_2m"}},  // short row
      {head + "mslp\nX,2024-01-01 12:00,1,2,3,+1.0e3\n", {{"pressure_msl", 100000}}, {}},
      {head + "mslp\nX,2024-01-01 12:00,1,2,3,inf\n", {}, {"pressure_msl"}},
      {head + "mslp\nX,2024-01-01 12:00,1,2,3,0x10\n", {}, {"pressure_msl"}},
      {head + "mslp\nX,2024-01-01 12:00,1,2,3,1e-400\n", {{"pressure_msl", 0}}, {}},
      {head + "relh\nX,2024-01-01 12:00,1,2,3,50\n", {}, {}},  // no announced group
  };
  for (const auto& c : cases) {
    // Every case must give exactly one report, so a rejected value never drops the row itself.
    auto reports = read(c.text, "iem_csv");
    ASSERT_EQ(reports.size(), 1u) << c.text;
    EXPECT_EQ(reports[0].values, c.values) << c.text;
    EXPECT_EQ(reports[0].rejected, c.rejected) << c.text;
  }
}

// Rows before the header are ignored.
TEST(DelimitedReader, HeaderAndColumns) {
  // Preamble ignored; "station" wins over "station_id", "valid" over "valid_time".
  auto r = read("IEM status: ok\nnote,x\nstation_id,station,valid_time,valid,lat,lon,elev,tmpf\n"
                "ID,ST,2024-01-01 00:00,2024-01-01 12:00,1,2,3,32\n",
                "iem_csv");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].station.station_id, "ST");
  EXPECT_EQ(r[0].t, kNoon);
  // Rows skipped: empty station, unreadable time, missing coordinates with
  // an empty support.
  auto skipped = read("station,valid,lat,lon,elevation,tmpf\n,2024-01-01 12:00,1,2,3,32\n"
                      "X,yesterday,1,2,3,32\nX,2024-01-01 12:00,1,,3,32\nY\n",
                      "iem_csv");
  EXPECT_TRUE(skipped.empty());
  // Alternative names and the RFC 3339 time.
  auto alt = read("station_id,observation_time,latitude,longitude,elevation_m,temp_c,dewpoint_c,wind_speed_kt,"
                  "wind_dir_degrees,altim_in_hg\nX,2024-01-01T12:00:00Z,1,2,0,10,5,0,0,30\n",
                  "awc_csv");
  ASSERT_EQ(alt.size(), 1u);
  EXPECT_EQ(alt[0].values.size(), 6u);
  EXPECT_EQ(alt[0].values.at("pressure_surface"), 30 * 3386.389);
}

// Each row gives at most one variable and its own report, even when station and time repeat.
// pressure maps to pressure_surface and temperature to temperature_2m. An empty value is a
// rejection, and an empty source becomes neutral-table. Four of the seven rows give a report: the
// rows named Temperature and wind_speed_10m and the short row give none.
TEST(DelimitedReader, NeutralTable) {
  const std::string head = "station,valid,lat,lon,elevation,variable,value,source\n";
  auto r = read(head + "A,2024-01-01 12:00,1,2,3,pressure,98000,\n"
                       "A,2024-01-01 12:00,1,2,3,temperature,280,my-net\n"
                       "A,2024-01-01 12:00,1,2,3,station_pressure,,\n"
                       "A,2024-01-01 12:00,1,2,3,Temperature,280,\n"
                       "A,2024-01-01 12:00,1,2,3,wind_speed_10m,3,\n"
                       "A,2024-01-01 12:00,1,2,3,u_wind,-500,x\n"
                       "A,2024-01-01 12:00,1,2,3\n",
                "table");
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].values, (std::map<std::string, double>{{"pressure_surface", 98000}}));
  EXPECT_EQ(r[0].source, "neutral-table");
  EXPECT_EQ(r[1].source, "my-net");
  EXPECT_EQ(r[1].values.at("temperature_2m"), 280);
  EXPECT_TRUE(r[2].values.empty());
  EXPECT_EQ(r[2].rejected, (std::set<std::string>{"pressure_surface"}));
  EXPECT_EQ(r[3].values.at("u_wind_10m"), -500);
}

// The support holds both KSEA and a separate SEA, so each case shows which one a row resolves to.
TEST(DelimitedReader, StationResolution) {
  const std::vector<Station> support = {{"KSEA", 47.45, -122.31, 137}, {"SEA", 10, 10, 0}};
  const std::string head = "station,valid,lat,lon,elevation,tmpf\n";
  struct Case {
    std::string row;
    std::string id;  // empty: skipped
  };
  // At 0.01° from SEA's own position, the exact id is taken over the K alias. The KSEA rows at
  // 0.04° and 0.06° of latitude show the 5 km limit. An id that matches nothing is dropped even at
  // KSEA's exact coordinates.
  const Case cases[] = {
      {"SEA,2024-01-01 12:00,47.46,-122.31,100,50", "KSEA"},  // K alias within 5 km
      {"SEA,2024-01-01 12:00,10.01,10,0,50", "SEA"},
      {"SEA,2024-01-01 12:00,,,,50", "SEA"},                 // no coordinates: exact id only
      {"KSEA,2024-01-01 12:00,47.49,-122.31,100,50", "KSEA"},  // 4.4 km
      {"KSEA,2024-01-01 12:00,47.51,-122.31,100,50", ""},    // 6.7 km
      {"EA,2024-01-01 12:00,,,,50", ""},
      {"ZZZ,2024-01-01 12:00,47.45,-122.31,100,50", ""},
  };
  for (const auto& c : cases) {
    auto r = read(head + c.row + "\n", "iem_csv", support);
    if (c.id.empty()) {
      EXPECT_TRUE(r.empty()) << c.row;
      continue;
    }
    ASSERT_EQ(r.size(), 1u) << c.row;
    // Each expected id picks its entry in the support list.
    const Station& want = c.id == "KSEA" ? support[0] : support[1];
    EXPECT_EQ(r[0].station, want) << c.row;
  }
  // The support station's elevation enters the altimeter reduction.
  auto p = read("station,valid,lat,lon,elevation,alti\nSEA,2024-01-01 12:00,47.46,-122.31,0,30\n", "iem_csv", support);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].values.at("pressure_surface"), 30 * 3386.389 * std::pow(1 + 137 * -0.0065 / 288.15, 5.255877));
}

// UTF-8 indices count from the start of the text. "station\n" is 8 bytes, so the \xFF after A is
// at 9. In the long cases, the \xC3 sits at 8 + 40 + 1 = 49, and the \xE2\x82 sits at 8 + 40 + 1 +
// 40 = 89; it is read as 2 bad bytes because a line feed follows. The leading bytes 1f 8b make the
// text be read as gzip.
TEST(DelimitedReader, Messages) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"", "observation CSV has no station header"},
      {"\xEF\xBB\xBFstation,valid\n", "observation CSV has no station header"},
      {"Station,valid\n", "observation CSV has no station header"},
      {"station,valid\n\"X", "unterminated quoted observation CSV field"},
      {"station\nA\xFF\n", "invalid utf-8 sequence of 1 bytes from index 9"},
      {"station\nA\xE2\x82", "incomplete utf-8 byte sequence from index 9"},
      {"\x1f\x8bnot really gzip", "corrupt gzip data: unknown compression method"},
      // Long enough to be checked in parts: the first fault is still named.
      {"station\n" + std::string(40, 'A') + "\n\xC3\n" + std::string(40, 'B') + "\xFF\n", "invalid utf-8 sequence of 1 bytes from index 49"},
      {"station\n" + std::string(40, 'A') + "\n" + std::string(40, 'B') + "\xE2\x82\n", "invalid utf-8 sequence of 2 bytes from index 89"},
  };
  for (const auto& c : cases) {
    // Every message must be the same whether the text is checked whole or in 8-byte parts.
    for (std::size_t part_bytes : {kDelimitedPartBytes, std::size_t{8}}) {
      auto r = read_delimited_observations(c.text, "iem_csv", {}, part_bytes);
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().display(), c.message);
    }
  }
}

TEST(DelimitedReader, GzipReadsLikePlain) {
  namespace fs = std::filesystem;
  const fs::path dir = test_support::scratch_dir("observe_delimited_gzip");
  const std::string plain =
      "station,valid,lat,lon,elevation,tmpf,sknt,drct\nA,2024-01-01 12:00,1,2,3,50,4,90\nB,2024-01-01 11:00,4,5,6,M,0,0\n";
  write_file(dir / "obs.txt", plain);
  const std::string cmd = "gzip -c '" + (dir / "obs.txt").string() + "' > '" + (dir / "obs.bin").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "needs gzip";
  const std::string gz = test_support::read_file(dir / "obs.bin");
  // The gzip file must give the same reports as the plain text, including the row whose tmpf is M.
  auto a = read(plain, "iem_csv"), b = read(gz, "iem_csv");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a, b);
  // Dropping the last four bytes of the gzip stream gives a truncation error rather than a partial
  // batch.
  auto cut = read_delimited_observations(gz.substr(0, gz.size() - 4), "iem_csv", {});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().display(), "truncated gzip data");
}

// Bytes handed back as read: all must lie inside the text being read.
std::atomic<std::size_t> released_bytes{0};
// Both counters are atomic because the callback may run on several threads. released_outside is
// cleared only in HandedBackBytesFailAndInflateAlike, so a fault stays set for the rest of the
// run.
std::atomic<bool> released_outside{false};
// The text being read; it must be set before each read that passes record_release.
std::string_view reading;
// Adds the size of each span handed back and flags any span that does not lie wholly inside
// reading.
void record_release(std::string_view done) {
  released_bytes += done.size();
  if (done.data() < reading.data() || done.data() + done.size() > reading.data() + reading.size()) released_outside = true;
}

// Text without quotes is cut at line feeds and read in parts on several
// threads; any part size must give the batch of one pass, whether the
// bytes read are handed back or not.
TEST(DelimitedReader, PartsReadLikeOnePass) {
  const std::vector<Station> support = {{"KAAA", 40, -100, 1500}, {"BBB", 41, -101, 10}, {"KCCC", 42, -102, 0}};
  // The text has a preamble line with CRLF, a blank line, and then a CRLF header.
  std::string metar = "# preamble line\r\n\nstation,valid,lat,lon,elevation,tmpf,dwpf,sknt,drct,alti,mslp\r\n";
  std::string table = "station_id,valid_time,lat,lon,elevation,variable,value,source\n";
  const char* ids[] = {"AAA", "KAAA", "BBB", "CCC", "ZZZ"};
  for (int i = 0; i < 300; ++i) {
    std::string id = ids[i % 5];
    // Every thirteenth id gets a carriage return after its first character; since the tokenizer
    // drops it, the id still resolves.
    if (i % 13 == 0) id.insert(1, "\r");  // a carriage return inside a field is dropped
    const std::string t = "2024-01-01 1" + std::to_string(i % 3) + ":" + std::to_string(10 + i % 50);
    // Rows use M for missing values every eleventh and ninth time, leave dwpf empty three times in
    // four, and alternate CRLF and LF endings.
    metar += id + "," + t + ",4" + std::to_string(i % 3) + ",-10" + std::to_string(i % 3) + "," +
             std::to_string(i % 7) + "," + (i % 11 ? std::to_string(i % 90) : "M") + ",10," +
             (i % 4 ? "" : "5") + "," + (i % 9 ? "200" : "M") + ",29.9" + (i % 2 ? "\r\n" : "\n");
    // Every seventeenth row is followed by blank rows and rows of only commas, which the tokenizer
    // drops.
    if (i % 17 == 0) metar += "\n,,\n\r\n,\r,\n";
    table += id + std::string(",") + t + ",4" + std::to_string(i % 3) + ",-10" + std::to_string(i % 3) + ",0" +
             (i % 2 ? ",temperature," : ",dewpoint_2m,") + std::to_string(270 + i % 9) +
             (i % 3 ? ",src" + std::to_string(i % 4) : ",") + "\n";
  }
  metar += "CCC,2024-01-01 12:00,42,-102,0,50,40,3,90,30.1,1000";  // no final line feed
  struct Case {
    std::string text, format;
  };
  const Case cases[] = {{metar, "iem_csv"}, {metar, "awc_csv"}, {table, "table"}};
  for (const auto& c : cases) {
    for (const auto& s : {support, std::vector<Station>{}}) {
      // A part size of 2^40 bytes keeps the whole text in one part.
      auto whole = read_delimited_observations(c.text, c.format, s, std::size_t{1} << 40);
      ASSERT_TRUE(whole) << whole.error().display();
      ASSERT_GT(whole->reports.size(), 10u) << c.format;
      // The result is compared through the archive document with an empty digest, so reports,
      // their order and diagnostics must all match.
      const std::string want = observation_archive_document(*whole, "");
      for (std::size_t part : {1, 7, 100, 1000, 4000}) {
        auto parts = read_delimited_observations(c.text, c.format, s, part);
        ASSERT_TRUE(parts) << parts.error().display();
        EXPECT_EQ(observation_archive_document(*parts, ""), want) << c.format << " in parts of " << part;
        EXPECT_EQ(parts->sources, whole->sources) << c.format;
        // reading and released_bytes are reset before each read that hands bytes back.
        reading = c.text;
        released_bytes = 0;
        auto let_go = read_delimited_observations(c.text, c.format, s, part, std::nullopt, &record_release);
        ASSERT_TRUE(let_go) << let_go.error().display();
        EXPECT_EQ(observation_archive_document(*let_go, ""), want) << c.format << " handed back, parts of " << part;
        EXPECT_FALSE(released_outside.load());
        // Some bytes must be handed back only when the text spans at least two parts.
        if (c.text.size() / part >= 2) {
          EXPECT_GT(released_bytes.load(), 0u) << part;
        }
      }
    }
  }
}

// Bytes handed back are checked as they are read: a bad byte anywhere gives
// the message of the whole text's check; inflated text is never handed back.
TEST(DelimitedReader, HandedBackBytesFailAndInflateAlike) {
  // With 400 rows of about 30 bytes, reading in 64-byte parts gives many parts.
  std::string text = "station,valid,lat,lon,elevation,tmpf\n";
  for (int i = 0; i < 400; ++i) text += "A" + std::to_string(i % 9) + ",2024-01-01 12:00,1,2,3," + std::to_string(i % 90) + "\n";
  // Bad bytes are placed near the start, in the middle and just before the end.
  for (std::size_t at : {std::size_t{3}, text.size() / 2, text.size() - 2}) {
    std::string bad = text;
    bad.insert(at, "\xff");
    // The read without release gives the reference message.
    const auto plain = read_delimited_observations(bad, "iem_csv", {}, 64);
    ASSERT_FALSE(plain);
    reading = bad;
    const auto let_go = read_delimited_observations(bad, "iem_csv", {}, 64, std::nullopt, &record_release);
    ASSERT_FALSE(let_go);
    EXPECT_EQ(let_go.error().display(), plain.error().display()) << at;
  }
  namespace fs = std::filesystem;
  const fs::path dir = test_support::scratch_dir("observe_delimited_handed_back");
  write_file(dir / "obs.txt", text);
  const std::string cmd = "gzip -c '" + (dir / "obs.txt").string() + "' > '" + (dir / "obs.bin").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "needs gzip";
  const std::string gz = test_support::read_file(dir / "obs.bin");
  // For gzip input, only inflated text is read, so released_bytes must stay 0.
  reading = gz;
  released_bytes = 0;
  // released_outside is cleared here so that this read is checked alone.
  released_outside = false;
  auto inflated = read_delimited_observations(gz, "iem_csv", {}, 64, std::nullopt, &record_release);
  ASSERT_TRUE(inflated) << inflated.error().display();
  EXPECT_EQ(inflated->reports.size(), 400u);
  EXPECT_EQ(released_bytes.load(), 0u);
}

// Read for a selection alone, reports outside its window keep no values;
// the selection made from them is the same, for any window.
TEST(DelimitedReader, WindowedReadSelectsAlike) {
  const std::vector<Station> support = {{"KAAA", 40, -100, 1500}, {"KBBB", 41, -101, 10}};
  std::string text = "station,valid,lat,lon,elevation,tmpf,dwpf,sknt,drct,alti,mslp\n";
  // The rows span 11:00 to 12:59. Odd rows use AAA, which resolves to KAAA only when the support
  // is given. Values are missing at varied steps.
  for (int i = 0; i < 240; ++i) {
    const int minute = i % 120;
    text += std::string(i % 2 ? "AAA" : "KBBB") + ",2024-01-01 1" + std::to_string(1 + minute / 60) + ":" +
            (minute % 60 < 10 ? "0" : "") + std::to_string(minute % 60) + "," + (i % 2 ? "40,-100" : "41,-101") +
            ",5," + (i % 7 ? std::to_string(i % 90) : "M") + ",20," + std::to_string(i % 30) + "," +
            (i % 5 ? "90" : "M") + ",29.9," + (i % 3 ? "1010" : "") + "\n";
  }
  for (const auto& s : {support, std::vector<Station>{}}) {
    // The windows include negative and zero widths as well as ones wider than the span of the
    // rows.
    for (std::int64_t window : {-1, 0, 60, 600, 3600, 100000}) {
      JsonObject members;
      members.insert_or_assign("match_seconds", JsonValue::i64(window));
      const JsonValue request = JsonValue::object(std::move(members));
      // Builds a noon artifact from the frozen support, selects with the given match_seconds and
      // returns its JSON, so the two batches are compared by what selection makes of them.
      const auto selected = [&](const ObservationBatch& b) {
        Artifact a;
        a.valid_time = "2024-01-01T12:00:00Z";
        a.stations = freeze_observation_support(s, b);
        a.diagnostics = b.diagnostics;
        EXPECT_TRUE(select_observations(a, b, request));
        std::string out;
        write_artifact_json(a, out);
        return out;
      };
      auto whole = read_delimited_observations(text, "iem_csv", s, 64);
      // The value window is centred on noon, 1704110400, with the same width as match_seconds.
      auto near = read_delimited_observations(text, "iem_csv", s, 64, ValueWindow{1704110400, window});
      ASSERT_TRUE(whole && near);
      // A window never drops reports; it only leaves values out.
      EXPECT_EQ(near->reports.size(), whole->reports.size());
      // The reports span 11:00 to 12:59.
      if (window < 3600) {
        // The earliest report, 11:00, is 3600 s from noon, so every narrower window leaves some
        // reports with no values.
        EXPECT_LT(near->values.size(), whole->values.size()) << window;
      } else {
        EXPECT_EQ(near->values.size(), whole->values.size()) << window;
      }
      // Both batches must still select the same observations.
      EXPECT_EQ(selected(*near), selected(*whole)) << window;
    }
  }
}

}  // namespace
}  // namespace marlinth
