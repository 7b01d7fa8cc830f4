// The byte cursor and its text readers, the symbol table entry, lookup3 and
// the storages (memory, mapped, positioned reads, the based view).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>

#include "hdf5/checksum.hpp"
#include "hdf5/io.hpp"
#include "hdf5/storage.hpp"
#include "support/test_files.hpp"

namespace hdf5 {
namespace {

using K = Hdf5Error::Kind;
using ByteVec = std::vector<std::uint8_t>;

// Checks the offset where the read began, the bytes it needed and the bytes left at that offset.
void expect_eof(const Hdf5Error& e, std::uint64_t offset, std::uint64_t needed, std::uint64_t available) {
  EXPECT_EQ(e.kind, K::UnexpectedEof);
  EXPECT_EQ(e.offset(), offset);
  EXPECT_EQ(e.needed(), needed);
  EXPECT_EQ(e.available(), available);
}

// Failed reads leave the cursor where it was, so a smaller read can still succeed afterwards.
TEST(ByteCursorTest, ReadsLittleEndianAndRefusesShortDataWithoutMoving) {
  const ByteVec b = {0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x09};
  ByteCursor c{Bytes(b)};
  // Reads are little-endian: bytes 01 02 give 0x0201.
  EXPECT_EQ(*c.read_le_u16(), 0x0201);
  EXPECT_EQ(*c.read_le_u8(), 0x03);
  EXPECT_EQ(*c.read_le_u8(), 0x04);
  EXPECT_EQ(*c.read_sized_offset(4), 0xFFFFFFFFull);  // not widened to 64 bits
  auto short16 = c.read_le_u16();
  ASSERT_FALSE(short16);
  // At position 8 one byte remains and a u16 needs 2.
  expect_eof(short16.error(), 8, 2, 1);
  EXPECT_EQ(c.position(), 8u);
  EXPECT_EQ(*c.read_le_u8(), 0x09);

  // A position past the end is accepted, and reads there report 0 bytes available.
  c.set_position(20);
  expect_eof(c.read_le_u32().error(), 20, 4, 0);
  expect_eof(c.skip_bytes(1).error(), 20, 1, 0);
  c.set_position(2);
  // 9 bytes minus position 2 leaves 7 available.
  expect_eof(c.read_byte_slice(~0ull).error(), 2, ~0ull, 7);  // position + n overflows
}

// Every width in this list is refused for both offsets and lengths. The kind tells offset from
// length, value() carries the width, and the cursor stays at 0.
TEST(ByteCursorTest, SizedAndVariableWidths) {
  const ByteVec b = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  for (std::uint8_t bad : {0, 1, 3, 5, 6, 7, 16}) {
    ByteCursor c{Bytes(b)};
    auto o = c.read_sized_offset(bad);
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error().kind, K::UnsupportedOffsetSize);
    EXPECT_EQ(o.error().value(), bad);
    auto l = c.read_sized_length(bad);
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error().kind, K::UnsupportedLengthSize);
    EXPECT_EQ(c.position(), 0u);
  }
  ByteCursor c{Bytes(b)};
  // Bytes 01 02 03 read little-endian give 0x030201 = 197121. The next five bytes, 04 to 08,
  // follow from position 3.
  EXPECT_EQ(*c.read_variable_uint(3), 197121u);
  EXPECT_EQ(*c.read_variable_uint(5), 0x0807060504ull);
  // Widths 0 and 9 are refused with the width in the text, and the cursor does not move.
  for (std::uint64_t bad : {0ull, 9ull}) {
    ByteCursor d{Bytes(b)};
    auto r = d.read_variable_uint(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "invalid data: unsupported variable integer size: " + std::to_string(bad));
    EXPECT_EQ(d.position(), 0u);
  }
  ByteCursor e{Bytes(b)};
  EXPECT_EQ(*e.read_sized_length(8), 0x0807060504030201ull);
}

