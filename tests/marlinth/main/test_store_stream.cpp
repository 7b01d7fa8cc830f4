// The streamed writers: whatever the size of the pieces, the files on disk
// are the record writer's document and the sidecar as whole-text
// compression makes it, the receipt describes them, and a write failure in
// either file is an error.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "marlinth/main/digest.hpp"
#include "store_test_support.hpp"

namespace marlinth {
namespace {

using namespace store_test;

// A NaN other than the canonical one, which the payload must turn canonical.
const double kOtherNaN = std::bit_cast<double>(std::uint64_t{0xFFF4000000000123ULL});

// The sidecar from whole texts: the metadata and the payload each compressed
// in one piece.
std::string whole_sidecar(const Artifact& a) {
  // The payload is column by column, and within a column point by point in artifact order. A point
  // lacking the name gets the missing pattern. A value it has, even NaN or infinity, is written
  // bit for bit.
  const std::vector<std::string> columns = artifact_columns(a);
  std::string payload;
  // Canonical quiet-NaN bits, written for every absent or non-finite slot.
  const std::uint64_t missing = 0x7FF8000000000000ULL;
  for (const std::string& c : columns) {
    for (const Point& p : a.points) {
      auto it = p.values.find(c);
      // Example: two points, column "t", only the second with 1.0. This gives 8 bytes of the
      // missing pattern, then 1.0's 8 bytes, each little-endian.
      payload += u64_le(it == p.values.end() ? missing : std::bit_cast<std::uint64_t>(it->second));
    }
  }
  for (const Grid& g : a.grids) {
    // Grid cells come after all point columns, grid by grid. Any non-finite cell, kOtherNaN
    // included, becomes the canonical pattern.
    for (double cell : g.values) payload += u64_le(std::isfinite(cell) ? std::bit_cast<std::uint64_t>(cell) : missing);
  }
  // The metadata names the same column order, which is how the reader maps payload slots back to
  // names.
  return sidecar_from(columnar_metadata_json(a, columns), payload);
}

Grid lattice(std::string variable, std::uint64_t nx, std::uint64_t ny) {
  Grid g;
  g.spec = GridSpec{20.0, -120.0, 0.01, 0.02, nx, ny, 3000.0};
  g.variable = std::move(variable);
  g.window_minutes = 360;
  // nx * ny may be 0, giving a grid with no cells.
  g.values.resize(nx * ny);
  for (std::size_t i = 0; i < g.values.size(); ++i) {
    g.values[i] = i % 11 == 3 ? kNaN : i % 13 == 5 ? kOtherNaN : i % 17 == 0 ? -0.0 : 0.125 * i - 40.0;
  }
  return g;
}

// The "empty" artifact has every list cleared, null diagnostics and no init_time. "sample" puts a
// NaN and an infinity among point values. "big" has 300 stations and points, 100 tombstones, 300
// drops, and grids of 0, 3500 and 1 cells.
std::vector<std::pair<std::string, Artifact>> artifacts() {
  std::vector<std::pair<std::string, Artifact>> cases;
  Artifact empty = sample_artifact();
  empty.stations.clear();
  empty.points.clear();
  empty.tombstones.clear();
  empty.grids.clear();
  empty.drops.clear();
  empty.diagnostics = JsonValue::null();
  empty.init_time.reset();
  cases.emplace_back("empty", empty);

  Artifact sample = sample_artifact();
  sample.points[0].values["dewpoint_2m"] = kNaN;
  sample.points[1].values["temperature_2m"] = std::numeric_limits<double>::infinity();
  cases.emplace_back("sample", sample);

  Artifact big = sample_artifact();
  for (int i = 0; i < 300; ++i) {
    std::string id(1, 'P');  // not "P" + to_string: g++ 12 warns falsely on that
    id += std::to_string(i);
    big.stations.push_back({id, 30.0 + i * 0.01, -100.0 - i * 0.02, i * 1.5});
    std::map<std::string, double> values{{"temperature_2m", 270.0 + i * 0.1}};
    // 75 points get wind_speed_10m; those with i % 8 == 1 get NaN there.
    if (i % 4 == 1) values["wind_speed_10m"] = i % 8 == 1 ? kNaN : 3.25;
    Point p = make_point(id, std::move(values));
    if (i % 5 == 0) p.terrain_m = 10.0 * i;
    big.points.push_back(std::move(p));
    if (i % 3 == 0) big.tombstones.push_back({id, "temperature_2m", "2024-05-01T11:00:00Z", "synop", "late"});
    big.drops.push_back(JsonValue::u64(static_cast<std::uint64_t>(i)));
  }
  big.grids.push_back(lattice("precipitation", 0, 4));
  big.grids.push_back(lattice("temperature_2m", 70, 50));
  big.grids.push_back(lattice("dewpoint_2m", 1, 1));
  cases.emplace_back("big", big);
  return cases;
}

// Each tuning is chunk_bytes then chunks_in_flight, from the default down to 1-byte chunks. Every
// tuning must produce bytes identical to the whole-text document and sidecar, both in memory and
// on disk.
TEST(StoreStream, FilesMatchTheWholeTextWritersForEveryPieceSize) {
  const std::vector<ArtifactWriteTuning> tunings = {{}, {1, 1}, {1, 0}, {7, 2}, {100, 3}, {4096, 0}};
  ScratchDir dir;
  for (const auto& [name, a] : artifacts()) {
    std::string document;
    write_artifact_json(a, document);
    const std::string sidecar = whole_sidecar(a);
    const std::string semantic = sha256_hex(semantic_digest_text(a));
    for (const ArtifactWriteTuning& t : tunings) {
      SCOPED_TRACE(name + " chunk " + std::to_string(t.chunk_bytes) + " in flight " +
                   std::to_string(t.chunks_in_flight));
      EXPECT_EQ(artifact_document_json(a, t), document);
      auto built = build_columnar_sidecar(a, t);
      ASSERT_TRUE(built) << built.error().display();
      EXPECT_EQ(built->bytes, sidecar);

      const std::string out = dir.file(name + ".json");
      auto receipt = write_artifact_files(a, out, t);
      ASSERT_TRUE(receipt) << receipt.error().display();
      // The sidecar lands beside the document, its path being the document's with ".columns.zst"
      // appended.
      const std::string on_disk = slurp(out), side_on_disk = slurp(out + ".columns.zst");
      EXPECT_EQ(on_disk, document);
      EXPECT_EQ(side_on_disk, sidecar);
      // Each receipt member is checked against the bytes read back from disk rather than against
      // the in-memory texts.
      EXPECT_EQ(member(*receipt, "bytes").as_u64(), document.size());
      EXPECT_EQ(member(*receipt, "content_sha256").as_string(), sha256_hex(on_disk));
      EXPECT_EQ(member(*receipt, "semantic_sha256").as_string(), semantic);
      EXPECT_EQ(member(*receipt, "columnar_bytes").as_u64(), sidecar.size());
      EXPECT_EQ(member(*receipt, "columnar_sha256").as_string(), sha256_hex(side_on_disk));
    }
    // The sidecar read back must equal the document reparsed, so both files carry one artifact.
    auto back = read_artifact_file(dir.file(name + ".json.columns.zst"));
    ASSERT_TRUE(back) << back.error().display();
    expect_same_artifact(*back, parse_artifact_json_text(document).value());
  }
}

// A table of points every member of which is there or not on its own.
PointTable point_table() {
  using M = PointTable::Member;
  constexpr std::uint32_t none = PointTable::kNone;
  PointTable t;
  t.valid_time = "2024-05-01T12:00:00Z";
  t.names = {"a\"q", "dewpoint_2m", "temperature_2m", "wind_speed_10m", "\xc3\xa9t\xc3\xa9"};
  t.times = {"2024-05-01T11:50:00Z", "2024-05-01T12:05:00Z"};
  t.sources = {"metar", "syn\\op"};
  // Each row records where its members start in the shared list and how many it has, then appends
  // them, so rows own contiguous runs.
  auto row = [&t](std::string id, std::uint32_t observed, std::optional<double> terrain, std::vector<M> members) {
    t.rows.push_back({std::move(id), observed, terrain, t.members.size(), static_cast<std::uint32_t>(members.size())});
    t.members.insert(t.members.end(), members.begin(), members.end());
  };
  row("K\"A", 0, std::nullopt, {{0, 0, 1, -0.0}, {2, 1, 0, 271.5}, {4, none, none, 1e300}});
  row("KB", none, 12.5, {{1, 1, 0, kNaN}, {3, none, 1, 3.0}});
  row("KC", 1, std::nullopt, {});
  row("KD", 1, -3.0, {{1, 0, none, std::numeric_limits<double>::infinity()}, {2, none, none, 250.0}});
  // Forty one-member rows, P0 to P39, alternate between the two observation times.
  for (int i = 0; i < 40; ++i) {
    std::string id(1, 'P');
    id += std::to_string(i);
    row(id, i % 2, std::nullopt, {{2, 0, 0, 260.0 + i}});
  }
  return t;
}

// Writing the bare artifact with the table must yield the same files and receipt as writing the
// table's points directly.
TEST(StoreStream, ATableOfPointsWritesWhatItsPointsWould) {
  const std::vector<ArtifactWriteTuning> tunings = {{}, {1, 1}, {7, 2}, {100, 3}};
  const PointTable table = point_table();
  Artifact bare = sample_artifact();
  bare.points.clear();
  Artifact full = bare;
  full.points = table.to_points();
  ScratchDir dir;
  for (const ArtifactWriteTuning& t : tunings) {
    SCOPED_TRACE("chunk " + std::to_string(t.chunk_bytes));
    const std::string from_table = dir.file("table.json"), from_points = dir.file("points.json");
    auto a = write_artifact_files(bare, &table, from_table, t);
    auto b = write_artifact_files(full, from_points, t);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(slurp(from_table), slurp(from_points));
    EXPECT_EQ(slurp(from_table + ".columns.zst"), slurp(from_points + ".columns.zst"));
    for (const JsonMember& m : a->as_object()) {
      // Path members differ only because the two writes use different file names.
      if (m.name.ends_with("_path")) continue;
      EXPECT_EQ(to_json_compact(m.value), to_json_compact(member(*b, m.name))) << m.name;
    }
  }
}

// Either file landing on a full device fails the write with the system's
// error, however far the other file got.
TEST(StoreStream, AFullDeviceIsAnError) {
  // /dev/full accepts opens but fails every write with ENOSPC.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const Artifact big = artifacts().back().second;
  ScratchDir dir;
  // Each file in turn is made a symlink to /dev/full, so only that one fails. The old link is
  // removed first because create_symlink throws if the name exists from the previous tuning.
  for (const char* full : {"doc.json", "side.json.columns.zst"}) {
    for (const ArtifactWriteTuning& t : {ArtifactWriteTuning{}, ArtifactWriteTuning{16, 2}}) {
      std::filesystem::remove(dir.file(full));
      std::filesystem::create_symlink("/dev/full", dir.file(full));
      // For the sidecar case the output is "side.json", whose sidecar path is the symlink while
      // its document writes normally.
      const std::string out = dir.file(std::string(full).starts_with("doc") ? "doc.json" : "side.json");
      auto r = write_artifact_files(big, out, t);
      ASSERT_FALSE(r) << full;
      ASSERT_TRUE(std::holds_alternative<base::FsError>(r.error().lower())) << r.error().display();
      // The failure must surface as a filesystem error keeping the system's ENOSPC.
      EXPECT_EQ(std::get<base::FsError>(r.error().lower()).code, ENOSPC) << full;
    }
  }
}

}  // namespace
}  // namespace marlinth
