// Hand-made superblocks: the signature probe, versions 0 to 3, the
// checksum, the options of the open and the root group.
#include <gtest/gtest.h>

#include "core_bytes.hpp"
#include "hdf5/file.hpp"
#include "hdf5/group.hpp"

namespace hdf5 {
namespace {

using K = Hdf5Error::Kind;
using test::ByteBuilder;

// Builds the eight-byte HDF5 format signature that the open probes for.
ByteBuilder signature() { return ByteBuilder().u8(0x89).text("HDF").u8(0x0D).u8(0x0A).u8(0x1A).u8(0x0A); }

// Builds a version 0 or 1 superblock: after the version and reserved bytes come the sizes of
// offsets and lengths, then group K values of 4 and 16, then a zero flags word; version 1 also
// stores an indexed storage K of 32.
std::vector<std::uint8_t> v0_v1(std::uint8_t version, std::uint8_t offsets = 8, std::uint8_t lengths = 8) {
  ByteBuilder b = signature();
  b.u8(version).u8(0).u8(0).u8(0).u8(0).u8(offsets).u8(lengths).u8(0).u16(4).u16(16).u32(0);
  if (version == 1) b.u16(32).u16(0);
  // Writes the base, free-space, end-of-file and driver addresses; ~0 written at a width of 4 is
  // cut to 0xFFFFFFFF, as the "small" case checks.
  for (std::uint64_t a : {0ull, ~0ull, 4096ull, ~0ull}) b.le(a, offsets);
  // The root entry points at an object header at 0x60, with cache type 1 and a scratch pad that
  // holds the B-tree at 0x88 and the heap at 0x2A8.
  b.le(0, offsets).le(0x60, offsets).u32(1).u32(0).le(0x88, offsets).le(0x2A8, offsets);  // root entry
  // As long as the end of file it states.
  return b.pad_to(b.size() + 16 - 2 * offsets).pad_to(4096).v;
}

// The layout is signature, version, offsets size, lengths size fixed at 8, flags, four addresses
// and a checksum; with 8-byte offsets that is 8 + 4 + 32 + 4 = 48 bytes, the same as the stated
// end and the root header address.
std::vector<std::uint8_t> v2_v3(std::uint8_t version, std::uint64_t extension = ~0ull, std::uint8_t offsets = 8) {
  ByteBuilder b = signature();
  b.u8(version).u8(offsets).u8(8).u8(0);
  // The end of file is the superblock's own.
  for (std::uint64_t a : {std::uint64_t{0}, extension, std::uint64_t{48}, std::uint64_t{48}}) b.le(a, offsets);
  return b.checksum().v;
}

Result<Hdf5FilePtr> open(std::vector<std::uint8_t> bytes, Hdf5OpenOptions options = {}) {
  return open_hdf5_bytes(std::move(bytes), std::move(options));
}

// Checks an UnexpectedEof refusal along with its offset, bytes needed and bytes available.
void expect_eof(const Result<Hdf5FilePtr>& r, std::uint64_t offset, std::uint64_t needed, std::uint64_t available) {
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, K::UnexpectedEof) << r.error().display();
  EXPECT_EQ(r.error().offset(), offset);
  EXPECT_EQ(r.error().needed(), needed);
  EXPECT_EQ(r.error().available(), available);
}

TEST(SuperblockTest, SignatureProbe) {
  // Zero-filled inputs of 0, 7 and 519 bytes hold no signature at any probe offset.
  for (std::size_t n : {0, 7, 519}) {
    auto r = open(std::vector<std::uint8_t>(n, 0));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, K::InvalidMagic);
  }
  // Puts the signature at offset and then resizes to total, so a total smaller than offset + 8
  // leaves only part of the signature.
  auto at = [](std::size_t offset, std::size_t total) {
    std::vector<std::uint8_t> b(offset + 8, 0);
    const auto sig = signature().v;
    std::copy(sig.begin(), sig.end(), b.begin() + static_cast<std::ptrdiff_t>(offset));
    b.resize(total);  // may cut the signature short
    return b;
  };
  expect_eof(open(at(512, 520)), 8, 1, 0);  // found at 512; counted from there
  // At 1031 bytes the signature at 1024 is one byte short and is not found; at 1032 it is whole,
  // so the read fails past it.
  EXPECT_EQ(open(at(1024, 1031)).error().kind, K::InvalidMagic);
  EXPECT_EQ(open(at(1024, 1032)).error().kind, K::UnexpectedEof);
  EXPECT_EQ(open(at(768, 2000)).error().kind, K::InvalidMagic);  // not a probe offset

