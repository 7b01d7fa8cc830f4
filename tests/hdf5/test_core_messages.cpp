// Hand-made datatype, header and layout messages at their edges, and the
// element and string decoders.
#include <gtest/gtest.h>

#include "core_bytes.hpp"
#include "hdf5/element.hpp"
#include "hdf5/messages/header_message.hpp"

namespace hdf5 {
namespace {

using K = Hdf5Error::Kind;
using test::ByteBuilder;

// The first word of a datatype message: class, version and class bits.
ByteBuilder type_head(std::uint32_t cls, std::uint32_t version, std::uint32_t bits, std::uint32_t size) {
  // Class goes into bits 0-3, version into bits 4-7 and class bits from bit 8 up, followed by the
  // 4-byte size. For example, type_head(0, 1, 0x08, 4) gives the word 0x810, then 4: 8 bytes in
  // all.
  return ByteBuilder().u32(cls | version << 4 | bits << 8).u32(size);
}
// This is fixed-point version 1 with class bit 3 set, which the expected text reports as signed. A
// 2-byte bit offset 0 and a 2-byte precision 32 follow, making 12 bytes, the consumed count the
// first case expects.
ByteBuilder i32le() { return type_head(0, 1, 0x08, 4).u16(0).u16(32); }

// It decodes from the start of the built bytes and can report how far the cursor moved, so a case
// can check that the decoder reads its message and nothing past it.
[[nodiscard]] Result<DecodedDatatype> decode_type(const ByteBuilder& b, std::uint64_t* consumed = nullptr) {
  ByteCursor c(b.bytes());
  auto r = decode_datatype_message(c);
  // The position is stored even when decoding fails.
  if (consumed) *consumed = c.position();
  return r;
}

// Each case checks the debug text, the bytes consumed and the element size. A variable-length
// string reports element size 16 despite its size field 0. Class 2 decodes as Opaque tagged
// HDF5_TIME after reading a 2-byte property. Float bit 0 alone gives BigEndian, while 0x41 is
// reported as LittleEndian. String padding 7 comes out as NullTerminate. An invalid byte in an
// opaque tag is replaced, not refused, and a 3-byte tag still consumes 8 padded bytes.
TEST(DatatypeTest, ClassesAndTheirTexts) {
  struct Case {
    ByteBuilder bytes;
    const char* text;
    std::uint64_t consumed, element_size;
  };
  const Case cases[] = {
      {i32le(), "FixedPoint { size: 4, signed: true, byte_order: LittleEndian }", 12, 4},
      {type_head(0, 1, 0, 256).u32(0), "FixedPoint { size: 0, signed: false, byte_order: LittleEndian }", 12, 0},
      {type_head(1, 1, 0x41, 4).zeros(12), "FloatingPoint { size: 4, byte_order: LittleEndian }", 20, 4},
      {type_head(1, 1, 0x01, 8).zeros(12), "FloatingPoint { size: 8, byte_order: BigEndian }", 20, 8},
      {type_head(2, 1, 0, 8).u16(64), "Opaque { size: 8, tag: \"HDF5_TIME\" }", 10, 8},
      {type_head(3, 1, 0, 0), "String { size: Variable, encoding: Ascii, padding: NullTerminate }", 8, 16},
      {type_head(3, 1, 0x11, 12), "String { size: Fixed(12), encoding: Utf8, padding: NullPad }", 8, 12},
      {type_head(3, 1, 0x07, 3), "String { size: Fixed(3), encoding: Ascii, padding: NullTerminate }", 8, 3},
      {type_head(4, 1, 0x01, 2).u32(0), "Bitfield { size: 2, byte_order: BigEndian }", 12, 2},
      {type_head(5, 1, 8, 4).text("ab").zeros(6), "Opaque { size: 4, tag: \"ab\" }", 16, 4},
      {type_head(5, 1, 3, 4).text("x\xFFy").zeros(5), "Opaque { size: 4, tag: \"x\xEF\xBF\xBDy\" }", 16, 4},
      {type_head(7, 1, 1, 12), "Reference { ref_type: DatasetRegion, size: 12 }", 8, 12},
      {type_head(9, 1, 1, 16).append(type_head(0, 1, 0, 1).u32(8).v),
       "VarLen { base: FixedPoint { size: 1, signed: false, byte_order: LittleEndian } }", 20, 16},
      // Version 2 array: rank, 3 reserved, dims, permutations, base.
      {type_head(10, 2, 0, 48).u8(2).zeros(3).u32(3).u32(4).zeros(8).append(i32le().v),
       "Array { base: FixedPoint { size: 4, signed: true, byte_order: LittleEndian }, dims: [3, 4] }", 40, 48},
      {type_head(8, 1, 3, 2).append(type_head(0, 1, 0, 2).u32(16).v).text("A").zeros(7).text("B").zeros(7)
           .text("C").zeros(7).u16(0).u16(1).u16(0xFFFF),
       "Enum { base: FixedPoint { size: 2, signed: false, byte_order: LittleEndian }, members: [EnumMember { name: "
       "\"A\", value: [0, 0] }, EnumMember { name: \"B\", value: [1, 0] }, EnumMember { name: \"C\", value: [255, "
       "255] }] }",
       50, 2},
  };
  // Array version 2 consumes 8 head + 1 rank + 3 reserved + 8 dims + 8 permutations + 12 base =
  // 40. The Enum with 3 members consumes 8 + 12 base + 3 names padded to 8 + 3 two-byte values =
  // 50, and each value is listed as its bytes, so 0xFFFF is [255, 255].
  for (const auto& c : cases) {
    std::uint64_t consumed = 0;
    auto t = decode_type(c.bytes, &consumed);
    ASSERT_TRUE(t) << c.text << ": " << t.error().display();
    EXPECT_EQ(fmt_debug_datatype(t->datatype), c.text);
    EXPECT_EQ(consumed, c.consumed) << c.text;
    EXPECT_EQ(datatype_element_size(t->datatype), c.element_size) << c.text;
  }
  // Passing true selects the multi-line form with 4-space indents and a trailing comma.
  EXPECT_EQ(fmt_debug_datatype(decode_type(i32le())->datatype, true),
            "FixedPoint {\n    size: 4,\n    signed: true,\n    byte_order: LittleEndian,\n}");
}

TEST(DatatypeTest, CompoundMembersByVersion) {
  // Version 1: names padded to 8 from their own start, 32-byte member records.
  ByteBuilder v1 = type_head(6, 1, 2, 16);
  // The class bits 2 give two members. This record is the name "a" padded to 8, offset 0, then 28
  // bytes of the rest of the fixed record before the member type.
  v1.text("a").zeros(7).u32(0).zeros(28).append(i32le().v);   // member type ends at 60
  // "bcd" takes 3 bytes plus 5 of padding to reach 8. Its offset is 8 and its member type is a
  // 20-byte float.
  v1.text("bcd").zeros(5).u32(8).zeros(28).append(type_head(1, 1, 0, 8).zeros(12).v);
  auto t1 = decode_type(v1);
  ASSERT_TRUE(t1) << t1.error().display();
  const auto* c1 = t1->datatype.as<Compound>();
  ASSERT_NE(c1, nullptr);
  ASSERT_EQ(c1->fields.size(), 2u);
  EXPECT_EQ(c1->fields[1].name, "bcd");
  EXPECT_EQ(c1->fields[1].byte_offset, 8u);
  // Comparing a whole Datatype checks that the float is 8 bytes, little-endian, and has no other
  // differences.
  EXPECT_EQ(c1->fields[1].datatype, (Datatype{FloatingPoint{8, ByteOrder::LittleEndian}}));

  // Version 3 of size 300: 2-byte member offsets, names unpadded.
  ByteBuilder v3 = type_head(6, 3, 1, 300);
  // 296 does not fit in one byte, so the check below returns 296 only if the offset is read with
  // the 2-byte width that size 300 calls for.
  v3.text("x").u8(0).u16(296).append(i32le().v);
  auto t3 = decode_type(v3);
  ASSERT_TRUE(t3) << t3.error().display();
  EXPECT_EQ(t3->datatype.as<Compound>()->fields[0].byte_offset, 296u);

  ByteBuilder bad_name = type_head(6, 3, 1, 8);
  // A member name with invalid UTF-8 is refused outright, unlike the opaque tag above, which had
  // its bad byte replaced.
  bad_name.text("\xFF").u8(0).u8(0).append(i32le().v);
  EXPECT_EQ(decode_type(bad_name).error().display(),
            "invalid data: invalid UTF-8 string: invalid utf-8 sequence of 1 bytes from index 0");
  ByteBuilder no_nul = type_head(6, 3, 1, 8);
  no_nul.text("abc");
  auto eof = decode_type(no_nul);
  EXPECT_EQ(eof.error().kind, K::UnexpectedEof);
  // The reported offset 8 is where the name starts, just after the 8-byte head, not the end of the
  // bytes at 11.
  EXPECT_EQ(eof.error().offset(), 8u);
}

TEST(DatatypeTest, RefusalsAndBounds) {
  // Class 11 lies beyond the known classes and is refused by number.
  EXPECT_EQ(decode_type(type_head(11, 1, 0, 4)).error().display(), "unsupported datatype class 11");
  // Eight bytes hold only the head, so reading the fixed-point properties runs into the end of the
  // input.
  EXPECT_EQ(decode_type(type_head(0, 1, 0, 4)).error().kind, K::UnexpectedEof);
  // Arrays whose element size wraps 64 bits are refused when decoded.
  ByteBuilder huge = type_head(10, 3, 0, 0).u8(3).u32(0xFFFFFFFF).u32(0xFFFFFFFF).u32(0xFFFFFFFF).append(i32le().v);
  EXPECT_EQ(decode_type(huge).error().display(), "invalid data: array element size exceeds platform usize capacity");
  // Nesting deep enough to exhaust a stack ends in an error, not a crash.
  ByteBuilder deep;
  // The 100000 nested variable-length heads end with no base type. InvalidData rather than
  // UnexpectedEof shows the decoder stops on depth before it reaches the end.
  for (int i = 0; i < 100000; ++i) deep.append(type_head(9, 1, 0, 16).v);
  EXPECT_EQ(decode_type(deep).error().kind, K::InvalidData);
}

[[nodiscard]] Result<HeaderMessage> decode(std::uint16_t type, const ByteBuilder& b, std::uint8_t offsets = 8) {
  ByteCursor c(b.bytes());
  // The whole built length is passed as the message size, so each case's bytes form exactly one
  // message. Offsets are 8 bytes wide unless a case passes another width, as the symbol table case
  // does with 4.
  return decode_header_message(type, static_cast<std::uint16_t>(b.size()), c, offsets, 8);
}

TEST(HeaderMessageTest, DataspacesFillValuesAndUnknowns) {
  auto unknown = decode(300, ByteBuilder().u8(1).u8(2));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown->as<UnknownMessage>(), (UnknownMessage{300, {1, 2}}));
  // Type 9 with no bytes also becomes an UnknownMessage, with an empty raw copy.
  EXPECT_EQ(decode(9, ByteBuilder())->as<UnknownMessage>()->raw.size(), 0u);

