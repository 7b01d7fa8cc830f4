// Global and fractal heaps on crafted structures: object layout, references,
// the doubling table walk and every refusal.
#include <gtest/gtest.h>

#include "hdf5/fractal_heap.hpp"
#include "hdf5/global_heap.hpp"
#include "tree_bytes.hpp"

namespace hdf5 {
namespace {

using tree_test::Image;
using tree_test::Writer;

// Builds one global heap collection in the HDF5 layout. The 16-byte header is "GCOL", a version
// byte, three zero bytes and the u64 collection size. Each object gets a 16-byte header of u16
// index, u16 field set to 1, four zero bytes and a u64 data size. Its data follows, padded to a
// multiple of 8.
std::vector<std::uint8_t> collection(std::uint64_t size, const std::vector<std::pair<int, std::string>>& objects,
                                     int version = 1) {
  Writer w;
  w.text("GCOL").u8(version).zeros(3).u64(size);
  for (const auto& [index, data] : objects) {
    w.u16(index).u16(1).zeros(4).u64(data.size()).text(data);
    // The outer modulo keeps aligned data unpadded: 5 bytes of "hello" get 3 zeros, while 8 bytes
    // would get 0 rather than 8.
    w.zeros((8 - data.size() % 8) % 8);
  }
  // Zero fill up to the stated size reads as an object with index 0, which the parser takes as
  // free space. Objects larger than the size are not truncated.
  return w.pad_to(size).b;
}

TEST(GlobalHeap, ParsesObjectsAndStopsAtFreeSpace) {
  auto one = collection(40, {{1, "hello"}});
  ByteCursor c(one);
  auto objects = parse_global_heap_objects(c, 8);
  ASSERT_TRUE(objects) << objects.error().display();
  ASSERT_EQ(objects->size(), 1u);
  EXPECT_EQ((*objects)[0].index, 1);
  EXPECT_EQ(std::string((*objects)[0].data.begin(), (*objects)[0].data.end()), "hello");
  // The cursor ends exactly at the collection's end: 16 header bytes, 16 object-header bytes and
  // "hello" padded to 8 make 40, so no free space is left to stop on.
  EXPECT_EQ(c.position(), 40u);

  // The only object has index 0, so parsing stops at once with an empty list even though data
  // follows.
  auto free_first = collection(64, {{0, "free"}});
  ByteCursor f(free_first);
  EXPECT_TRUE(parse_global_heap_objects(f, 8)->empty());
}

TEST(GlobalHeap, Refusals) {
  auto past_end = collection(40, {{1, "hello"}});
  // Byte 24 is the low byte of the first object's size field (16 + 2 + 2 + 4). Its data starts at
  // 32, where only 8 of the 40 bytes remain.
  past_end[24] = 30;  // object size beyond the collection
  ByteCursor c(past_end);
  auto r = parse_global_heap_objects(c, 8);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "unexpected end of data at offset 32 (need 30 bytes, have 8)");

