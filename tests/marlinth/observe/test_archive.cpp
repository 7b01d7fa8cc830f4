// The normalised observation archive: its bytes checked by zstd and
// python3-zstandard, the round trip, the reader's checks and its bound.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "marlinth/main/digest.hpp"
#include "marlinth/main/zstd_stream.hpp"
#include "marlinth/observe/observe.hpp"
#include "support/run_command.hpp"
#include "support/test_files.hpp"

namespace marlinth {
namespace {

namespace fs = std::filesystem;

fs::path archive_dir() { return test_support::scratch_dir("observe_archive"); }

// Builds a Report field by field so each sample fits in one call; the station is given as id,
// latitude, longitude and elevation in that order.
Report report(std::string id, double lat, double lon, double elev, std::int64_t t, std::map<std::string, double> values,
              std::string source, std::set<std::string> rejected) {
  Report r;
  r.station = Station{std::move(id), lat, lon, elev};
  r.t = t;
  r.values = std::move(values);
  r.source = std::move(source);
  r.rejected = std::move(rejected);
  return r;
}

// The samples reach edge cases of the JSON writer: a quoted id, a latitude of -0.0, a longitude of
// 1e-7, an elevation of 1e16, a negative time, a report with no values, a line feed in the source,
// and a wind value of -0.0. The round trip calls this again and compares, so it must give equal
// reports on every call.
std::vector<Report> sample_reports() {
  std::vector<Report> out;
  out.push_back(report("KDEN", 39.86, -104.67, 1656, 1704110100,
                       {{"temperature_2m", 273.15}, {"dewpoint_2m", 266.48333333333335}}, "iem-metar", {"pressure_msl"}));
  out.push_back(report("A \"quoted\" id", -0.0, 1e-7, 1e16, -5, {}, "x\ny", {}));
  out.push_back(report("KSEA", 47.45, -122.31, 137, 1704110400, {{"u_wind_10m", -0.0}}, "awc-metar",
                       {"v_wind_10m", "wind_speed_10m"}));
  return out;
}

// Reports are added in the given order through add_report, and then the diagnostics are set, so a
// batch from the same list always holds its reports in the same order.
ObservationBatch batch_of(const std::vector<Report>& reports, JsonValue diagnostics) {
  ObservationBatch b;
  for (const Report& r : reports) b.add_report(r);
  b.diagnostics = std::move(diagnostics);
  return b;
}

TEST(ObservationArchive, BytesAsTheToolsSeeThem) {
  const JsonValue diagnostics = parse_json_text(R"({"z":1,"a":[true,null,"t"]})").value();
  const ObservationBatch batch = batch_of(sample_reports(), diagnostics);
  // Any 64-character hex string will do as the source digest; the archive stores it unchanged, and
  // archive_source_sha256 is checked against it below.
  const std::string digest(64, 'a');
  const fs::path path = archive_dir() / "round.obs";
  // On success this returns the JSON members that describe the archive written; they are checked
  // after the byte checks.
  auto members = write_observation_archive(path.string(), batch, digest);
  ASSERT_TRUE(members) << members.error().display();
  const std::string file = test_support::read_file(path);

  // Byte for byte what the record writer makes of the same reports.
  const ObservationArchive record{std::string(kObservationArchiveSchema), "scoreboard-v1", digest, diagnostics,
                                  sample_reports()};
  // Two writers must agree: the record writer on an ObservationArchive, and
  // observation_archive_document on the batch with the same digest, give identical bytes.
  const std::string document = write_observation_archive_json(record);
  EXPECT_EQ(observation_archive_document(batch, digest), document);

  // The magic, then exactly one frame whose content is that document.
  const std::string check = std::string(MARLINTH_PYTHON) + " -c \"import sys, zstandard\n"
                            "d = open(sys.argv[1], 'rb').read()\n"
                            "assert d[:8] == b'VKSBOBS1', d[:8]\n"
                            "o = zstandard.ZstdDecompressor().decompressobj()\n"
                            "out = o.decompress(d[8:])\n"
                            "assert o.eof and o.unused_data == b''\n"
                            "sys.stdout.buffer.write(out)\" '" + path.string() + "'";
  // The Python check requires the first 8 bytes to be the magic. It decompresses the rest and
  // requires the frame to end with no unused bytes, so a second frame or appended data would fail
  // here.
  EXPECT_EQ(test_support::run_command(check), document);
  // tail -c +9 starts at the ninth byte, which skips the 8-byte magic, and the zstd command-line
  // tool must decode the same document.
  EXPECT_EQ(test_support::run_command("tail -c +9 '" + path.string() + "' | zstd -dc"), document);

  const JsonObject& m = *members;
  // The archive is described by exactly five members.
  EXPECT_EQ(m.size(), 5u);
  // archive_bytes counts the whole file, magic included, not the length of the document.
  EXPECT_EQ(m.find("archive_bytes")->as_u64(), fs::file_size(path));
  EXPECT_EQ(m.find("archive_path")->as_string(), path.string());
  EXPECT_EQ(m.find("archive_reports")->as_u64(), 3u);
  EXPECT_EQ(m.find("archive_source_sha256")->as_string(), digest);
  // sha256sum prints the hex digest and then the file name, so the first 64 characters are the
  // digest of the compressed file. This digest is separate from archive_source_sha256, which is
  // only carried through.
  const std::string sum = test_support::run_command("sha256sum '" + path.string() + "'");
  EXPECT_EQ(m.find("archive_sha256")->as_string(), sum.substr(0, 64));

  // The bytes read back here are the file's own bytes, not the batch that was held in memory.
  auto back = read_observation_archive(file);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->source_sha256, digest);
  EXPECT_EQ(back->batch.diagnostics, diagnostics);
  ASSERT_EQ(back->batch.reports.size(), 3u);
  // The reports are compared with a fresh sample_reports() call, so this also checks that values
  // such as -0.0 and 1e16 survive the trip.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(back->batch.report(i), sample_reports()[i]);
  // Writing the document again from the batch that was read back gives the same bytes, so a round
  // trip never changes an archive.
  EXPECT_EQ(observation_archive_document(back->batch, digest), document);

