// Chunk index walks over hand-built structures: numbering, refusals of
// headers whose numbers would read or allocate beyond the file, the query
// cache.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "hdf5/checksum.hpp"
#include "hdf5/chunk_index.hpp"

namespace hdf5 {
namespace {

using V = std::vector<std::uint64_t>;

class CountingStorage final : public Storage {
 public:
  explicit CountingStorage(std::vector<std::uint8_t> b) : inner_(std::move(b)) {}
  std::uint64_t len() const override { return inner_.len(); }
  // Counts reads, so QueryCache can tell a cache hit from a fresh walk.
  Result<StorageSlice> read_at(std::uint64_t o, std::uint64_t n) const override {
    reads.fetch_add(1);
    return inner_.read_at(o, n);
  }
  mutable std::atomic<int> reads{0};

 private:
  MemoryStorage inner_;
};

struct Source {
  std::vector<std::uint32_t> chunk;
  V dims, max;
  ChunkIndexParams params;
  std::uint64_t address = 0;
  // The result points at st and at params, so both must outlive it. Element size is fixed at 2
  // bytes.
  ChunkIndexSource get(const Storage& st) const {
    ChunkIndexSource s;
    s.storage = &st;
    s.index_address = address;
    s.chunk_dims = chunk;
    s.params = &params;
    s.dims = dims;
    s.max_dims = max;
    s.element_size = 2;
    return s;
  }
};

std::vector<V> origins(const std::vector<ChunkLocation>& l) {
  std::vector<V> o;
  for (const auto& c : l) o.push_back(c.origin);
  return o;
}

TEST(ChunkIndex, ImplicitNumbering) {
  MemoryStorage st(std::vector<std::uint8_t>(1000));
  Source s{{4, 4}, {8, 7}, {}, {ChunkIndexKind::Implicit}, 100};
  // 4x4 chunks over an 8x7 extent make 2x2 chunks, since 7 rounds up to 2 chunks. Each chunk is
  // 4*4*2 = 32 bytes, numbered row-major, so chunk 3 is {4,4} at 100 + 3*32 = 196.
  auto all = walk_chunk_index(s.get(st), nullptr);
  ASSERT_TRUE(all) << all.error().display();
  EXPECT_EQ(origins(*all), (std::vector<V>{{0, 0}, {0, 4}, {4, 0}, {4, 4}}));
  EXPECT_EQ((*all)[3].address, 196u);
  EXPECT_EQ((*all)[3].size, 32u);
  // 10 rows need 3 chunk rows, so 3x2 = 6 chunks.
  s.dims = {10, 7};
  EXPECT_EQ(walk_chunk_index(s.get(st), nullptr)->size(), 6u);
  s.dims = {8, 7};
  // The box is the first and last chunk coordinates, inclusive: chunk row 1, columns 0 to 1. Its
  // first chunk is number 2, at 100 + 2*32 = 164.
  ChunkBox box{{1, 0}, {1, 1}};
  auto part = walk_chunk_index(s.get(st), &box);
  EXPECT_EQ(origins(*part), (std::vector<V>{{4, 0}, {4, 4}}));
  EXPECT_EQ((*part)[0].address, 164u);
  // Larger maximum extents move the rows apart: three chunks a row.
  s.max = {8, 12};
  auto wide = walk_chunk_index(s.get(st), nullptr);
  EXPECT_EQ((*wide)[2].origin, (V{4, 0}));
  // ceil(12 / 4) = 3 chunks a row, so {4,0} is chunk 3: 100 + 96.
  EXPECT_EQ((*wide)[2].address, 100u + 3 * 32);
  // The whole run must lie in the file.
  s.max = {};
  s.dims = {80, 70};
  // 80x70 in 4x4 chunks is 20x18 = 360 chunks, or 11520 bytes from address 100, well past the
  // 1000-byte image.
  auto past = walk_chunk_index(s.get(st), nullptr);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().display(), "invalid data: implicit chunk index of 360 chunks of 32 bytes runs past the end of the file");
  Source scalar{{}, {}, {}, {ChunkIndexKind::Implicit}, 10};
  // With no chunk dims, the dataset is a single chunk of one 2-byte element.
  auto one = walk_chunk_index(scalar.get(st), nullptr);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].size, 2u);
  Source zero{{0, 4}, {8, 7}, {}, {ChunkIndexKind::Implicit}, 0};
  EXPECT_EQ(walk_chunk_index(zero.get(st), nullptr).error().display(), "invalid data: chunk extent 0 on axis 0");
}