  // Dataspace version 1 is laid out as version, rank 0, flags and 5 reserved bytes; rank 0 gives
  // Scalar.
  auto scalar = decode(1, ByteBuilder().u8(1).u8(0).u8(0).zeros(5));
  EXPECT_EQ(scalar->as<Dataspace>()->kind, DataspaceKind::Scalar);
  // In version 2 the fourth byte is the space type, and 2 means Null.
  auto null_space = decode(1, ByteBuilder().u8(2).u8(0).u8(0).u8(2));
  EXPECT_EQ(null_space->as<Dataspace>()->kind, DataspaceKind::Null);
  // Flags 1 makes max dims present and type 1 is simple. After dims 3 and 4 come max dims ~0 and
  // 4, kept as given.
  auto simple = decode(1, ByteBuilder().u8(2).u8(2).u8(1).u8(1).u64(3).u64(4).u64(~0ull).u64(4));
  ASSERT_TRUE(simple);
  EXPECT_EQ(simple->as<Dataspace>()->dims, (std::vector<std::uint64_t>{3, 4}));
  EXPECT_EQ(*simple->as<Dataspace>()->max_dims, (std::vector<std::uint64_t>{~0ull, 4}));
  EXPECT_EQ(decode(1, ByteBuilder().u8(2).u8(0).u8(0).u8(3)).error().display(), "invalid data: unknown dataspace type: 3");
  EXPECT_EQ(decode(1, ByteBuilder().u8(3)).error().display(), "unsupported dataspace version 3");