  // After three failed probes, at 2048; errors count from there.
  std::vector<std::uint8_t> b(2048, 0);
  auto sb = v2_v3(2);
  b.insert(b.end(), sb.begin(), sb.end());
  auto found = open(b);
  ASSERT_TRUE(found) << found.error().display();
  // The storage length counts from the superblock at 2048, not from the start of the buffer.
  EXPECT_EQ((*found)->storage().len(), 48u);
  // Cuts 30 bytes past 2048: 8 signature bytes and 4 size bytes put the base address at 12 and the
  // extension at 20, so the end-of-file address starts at 28 and needs 8 bytes where only 2
  // remain.
  b.resize(2048 + 30);
  expect_eof(open(b), 28, 8, 2);
}

TEST(SuperblockTest, Versions) {
  auto v0 = open(v0_v1(0));
  ASSERT_TRUE(v0) << v0.error().display();
  const Superblock& s0 = (*v0)->superblock();
  EXPECT_EQ(s0.version, 0);
  EXPECT_EQ(s0.group_leaf_node_k, 4);
  EXPECT_EQ(s0.group_internal_node_k, 16);
  EXPECT_EQ(s0.indexed_storage_internal_node_k, 0);
  EXPECT_EQ(s0.end_of_file_address, 4096u);
  ASSERT_TRUE(s0.root_symbol_table_entry);
  EXPECT_EQ(s0.root_symbol_table_entry->btree_address, 0x88u);
  // A version 0 file finds its root through the symbol table entry, not through a root object
  // header address.
  EXPECT_FALSE(s0.root_object_header_address);

  auto v1 = open(v0_v1(1));
  ASSERT_TRUE(v1);
  EXPECT_EQ((*v1)->superblock().indexed_storage_internal_node_k, 32);
  EXPECT_EQ((*v1)->superblock().end_of_file_address, 4096u);

  auto small = open(v0_v1(0, 4, 3));  // 4-byte offsets; lengths are not checked at open
  ASSERT_TRUE(small) << small.error().display();
  // The all-ones free-space address written at 4-byte width reads back as 0xFFFFFFFF.
  EXPECT_EQ((*small)->superblock().free_space_info_address, 0xFFFFFFFFu);
  EXPECT_EQ((*small)->superblock().size_of_lengths, 3);

  auto bad = open(v0_v1(0, 3));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, K::UnsupportedOffsetSize);
  EXPECT_EQ(bad.error().value(), 3u);

  auto b4 = v0_v1(0);
  // Byte 8 is the version byte that follows the 8-byte signature.
  b4[8] = 4;
  EXPECT_EQ(open(b4).error().display(), "unsupported superblock version 4");

  for (std::uint8_t version : {2, 3}) {
    auto v = open(v2_v3(version));
    ASSERT_TRUE(v) << v.error().display();
    EXPECT_EQ((*v)->superblock().version, version);
    // An all-ones extension address reads as absent; the case below shows that 0 is kept as a
    // present address.
    EXPECT_FALSE((*v)->superblock().superblock_extension_address);
    EXPECT_EQ((*v)->superblock().root_object_header_address, 48u);
    EXPECT_EQ((*v)->superblock().free_space_info_address, ~0ull);
  }
  auto ext = open(v2_v3(2, 0));
  ASSERT_TRUE(ext);
  EXPECT_EQ((*ext)->superblock().superblock_extension_address, 0u);
}