  auto v2 = collection(40, {{1, "x"}}, 2);
  ByteCursor c2(v2);
  EXPECT_EQ(parse_global_heap_objects(c2, 8).error().display(), "unsupported global heap version 2");
  auto sig = collection(40, {{1, "x"}});
  // Only the first signature byte changes; version and size stay valid, so the signature check
  // alone refuses it.
  sig[0] = 'X';
  ByteCursor c3(sig);
  EXPECT_EQ(parse_global_heap_objects(c3, 8).error().display(), "invalid global heap signature");
}

TEST(GlobalHeap, VariableLengthReferences) {
  Image img;
  // The collection sits at address 64. Object 1 takes 16 + 8 bytes and object 2 takes 16 + 16,
  // ending at 72, and padding up to 80 adds a zero index.
  img.put(64, collection(80, {{1, "first"}, {2, "0123456789"}}));
  const MemoryStorage s = img.storage();
  auto ref = [](std::uint32_t length, std::uint64_t address, std::uint32_t index, int o) {
    // Reference layout: u32 length, then the collection address in `o` bytes, then a u32 object
    // index.
    return Writer().u32(length).u(address, o).u32(index).b;
  };
  struct Case {
    std::vector<std::uint8_t> reference;
    int o;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {ref(3, 64, 2, 8), 8, "012"},
      {ref(20, 64, 2, 8), 8, "0123456789"},
      {ref(5, 64, 0x00010002, 8), 8, "01234"},  // only the low 16 bits name the object
      {ref(5, 64, 7, 8), 8, std::nullopt},      // no such object
      {ref(5, 0, 1, 8), 8, std::nullopt},       // no collection there
      {ref(5, 0xFFFFFFFF, 1, 4), 4, ""},        // null reference, nothing read
      {ref(5, 64, 0, 8), 8, ""},
      {std::vector<std::uint8_t>(11, 0), 4, std::nullopt},  // 12 bytes needed
  };
  for (const auto& c : cases) {
    // The third argument is the width of the address inside the reference; 8 is the length size.
    auto got = read_vlen_heap_bytes(c.reference, s, static_cast<std::uint8_t>(c.o), 8);
    // On a mismatch, the pointer difference prints which case failed.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << (&c - cases);
    if (got) {
      EXPECT_EQ(std::string(got->begin(), got->end()), *c.expected);
    }
  }
}

// A version 0 heap header with 8-byte offsets and lengths.
struct HeapFields {
  // Heap ID width in bytes, which matches id(): 1 type byte, 4 offset bytes and 3 length bytes.
  std::uint16_t id_length = 8;
  // Table width, the number of columns per doubling-table row.
  std::uint16_t width = 4;
  std::uint64_t start = 512;
  std::uint64_t max_direct = 65536;
  // Maximum heap size in bits. With 32, heap offsets and indirect block offsets take 4 bytes.
  std::uint16_t bits = 32;
  std::uint64_t root = 0x1000;
  // Rows in the root indirect block; 0 makes the root a direct block.
  std::uint16_t rows = 0;
};

std::vector<std::uint8_t> heap_header(const HeapFields& f) {
  Writer w;
  // Version 0, heap ID length, a zero filter length (so no filter fields follow), zero flags, and
  // a 4096 maximum managed object size.
  w.text("FRHP").u8(0).u16(f.id_length).u16(0).u8(0).u32(4096);
  // Twelve 8-byte counter and address fields of the header, left at zero.
  for (int i = 0; i < 12; ++i) w.u64(0);
  w.u16(f.width).u64(f.start).u64(f.max_direct).u16(f.bits).u16(0).u64(f.root).u16(f.rows);
  // The lookup3 checksum covers every byte written before it.
  return w.checksum().b;
}

FractalHeapHeader read_header(const HeapFields& f, Image& img) {
  img.put(0, heap_header(f));
  const MemoryStorage s = img.storage();
  // Reads at address 0 with 8-byte offsets and lengths. A failure is recorded and a default header
  // is returned so the test can continue.
  auto h = read_fractal_heap_header(s, 0, 8, 8);
  EXPECT_TRUE(h) << h.error().display();
  return h.value_or(FractalHeapHeader{});
}

// An indirect block at `at` whose child entries are the given addresses.
std::vector<std::uint8_t> indirect_block(const std::vector<std::uint64_t>& children) {
  Writer w;
  // The block offset takes 4 bytes because HeapFields::bits defaults to 32; the overflow test
  // writes its own block with 8.
  w.text("FHIB").u8(0).u64(0).u32(0);  // heap header address, 4-byte block offset
  for (auto c : children) w.u64(c);
  return w.b;
}

std::vector<std::uint8_t> id(std::uint64_t offset, std::uint64_t length) {
  // A managed ID: type byte 0, then a 4-byte heap offset and a 3-byte length, 8 bytes in all.
  return Writer().u8(0).u32(offset).u(length, 3).b;
}

TEST(FractalHeap, HeaderFieldsAndChecksum) {
  Image img;
  const auto h = read_header(HeapFields{}, img);
  EXPECT_EQ(h.table_width, 4);
  EXPECT_EQ(h.starting_block_size, 512u);
  EXPECT_EQ(h.max_direct_block_size, 65536u);
  EXPECT_EQ(h.root_block_address, 0x1000u);
  EXPECT_EQ(h.max_managed_object_size, 4096u);

  auto bytes = heap_header(HeapFields{});
  // Byte 20 falls inside the zeroed fields, so the header still parses but the stored checksum no
  // longer matches.
  bytes[20] ^= 1;
  img.put(0, bytes);
  const MemoryStorage s = img.storage();
  auto bad = read_fractal_heap_header(s, 0, 8, 8);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, Hdf5Error::Kind::ChecksumMismatch);
  // The checksum is still wrong here, yet the signature error is the one reported.
  bytes[0] = 'X';
  img.put(0, bytes);
  const MemoryStorage s2 = img.storage();
  EXPECT_EQ(read_fractal_heap_header(s2, 0, 8, 8).error().kind, Hdf5Error::Kind::InvalidFractalHeapSignature);
}

