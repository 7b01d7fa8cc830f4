// Version-1 and version-2 B-trees on crafted nodes: key kinds, box tests,
// traversal order, counts, and damaged trees that must end at once.
#include <gtest/gtest.h>

#include "base/try.hpp"
#include "hdf5/btree_v1.hpp"
#include "hdf5/btree_v2.hpp"
#include "hdf5/local_heap.hpp"
#include "hdf5/symbol_table_node.hpp"
#include "tree_bytes.hpp"

namespace hdf5 {
namespace {

using tree_test::Image;
using tree_test::Writer;
// All-ones address, written for the sibling links and passed as the root to mean there is no tree.
constexpr std::uint64_t kUndef = ~std::uint64_t{0};

// A v1 chunk node (type 1) of one dimension plus the element dimension.
std::vector<std::uint8_t> v1_node(int type, int level, const std::vector<std::uint64_t>& keys,
                                  const std::vector<std::uint64_t>& children) {
  // Header: "TREE", node type, level, entry count taken from children.size(), then undefined left
  // and right siblings. Keys interleave with children, one key more than children.
  Writer w;
  w.text("TREE").u8(type).u8(level).u16(children.size()).u64(kUndef).u64(kUndef);
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (type == 0) {
      w.u64(keys[k]);
    } else {
      // Chunk key k gets size 100 + k, mask 0, the given offset, and element offset 0: two offsets
      // for one dimension plus the element dimension.
      w.u32(100 + k).u32(0).u64(keys[k]).u64(0);  // chunk size, mask, offset, element offset
    }
    // The final key has no child after it.
    if (k < children.size()) w.u64(children[k]);
  }
  return w.b;
}

std::vector<std::uint64_t> children_of(const std::vector<BTreeV1Record>& r) {
  std::vector<std::uint64_t> out;
  for (const auto& x : r) out.push_back(x.child_address);
  return out;
}

// Root at 0x100 (level 1) has two leaves at 0x200 and 0x300, each pointing at two chunks.
TEST(BTreeV1, TwoLevelTreeYieldsLeavesLeftToRight) {
  Image img;
  img.put(0x100, v1_node(1, 1, {0, 20, 40}, {0x200, 0x300}));
  img.put(0x200, v1_node(1, 0, {0, 10, 20}, {0xA00, 0xA10}));
  img.put(0x300, v1_node(1, 0, {20, 30, 40}, {0xA20, 0xA30}));
  const MemoryStorage s = img.storage();
  const std::uint32_t dims[] = {10};
  // ndims 1 and dims {10}, no box: every leaf record, depth-first, left to right.
  auto all = collect_btree_v1_records(s, 0x100, 8, 8, 1, dims, nullptr);
  ASSERT_TRUE(all) << all.error().display();
  EXPECT_EQ(children_of(*all), (std::vector<std::uint64_t>{0xA00, 0xA10, 0xA20, 0xA30}));
  // Record 2 is the first entry of the right leaf: offset 20 and element offset 0; its chunk size
  // is 100 because it is key index 0 in that leaf.
  const auto& key = std::get<BTreeV1ChunkKey>((*all)[2].key);
  EXPECT_EQ(key.offsets, (std::vector<std::uint64_t>{20, 0}));
  EXPECT_EQ(key.chunk_size, 100u);

  // Chunk indices 1..2 keep offsets 10 and 20; axes past the key are not tested.
  ChunkBox box{{1, 99}, {2, 99}};
  // Offset over dims gives chunk index: keys 10 and 20 give 1 and 2, so 0xA10 and 0xA20 stay,
  // while 0xA00 (index 0) and 0xA30 (index 3) drop.
  auto some = collect_btree_v1_records(s, 0x100, 8, 8, 1, dims, &box);
  EXPECT_EQ(children_of(*some), (std::vector<std::uint64_t>{0xA10, 0xA20}));

  EXPECT_EQ(collect_btree_v1_records(s, 0x100, 8, 8, std::nullopt, dims, nullptr).error().display(),
            "invalid data: ndims required for raw data chunk B-tree keys");
  // An undefined root yields an empty list, not an error.
  EXPECT_TRUE(collect_btree_v1_records(s, kUndef, 8, 8, 1, dims, nullptr)->empty());
}

TEST(BTreeV1, DamagedTreesEndAtOnce) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> root_children;
    int leaf_level;
    std::string text;
  };
  // The root points at itself, both root slots name the same leaf, and a leaf claims level 1 under
  // a level-1 root.
  const Case cases[] = {
      {"child points at its parent", {0x100, 0x300}, 0, "node at 0x100 is reached twice"},
      {"two parents share a child", {0x200, 0x200}, 0, "node at 0x200 is reached twice"},
      {"child level not one below", {0x200, 0x300}, 1, "node at 0x200 has level 1, its parent needs 0"},
  };
  for (const auto& c : cases) {
    Image img;
    img.put(0x100, v1_node(1, 1, {0, 20, 40}, c.root_children));
    img.put(0x200, v1_node(1, c.leaf_level, {0, 10, 20}, {0xA00, 0xA10}));
    img.put(0x300, v1_node(1, 0, {20, 30, 40}, {0xA20, 0xA30}));
    const MemoryStorage s = img.storage();
    const std::uint32_t dims[] = {10};
    auto r = collect_btree_v1_records(s, 0x100, 8, 8, 1, dims, nullptr);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, Hdf5Error::Kind::InvalidData) << c.what;
    // A substring search, because display adds a kind prefix to the message.
    EXPECT_NE(r.error().display().find(c.text), std::string::npos) << c.what << ": " << r.error().display();
  }
  Image img;
  img.put(0x100, v1_node(7, 0, {0, 1}, {0x10}));
  const MemoryStorage s = img.storage();
  // Node type 7 is rejected even with empty dims.
  EXPECT_EQ(collect_btree_v1_records(s, 0x100, 8, 8, 1, {}, nullptr).error().display(),
            "invalid data: unknown v1 B-tree node type: 7");
  // A wrong signature followed by 20 zero bytes fails with its own error kind, not InvalidData.
  img.put(0x100, Writer().text("TREX").zeros(20).b);
  const MemoryStorage s2 = img.storage();
  EXPECT_EQ(collect_btree_v1_records(s2, 0x100, 8, 8, 1, {}, nullptr).error().kind,
            Hdf5Error::Kind::InvalidBTreeSignature);
}