  // Type 4 is the old fill value; a stated size of 0 gives no value and not defined.
  auto old0 = decode(4, ByteBuilder().u32(0));
  EXPECT_FALSE(old0->as<FillValue>()->value);
  EXPECT_FALSE(old0->as<FillValue>()->defined);
  // The size promises 4 value bytes but only 2 follow, so it is refused instead of read short.
  EXPECT_EQ(decode(4, ByteBuilder().u32(4).u16(0)).error().display(),
            "invalid data: old fill value needs 4 value bytes but message has 2");
  EXPECT_EQ(decode(4, ByteBuilder().u16(0)).error().display(),
            "invalid data: old fill value message is missing its 32-bit size");
  // In version 3, flag 0x20 marks a value as present. Its 4 bytes follow the size and are kept in
  // file order, least significant byte first.
  auto v3 = decode(5, ByteBuilder().u8(3).u8(0x20).u32(4).u32(0x3FC00000));
  EXPECT_EQ(*v3->as<FillValue>(), (FillValue{std::vector<std::uint8_t>{0, 0, 0xC0, 0x3F}, true, 0}));
  auto undefined = decode(5, ByteBuilder().u8(3).u8(0x10));
  EXPECT_EQ(*undefined->as<FillValue>(), FillValue{});
  // Flags 0x08 shifted right by 2 and masked with 3 give write_time 2.
  EXPECT_EQ(decode(5, ByteBuilder().u8(3).u8(0x08))->as<FillValue>()->write_time, 2);
  // Version 2 stores allocation time 1, write time 2, defined 1 and size 0. A defined fill of size
  // 0 therefore has no value bytes.
  auto v2 = decode(5, ByteBuilder().u8(2).u8(1).u8(2).u8(1).u32(0));
  EXPECT_EQ(*v2->as<FillValue>(), (FillValue{std::nullopt, true, 2}));
  EXPECT_EQ(decode(5, ByteBuilder().u8(4)).error().display(), "unsupported fill value version 4");
}

TEST(HeaderMessageTest, FilterPipelinesAttributesLinksAndTheRest) {
  // Version 1: 5-byte name padded by 3, 3 client values padded by 4.
  auto p1 = decode(11, ByteBuilder().u8(1).u8(1).zeros(6).u16(1).u16(5).u16(0).u16(3).text("defl").u8(0).zeros(3)
                           .u32(6).u32(7).u32(8).zeros(4));
  ASSERT_TRUE(p1) << p1.error().display();
  // In version 1 the name "defl" plus its nul is padded by 3 to 8. The three client values are
  // padded by 4 so their count is even.
  EXPECT_EQ(p1->as<FilterPipeline>()->at(0), (FilterDescription{1, "defl", {6, 7, 8}}));
  // In version 2 the filter with id 1 carries no name length, while id 300 carries length 2 and
  // the unpadded name "x"; neither side is padded.
  auto p2 = decode(11, ByteBuilder().u8(2).u8(2).u16(1).u16(0).u16(1).u32(4).u16(300).u16(2).u16(0).u16(0).text("x").u8(0));
  ASSERT_TRUE(p2) << p2.error().display();
  EXPECT_EQ(*p2->as<FilterPipeline>(), (FilterPipeline{{1, std::nullopt, {4}}, {300, "x", {}}}));
  EXPECT_EQ(decode(11, ByteBuilder().u8(3).u8(0)).error().display(), "unsupported filter pipeline version 3");

  // Version 1 attribute: name size 6 padded by 2, scalar of an 8-byte type.
  const auto f8 = ByteBuilder().u32(1 | 1 << 4).u32(8).zeros(12);
  const auto scalar = ByteBuilder().u8(1).u8(0).u8(0).zeros(5);
  // Version 1 states name size 6, datatype size 20 and dataspace size 8. The 20-byte float type is
  // padded by 4 to 24, so the 8 data bytes start on an 8-byte boundary.
  auto a1 = decode(12, ByteBuilder().u8(1).u8(0).u16(6).u16(20).u16(8).text("scale").u8(0).zeros(2).append(f8.v)
                           .zeros(4).append(scalar.v).u64(0x3FE0000000000000ull));
  ASSERT_TRUE(a1) << a1.error().display();
  EXPECT_EQ(a1->as<AttributeMessage>()->name, "scale");
  // The data length is the scalar's one element times the 8-byte type.
  EXPECT_EQ(a1->as<AttributeMessage>()->data.size(), 8u);
  const auto null_space = ByteBuilder().u8(2).u8(0).u8(0).u8(2);
  // Version 3 adds an encoding byte and drops all padding. A Null dataspace gives no data bytes.
  auto a3 = decode(12, ByteBuilder().u8(3).u8(0).u16(2).u16(20).u16(4).u8(0).text("n").u8(0).append(f8.v)
                           .append(null_space.v));
  ASSERT_TRUE(a3) << a3.error().display();
  EXPECT_TRUE(a3->as<AttributeMessage>()->data.empty());
  // Flags 1 marks a shared datatype, which version 3 refuses.
  EXPECT_EQ(decode(12, ByteBuilder().u8(3).u8(1).u16(2).u16(20).u16(3).u8(0)).error().display(),
            "invalid data: shared datatype/dataspace in attribute v3 is not supported");
  EXPECT_EQ(decode(12, ByteBuilder().u8(4)).error().display(), "unsupported attribute message version 4");
  // count × size is checked, then compared with the bytes present.
  const auto huge = ByteBuilder().u8(2).u8(2).u8(0).u8(1).u64(1ull << 40).u64(1ull << 40);
  // Dims of 2^40 and 2^40 already make 2^80 elements, beyond 64 bits, before the 8-byte element
  // size is applied.
  auto big = decode(12, ByteBuilder().u8(2).u8(0).u16(2).u16(20).u16(20).text("h").u8(0).append(f8.v).append(huge.v));
  EXPECT_EQ(big.error().display(), "invalid data: attribute data size exceeds platform usize capacity");

  // Flags 0 mean a hard link with a 1-byte name length, followed by the 8-byte target address.
  auto hard = decode(6, ByteBuilder().u8(1).u8(0).u8(3).text("abc").u64(0x400));
  EXPECT_EQ(*hard->as<LinkMessage>(), (LinkMessage{"abc", HardLink{0x400}, std::nullopt}));
  // Flags 0x0C add a creation order (7) and a link type byte (1, soft). The target path follows
  // with its 2-byte length 4.
  auto soft = decode(6, ByteBuilder().u8(1).u8(0x0C).u8(1).u64(7).u8(1).text("s").u16(4).text("/a/b"));
  EXPECT_EQ(*soft->as<LinkMessage>(), (LinkMessage{"s", SoftLink{"/a/b"}, 7}));
  // Type 64 is external. Its 9 info bytes are one flag byte, "f.h5" with its nul (5) and "/x" with
  // its nul (3).
  auto ext = decode(6, ByteBuilder().u8(1).u8(0x08).u8(64).u8(1).text("e").u16(9).u8(0).text("f.h5").u8(0).text("/x").u8(0));
  EXPECT_EQ(*ext->as<LinkMessage>(), (LinkMessage{"e", ExternalLink{"f.h5", "/x"}, std::nullopt}));
  EXPECT_EQ(decode(6, ByteBuilder().u8(1).u8(0x08).u8(2).u8(1).text("q")).error().display(), "unsupported link type 2");
  EXPECT_EQ(decode(6, ByteBuilder().u8(2)).error().display(), "unsupported link message version 2");

  // The comment text ends at its first nul.
  auto comment = decode(13, ByteBuilder().text("note").zeros(4));
  EXPECT_EQ(comment->as<Comment>()->text, "note");
  // Type 18 holds a version byte, 3 reserved bytes and 4-byte seconds.
  EXPECT_EQ(decode(18, ByteBuilder().u8(1).zeros(3).u32(1700000000))->as<ModificationTime>()->seconds, 1700000000u);
  EXPECT_EQ(decode(18, ByteBuilder().u8(2).zeros(7)).error().display(),
            "invalid data: unsupported modification time version: 2");
  // Type 14 also decodes as ModificationTime.
  EXPECT_EQ(decode(14, ByteBuilder().zeros(14))->as<ModificationTime>()->seconds, 0u);
  // Link info, group info and attribute info each refuse version 1; the next case shows attribute
  // info accepts version 0.
  EXPECT_EQ(decode(2, ByteBuilder().u8(1)).error().display(), "invalid data: unsupported link info version: 1");
  EXPECT_EQ(decode(10, ByteBuilder().u8(1)).error().display(), "invalid data: unsupported group info version: 1");
  EXPECT_EQ(decode(21, ByteBuilder().u8(1)).error().display(), "invalid data: unsupported attribute info version: 1");
  // Flags 3 set both booleans, bit 0 makes the 2-byte index 12 present, and three 8-byte addresses
  // follow.
  auto info = decode(21, ByteBuilder().u8(0).u8(3).u16(12).u64(0x100).u64(0x200).u64(0x300));
  EXPECT_EQ(*info->as<AttributeInfo>(), (AttributeInfo{true, true, 12, 0x100, 0x200, 0x300}));
  // With an offset width of 4, both addresses are read as 4 bytes each.
  auto st = decode(17, ByteBuilder().u32(0x10).u32(0x20), 4);
  EXPECT_EQ(*st->as<SymbolTableMessage>(), (SymbolTableMessage{0x10, 0x20}));
  // External storage is decoded only; its names are never opened.
  auto xf = decode(7, ByteBuilder().u8(1).zeros(3).u16(2).u16(1).u64(0x500).u64(8).u64(0).u64(100));
  EXPECT_EQ(*xf->as<ExternalFiles>(), (ExternalFiles{0x500, {{8, 0, 100}}}));
  // After version 0, two 2-byte values follow, and the first, 32, is reported as k.
  EXPECT_EQ(decode(19, ByteBuilder().u8(0).u16(32).u16(9))->as<BTreeK>()->k, 32);
  EXPECT_EQ(decode(22, ByteBuilder().u8(0).u32(3))->as<RefCount>()->count, 3u);
}

[[nodiscard]] Result<DataLayout> layout(const ByteBuilder& b) {
  ByteCursor c(b.bytes());
  // Decodes one layout message with 8-byte offsets and 8-byte lengths.
  return decode_data_layout(c, 8, 8);
}

TEST(LayoutTest, VersionsClassesAndTheVersion4Retry) {
  // The version 1 contiguous size is the product of the dims: 100 × 8 = 800.
  auto v1 = layout(ByteBuilder().u8(1).u8(2).u8(1).zeros(5).u64(0x800).u32(100).u32(8));
  EXPECT_EQ(*v1->as<ContiguousLayout>(), (ContiguousLayout{0x800, 800}));
  // With rank 0 the size is 0, not the empty product 1.
  auto v1_empty = layout(ByteBuilder().u8(1).u8(0).u8(1).zeros(5).u64(0x800));
  EXPECT_EQ(v1_empty->as<ContiguousLayout>()->size, 0u);
  // Three dims of 0xFFFFFFFF overflow 64 bits when multiplied and are refused.
  auto v2_wrap = layout(ByteBuilder().u8(2).u8(3).u8(1).zeros(5).u64(0).u32(0xFFFFFFFF).u32(0xFFFFFFFF).u32(0xFFFFFFFF));
  EXPECT_EQ(v2_wrap.error().display(), "invalid data: contiguous storage size exceeds platform usize capacity");
  // Rank 3 stores two chunk dims plus the element size as the last dim. After the 8-byte address,
  // 10 and 20 become chunk_dims and 8 becomes element_size.
  auto v3 = layout(ByteBuilder().u8(3).u8(2).u8(3).u64(0x900).u32(10).u32(20).u32(8).zeros(4));
  EXPECT_EQ(v3->as<ChunkedLayout>()->chunk_dims, (std::vector<std::uint32_t>{10, 20}));
  EXPECT_EQ(v3->as<ChunkedLayout>()->element_size, 8u);
  EXPECT_EQ(v3->as<ChunkedLayout>()->index.kind, ChunkIndexKind::BTreeV1);
  // Compact data is a 2-byte length followed by that many bytes.
  auto compact = layout(ByteBuilder().u8(3).u8(0).u16(3).u8(1).u8(2).u8(3));
  EXPECT_EQ(compact->as<CompactLayout>()->data, (std::vector<std::uint8_t>{1, 2, 3}));

  // Version 4 takes flags 0, rank 3, a 1-byte extent width, extents 10, 20 and 8, index type 3 and
  // page bits 10, then the address. All three extents are chunk dims, so element_size stays 0.
  auto v4 = layout(ByteBuilder().u8(4).u8(2).u8(0).u8(3).u8(1).u8(10).u8(20).u8(8).u8(3).u8(10).u64(0xA00));
  ASSERT_TRUE(v4) << v4.error().display();
  const auto& c4 = *v4->as<ChunkedLayout>();
  EXPECT_EQ(c4.chunk_dims, (std::vector<std::uint32_t>{10, 20, 8}));
  EXPECT_EQ(c4.element_size, 0u);
  EXPECT_EQ(c4.index.kind, ChunkIndexKind::FixedArray);
  EXPECT_EQ(c4.index.page_bits, 10);
  EXPECT_EQ(c4.index.length_size, 8);
  EXPECT_EQ(c4.index_address, 0xA00u);

  // Width byte 0: the second attempt reads 1-byte extents.
  auto w0 = layout(ByteBuilder().u8(4).u8(2).u8(0).u8(2).u8(0).u8(5).u8(4).u8(2).u64(0xB00));
  ASSERT_TRUE(w0) << w0.error().display();
  EXPECT_EQ(w0->as<ChunkedLayout>()->chunk_dims, (std::vector<std::uint32_t>{5, 4}));
  // The retry reads extents 5 and 4, then index type 2.
  EXPECT_EQ(w0->as<ChunkedLayout>()->index.kind, ChunkIndexKind::Implicit);
  // Extents one byte wider than stated: index type 6 on the first attempt is never reported.
  auto wide = layout(ByteBuilder().u8(4).u8(2).u8(0).u8(2).u8(1).u16(6).u16(4).u8(2).u64(0xC00));
  ASSERT_TRUE(wide) << wide.error().display();
  // Together with the width-0 case, this shows the retry reads extents one byte wider than stated:
  // 0 becomes 1, and 1 becomes 2.
  EXPECT_EQ(wide->as<ChunkedLayout>()->chunk_dims, (std::vector<std::uint32_t>{6, 4}));
  // Version 5 does not retry.
  auto v5 = layout(ByteBuilder().u8(5).u8(2).u8(0).u8(2).u8(0).u8(5).u8(4).u8(2).u64(0xB00));
  // The same bytes as the width-0 case, under version 5, refuse width 0 at once.
  EXPECT_EQ(v5.error().display(), "invalid data: unsupported variable integer size: 0");
  // An extent of 70000 needs the stated 3-byte width. Index type 4 then takes five parameter bytes
  // 1 to 5, and the fourth is reported as min_elements.
  auto v5_ok = layout(ByteBuilder().u8(5).u8(2).u8(0).u8(1).u8(3).le(70000, 3).u8(4).u8(1).u8(2).u8(3).u8(4).u8(5)
                          .u64(0xD00));
  ASSERT_TRUE(v5_ok) << v5_ok.error().display();
  EXPECT_EQ(v5_ok->as<ChunkedLayout>()->chunk_dims, (std::vector<std::uint32_t>{70000}));
  EXPECT_EQ(v5_ok->as<ChunkedLayout>()->index.kind, ChunkIndexKind::ExtensibleArray);
  EXPECT_EQ(v5_ok->as<ChunkedLayout>()->index.min_elements, 4);

  // Index type 1 with flags 0 reads no filtered size or mask before the address.
  auto single = layout(ByteBuilder().u8(4).u8(2).u8(0).u8(1).u8(4).u32(16).u8(1).u64(0xE00));
  EXPECT_EQ(single->as<ChunkedLayout>()->index.filtered_size, 0u);
  EXPECT_EQ(single->as<ChunkedLayout>()->index_address, 0xE00u);
  // Flags 2 make the filtered size (77) and the filter mask (2) present ahead of the address.
  auto filtered = layout(ByteBuilder().u8(4).u8(2).u8(2).u8(1).u8(4).u32(16).u8(1).u64(77).u32(2).u64(0xE00));
  EXPECT_EQ(filtered->as<ChunkedLayout>()->index.filtered_size, 77u);
  EXPECT_EQ(filtered->as<ChunkedLayout>()->index.filter_mask, 2u);
  EXPECT_EQ(layout(ByteBuilder().u8(4).u8(3)).error().display(), "unsupported layout class 3");
  EXPECT_EQ(layout(ByteBuilder().u8(6)).error().display(), "unsupported layout version 6");
  // Version 4 contiguous reads the address and size directly, and the trailing bytes are not read.
  EXPECT_EQ(layout(ByteBuilder().u8(4).u8(1).u64(0x10).u64(4).zeros(9))->as<ContiguousLayout>()->size, 4u);
}

TEST(ElementTest, ScalarsAndStrings) {
  const Datatype u16le{FixedPoint{2, false, ByteOrder::LittleEndian}};
  const Datatype u16be{FixedPoint{2, false, ByteOrder::BigEndian}};
  const std::uint8_t b12[] = {1, 2};
  // The bytes {1, 2} give 1 + 2 × 256 = 513 little-endian and 258 big-endian.
  EXPECT_EQ(*decode_scalar_u16(Bytes(b12), u16le), 513);
  EXPECT_EQ(*decode_scalar_u16(Bytes(b12), u16be), 258);
  const std::uint8_t ones[] = {0xFF, 0xFF, 0xFF, 0xFF, 9};
  // The sign flag is not checked, so the 4 bytes 0xFF read as i32 give -1 even though the type is
  // unsigned.
  EXPECT_EQ(*decode_scalar_i32(Bytes(ones).first(4), Datatype{FixedPoint{4, false, ByteOrder::LittleEndian}}), -1);
  EXPECT_EQ(decode_scalar_u32(Bytes(ones).first(3), Datatype{FixedPoint{4, true, ByteOrder::LittleEndian}})
                .error().display(), "invalid data: expected 4 bytes, got 3");
  // Only the first byte is taken for a 1-byte type; the extra input bytes are not refused.
  EXPECT_EQ(*decode_scalar_u8(Bytes(ones), Datatype{FixedPoint{1, true, ByteOrder::BigEndian}}), 0xFF);
  EXPECT_EQ(decode_scalar_u8(Bytes(), Datatype{FixedPoint{1, true, ByteOrder::LittleEndian}}).error().display(),
            "invalid data: expected 1 bytes, got 0");
  // f64 needs a FloatingPoint of size 8. A 4-byte float and an 8-byte fixed-point are each refused
  // with a different text.
  EXPECT_EQ(decode_scalar_f64(Bytes(ones), Datatype{FloatingPoint{4, ByteOrder::LittleEndian}}).error().display(),
            "type mismatch: expected f64, got FloatingPoint(size=4)");
  EXPECT_EQ(decode_scalar_f64(Bytes(ones), Datatype{FixedPoint{8, true, ByteOrder::LittleEndian}}).error().display(),
            "type mismatch: expected f64, got FixedPoint { size: 8, signed: true, byte_order: LittleEndian }");
  const std::uint8_t half_be[] = {0x3F, 0xE0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(*decode_scalar_f64(Bytes(half_be), Datatype{FloatingPoint{8, ByteOrder::BigEndian}}), 0.5);

  auto bytes = [](std::string_view s) { return Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); };
  // SpacePad strips trailing spaces, NullPad strips trailing nuls, and NullTerminate cuts at the
  // first nul even when bytes follow it.
  EXPECT_EQ(*decode_padded_string(bytes("ab  "), StringPadding::SpacePad), "ab");
  EXPECT_EQ(*decode_padded_string(bytes(std::string_view("ab\0\0", 4)), StringPadding::NullPad), "ab");
  EXPECT_EQ(*decode_padded_string(bytes(std::string_view("a\0b", 3)), StringPadding::NullTerminate), "a");
  EXPECT_EQ(decode_padded_string(bytes("\xFF"), StringPadding::NullPad).error().display(),
            "invalid data: invalid string data: invalid utf-8 sequence of 1 bytes from index 0");

  const Datatype vstr{StringType{StringSize::variable(), CharacterEncoding::Utf8, StringPadding::SpacePad}};
  EXPECT_EQ(*attribute_value_as_string(bytes("hello world "), vstr), "hello world ");
  EXPECT_EQ(*attribute_value_as_string(bytes("hello wor "), vstr), "hello wor");
  const std::string heap_ref("\x10\0\0\0\x00\x08\0\0\0\0\0\0\x01\0\0\0", 16);
  EXPECT_EQ(*attribute_value_as_string(bytes(heap_ref), vstr), heap_ref);  // no trailing spaces to strip
  const Datatype fixed8{StringType{StringSize::fixed(8), CharacterEncoding::Ascii, StringPadding::NullPad}};
  // Input shorter than the fixed size of 8 is returned whole.
  EXPECT_EQ(*attribute_value_as_string(bytes("abcde"), fixed8), "abcde");
  const Datatype bytes_seq{VarLen{std::make_shared<const Datatype>(Datatype{FixedPoint{1, true, ByteOrder::LittleEndian}})}};
  // Variable-length sequences of 1-byte integers are read as text and cut at the first nul.
  EXPECT_EQ(*attribute_value_as_string(bytes(std::string_view("xy\0z", 4)), bytes_seq), "xy");
  EXPECT_EQ(*attribute_value_as_string(Bytes(), bytes_seq), "");
  EXPECT_EQ(*decode_nul_terminated_string(Bytes()), "");
  const Datatype int_seq{VarLen{std::make_shared<const Datatype>(Datatype{FixedPoint{4, true, ByteOrder::LittleEndian}})}};
  // A base of 4-byte integers cannot be read as a string and is refused as a type mismatch.
  auto refused = attribute_value_as_string(bytes("abcd"), int_seq);
  EXPECT_EQ(refused.error().kind, K::TypeMismatch);
  EXPECT_EQ(refused.error().text, "String");
}

}  // namespace
}  // namespace hdf5