TEST(FractalHeap, HeapIdRefusals) {
  Image img;
  const auto h = read_header(HeapFields{}, img);
  const MemoryStorage s = img.storage();
  struct Case {
    std::vector<std::uint8_t> id;
    std::string text;
  };
  // The ID type sits in bits 4 and 5 of the first byte: 0x10 is type 1, 0x20 type 2, 0x30 type 3.
  const Case cases[] = {
      {{}, "invalid data: empty fractal heap ID"},
      {{0x10, 0, 0, 0, 0, 1}, "fractal heap huge objects not yet supported"},
      {{0x20, 0, 0, 0, 0, 1}, "fractal heap tiny objects not yet supported"},
      {{0x30, 0, 0, 0, 0, 1}, "invalid data: unknown fractal heap ID type 3"},
      {{0x00, 0, 0, 0}, "invalid data: fractal heap ID too short: need 4 offset bytes after type byte, have 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_fractal_heap_object(h, c.id, s, 8).error().display(), c.text);
  // No length bytes, or a zero length: empty without reading.
  EXPECT_TRUE(read_fractal_heap_object(h, std::vector<std::uint8_t>{0, 9, 9, 9, 9}, s, 8)->empty());
  EXPECT_TRUE(read_fractal_heap_object(h, id(100, 0), s, 8)->empty());
}

TEST(FractalHeap, DirectRootReadsAtTheOffset) {
  Image img;
  // With no rows the root at 0x1000 is itself the direct block, so offset 100 reads from 0x1000 +
  // 100.
  const auto h = read_header(HeapFields{.rows = 0}, img);
  img.put(0x1000 + 100, Writer().text("twelve bytes").b);
  const MemoryStorage s = img.storage();
  auto got = read_fractal_heap_object(h, id(100, 12), s, 8);
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(std::string(got->begin(), got->end()), "twelve bytes");

  HeapFields undefined;
  // All ones is the undefined address; the read refuses it instead of reading storage.
  undefined.root = ~std::uint64_t{0};
  const auto hu = read_header(undefined, img);
  const MemoryStorage su = img.storage();
  EXPECT_EQ(read_fractal_heap_object(hu, id(1, 1), su, 8).error().kind, Hdf5Error::Kind::UndefinedAddress);
}

TEST(FractalHeap, IndirectRootFindsRowAndColumn) {
  Image img;
  const auto h = read_header(HeapFields{.rows = 3}, img);
  // Rows 0 and 1 each span 2048 bytes: offset 2100 is row 1, column 0, entry 4.
  std::vector<std::uint64_t> children(12, ~std::uint64_t{0});
  children[4] = 0x3000;
  img.put(0x1000, indirect_block(children));
  img.put(0x3000 + 52, Writer().text("found").b);
  const MemoryStorage s = img.storage();
  // The last argument is the row count of the block being searched.
  auto target = find_managed_direct_block(h, 0x1000, 2100, s, 8, 3);
  ASSERT_TRUE(target) << target.error().display();
  EXPECT_EQ(target->block_address, 0x3000u);
  EXPECT_EQ(target->offset_in_block, 52u);
  auto got = read_fractal_heap_object(h, id(2100, 5), s, 8);
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(std::string(got->begin(), got->end()), "found");

  // Offset 0 falls in entry 0, which is the undefined address.
  EXPECT_EQ(read_fractal_heap_object(h, id(0, 5), s, 8).error().kind, Hdf5Error::Kind::UndefinedAddress);
  // Three rows span 2048 + 2048 + 4096 = 8192 bytes, so 9000 lies past the table.
  EXPECT_EQ(read_fractal_heap_object(h, id(9000, 5), s, 8).error().display(),
            "invalid data: fractal heap offset 9000 not found in doubling table");
  img.put(0x1000, Writer().text("FHIX").b);
  const MemoryStorage bad = img.storage();
  // The error lists the four bytes actually read, in decimal.
  EXPECT_EQ(read_fractal_heap_object(h, id(2100, 5), bad, 8).error().display(),
            "invalid data: expected FHIB signature at offset 0x1000, got [70, 72, 73, 88]");
}

TEST(FractalHeap, ChildIndirectBlockIsSearchedFromItsOwnStart) {
  Image img;
  // Width 2, blocks of 512, 512, 1024, then 2048 (indirect: above 1024).
  const auto h = read_header(HeapFields{.width = 2, .start = 512, .max_direct = 1024, .rows = 4}, img);
  // 8 entries are 4 rows of 2 columns. Row offsets start at 0, 1024, 2048 and 4096.
  std::vector<std::uint64_t> root(8, ~std::uint64_t{0});
  root[7] = 0x2000;  // row 3, column 1: heap offsets 6144..8191
  img.put(0x1000, indirect_block(root));
  // The child holds two rows (its span, 2048, is two rows of 1024).
  std::vector<std::uint64_t> child(4, ~std::uint64_t{0});
  child[1] = 0x4000;  // row 0, column 1: child offsets 512..1023
  img.put(0x2000, indirect_block(child));
  img.put(0x4000 + 88, Writer().text("deep").b);
  const MemoryStorage s = img.storage();
  // Child offset 600 falls in child row 0, column 1, which starts at 512, so the read lands at
  // 0x4000 + 88.
  auto got = read_fractal_heap_object(h, id(6144 + 600, 4), s, 8);
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(std::string(got->begin(), got->end()), "deep");
}

TEST(FractalHeap, BlockSizesThatOverflowAreRefused) {
  Image img;
  // 2^62-byte blocks with 8-byte heap offsets: row 2 would end at 2^64.
  const auto h = read_header(
      HeapFields{.width = 1, .start = std::uint64_t{1} << 62, .max_direct = ~0ull, .bits = 64, .rows = 40}, img);
  Writer block;
  block.text("FHIB").u8(0).u64(0).u64(0);
  // Every entry points to 0x2000, so the refusal below cannot come from an undefined child.
  for (int i = 0; i < 40; ++i) block.u64(0x2000);
  img.put(0x1000, block.b);
  const MemoryStorage s = img.storage();
  // The type byte is followed by an 8-byte offset (bits = 64), which lands in row 2, and a 1-byte
  // length.
  auto r = read_fractal_heap_object(h, Writer().u8(0).u64((std::uint64_t{1} << 63) + 5).u8(4).b, s, 8);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Hdf5Error::Kind::InvalidData);
  EXPECT_NE(r.error().display().find("fractal heap block"), std::string::npos) << r.error().display();

  // A row spans width × block size: 65535 × 2^60 does not fit in 64 bits.
  const auto wide = read_header(HeapFields{.width = 0xFFFF, .start = std::uint64_t{1} << 60, .rows = 2}, img);
  const MemoryStorage s2 = img.storage();
  EXPECT_EQ(read_fractal_heap_object(wide, id(5, 4), s2, 8).error().display(),
            "invalid data: fractal heap row span exceeds platform usize capacity");
}

}  // namespace
}  // namespace hdf5