TEST(BTreeV1, SymbolTableNamesComeFromTheLocalHeap) {
  Image img;
  // Local heap: data segment of 24 bytes at 0x400 holding "", "alpha", "beta".
  img.put(0x300, Writer().text("HEAP").u8(0).zeros(3).u64(24).u64(kUndef).u64(0x400).b);
  // Heap offsets: "" at 0, "alpha" at 8 padded to 16, "beta" at 16 padded to 24, filling the
  // 24-byte segment.
  img.put(0x400, Writer().zeros(8).text("alpha").zeros(3).text("beta").zeros(4).b);
  // Group node (type 0): keys are heap offsets 0 and 16 around one child, the symbol node at
  // 0x500.
  img.put(0x100, v1_node(0, 0, {0, 16}, {0x500}));
  Writer snod;
  // SNOD version 1, a reserved byte, then two entries.
  snod.text("SNOD").u8(1).u8(0).u16(2);
  // Entry 1: name offset 8 ("alpha"), object header 0x1000, cache type 0, reserved, 16 zero
  // scratch bytes.
  snod.u64(8).u64(0x1000).u32(0).u32(0).zeros(16);
  // Entry 2: name offset 16 ("beta"), header 0x2000, cache type 1 with scratch 0x7000 and 0x7100;
  // the first of these surfaces as btree_address.
  snod.u64(16).u64(0x2000).u32(1).u32(0).u64(0x7000).u64(0x7100);
  img.put(0x500, snod.b);
  const MemoryStorage s = img.storage();
  auto members = read_symbol_table(s, 8, 8, 0x100, 0x300);
  ASSERT_TRUE(members) << members.error().display();
  ASSERT_EQ(members->size(), 2u);
  EXPECT_EQ((*members)[0].name, "alpha");
  EXPECT_EQ((*members)[0].entry.object_header_address, 0x1000u);
  EXPECT_EQ((*members)[1].name, "beta");
  EXPECT_EQ((*members)[1].entry.btree_address, 0x7000u);

  const LocalHeap heap{24, 0x400};
  // Offset 24 equals the segment size, so it is one past the end.
  EXPECT_EQ(read_local_heap_string(s, heap, 24).error().display(), "offset 0x18 is out of bounds");
  // "beta" at 16..19 now runs into "full" at 20..23, leaving no NUL before the segment ends.
  img.put(0x400 + 20, Writer().text("full").b);  // last name loses its NUL
  const MemoryStorage s2 = img.storage();
  EXPECT_EQ(read_local_heap_string(s2, heap, 16).error().display(),
            "invalid data: local heap string missing null terminator");
  // Only the symbol node's signature is broken; the B-tree still leads to 0x500.
  img.put(0x500, Writer().text("SNOX").b);
  const MemoryStorage s3 = img.storage();
  EXPECT_EQ(read_symbol_table(s3, 8, 8, 0x100, 0x300).error().display(),
            "invalid data: expected SNOD signature at offset 0x500");
}

