// The artifact writer: both files read back to the artifact written, the
// sidecar layout as an independent reader sees it, the receipt and its
// digests, and what is on disk after each kind of failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "marlinth/main/digest.hpp"
#include "store_test_support.hpp"
#include "support/run_command.hpp"

namespace marlinth {
namespace {

using namespace store_test;

using test_support::run_command;

TEST(ArtifactStore, BothFilesReadBackToTheArtifact) {
  ScratchDir dir;
  const std::string out = dir.file("a.json");
  const Artifact a = sample_artifact();
  // Writes the JSON document at `out` and the columnar sidecar at `out` + ".columns.zst". On
  // success the receipt comes back.
  auto receipt = write_artifact_files(a, out);
  ASSERT_TRUE(receipt) << receipt.error().display();

  // read_artifact_file accepts either path and must rebuild the same artifact from each.
  for (const std::string& path : {out, out + ".columns.zst"}) {
    auto back = read_artifact_file(path);
    ASSERT_TRUE(back) << path << ": " << back.error().display();
    expect_same_artifact(*back, a);
  }
  // The document is the record writer's own form of the artifact.
  std::string expected;
  // write_artifact_json appends to the string; the file must match it byte for byte.
  write_artifact_json(a, expected);
  EXPECT_EQ(slurp(out), expected);
  EXPECT_TRUE(slurp(out).starts_with("{\"schema\":\"vesk.scoreboard.artifact.v1\""));
}

// Large enough that the sidecar reader splits its point and grid fills across
// threads: the document and the sidecar still read back alike.
TEST(ArtifactStore, LargeArtifactReadsBackFromBothFiles) {
  ScratchDir dir;
  const std::string out = dir.file("large.json");
  Artifact a = sample_artifact();
  a.points.clear();
  // 20000 points, where every third one lacks dewpoint_2m, so that column has gaps.
  for (int i = 0; i < 20000; ++i) {
    std::map<std::string, double> values{{"temperature_2m", 250.0 + i * 0.001}};
    if (i % 3 != 0) values["dewpoint_2m"] = 240.0 + i * 0.002;
    std::string id = "S";
    id += std::to_string(i);
    a.points.push_back(make_point(std::move(id), std::move(values)));
  }
  a.grids.resize(1);
  Grid& g = a.grids[0];
  g.spec.nx = 1500;
  g.spec.ny = 1000;
  g.values.resize(1500 * 1000);
  // 1500 × 1000 = 1,500,000 cells, with every seventh cell NaN.
  for (std::size_t i = 0; i < g.values.size(); ++i) g.values[i] = i % 7 == 0 ? kNaN : static_cast<double>(i) * 0.5;
  ASSERT_TRUE(write_artifact_files(a, out));
  for (const std::string& path : {out, out + ".columns.zst"}) {
    auto back = read_artifact_file(path);
    ASSERT_TRUE(back) << path << ": " << back.error().display();
    expect_same_artifact(*back, a);
  }
}

TEST(ArtifactStore, SidecarLayoutMatchesAnIndependentReader) {
  ScratchDir dir;
  const std::string out = dir.file("layout.json");
  ASSERT_TRUE(write_artifact_files(sample_artifact(), out));
  // Runs a Python checker from the source tree on the sidecar and the document; it prints "ok" and
  // a newline when they agree.
  const std::string result = run_command(std::string(MARLINTH_PYTHON) + " " + MARLINTH_SOURCE_DIR +
                                         "/tests/marlinth/main/store_sidecar_check.py " + out +
                                         ".columns.zst " + out);
  EXPECT_EQ(result, "ok\n");
  // The zstd tool agrees that both regions are plain frames.
  const std::string sidecar = slurp(out + ".columns.zst");
  const std::string tail = dir.file("tail.zst");
  // Bytes 0 to 15 are the header; skipping them leaves the metadata frame followed by the payload
  // frame.
  spit(tail, std::string_view(sidecar).substr(16));
  // "fine" is printed only if zstd tests both frames and exits with status 0.
  EXPECT_EQ(run_command("zstd -t -q " + tail + " 2>&1 && echo fine"), "fine\n");
}

TEST(ArtifactStore, PayloadIsColumnMajorThenGridCells) {
  Artifact a = sample_artifact();
  a.points = {make_point("A", {{"temperature_2m", 280.0}}),
              make_point("B", {{"dewpoint_2m", 270.0}, {"temperature_2m", 281.0}})};
  a.grids.resize(1);
  a.grids[0].values = {1, kNaN, 3, 4, 5, 6};
  // Columns are the union of point value names, sorted.
  EXPECT_EQ(artifact_columns(a), (std::vector<std::string>{"dewpoint_2m", "temperature_2m"}));
  auto sidecar = build_columnar_sidecar(a);
  ASSERT_TRUE(sidecar);
  const std::string_view bytes = sidecar->bytes;
  std::uint64_t m = 0;
  // Bytes 8 to 15 hold the metadata frame's length m as a little-endian u64; the payload frame
  // starts at 16 + m.
  for (int i = 0; i < 8; ++i) m |= std::uint64_t{static_cast<unsigned char>(bytes[8 + i])} << (8 * i);
  auto payload = zstd_decompress_bounded(bytes.substr(16 + m), kColumnarPayloadCap);
  ASSERT_TRUE(payload);
  // Each column runs across the points in point order, with NaN where a point lacks that column:
  // dewpoint is NaN for A and 270 for B, temperature is 280 and 281. The grid cells follow after.
  EXPECT_EQ(payload->view(), doubles_le({kNaN, 270.0, 280.0, 281.0, 1, kNaN, 3, 4, 5, 6}));
  auto metadata = zstd_decompress_bounded(bytes.substr(16, m), kColumnarMetadataCap);
  ASSERT_TRUE(metadata);
  EXPECT_TRUE(metadata->view().starts_with("{\"artifact\":{\"diagnostics\":"));
  EXPECT_TRUE(metadata->view().ends_with(",\"schema\":\"vesk.scoreboard.columns.v1\"}"));
}

TEST(ArtifactStore, EmptyArtifactStillHasTwoFrames) {
  ScratchDir dir;
  Artifact a = sample_artifact();
  a.points.clear();
  a.grids.clear();
  const std::string out = dir.file("empty.json");
  ASSERT_TRUE(write_artifact_files(a, out));
  const std::string sidecar = slurp(out + ".columns.zst");
  std::uint64_t m = 0;
  for (int i = 0; i < 8; ++i) m |= std::uint64_t{static_cast<unsigned char>(sidecar[8 + i])} << (8 * i);
  // Even with no points and no grids, a payload frame follows the metadata, so 16 + m is less than
  // the file size.
  ASSERT_LT(16 + m, sidecar.size());
  auto payload = zstd_decompress_bounded(std::string_view(sidecar).substr(16 + m), kColumnarPayloadCap);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->size(), 0u);
  auto back = read_artifact_file(out + ".columns.zst");
  ASSERT_TRUE(back) << back.error().display();
  expect_same_artifact(*back, a);
}

TEST(ArtifactStore, ReceiptDescribesTheFilesWritten) {
  ScratchDir dir;
  const std::string out = dir.file("r.json");
  Artifact a = sample_artifact();
  // lead_seconds is set to 2, but the receipt reports 21600 (six hours) below, the gap taken from
  // the times; lead_minutes stays 1.
  a.lead_minutes = 1;  // the receipt's lead comes from the times
  a.lead_seconds = 2;
  auto receipt = write_artifact_files(a, out);
  ASSERT_TRUE(receipt) << receipt.error().display();
  const std::string doc = slurp(out), side = slurp(out + ".columns.zst");
  std::vector<std::string> keys;
  // The receipt's keys come back in alphabetical order.
  for (const auto& m : receipt->as_object()) keys.push_back(m.name);
  EXPECT_EQ(keys, (std::vector<std::string>{"artifact_path", "bytes", "columnar_bytes", "columnar_path",
                                            "columnar_sha256", "content_sha256", "diagnostics", "drops",
                                            "grids", "init_time", "lead_minutes", "lead_seconds", "points",
                                            "schema", "semantic_sha256", "support_hash"}));
  EXPECT_EQ(member(*receipt, "artifact_path").as_string(), out);
  EXPECT_EQ(member(*receipt, "columnar_path").as_string(), out + ".columns.zst");
  EXPECT_EQ(member(*receipt, "bytes").as_u64(), doc.size());
  EXPECT_EQ(member(*receipt, "columnar_bytes").as_u64(), side.size());
  EXPECT_EQ(member(*receipt, "content_sha256").as_string(), sha256_hex(doc));
  EXPECT_EQ(member(*receipt, "columnar_sha256").as_string(), sha256_hex(side));
  EXPECT_EQ(member(*receipt, "semantic_sha256").as_string(), sha256_hex(semantic_digest_text(a)));
  EXPECT_TRUE(member(*receipt, "diagnostics") == a.diagnostics);
  EXPECT_EQ(member(*receipt, "drops").as_u64(), 2u);
  EXPECT_EQ(member(*receipt, "grids").as_u64(), 2u);
  EXPECT_EQ(member(*receipt, "points").as_u64(), 3u);
  EXPECT_EQ(member(*receipt, "init_time").as_string(), "2024-05-01T06:00:00Z");
  EXPECT_EQ(member(*receipt, "lead_minutes").as_u64(), 1u);
  EXPECT_EQ(member(*receipt, "lead_seconds").as_u64(), 21600u);
  EXPECT_EQ(member(*receipt, "schema").as_string(), "vesk.scoreboard.receipt.v1");
  EXPECT_EQ(member(*receipt, "support_hash").as_string(), a.support_hash);

  // The semantic text is the six-element array of the identity and content.
  Artifact tiny;
  tiny.method_id = "m";
  tiny.valid_time = "v";
  tiny.support_hash = "s";
  // The three identity strings come first, in order method, valid time, support hash; the three
  // empty arrays follow for this artifact's empty content.
  EXPECT_EQ(semantic_digest_text(tiny), "[\"m\",\"v\",\"s\",[],[],[]]");
}

TEST(ArtifactStore, SemanticDigestFollowsIdentityAndContentOnly) {
  struct Case {
    const char* change;
    std::function<void(Artifact&)> apply;
    bool semantic_changes;
  };
  // Every change alters both file digests. Only point values, grid cells and tombstones also
  // change semantic_sha256; domain, lead, source, stations, drops and diagnostics leave it alone.
  const std::vector<Case> cases = {
      {"domain", [](Artifact& a) { a.domain = "d09"; }, false},
      {"lead", [](Artifact& a) { a.lead_minutes = 7; a.lead_seconds = 420; }, false},
      {"source", [](Artifact& a) { a.source_sha256 = std::string(64, 'c'); }, false},
      {"stations", [](Artifact& a) { a.stations.pop_back(); }, false},
      {"drops", [](Artifact& a) { a.drops.clear(); }, false},
      {"diagnostics", [](Artifact& a) { a.diagnostics = JsonValue::object(); }, false},
      {"point value", [](Artifact& a) { a.points[0].values["temperature_2m"] = 280.5; }, true},
      {"grid cell", [](Artifact& a) { a.grids[0].values[1] = 2.0; }, true},
      {"tombstone", [](Artifact& a) { a.tombstones.clear(); }, true},
  };
  ScratchDir dir;
  auto base = write_artifact_files(sample_artifact(), dir.file("base.json"));
  ASSERT_TRUE(base);
  for (const Case& c : cases) {
    Artifact a = sample_artifact();
    c.apply(a);
    // The same "changed.json" path is reused, each write replacing the one before.
    auto r = write_artifact_files(a, dir.file("changed.json"));
    ASSERT_TRUE(r) << c.change;
    for (const char* key : {"content_sha256", "columnar_sha256"}) {
      EXPECT_NE(member(*r, key).as_string(), member(*base, key).as_string()) << c.change << " " << key;
    }
    EXPECT_EQ(member(*r, "semantic_sha256").as_string() != member(*base, "semantic_sha256").as_string(),
              c.semantic_changes)
        << c.change;
  }
}

TEST(ArtifactStore, NonFinitePointValuesAreLeftOut) {
  ScratchDir dir;
  const std::string out = dir.file("nan.json");
  Artifact a = sample_artifact();
  // Neither value is written as null in the document.
  a.points[0].values["dewpoint_2m"] = kNaN;
  a.points[1].values["temperature_2m"] = std::numeric_limits<double>::infinity();
  ASSERT_TRUE(write_artifact_files(a, out));
  EXPECT_EQ(slurp(out).find("\"dewpoint_2m\":null"), std::string::npos);
  EXPECT_EQ(slurp(out).find("\"temperature_2m\":null"), std::string::npos);
  Artifact want = sample_artifact();
  // The infinite temperature is missing from what is read back from both files.
  want.points[1].values.erase("temperature_2m");
  for (const std::string& path : {out, out + ".columns.zst"}) {
    auto back = read_artifact_file(path);
    ASSERT_TRUE(back) << path << ": " << back.error().display();
    expect_same_artifact(*back, want);
  }
}

TEST(ArtifactStore, FailuresLeaveTheDocumentedFiles) {
  ScratchDir dir;
  {
    // A grid whose cells do not fill its lattice is refused before writing.
    Artifact a = sample_artifact();
    // A third cell against nx*ny = 2 is refused, and neither file is created.
    a.grids[1].values.push_back(1.0);
    const std::string out = dir.file("cells.json");
    auto r = write_artifact_files(a, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "grid reflectivity holds 3 cells, but nx*ny is 2");
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(out + ".columns.zst"));
    // 2^33 × 2^33 = 2^66 does not fit in u64; that wraps to 0 and is reported as an overflow, not
    // compared as a product.
    a.grids[1].spec.nx = std::uint64_t{1} << 33;
    a.grids[1].spec.ny = std::uint64_t{1} << 33;
    EXPECT_EQ(write_artifact_files(a, out).error().display(),
              "grid reflectivity holds 3 cells, but nx*ny overflows");
  }
  {
    // The lead is computed last: both files exist, no receipt.
    Artifact a = sample_artifact();
    // The init time is one second past the check's limit; both files are already written when this
    // error comes back.
    a.init_time = "2024-05-01T12:00:01Z";
    const std::string out = dir.file("lead.json");
    auto r = write_artifact_files(a, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "forecast valid time precedes its initialization");
    auto back = read_artifact_file(out + ".columns.zst");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->init_time, a.init_time);
    EXPECT_TRUE(read_artifact_file(out));
  }
  {
    // A missing parent directory fails with a filesystem error, and no sidecar is left behind.
    const std::string out = dir.file("missing/dir/a.json");
    auto r = write_artifact_files(sample_artifact(), out);
    ASSERT_FALSE(r);
    EXPECT_TRUE(std::holds_alternative<base::FsError>(r.error().lower()));
    EXPECT_FALSE(std::filesystem::exists(out + ".columns.zst"));
  }
}

}  // namespace
}  // namespace marlinth