TEST(ChunkIndex, GridNumbering) {
  // Extensible array: the unlimited axis is numbered slowest.
  auto ea = ChunkGrid::make(V{4, 300}, V{4, kUnlimitedExtent}, std::vector<std::uint32_t>{2, 1},
                            ChunkIndexKind::ExtensibleArray);
  ASSERT_TRUE(ea);
  // Dims 4x300 in 2x1 chunks give 2 chunk rows and 300 chunk columns. With the unlimited column
  // axis slowest, the number is column*2 + row: {1,5} gives 11, and chunk 11 starts at element
  // {2,5}.
  EXPECT_EQ(*ea->linear(V{1, 5}), 11u);
  EXPECT_EQ(*ea->origin_of(11), (V{2, 5}));
  // 300 columns × 2 rows = 600 chunks, numbered 0 to 599.
  EXPECT_FALSE(ea->origin_of(600));  // past the current 300 columns
  auto fa = ChunkGrid::make(V{30, 20}, V{50, 40}, std::vector<std::uint32_t>{8, 5}, ChunkIndexKind::FixedArray);
  // The numbering follows the maximum extents: 40/5 = 8 chunks a row, so chunk {1,0} is 8.
  EXPECT_EQ(*fa->linear(V{1, 0}), 8u);
  EXPECT_FALSE(fa->origin_of(5));  // column chunk 5 lies past the current 20 columns
  auto two = ChunkGrid::make(V{4, 4}, V{kUnlimitedExtent, kUnlimitedExtent}, std::vector<std::uint32_t>{2, 2},
                             ChunkIndexKind::ExtensibleArray);
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().kind, Hdf5Error::Kind::InvalidData);
  // A chunk rank of 1 against two extents is refused.
  EXPECT_FALSE(ChunkGrid::make(V{4, 4}, {}, std::vector<std::uint32_t>{2}, ChunkIndexKind::FixedArray));
}