// Version-2 trees of type-10 chunk records (8-byte address, 2 scaled offsets).
constexpr std::uint32_t kNode = 256;
// 8-byte address plus two 8-byte scaled offsets, as chunk_record writes them.
constexpr std::uint16_t kRecord = 24;

// "BTHD", version 0, record type, 256-byte nodes, 24-byte records, depth, two one-byte fields,
// root address, root record count, total record count, checksum.
std::vector<std::uint8_t> bthd(std::uint8_t type, std::uint16_t depth, std::uint64_t root, std::uint16_t root_count,
                               std::uint64_t total) {
  return Writer().text("BTHD").u8(0).u8(type).u32(kNode).u16(kRecord).u16(depth).u8(100).u8(40).u64(root)
      .u16(root_count).u64(total).checksum().b;
}

void chunk_record(Writer& w, std::uint64_t address, std::uint64_t a, std::uint64_t b) { w.u64(address).u64(a).u64(b); }

// "BTLF", version 0, type, then one record per id with address 0x1000 + id and offsets (id, 0);
// checksummed, then padded to the node size.
std::vector<std::uint8_t> leaf(const std::vector<std::uint64_t>& ids, std::uint8_t type = 10) {
  Writer w;
  w.text("BTLF").u8(0).u8(type);
  for (auto i : ids) chunk_record(w, 0x1000 + i, i, 0);
  return w.checksum().pad_to(kNode).b;
}

// Depth-1 internal node: records then (address, 1-byte count) per child.
std::vector<std::uint8_t> internal(const std::vector<std::uint64_t>& ids,
                                   const std::vector<std::pair<std::uint64_t, int>>& children) {
  Writer w;
  w.text("BTIN").u8(0).u8(10);
  for (auto i : ids) chunk_record(w, 0x1000 + i, i, 0);
  // At depth 1 the children are leaves, so each child entry is an address and a 1-byte record
  // count, with no total count.
  for (auto [a, n] : children) w.u64(a).u8(n);
  return w.checksum().pad_to(kNode).b;
}

// Reads the header at 0x10 and walks the tree with dims {4, 4}; TRY returns any header error
// unchanged.
[[nodiscard]] Result<std::vector<BTreeV2Record>> collect(const Image& img, const ChunkBox* box = nullptr) {
  const MemoryStorage s = img.storage();
  TRY(h, read_btree_v2_header(s, 0x10, 8, 8));
  const std::uint32_t dims[] = {4, 4};
  return collect_btree_v2_records(s, h, 8, 8, dims, box);
}

// Takes scaled offset 0 of each record, assuming every record is an unfiltered chunk.
std::vector<std::uint64_t> firsts(const std::vector<BTreeV2Record>& records) {
  std::vector<std::uint64_t> out;
  for (const auto& r : records) out.push_back(std::get<btree_v2::UnfilteredChunk>(r).scaled_offsets[0]);
  return out;
}