TEST(SuperblockTest, ChecksumCoversTheWholeSuperblock) {
  const auto good = v2_v3(2);
  ASSERT_EQ(good.size(), 48u);
  // The stored checksum is the last four bytes of the superblock, read little-endian.
  const std::uint32_t stored = good[44] | good[45] << 8 | good[46] << 16 | static_cast<std::uint32_t>(good[47]) << 24;
  // Byte 28 lies inside the end-of-file address, and byte 45 lies inside the stored checksum;
  // expected() is checked only in the first case, because the second changes the stored value
  // itself.
  for (std::size_t at : {std::size_t{28}, std::size_t{45}}) {  // end-of-file address, stored checksum
    auto b = good;
    b[at] ^= 0x01;
    auto r = open(b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, K::ChecksumMismatch);
    if (at == 28) {
      EXPECT_EQ(r.error().expected(), stored);
    }
  }
  auto five = v2_v3(2, ~0ull, 8);
  five[9] = 5;  // the checksum is now wrong too; the size is reported first
  EXPECT_EQ(open(five).error().display(), "unsupported size of offsets: 5");
}

// The stated end counts from the base address libhdf5 wrote; a superblock
// found elsewhere (a user block added later) moves it by the difference.
TEST(SuperblockTest, StatedEndOfFile) {
  // eof and base are the stated end and base address, at is where the superblock was found, and
  // size is the file size; the needed end is eof - base + at, so {4096, 0, 512} needs 4608 and
  // refuses 4607 bytes.
  struct Case {
    std::uint64_t eof, base, at, size;
    std::uint64_t refused_below;  // 0: opens
  };
  const Case cases[] = {
      {4096, 0, 0, 4096, 0},    {4096, 0, 0, 5000, 0},       {4096, 0, 0, 4095, 4096},
      {4608, 512, 512, 4607, 4608},                          // user block written with the file
      {4096, 0, 512, 4607, 4608}, {4096, 0, 512, 4608, 0},  // user block added later
      {~0ull, 0, 0, 10, 0},                                  // undefined
      {100, 512, 0, 10, 0},                                  // below the base: states nothing
  };
  for (const Case& c : cases) {
    Superblock sb;
    sb.size_of_offsets = 8;
    sb.end_of_file_address = c.eof;
    sb.base_address = c.base;
    auto r = check_stated_end_of_file(sb, c.at, c.size);
    SCOPED_TRACE(std::to_string(c.eof) + " " + std::to_string(c.base) + " " + std::to_string(c.at));
    if (c.refused_below == 0) {
      EXPECT_TRUE(r) << r.error().display();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().file_size(), c.size);
    EXPECT_EQ(r.error().end_of_file(), c.refused_below);
  }
  // Undefined at a narrower width too.
  Superblock narrow;
  narrow.size_of_offsets = 4;
  // All ones at 4-byte width counts as undefined too, so a 10-byte file passes.
  narrow.end_of_file_address = 0xFFFFFFFFu;
  EXPECT_TRUE(check_stated_end_of_file(narrow, 0, 10));
}

TEST(SuperblockTest, OptionsAndRootGroup) {
  auto f = open(v2_v3(3));
  ASSERT_TRUE(f);
  // Options left at their defaults give a decoded-chunk capacity of 521 and a byte budget of 0,
  // unlike default_open_options.
  EXPECT_EQ((*f)->chunk_cache()->decoded.capacity(), 521u);
  EXPECT_EQ((*f)->chunk_cache()->byte_budget, 0u);
  auto registry = std::make_shared<const FilterRegistry>();
  // The aggregate order is registry, byte budget and then decoded capacity.
  auto g = open(v2_v3(3), Hdf5OpenOptions{registry, 1234, 7});
  ASSERT_TRUE(g);
  EXPECT_EQ((*g)->filter_registry(), registry);
  EXPECT_EQ((*g)->chunk_cache()->decoded.capacity(), 7u);
  EXPECT_EQ((*g)->chunk_cache()->byte_budget, 1234u);

  auto r2 = root_group(*f);
  ASSERT_TRUE(r2);
  // A version 2 or 3 file takes its root from root_object_header_address, which is 48 here.
  EXPECT_EQ(r2->header_address, 48u);
  auto v0 = open(v0_v1(0));
  auto r0 = root_group(*v0);
  ASSERT_TRUE(r0);
  EXPECT_EQ(r0->path, "/");
  // A version 0 file takes its root from the symbol table entry's header address, 0x60, and the
  // group keeps a pointer to its file.
  EXPECT_EQ(r0->header_address, 0x60u);
  EXPECT_EQ(r0->root_address, 0x60u);
  EXPECT_EQ(r0->file, *v0);
}

}  // namespace
}  // namespace hdf5