  // No reports: an empty list and a count of 0.
  auto empty = write_observation_archive((archive_dir() / "empty.obs").string(), batch_of({}, JsonValue::object()), digest);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->find("archive_reports")->as_u64(), 0u);
  // The empty batch must still give an object for diagnostics and an empty reports array, with
  // diagnostics written just before reports and with no spaces.
  EXPECT_NE(test_support::run_command("tail -c +9 '" + (archive_dir() / "empty.obs").string() + "' | zstd -dc").find(R"("diagnostics":{},"reports":[]})"),
            std::string::npos);
}

// Builds an archive the way the writer lays it out: the magic, then one zstd frame around the
// given document. A failed compression is reported but the magic is still returned.
std::string archive_of(std::string_view document) {
  std::string out(kObservationArchiveMagic);
  EXPECT_TRUE(zstd_compress_frame(document, out));
  return out;
}

TEST(ObservationArchive, ReaderChecks) {
  // This prefix is shared by several cases, so the column numbers in their expected messages count
  // its characters.
  const std::string head = R"({"schema":"vesk.scoreboard.observation-archive.v1","method_id":"scoreboard-v1",)";
  const std::string report =
      R"({"station":{"station_id":"A","lat":1,"lon":2,"elevation_m":3},"t":7,"values":{"x":1},"source":"s","rejected":[]})";
  // Each case pairs input bytes with the exact message expected.
  struct Case {
    std::string bytes;
    std::string message;  // empty: accepted
  };
  // The magic is checked before anything else, so an empty input, a 7-byte input, a wrong last
  // magic byte and plain JSON all fail on it. Member order does not matter, an unknown member is
  // accepted, and null diagnostics are accepted while an array is not. A five-element array is
  // read in field order. Schema and method are compared case-sensitively, and both duplicate
  // members and trailing text are refused.
  const Case cases[] = {
      {"", "normalized observation archive magic mismatch"},
      {"VKSBOBS", "normalized observation archive magic mismatch"},
      {"VKSBOBS2" + archive_of("{}").substr(8), "normalized observation archive magic mismatch"},
      {"{\"schema\":\"vesk.scoreboard.observation-archive.v1\"}", "normalized observation archive magic mismatch"},
      {"VKSBOBS1", "incomplete frame"},
      {"VKSBOBS1garbage!", "Unknown frame descriptor"},
      {archive_of("").substr(0, archive_of("").size()), "EOF while parsing a value at line 1 column 0"},
      {archive_of(head + R"("source_sha256":"s","diagnostics":{},"reports":[)" + report + "]}"), ""},
      {archive_of(R"({"reports":[],"extra":5,"diagnostics":null,"source_sha256":"s","method_id":"scoreboard-v1",)"
                  R"("schema":"vesk.scoreboard.observation-archive.v1"})"),
       ""},
      {archive_of(R"(["vesk.scoreboard.observation-archive.v1","scoreboard-v1","s",{},[]])"), ""},
      {archive_of(R"(["vesk.scoreboard.observation-archive.v1","scoreboard-v1","s",{}])"),
       "invalid length 4, expected struct ObservationArchive with 5 elements at line 1 column 65"},
      {archive_of(head + R"("source_sha256":"s","reports":[]})"), "missing field `diagnostics` at line 1 column 112"},
      {archive_of(head + R"("source_sha256":"s","diagnostics":{},"diagnostics":{},"reports":[]})"),
       "duplicate field `diagnostics` at line 1 column 129"},
      {archive_of(R"({"schema":"vesk.scoreboard.observation-archive.v2","method_id":"scoreboard-v1","source_sha256":"s","diagnostics":{},"reports":[]})"),
       "normalized observation archive schema/method mismatch"},
      {archive_of(R"({"schema":"VESK.scoreboard.observation-archive.v1","method_id":"scoreboard-v1","source_sha256":"s","diagnostics":{},"reports":[]})"),
       "normalized observation archive schema/method mismatch"},
      {archive_of(R"({"schema":"vesk.scoreboard.observation-archive.v1","method_id":"scoreboard-v2","source_sha256":"s","diagnostics":{},"reports":[]})"),
       "normalized observation archive schema/method mismatch"},
      {archive_of(head + R"("source_sha256":"s","diagnostics":[],"reports":[]})"),
       "normalized observation archive diagnostics must be an object"},
      {archive_of(head + R"("source_sha256":"s","diagnostics":{},"reports":[]} x)"), "trailing characters at line 1 column 131"},
  };
  for (const auto& c : cases) {
    auto r = read_observation_archive(c.bytes);
    // An empty message means the case must be accepted; otherwise the message must match exactly.
    if (c.message.empty()) {
      EXPECT_TRUE(r) << c.bytes << ": " << r.error().display();
      continue;
    }
    // ASSERT_FALSE stops the test at the first case that is wrongly accepted, before error() is
    // called on a success.
    ASSERT_FALSE(r) << c.bytes;
    EXPECT_EQ(r.error().display(), c.message) << c.bytes;
  }
}