// A nul-terminated read consumes the terminator, so "ab\0" leaves the cursor at 3.
TEST(ByteCursorTest, TextReaders) {
  const ByteVec b = {'a', 'b', 0, 'c'};
  ByteCursor c{Bytes(b)};
  EXPECT_EQ(*read_nul_terminated_text(c), "ab");
  EXPECT_EQ(c.position(), 3u);
  // With no terminator left, the read fails and the cursor stays at 3.
  expect_eof(read_nul_terminated_text(c).error(), 3, 1, 0);
  EXPECT_EQ(c.position(), 3u);

  const ByteVec padded = {'x', 'y', 0, 0, 0};
  ByteCursor p{Bytes(padded)};
  // A padded read consumes the full width of 5 and drops the trailing NULs.
  EXPECT_EQ(*read_padded_text(p, 5), "xy");
  EXPECT_EQ(p.position(), 5u);

  struct Case {
    ByteVec bytes;
    const char* error;
  };
  // Each text gives the index of the byte where the bad sequence starts. A lead byte with a bad
  // continuation reports its length, and a sequence cut off by the terminator is "incomplete". ED
  // A0 80 encodes a UTF-16 surrogate, which UTF-8 forbids.
  const Case bad[] = {
      {{'a', 0xFF, 0}, "invalid data: invalid UTF-8 string: invalid utf-8 sequence of 1 bytes from index 1"},
      {{'a', 0xE2, 0x82, 'b', 0}, "invalid data: invalid UTF-8 string: invalid utf-8 sequence of 2 bytes from index 1"},
      {{'a', 0xE2, 0x82, 0}, "invalid data: invalid UTF-8 string: incomplete utf-8 byte sequence from index 1"},
      {{0xED, 0xA0, 0x80, 0}, "invalid data: invalid UTF-8 string: invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& k : bad) {
    ByteCursor t{Bytes(k.bytes)};
    auto r = read_nul_terminated_text(t);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), k.error);
  }
  // A padded field that ends inside a multibyte sequence reports the same incomplete error.
  const ByteVec cut = {'a', 0xE2, 0x82};
  ByteCursor t{Bytes(cut)};
  EXPECT_EQ(read_padded_text(t, 3).error().display(),
            "invalid data: invalid UTF-8 string: incomplete utf-8 byte sequence from index 1");
  const ByteVec ok = {0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80};
  // A two-byte and a four-byte sequence are accepted.
  EXPECT_FALSE(utf8_error(Bytes(ok)));
  const ByteVec lossy = {'a', 0xFF, 'b', 0xE2, 0x82};
  // Each bad sequence, including the cut E2 82 at the end, becomes one U+FFFD (EF BF BD).
  EXPECT_EQ(utf8_lossy(Bytes(lossy)), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

// With 8-byte offsets the entry is a link name offset, a header address, a 4-byte cache type, 4
// reserved bytes and a 16-byte scratch pad: 40 bytes in all.
TEST(ByteCursorTest, SymbolTableEntry) {
  ByteVec b = {8, 0, 0, 0, 0, 0, 0, 0,  // link name offset
         0x60, 0, 0, 0, 0, 0, 0, 0,  // object header
         1, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA,  // cache type 1, reserved
         0x88, 0, 0, 0, 0, 0, 0, 0, 0xA8, 0x02, 0, 0, 0, 0, 0, 0};
  ByteCursor c{Bytes(b)};
  auto e = read_symbol_table_entry(c, 8);
  ASSERT_TRUE(e) << e.error().display();
  EXPECT_EQ(e->link_name_offset, 8u);
  EXPECT_EQ(e->object_header_address, 0x60u);
  // Cache type 1 makes the scratch pad hold the B-tree and local heap addresses.
  EXPECT_EQ(e->cache_type, 1u);
  EXPECT_EQ(e->btree_address, 0x88u);
  EXPECT_EQ(e->local_heap_address, 0x2A8u);
  EXPECT_EQ(c.position(), 40u);

  b[16] = 0;  // cache type 0: the scratch-pad is kept raw, no addresses
  ByteCursor d{Bytes(b)};
  auto f = read_symbol_table_entry(d, 8);
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->btree_address);
  EXPECT_FALSE(f->local_heap_address);
  EXPECT_EQ(f->scratch_pad[0], 0x88);

  // The scratch pad starts at byte 24, and only 6 of its 16 bytes remain in 30.
  const ByteVec cut(b.begin(), b.begin() + 30);
  ByteCursor g{Bytes(cut)};
  expect_eof(read_symbol_table_entry(g, 8).error(), 24, 16, 6);
}

