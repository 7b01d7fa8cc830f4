/*
 * Helpers shared by the artifact store tests. ScratchDir supplies a temporary directory, and slurp
 * and spit move raw bytes in and out of files. sample_artifact builds an Artifact with every
 * member set, and expect_same_artifact compares two artifacts field by field with bitwise checks
 * on doubles. frame, u64_le and doubles_le produce byte pieces, and sidecar_from_regions assembles
 * them so tests can hand-craft valid or damaged sidecars. member reads an object member, with null
 * standing in for an absent one.
 */
#pragma once
// Shared fixtures of the artifact store tests: a scratch directory, a small
// artifact that exercises every member, and sidecars crafted byte by byte.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "marlinth/main/store.hpp"
#include "marlinth/main/zstd_stream.hpp"
#include "support/test_files.hpp"

namespace marlinth::store_test {

// The value placed in grid cells that are meant to be missing.
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Fixes the directory name prefix passed to TempDir.
struct ScratchDir : test_support::TempDir {
  ScratchDir() : TempDir("marlinth-store") {}
};

// Reads the whole file as bytes, with no newline translation.
inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces any existing file with exactly these bytes.
inline void spit(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every point gets the same fixed valid time; callers add observation members afterwards.
inline Point make_point(std::string id, std::map<std::string, double> values) {
  Point p;
  p.station_id = std::move(id);
  p.valid_time = "2024-05-01T12:00:00Z";
  p.values = std::move(values);
  return p;
}

// Every member filled, values chosen to catch byte-order, sign and missing
// cell mistakes; strings hold no blanks so layout checks can look for them.
inline Artifact sample_artifact() {
  Artifact a;
  a.schema = "vesk.scoreboard.artifact.v1";
  a.method_id = "scoreboard-v1";
  a.valid_time = "2024-05-01T12:00:00Z";
  a.init_time = "2024-05-01T06:00:00Z";
  a.domain = "d02";
  a.lead_minutes = 360;
  a.lead_seconds = 21600;
  a.source_sha256 = std::string(64, 'a');
  a.support_hash = std::string(64, 'b');
  a.stations = {{"KABC", 40.5, -105.25, 1609.3}, {"KXYZ", -0.0, 179.999, 0.0}, {"ZZZ", 89.9, 0.1, -12.5}};
  Point p1 = make_point("KABC", {{"temperature_2m", 280.0}});
  p1.observation_time = "2024-05-01T11:55:00Z";
  p1.observation_times = {{"temperature_2m", "2024-05-01T11:55:00Z"}};
  p1.observation_sources = {{"temperature_2m", "metar"}};
  p1.terrain_m = 1600.5;
  Point p2 = make_point("KXYZ", {{"dewpoint_2m", 270.0}, {"temperature_2m", 281.0}, {"u_wind_10m", -0.0}});
  Point p3 = make_point("ZZZ", {{"wind_speed_10m", 4.9406564584124654e-324}});
  a.points = {p1, p2, p3};
  a.tombstones = {{"KABC", "temperature_2m", "2024-05-01T11:00:00Z", "metar", "missing_or_quality_rejected"}};
  Grid g1;
  g1.spec = GridSpec{30.0, -100.0, 0.25, 0.5, 2, 3, 27000.0};
  g1.variable = "precipitation";
  g1.window_minutes = 60;
  g1.values = {1.0, kNaN, 3.0, 4.0, 5.0, 6.5e-7};
  Grid g2;
  g2.spec = GridSpec{0.0, 0.0, 1.0, 1.0, 1, 2, 1000.0};
  g2.variable = "reflectivity";
  g2.values = {-30.0, 1e300};
  a.grids = {g1, g2};
  JsonObject drop;
  json_object_insert_string(drop, "station_id", "QQQ");
  json_object_insert_string(drop, "reason", "outside_domain");
  // drops holds arbitrary JSON values, here an object and a bare number.
  a.drops = {JsonValue::object(drop), JsonValue::u64(7)};
  JsonObject diag;
  json_object_insert_u64(diag, "zeta", 1);
  json_object_insert_f64(diag, "alpha", 0.5);
  // Diagnostics members are inserted out of key order.
  a.diagnostics = JsonValue::object(diag);
  return a;
}

// Equal only when all 64 bits match, so -0.0 differs from 0.0 and NaNs with different payloads
// differ.
inline bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Field by field; point values and grid cells bit for bit (missing cells
// are equal whatever NaN they hold).
inline void expect_same_artifact(const Artifact& got, const Artifact& want) {
  EXPECT_EQ(got.schema, want.schema);
  EXPECT_EQ(got.method_id, want.method_id);
  EXPECT_EQ(got.valid_time, want.valid_time);
  EXPECT_EQ(got.init_time, want.init_time);
  EXPECT_EQ(got.domain, want.domain);
  EXPECT_EQ(got.lead_minutes, want.lead_minutes);
  EXPECT_EQ(got.lead_seconds, want.lead_seconds);
  EXPECT_EQ(got.source_sha256, want.source_sha256);
  EXPECT_EQ(got.support_hash, want.support_hash);
  EXPECT_EQ(got.stations, want.stations);
  EXPECT_EQ(got.tombstones, want.tombstones);
  EXPECT_TRUE(got.drops == want.drops);
  EXPECT_TRUE(got.diagnostics == want.diagnostics);
  ASSERT_EQ(got.points.size(), want.points.size());
  for (std::size_t i = 0; i < got.points.size(); ++i) {
    // Points are compared with their own equality first, then each value bit for bit, which also
    // separates -0.0 from 0.0.
    EXPECT_EQ(got.points[i], want.points[i]) << "point " << i;
    ASSERT_EQ(got.points[i].values.size(), want.points[i].values.size());
    // Walks both maps in step; the size check above keeps jt within range.
    for (auto it = got.points[i].values.begin(), jt = want.points[i].values.begin();
         it != got.points[i].values.end(); ++it, ++jt) {
      EXPECT_TRUE(same_bits(it->second, jt->second)) << "point " << i << " " << it->first;
    }
  }
  ASSERT_EQ(got.grids.size(), want.grids.size());
  for (std::size_t i = 0; i < got.grids.size(); ++i) {
    const Grid& g = got.grids[i];
    const Grid& w = want.grids[i];
    EXPECT_EQ(g.spec, w.spec);
    EXPECT_EQ(g.variable, w.variable);
    EXPECT_EQ(g.window_minutes, w.window_minutes);
    ASSERT_EQ(g.values.size(), w.values.size()) << "grid " << i;
    for (std::size_t c = 0; c < g.values.size(); ++c) {
      // Any non-finite cell counts as missing, so NaN and infinities match one another; only
      // finite cells are compared by bits.
      const bool gm = !std::isfinite(g.values[c]), wm = !std::isfinite(w.values[c]);
      EXPECT_EQ(gm, wm) << "grid " << i << " cell " << c;
      if (!gm && !wm) {
        EXPECT_TRUE(same_bits(g.values[c], w.values[c])) << "grid " << i << " cell " << c;
      }
    }
  }
}

// Compresses into one zstd frame. A failure is recorded as a test failure, and whatever was
// written is still returned.
inline std::string frame(std::string_view content) {
  std::string out;
  EXPECT_TRUE(zstd_compress_frame(content, out).has_value());
  return out;
}

// Least significant byte first, so 0x0102 becomes 02 01 followed by six zero bytes.
inline std::string u64_le(std::uint64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// Each double as its bit pattern in little-endian order, eight bytes apiece.
inline std::string doubles_le(std::initializer_list<double> values) {
  std::string s;
  for (double v : values) s += u64_le(std::bit_cast<std::uint64_t>(v));
  return s;
}

// Magic, metadata frame length, then the two regions as given.
inline std::string sidecar_from_regions(std::string_view metadata_region, std::string_view payload_region) {
  // An eight-byte magic, then the metadata region's byte length; the payload region is whatever
  // follows it to the end.
  std::string s = "VKSBCOL1";
  s += u64_le(metadata_region.size());
  s += metadata_region;
  s += payload_region;
  return s;
}

// Both parts are compressed as separate frames, giving a well-formed sidecar to compare against or
// corrupt.
inline std::string sidecar_from(std::string_view metadata_text, std::string_view payload) {
  return sidecar_from_regions(frame(metadata_text), frame(payload));
}

// A member of an object, or null when it is absent.
inline const JsonValue& member(const JsonValue& v, std::string_view key) {
  // A static null lets the function return a reference even when the member is absent; it lives
  // for the whole run.
  static const JsonValue null;
  const JsonValue* m = v.find(key);
  return m != nullptr ? *m : null;
}

}  // namespace marlinth::store_test