// In-order walk: leaf (0, 1), record 2, leaf (3, 4), record 5, leaf (6). That gives 0..6 and
// matches the declared total of 7.
TEST(BTreeV2, InternalNodeInterleavesChildrenAndRecords) {
  Image img;
  img.put(0x10, bthd(10, 1, 0x100, 2, 7));
  img.put(0x100, internal({2, 5}, {{0x200, 2}, {0x300, 2}, {0x400, 1}}));
  img.put(0x200, leaf({0, 1}));
  img.put(0x300, leaf({3, 4}));
  img.put(0x400, leaf({6}));
  auto all = collect(img);
  ASSERT_TRUE(all) << all.error().display();
  EXPECT_EQ(firsts(*all), (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6}));
  // Record 3 is the first in the second leaf; its address is 0x1000 + 3.
  EXPECT_EQ(std::get<btree_v2::UnfilteredChunk>((*all)[3]).address, 0x1003u);

  // Scaled offsets are compared to the box directly: 2 to 4 on axis 0, 0 to 3 on axis 1. That
  // keeps 2, 3 and 4 and drops 0, 1, 5 and 6.
  ChunkBox box{{2, 0}, {4, 3}};
  auto some = collect(img, &box);
  ASSERT_TRUE(some) << some.error().display();
  EXPECT_EQ(firsts(*some), (std::vector<std::uint64_t>{2, 3, 4}));
}

TEST(BTreeV2, CountsAndNodeChecks) {
  struct Case {
    std::vector<std::uint8_t> header;
    std::vector<std::uint8_t> root;
    std::string text;
  };
  // In order: 3 records against a declared 4; an undefined root with a total of 5; root count 0
  // against a total of 5; root count 3 against a total of 0; a leaf type differing from the
  // header's; 3 records against a declared 2; depth 65 past the limit of 64.
  const Case cases[] = {
      {bthd(10, 0, 0x100, 3, 4), leaf({0, 1, 2}), "B-tree v2 traversal collected 3 records, header declares 4"},
      {bthd(10, 0, kUndef, 3, 5), {}, "non-empty B-tree v2 has an undefined root address"},
      {bthd(10, 0, 0x100, 0, 5), {}, "inconsistent B-tree v2 counts: root has 0, tree declares 5 total"},
      {bthd(10, 0, 0x100, 3, 0), {}, "inconsistent B-tree v2 counts: root has 3, tree declares 0 total"},
      {bthd(9, 0, 0x100, 1, 1), leaf({0}, 8), "B-tree v2 leaf node type mismatch: header says 9, node says 8"},
      {bthd(10, 0, 0x100, 3, 2), leaf({0, 1, 2}), "collected more than the 2 records the header declares"},
      {bthd(10, 65, 0x100, 1, 1), leaf({0}), "B-tree v2 depth 65 exceeds the limit of 64"},
  };
  for (const auto& c : cases) {
    Image img;
    img.put(0x10, c.header);
    // Cases with no root bytes must be refused from the header alone, since nothing exists at
    // 0x100.
    if (!c.root.empty()) img.put(0x100, c.root);
    auto r = collect(img);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().display().find(c.text), std::string::npos) << r.error().display();
  }
  Image empty;
  // Both counts are zero, so the bogus root is never visited.
  empty.put(0x10, bthd(10, 0, 0x999999, 0, 0));  // nothing read past the header
  EXPECT_TRUE(collect(empty)->empty());

  Image flipped;
  flipped.put(0x10, bthd(10, 0, 0x100, 1, 1));
  auto node = leaf({0});
  // Byte 8 lies past the 6 header bytes, inside the first record, so only the checksum can catch
  // it.
  node[8] ^= 1;
  flipped.put(0x100, node);
  EXPECT_EQ(collect(flipped).error().kind, Hdf5Error::Kind::ChecksumMismatch);
}

