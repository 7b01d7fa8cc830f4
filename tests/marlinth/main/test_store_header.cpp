// The artifact header built from a request, and the effective lead.
#include <gtest/gtest.h>

#include "marlinth/main/artifact_header.hpp"
#include "marlinth/main/digest.hpp"
#include "marlinth/main/support.hpp"

namespace marlinth {
namespace {

// The expected outcome of one request. The header built from it is compared member by member
// against this. An empty init_time means the built header has none.
struct Header {
  std::string valid_time;
  std::optional<std::string> init_time;
  std::string domain;
  std::uint32_t lead_minutes;
  std::uint64_t lead_seconds;
};

// In these cases, valid_time and init_time are read only from strings. The time text may use a
// space, "T" or "_" between date and time. It is normalised to whole seconds with "Z", so
// ".5+00:00" is dropped. A non-string domain falls back to "d01", while an empty string stays
// empty. A present lead_seconds is kept as given, even 0. Otherwise 90 minutes gives 90 * 60 =
// 5400. Fractional, negative or exponent-written minutes count as absent.
TEST(ArtifactHeader, MembersFromTheRequest) {
  struct Case {
    const char* request;
    std::variant<Header, std::string> want;  // a header, or the error text
  };
  // In the 307445734561825861 case, a lead_minutes far past 32 bits is dropped while lead_seconds
  // 9 still stands. This shows the two fields are taken apart from each other.
  const std::vector<Case> cases = {
      {R"({"valid_time":"2024-05-01 12:00"})", Header{"2024-05-01T12:00:00Z", {}, "d01", 0, 0}},
      {R"({"valid_time":"2024-05-01T12:00:00Z","init_time":42,"domain":2})",
       Header{"2024-05-01T12:00:00Z", {}, "d01", 0, 0}},
      {R"({"valid_time":"2024-05-01T12:00:00.5+00:00","init_time":null,"domain":""})",
       Header{"2024-05-01T12:00:00Z", {}, "", 0, 0}},
      {R"({"valid_time":"2024-05-01_12:00:00","init_time":"2024-05-01 06:00:00","domain":"d03"})",
       Header{"2024-05-01T12:00:00Z", "2024-05-01T06:00:00Z", "d03", 0, 0}},
      {R"({"valid_time":"2024-05-01T12:00:00Z","lead_minutes":90})", Header{"2024-05-01T12:00:00Z", {}, "d01", 90, 5400}},
      {R"({"valid_time":"2024-05-01T12:00:00Z","lead_minutes":90,"lead_seconds":0})",
       Header{"2024-05-01T12:00:00Z", {}, "d01", 90, 0}},
      {R"({"valid_time":"2024-05-01T12:00:00Z","lead_minutes":90,"lead_seconds":7})",
       Header{"2024-05-01T12:00:00Z", {}, "d01", 90, 7}},
      {R"({"valid_time":"2024-05-01T12:00:00Z","lead_minutes":90.0})", Header{"2024-05-01T12:00:00Z", {}, "d01", 0, 0}},
      {R"({"valid_time":"2024-05-01T12:00:00Z","lead_minutes":-90,"lead_seconds":1e2})",
       Header{"2024-05-01T12:00:00Z", {}, "d01", 0, 0}},
      {R"({"valid_time":"2024-05-01T12:00:00Z","lead_seconds":18446744073709551615})",
       Header{"2024-05-01T12:00:00Z", {}, "d01", 0, 18446744073709551615u}},
      // The largest lead_minutes the field holds is kept; one more is absent,
      // not its low 32 bits, and lends no lead_seconds.
      {R"({"valid_time":"2024-05-01T12:00:00Z","lead_minutes":4294967295})",
       Header{"2024-05-01T12:00:00Z", {}, "d01", 4294967295u, 4294967295ull * 60}},
      {R"({"valid_time":"2024-05-01T12:00:00Z","lead_minutes":4294967296})", Header{"2024-05-01T12:00:00Z", {}, "d01", 0, 0}},
      {R"({"valid_time":"2024-05-01T12:00:00Z","lead_minutes":4294967387})", Header{"2024-05-01T12:00:00Z", {}, "d01", 0, 0}},
      {R"({"valid_time":"2024-05-01T12:00:00Z","lead_minutes":307445734561825861,"lead_seconds":9})",
       Header{"2024-05-01T12:00:00Z", {}, "d01", 0, 9}},
      {R"({"valid_time":1714564800})", std::string("valid_time is required")},
      {R"([])", std::string("valid_time is required")},
      {R"({"valid_time":"yesterday"})", std::string("invalid UTC time yesterday")},
      {R"({"valid_time":"2024-05-01T12:00:00Z","init_time":"soon"})", std::string("invalid UTC time soon")},
  };
  // The same stations and 4 x 3 lattice are passed to compute_support_hash below, so the expected
  // support_hash is whatever that function makes of them.
  const std::vector<Station> stations = {{"KABC", 40.0, -105.0, 1600.0}};
  const std::optional<GridSpec> lattice = GridSpec{30.0, -100.0, 0.5, 0.5, 4, 3, 1000.0};
  for (const Case& c : cases) {
    // Every case's request is valid JSON, so a parse failure is a broken case rather than a header
    // result, hence ASSERT.
    auto request = parse_json_text(c.request);
    ASSERT_TRUE(request) << c.request;
    auto a = artifact_header_from_request(*request, "source bytes", stations, lattice);
    // Error cases check only the display text and skip the member checks.
    if (const auto* message = std::get_if<std::string>(&c.want)) {
      ASSERT_FALSE(a) << c.request;
      EXPECT_EQ(a.error().display(), *message) << c.request;
      continue;
    }
    ASSERT_TRUE(a) << c.request << ": " << a.error().display();
    const Header& h = std::get<Header>(c.want);
    EXPECT_EQ(a->valid_time, h.valid_time) << c.request;
    EXPECT_EQ(a->init_time, h.init_time) << c.request;
    EXPECT_EQ(a->domain, h.domain) << c.request;
    EXPECT_EQ(a->lead_minutes, h.lead_minutes) << c.request;
    EXPECT_EQ(a->lead_seconds, h.lead_seconds) << c.request;
    // These members are fixed whatever the request holds. Every list starts empty and diagnostics
    // is an empty object.
    EXPECT_EQ(a->schema, "vesk.scoreboard.artifact.v1");
    EXPECT_EQ(a->method_id, "scoreboard-v1");
    EXPECT_EQ(a->source_sha256, sha256_hex("source bytes"));
    EXPECT_EQ(a->support_hash, compute_support_hash(stations, lattice));
    EXPECT_EQ(a->stations, stations);
    EXPECT_TRUE(a->points.empty() && a->tombstones.empty() && a->grids.empty() && a->drops.empty());
    EXPECT_TRUE(a->diagnostics == JsonValue::object());
  }
}

// A file is hashed in blocks; the digest must be that of all its bytes,
// whatever their length against the block.
TEST(FileDigest, EqualsTheDigestOfTheBytes) {
  const std::string dir = ::testing::TempDir();
  // The sizes are empty, one byte, exactly 4 MiB and 9 MiB plus 7. They cover sizes that are and
  // are not whole multiples of a mebibyte.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4} << 20, (std::size_t{9} << 20) + 7}) {
    std::string bytes(size, '\0');
    // This gives varying, non-zero-filled bytes so misplaced blocks change the digest. For
    // example, i = 1 gives 2654435761 >> 13 = 324027, whose low byte is 187.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::string path = dir + "/digest-" + std::to_string(size);
    ASSERT_TRUE(base::write_file(path, bytes));
    const auto digest = sha256_file_hex(path);
    ASSERT_TRUE(digest) << size;
    EXPECT_EQ(*digest, sha256_hex(bytes)) << size;
  }
  // Failures carry the system's errno in the error's code: ENOENT for a missing path and EISDIR
  // for a directory.
  const auto missing = sha256_file_hex(dir + "/no-such-file");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  const auto directory = sha256_file_hex(dir);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().code, EISDIR);
}

