// Hand-made object headers: message chunks and their gaps, continuation
// order, cycles, checksums, headers near the end of the storage, shared
// messages and the header cache.
#include <gtest/gtest.h>

#include <chrono>

#include "core_bytes.hpp"
#include "hdf5/group.hpp"

namespace hdf5 {
namespace {

using K = Hdf5Error::Kind;
using test::ByteBuilder;

// Version 1 message: type, size, flags, 3 reserved, data.
ByteBuilder& v1_msg(ByteBuilder& b, std::uint16_t type, const ByteBuilder& data, std::uint8_t flags = 0) {
  return b.u16(type).u16(data.size()).u8(flags).zeros(3).append(data.v);
}
ByteBuilder comment(std::string_view s) {
  ByteBuilder d;
  d.text(s).pad_to((s.size() + 8) / 8 * 8);
  return d;
}
ByteBuilder continuation(std::uint64_t at, std::uint64_t length) { return ByteBuilder().u64(at).u64(length); }

ByteBuilder v1_header(const ByteBuilder& messages, std::uint16_t count = 1) {
  return ByteBuilder().u8(1).u8(0).u16(count).u32(1).u32(messages.size()).u32(0).append(messages.v);
}

std::vector<std::string> comments(const ObjectHeader& h) {
  std::vector<std::string> out;
  for (const auto& m : h.messages)
    if (const auto* c = m.as<Comment>()) out.push_back(c->text);
  return out;
}

[[nodiscard]] Result<ObjectHeader> read(const std::vector<std::uint8_t>& bytes, std::uint64_t at = 0) {
  MemoryStorage s(bytes);
  return read_object_header(s, at, 8, 8);
}

TEST(ObjectHeaderTest, Version1ChunksGapsAndContinuationOrder) {
  // First chunk: a comment and continuations to A then B; B holds one more
  // continuation, to C. Depth-first, most recent first: B, C, A.
  ByteBuilder first;
  v1_msg(first, 13, comment("first"));
  v1_msg(first, 16, continuation(200, 16));
  v1_msg(first, 16, continuation(300, 40));
  first.zeros(5);  // a gap shorter than a message header
  ByteBuilder file = v1_header(first, 99);  // the stored count is only a hint
  file.pad_to(200);
  v1_msg(file, 13, comment("A"));
  file.pad_to(300);
  v1_msg(file, 13, comment("B"));
  v1_msg(file, 16, continuation(400, 8));
  file.pad_to(400);
  file.zeros(8);  // C: one Nil message of size 0
  auto h = read(file.v);
  ASSERT_TRUE(h) << h.error().display();
  EXPECT_EQ(h->version, 1);
  EXPECT_EQ(h->reference_count, 1u);
  EXPECT_EQ(comments(*h), (std::vector<std::string>{"first", "B", "A"}));
  ASSERT_EQ(h->messages.size(), 7u);
  EXPECT_EQ(h->messages[4].kind(), HeaderMessageKind::Continuation);
  EXPECT_EQ(h->messages[5].kind(), HeaderMessageKind::Nil);  // C, read before A
  EXPECT_EQ(h->messages[6].kind(), HeaderMessageKind::Comment);

  ByteBuilder overrun;
  overrun.u16(13).u16(64).u8(0).zeros(3).zeros(8);
  auto bad = read(v1_header(overrun).v);
  EXPECT_EQ(bad.error().display(), "invalid data: v1 message data (64 bytes) extends past header chunk end");
  auto version = read(ByteBuilder().u8(3).zeros(15).v);
  EXPECT_EQ(version.error().display(), "unsupported object header version 3");
}

TEST(ObjectHeaderTest, ContinuationCyclesEndFast) {
  // A block that continues to itself, and two blocks that continue to each other.
  ByteBuilder self;
  v1_msg(self, 16, continuation(16, 24));
  ByteBuilder pair;
  v1_msg(pair, 16, continuation(100, 24));
  ByteBuilder pair_file = v1_header(pair);
  pair_file.pad_to(100);
  v1_msg(pair_file, 16, continuation(16, 24));
  for (const auto& bytes : {v1_header(self).v, pair_file.v}) {
    const auto start = std::chrono::steady_clock::now();
    auto h = read(bytes);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().kind, K::InvalidData);
    EXPECT_NE(h.error().text.find("listed twice"), std::string::npos) << h.error().display();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  // Overlapping blocks, each at a new address, stop once they exceed the file.
  ByteBuilder chain;
  chain.zeros(16);
  for (std::uint64_t i = 0; i < 200; ++i) v1_msg(chain, 16, continuation(16 + 24 * (i + 1), 4800));
  chain.pad_to(16 + 24 * 200 + 4800);
  chain.v[8] = static_cast<std::uint8_t>(24);
  chain.v[0] = 1;
  auto overlapping = read(chain.v);
  ASSERT_FALSE(overlapping);
  EXPECT_EQ(overlapping.error().kind, K::InvalidData) << overlapping.error().display();
}

ByteBuilder v2_header(const ByteBuilder& messages, std::uint8_t flags = 0x02, bool times = false) {
  ByteBuilder b;
  b.text("OHDR").u8(2).u8(flags | (times ? 0x20 : 0));
  if (times) b.u32(1).u32(1700000000).u32(3).u32(4);
  b.le(messages.size(), 1 << (flags & 3)).append(messages.v);
  return b.checksum();
}
ByteBuilder& v2_msg(ByteBuilder& b, std::uint8_t type, const ByteBuilder& data, std::uint8_t flags = 0) {
  return b.u8(type).u16(data.size()).u8(flags).append(data.v);
}

TEST(ObjectHeaderTest, Version2ChecksumsBlocksAndGaps) {
  ByteBuilder msgs;
  v2_msg(msgs, 13, comment("one"));
  v2_msg(msgs, 16, continuation(100, 4 + 12 + 4));
  msgs.zeros(6);  // a zero tail after the last message
  ByteBuilder file = v2_header(msgs, 0x02, true);
  file.pad_to(100);
  ByteBuilder block;
  block.text("OCHK");
  v2_msg(block, 13, ByteBuilder().text("two").u8(0).zeros(4));
  block.checksum();
  file.append(block.v);
  auto h = read(file.v);
  ASSERT_TRUE(h) << h.error().display();
  EXPECT_EQ(h->version, 2);
  EXPECT_EQ(h->modification_time, 1700000000u);
  EXPECT_EQ(comments(*h), (std::vector<std::string>{"one", "two"}));

  // One changed byte in the message area of the header, then of the block.
  for (std::size_t at : {std::size_t{30}, std::size_t{108}}) {
    auto broken = file.v;
    broken[at] ^= 0x40;
    auto r = read(broken);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, K::ChecksumMismatch) << at;
  }
  auto sig = file.v;
  sig[101] = 'X';
  EXPECT_EQ(read(sig).error().display(), "invalid object header signature");