// Stores the low n bytes of v little-endian at offset at; b must already be long enough.
void put(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// FAHD at 0 (8-byte offsets and lengths), FADB at 64.
std::vector<std::uint8_t> fixed_array(std::uint8_t client, std::uint8_t entry, std::uint8_t page_bits,
                                      std::uint64_t max_entries, const std::vector<std::vector<std::uint8_t>>& entries) {
  // Header as built here: client at 5, entry size at 6, page bits at 7, entry count at 8, data
  // block address 64 at 16, and a lookup3 sum of the first 24 bytes at 24. The data block's
  // entries start 14 bytes into it.
  std::vector<std::uint8_t> b(4096, 0);
  std::memcpy(b.data(), "FAHD", 4);
  b[5] = client;
  b[6] = entry;
  b[7] = page_bits;
  put(b, 8, max_entries, 8);
  put(b, 16, 64, 8);
  put(b, 24, jenkins_lookup3_checksum(std::span(b).first(24)), 4);
  std::memcpy(b.data() + 64, "FADB", 4);
  std::size_t at = 64 + 14;
  for (const auto& e : entries) {
    std::memcpy(b.data() + at, e.data(), e.size());
    at += e.size();
  }
  return b;
}

std::vector<std::uint8_t> entry(std::uint64_t addr, std::uint64_t size, int width, std::uint32_t mask) {
  // An 8-byte address, a chunk size of width bytes, then a 4-byte filter mask; width 3 gives the
  // 15-byte entries passed below.
  std::vector<std::uint8_t> e(8 + width + 4);
  put(e, 0, addr, 8);
  put(e, 8, size, width);
  put(e, 8 + width, mask, 4);
  return e;
}

TEST(ChunkIndex, FixedArrayEntriesAndRefusals) {
  // Filtered entries with a 3-byte chunk size, as libhdf5 writes for 1 KiB chunks.
  auto bytes = fixed_array(1, 15, 0, 2, {entry(1000, 700, 3, 0), entry(~0ull, 0, 3, 0)});
  MemoryStorage st(bytes);
  Source s{{4}, {8}, {}, {ChunkIndexKind::FixedArray}, 0};
  auto l = walk_chunk_index(s.get(st), nullptr);
  ASSERT_TRUE(l) << l.error().display();
  ASSERT_EQ(l->size(), 1u);
  EXPECT_EQ((*l)[0].size, 700u);
  // This box holds only chunk 1, the unwritten one, so the walk returns nothing.
  ChunkBox box{{1}, {1}};
  EXPECT_TRUE(walk_chunk_index(s.get(st), &box)->empty());

  struct Bad {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* text;
  } bads[] = {
      {"entry too small for a filtered chunk", fixed_array(1, 12, 0, 2, {}), "invalid data: invalid fixed array entry size"},
      {"page bits 64", fixed_array(0, 8, 64, 2, {}), "invalid data: fixed array page bits 64 out of range"},
      {"entries past the file", fixed_array(0, 8, 0, 1ull << 40, {}), "unexpected end of data"},
      {"bad checksum", [] { auto b = fixed_array(0, 8, 0, 2, {}); b[8] ^= 1; return b; }(), "checksum mismatch"},
      {"bad signature", [] { auto b = fixed_array(0, 8, 0, 2, {}); b[0] = 'X'; return b; }(),
       "invalid fixed array signature: header signature mismatch"},
  };
  // Each refusal is matched by the start of its message. An entry count of 2^40 needs far more
  // than the 4096-byte image holds.
  for (const auto& b : bads) {
    SCOPED_TRACE(b.what);
    MemoryStorage bst(b.bytes);
    auto r = walk_chunk_index(s.get(bst), nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display().rfind(b.text, 0), 0u) << r.error().display();
  }
  // An undefined data block: nothing was written.
  auto none = fixed_array(0, 8, 0, 2, {});
  // The data block address is set to all ones, and the header sum is redone so that this is the
  // only change seen.
  put(none, 16, ~0ull, 8);
  put(none, 24, jenkins_lookup3_checksum(std::span(none).first(24)), 4);
  MemoryStorage nst(none);
  EXPECT_TRUE(walk_chunk_index(s.get(nst), nullptr)->empty());
}

TEST(ChunkIndex, QueryCache) {
  CountingStorage st(std::vector<std::uint8_t>(4096));
  Source s{{1}, {64}, {}, {ChunkIndexKind::Implicit}, 0};
  // Implicit walks read nothing; count walks through a fixed array instead.
  auto bytes = fixed_array(0, 8, 0, 64, {});
  CountingStorage fst(bytes);
  s.params.kind = ChunkIndexKind::FixedArray;
  // qc keeps results per box, and cell holds the whole-list result.
  ChunkQueryCache qc;
  ChunkListCell cell;
  const auto query = [&](std::uint64_t first) {
    ChunkBox box{{first}, {first}};
    return query_chunk_index(s.get(fst), &box, qc, cell);
  };
  ASSERT_TRUE(query(0));
  const int after_first = fst.reads.load();
  ASSERT_TRUE(query(0));
  EXPECT_EQ(fst.reads.load(), after_first) << "the second identical box comes from the cache";
  // With box 0, these make 32 boxes. The test expects the next new box to evict the least recently
  // used one.
  for (std::uint64_t b = 1; b <= 31; ++b) ASSERT_TRUE(query(b));
  ASSERT_TRUE(query(0));   // refreshes box 0
  ASSERT_TRUE(query(32));  // evicts box 1, the least recently used
  int before = fst.reads.load();
  ASSERT_TRUE(query(0));
  // Box 0 was refreshed, so it is still held; box 1 was evicted and has to be walked again.
  EXPECT_EQ(fst.reads.load(), before);
  ASSERT_TRUE(query(1));
  EXPECT_GT(fst.reads.load(), before);
  // The whole list goes through the once-cell.
  ASSERT_TRUE(query_chunk_index(s.get(fst), nullptr, qc, cell));
  before = fst.reads.load();
  ASSERT_TRUE(query_chunk_index(s.get(fst), nullptr, qc, cell));
  EXPECT_EQ(fst.reads.load(), before);
}

}  // namespace
}  // namespace hdf5