// With init_time present, the lead is valid_time minus init_time in seconds, whatever the lead
// fields say. For example, 00:00 to 06:00 gives 21600 despite 1 and 2. A valid time before the
// init time, or either text unparsable, is an error. Without init_time, valid_time is not parsed.
// A non-zero lead_seconds is then returned as is, else lead_minutes * 60. The largest 32-bit
// minute count fits in 64 bits.
TEST(ArtifactHeader, LeadSeconds) {
  struct Case {
    std::optional<std::string> init_time;
    std::string valid_time;
    std::uint32_t lead_minutes;
    std::uint64_t lead_seconds;
    std::variant<std::uint64_t, std::string> want;
  };
  const std::vector<Case> cases = {
      {"2024-05-01T00:00:00Z", "2024-05-01T06:00:00Z", 1, 2, std::uint64_t{21600}},
      {"2024-05-01T06:00:00Z", "2024-05-01T06:00:00Z", 9, 9, std::uint64_t{0}},
      {"2024-05-01T06:00:01Z", "2024-05-01T06:00:00Z", 0, 0,
       std::string("forecast valid time precedes its initialization")},
      {"bad", "2024-05-01T06:00:00Z", 0, 0, std::string("invalid UTC time bad")},
      {"2024-05-01T06:00:00Z", "bad", 0, 0, std::string("invalid UTC time bad")},
      {{}, "not even read", 90, 0, std::uint64_t{5400}},
      {{}, "x", 90, 7, std::uint64_t{7}},
      {{}, "x", 4294967295u, 0, std::uint64_t{4294967295ull * 60}},
  };
  for (const Case& c : cases) {
    Artifact a;
    a.init_time = c.init_time;
    a.valid_time = c.valid_time;
    a.lead_minutes = c.lead_minutes;
    a.lead_seconds = c.lead_seconds;
    auto lead = artifact_lead_seconds(a);
    if (const auto* want = std::get_if<std::uint64_t>(&c.want)) {
      ASSERT_TRUE(lead) << c.valid_time << ": " << lead.error().display();
      EXPECT_EQ(*lead, *want) << c.valid_time;
    } else {
      ASSERT_FALSE(lead) << c.valid_time;
      EXPECT_EQ(lead.error().display(), std::get<std::string>(c.want));
    }
  }
}

}  // namespace
}  // namespace marlinth