  ByteBuilder over;
  over.u8(13).u16(40).u8(0).zeros(4);
  EXPECT_EQ(read(v2_header(over).v).error().display(),
            "invalid data: v2 message data (40 bytes) extends past chunk end");
}

TEST(ObjectHeaderTest, HeaderNearTheEndOfTheStorage) {
  // A whole valid header in the last 32 bytes: only what is there is read.
  ByteBuilder file;
  file.zeros(1000);
  ByteBuilder m;
  v1_msg(m, 13, comment("end"));
  file.append(v1_header(m).v);
  ASSERT_LT(file.size() - 1000, 64u);
  auto h = read(file.v, 1000);
  ASSERT_TRUE(h) << h.error().display();
  EXPECT_EQ(comments(*h), (std::vector<std::string>{"end"}));
  auto past = read(file.v, 5000);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().kind, K::UnexpectedEof);
  EXPECT_EQ(past.error().offset(), 5000u);
}

TEST(ObjectHeaderTest, SharedMessagesAndTheHeaderCache) {
  // A superblock-less storage is enough for the header readers; the cache
  // needs a file, so a v2 superblock sits at 0 and headers follow, to the
  // end of file it states.
  ByteBuilder file;
  file.u8(0x89).text("HDF").u8(0x0D).u8(0x0A).u8(0x1A).u8(0x0A).u8(2).u8(8).u8(8).u8(0);
  for (std::uint64_t a : {std::uint64_t{0}, ~std::uint64_t{0}, std::uint64_t{800}, std::uint64_t{100}}) file.u64(a);
  file.checksum().pad_to(100);
  // At 100: a dataset-like header whose datatype is shared from 200, plus a
  // shared reference to 300 (no header there) and a layout message.
  ByteBuilder ds;
  v1_msg(ds, 3, ByteBuilder().u8(2).u8(0).u64(200).zeros(6), 0x02);
  v1_msg(ds, 3, ByteBuilder().u8(1).u8(0).zeros(6).u64(300), 0x02);
  v1_msg(ds, 8, ByteBuilder().u8(3).u8(1).u64(0x10).u64(4));
  file.append(v1_header(ds).v).pad_to(200);
  ByteBuilder committed;
  v1_msg(committed, 0, ByteBuilder().zeros(8));
  v1_msg(committed, 3, ByteBuilder().u32(0x10).u32(8).u16(0).u16(64));
  file.append(v1_header(committed).v).pad_to(300);
  file.append(ByteBuilder().u8(7).zeros(15).v).pad_to(400);
  // At 400: a shared message kept in a shared-message heap.
  ByteBuilder sohm;
  v1_msg(sohm, 3, ByteBuilder().u8(2).u8(1).u64(0x1234), 0x02);
  file.append(v1_header(sohm).v).pad_to(500);
  // At 500: a header with an unsupported version, then at 600 a group test case.
  file.append(ByteBuilder().u8(9).zeros(15).v).pad_to(600);
  ByteBuilder group_first;
  v1_msg(group_first, 17, ByteBuilder().u64(1).u64(2));
  v1_msg(group_first, 8, ByteBuilder().u8(3).u8(1).u64(0x10).u64(4));
  file.append(v1_header(group_first).v).pad_to(700);
  ByteBuilder neither;
  v1_msg(neither, 13, comment("x"));
  file.append(v1_header(neither).v).pad_to(800);

  auto f = open_hdf5_bytes(file.v, {});
  ASSERT_TRUE(f) << f.error().display();
  auto h = load_object_header_cached(**f, 100);
  ASSERT_TRUE(h) << h.error().display();
  ASSERT_EQ((*h)->messages.size(), 3u);
  EXPECT_EQ((*h)->messages[0].kind(), HeaderMessageKind::Datatype);  // resolved from 200
  EXPECT_EQ(*(*h)->messages[0].as<Datatype>(), (Datatype{FixedPoint{8, false, ByteOrder::LittleEndian}}));
  EXPECT_EQ((*h)->messages[1].kind(), HeaderMessageKind::Shared);  // unreadable target: kept
  EXPECT_EQ(load_object_header_cached(**f, 100)->get(), h->get());
  EXPECT_FALSE(*object_is_group(**f, 100));
  EXPECT_TRUE(*object_is_group(**f, 600));  // the symbol table comes first
  EXPECT_TRUE(*object_is_group(**f, 700));  // neither kind of message

  auto s = load_object_header_cached(**f, 400);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().display(),
            "SOHM table lookup not yet supported \xE2\x80\x94 file uses shared object header messages");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(load_object_header_cached(**f, 500).error().kind, K::UnsupportedObjectHeaderVersion);
  std::lock_guard guard((*f)->header_cache().lock);
  EXPECT_EQ((*f)->header_cache().headers.count(500), 0u);
  EXPECT_EQ((*f)->header_cache().headers.count(400), 0u);
}

TEST(ObjectHeaderTest, SharedReferenceForms) {
  struct Case {
    ByteBuilder data;
    const char* error;
  };
  const Case cases[] = {
      {ByteBuilder().u8(4).u8(0), "invalid data: unsupported shared message version: 4"},
      {ByteBuilder().u8(3).u8(5).zeros(8), "invalid data: unknown shared message type: 5"},
  };
  for (const auto& c : cases) {
    ByteCursor cur(c.data.bytes());
    EXPECT_EQ(decode_shared_message_ref(cur, 8, c.data.size()).error().display(), c.error);
  }
  const auto heap = ByteBuilder().u8(3).u8(1).u64(0xABCD).zeros(4);
  ByteCursor cur(heap.bytes());
  auto r = decode_shared_message_ref(cur, 8, heap.size());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, SharedMessageRef::Kind::HeapId);
  EXPECT_EQ(r->heap_id[0], 0xCD);
  EXPECT_EQ(cur.position(), heap.size());  // the rest is skipped
}

}  // namespace
}  // namespace hdf5