TEST(ChecksumTest, Lookup3Vectors) {
  const std::string four = "Four score and seven years ago";
  auto bytes = [](const std::string& s) { return Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); };
  // Empty input hashes to 0xDEADBEEF.
  EXPECT_EQ(jenkins_lookup3_checksum({}), 0xDEADBEEFu);
  EXPECT_EQ(jenkins_lookup3_checksum(bytes(four)), 0x17770551u);
  // Every tail length from 0 to 12 after one full block goes through the last-block path.
  std::uint32_t previous = 0;
  for (std::size_t n = 12; n <= 24; ++n) {
    const std::uint32_t h = jenkins_lookup3_checksum(bytes(four.substr(0, n)));
    EXPECT_NE(h, previous);
    previous = h;
  }
  ByteVec s(four.begin(), four.end());
  const std::uint32_t h = jenkins_lookup3_checksum(Bytes(s));
  // The checksum is appended as 4 little-endian bytes. verify_trailing_checksum hashes everything
  // before them and compares.
  for (int k = 0; k < 4; ++k) s.push_back(static_cast<std::uint8_t>(h >> (8 * k)));
  EXPECT_TRUE(verify_trailing_checksum(Bytes(s)));
  // After one bit flips, expected() is the stored value and actual() the recomputed one.
  s[3] ^= 0x20;
  auto bad = verify_trailing_checksum(Bytes(s));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, K::ChecksumMismatch);
  EXPECT_EQ(bad.error().expected(), 0x17770551u);
  EXPECT_NE(bad.error().actual(), 0x17770551u);
}

// Reads every storage kind must answer alike.
void check_reads(const Storage& s) {
  // Checks a fixed contract on a 10-byte storage holding 0..9. A 0-byte read at the end is
  // allowed, and a read past the end reports what remains. An offset plus length that wraps is
  // OffsetOutOfBounds. sub() is limited to the slice, so sub(2,2) of a 3-byte slice fails.
  ASSERT_EQ(s.len(), 10u);
  auto a = s.read_at(2, 3);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size(), 3u);
  EXPECT_EQ(a->bytes()[0], 2);
  EXPECT_EQ(a->bytes()[2], 4);
  auto end = s.read_at(10, 0);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->empty());
  expect_eof(s.read_at(9, 2).error(), 9, 2, 1);
  expect_eof(s.read_at(12, 1).error(), 12, 1, 0);
  auto wrap = s.read_at(~0ull, 2);
  ASSERT_FALSE(wrap);
  EXPECT_EQ(wrap.error().kind, K::OffsetOutOfBounds);
  EXPECT_EQ(wrap.error().offset(), ~0ull);
  auto sub = a->sub(1, 2);
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->bytes()[0], 3);
  EXPECT_FALSE(a->sub(2, 2));
}

// Memory, mapped, positioned-file and based storages must pass the same checks.
TEST(StorageTest, MemoryMappedAndFileStoragesReadAlike) {
  ByteVec ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const auto path = test_support::scratch_dir("hdf5_core_storage") / "ten.bin";
  {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(ten.data()), 10);
  }
  MemoryStorage memory(ten);
  check_reads(memory);
  auto mapped = MemoryStorage::map_file(path);
  ASSERT_TRUE(mapped);
  check_reads(**mapped);
  auto file = FileStorage::open(path);
  ASSERT_TRUE(file);
  check_reads(**file);
  ByteVec padded = {7, 7, 7};
  padded.insert(padded.end(), ten.begin(), ten.end());
  // The based view skips 3 leading bytes of a 13-byte buffer, so offset 0 maps to byte 3 and its
  // length is 10.
  BasedStorage based(std::make_shared<MemoryStorage>(padded), 3);
  check_reads(based);

  // A slice outlives its storage.
  StorageSlice kept;
  {
    MemoryStorage gone(ten);
    kept = *gone.read_at(5, 5);
  }
  EXPECT_EQ(kept.bytes()[4], 9);
}

// A missing file maps to an Io error carrying the OS message and errno 2.
TEST(StorageTest, FileStorageErrors) {
  auto missing = FileStorage::open("/nonexistent/hdf5/file.h5");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, K::Io);
  EXPECT_EQ(missing.error().display(), "I/O error: No such file or directory (os error 2)");

  const auto path = test_support::scratch_dir("hdf5_core_storage") / "shrinks.bin";
  {
    std::ofstream f(path, std::ios::binary);
    f << std::string(100, 'x');
  }
  auto file = FileStorage::open(path);
  ASSERT_TRUE(file);
  ASSERT_EQ(truncate(path.c_str(), 10), 0);
  EXPECT_EQ((*file)->len(), 100u);  // the length recorded at open
  // Bytes 5..55 pass the check against the recorded length of 100. The file now holds 10 bytes, so
  // the short read becomes an Io error, while the first 10 bytes still read.
  auto r = (*file)->read_at(5, 50);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "I/O error: failed to fill whole buffer");
  EXPECT_TRUE((*file)->read_at(0, 10));
}

}  // namespace
}  // namespace hdf5