TEST(BTreeV2, CyclicNodesEndAtOnce) {
  Image img;
  // The depth claims 2 and the total claims 1000, so neither the depth limit nor the count check
  // ends the loop early.
  img.put(0x10, bthd(10, 2, 0x100, 1, 1000));
  // A depth-2 node whose child is itself: each pass would add a record.
  Writer w;
  w.text("BTIN").u8(0).u8(10);
  chunk_record(w, 0x1000, 0, 0);
  const std::uint8_t total_width = 1;  // at most 87 records under a depth-1 node of this shape
  // Two child entries both name 0x100, each with record count 1 and a 1-byte total of 1.
  for (int i = 0; i < 2; ++i) w.u64(0x100).u8(1).u(1, total_width);
  img.put(0x100, w.checksum().pad_to(kNode).b);
  auto r = collect(img);
  ASSERT_FALSE(r);
  // Stopped on the second visit of the same address.
  EXPECT_EQ(r.error().display(), "invalid data: B-tree v2 node at 0x100 is reached twice");
}

TEST(BTreeV2, RecordShapes) {
  EXPECT_EQ(btree_v2_leaf_count_width(512, 16), 1);
  EXPECT_EQ(btree_v2_leaf_count_width(4096, 11), 2);
  EXPECT_EQ(btree_v2_leaf_count_width(8, 16), 1);
  EXPECT_EQ(btree_v2_heap_id_length(8, 17), 8);
  EXPECT_EQ(btree_v2_heap_id_length(5, 11), 7);
  EXPECT_EQ(btree_v2_heap_id_length(9, 3), 0);
  // 4000 needs 11 whole bits by floor of log2; 255 gives 1 + (7 + 8) / 8 = 2; 1 gives 1 + 8 / 8 =
  // 2; all-ones would give 9 but is held to 8.
  EXPECT_EQ(filtered_chunk_size_width(4000), 3);  // 1 + (11 + 8) / 8
  EXPECT_EQ(filtered_chunk_size_width(255), 2);
  EXPECT_EQ(filtered_chunk_size_width(1), 2);
  EXPECT_EQ(filtered_chunk_size_width(~0ull), 8);

  // An attribute-name record: heap ID, flags, creation order, name hash.
  const auto bytes = Writer().u8(0).u32(0x40).u(7, 3).u8(1).u32(5).u32(0xABCD).b;
  ByteCursor c(bytes);
  auto r = decode_btree_v2_record(c, BTreeV2RecordShape{8, 17, 8, 8, 8, 8});
  ASSERT_TRUE(r) << r.error().display();
  const auto& a = std::get<btree_v2::AttributeName>(*r);
  EXPECT_EQ(a.heap_id.size(), 8u);
  EXPECT_EQ(a.creation_order, 5u);
  EXPECT_EQ(a.name_hash, 0xABCDu);
  // The cursor advances by exactly the 17-byte record size.
  EXPECT_EQ(c.position(), 17u);

  // A filtered chunk record with a 2-byte size field.
  const auto f = Writer().u64(0x5000).u16(777).u32(1).u64(3).u64(4).b;
  ByteCursor fc(f);
  auto fr = decode_btree_v2_record(fc, BTreeV2RecordShape{11, 30, 8, 8, 0, 2});
  ASSERT_TRUE(fr) << fr.error().display();
  const auto& chunk = std::get<btree_v2::FilteredChunk>(*fr);
  EXPECT_EQ(chunk.chunk_size, 777u);
  EXPECT_EQ(chunk.filter_mask, 1u);
  EXPECT_EQ(chunk.scaled_offsets, (std::vector<std::uint64_t>{3, 4}));

  ByteCursor small(f);
  // A record size of 4 is refused before any field is read.
  EXPECT_EQ(decode_btree_v2_record(small, BTreeV2RecordShape{10, 4, 8, 8, 0, 8}).error().display(),
            "invalid data: B-tree v2 record size 4 is too small for record type 10");
  // Box tests never filter attribute records.
  ChunkBox box{{1, 0}, {1, 3}};
  // Attribute records pass any box.
  EXPECT_TRUE(btree_v2_record_in_box(*r, &box));
  // (1, 2) lies inside rows 1..1 and columns 0..3; (0, 2) at 755 fails on axis 0.
  EXPECT_TRUE(btree_v2_record_in_box(btree_v2::UnfilteredChunk{0, {1, 2}}, &box));
  EXPECT_FALSE(btree_v2_record_in_box(btree_v2::UnfilteredChunk{0, {0, 2}}, &box));
}

}  // namespace
}  // namespace hdf5