// A document of exactly the bound is read; one byte more is refused.
TEST(ObservationArchive, ExpansionBound) {
  // The script writes the magic and then one frame whose content is the smallest valid document,
  // padded with spaces to exactly size bytes. For example, with a size of 200 and a document of
  // 130 bytes, 70 spaces follow. The padding is written in blocks of at most 1 MiB, so the input
  // file stays small while the content reaches the bound.
  const std::string script = R"(
import sys, zstandard
size = int(sys.argv[2])
doc = b'{"schema":"vesk.scoreboard.observation-archive.v1","method_id":"scoreboard-v1","source_sha256":"s","diagnostics":{},"reports":[]}'
with open(sys.argv[1], 'wb') as f:
    f.write(b'VKSBOBS1')
    w = zstandard.ZstdCompressor(level=3).stream_writer(f, closefd=False)
    w.write(doc)
    left = size - len(doc)
    block = b' ' * (1 << 20)
    while left > 0:
        n = min(left, len(block))
        w.write(block[:n])
        left -= n
    w.flush(zstandard.FLUSH_FRAME)
)";
  // The script is written afresh in each run into the shared scratch directory, and make then runs
  // it from there.
  std::ofstream(archive_dir() / "make.py") << script;
  // make runs the script for the output name and size, requires exit status 0 and returns the
  // bytes that were written.
  auto make = [&](const char* name, std::uint64_t size) {
    const std::string cmd = std::string(MARLINTH_PYTHON) + " '" + (archive_dir() / "make.py").string() + "' '" +
                            (archive_dir() / name).string() + "' " + std::to_string(size);
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd << " (needs python3-zstandard)";
    return test_support::read_file(archive_dir() / name);
  };
  {
    // A document of exactly the bound is read in full, and the padding spaces count as whitespace
    // after the JSON, so the batch has no reports.
    auto exact = read_observation_archive(make("exact.obs", kObservationArchiveCap));
    ASSERT_TRUE(exact) << exact.error().display();
    EXPECT_TRUE(exact->batch.reports.empty());
  }
  // One byte past the bound gives the expansion message rather than a JSON error.
  auto over = read_observation_archive(make("over.obs", kObservationArchiveCap + 1));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().display(), "observation archive exceeds bounded expansion");
}

}  // namespace
}  // namespace marlinth
