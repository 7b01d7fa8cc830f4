// Hand-made classic files: the header messages with their offsets, the
// selection messages, bounds at the end of the file, lookups, error texts.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>

#include "netcdf/classic/header.hpp"
#include "netcdf/lib/open.hpp"
#include "netcdf/nc4/variables.hpp"
#include "support/test_files.hpp"

namespace netcdf {
namespace {

// Big-endian header writer; counts are 4 bytes unless `wide`.
struct Bytes {
  // Bytes in the order they are written, each integer with its most significant byte first.
  std::vector<std::uint8_t> b;
  // Set by magic for version 5. It decides whether count() writes 4 or 8 bytes.
  bool wide = false;
  Bytes& raw(std::string_view s) {
    for (char ch : s) b.push_back(static_cast<std::uint8_t>(ch));
    return *this;
  }
  Bytes& u32(std::uint64_t v) {
    // Writes only the low 32 bits, so larger values are cut: 0x100000005 is written as 00 00 00
    // 05.
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& u64(std::uint64_t v) {
    for (int i = 7; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& count(std::uint64_t v) { return wide ? u64(v) : u32(v); }
  // Writes the name's length and then its bytes, padded with zeros to a multiple of 4. The padding
  // is measured against the whole buffer, so it matches the name's own padding only while the
  // buffer was 4-byte aligned before the name. After 8 bytes, the name "abc" ends at 15 and gets
  // one zero.
  Bytes& name(std::string_view s) {
    count(s.size());
    raw(s);
    while (b.size() % 4) b.push_back(0);
    return *this;
  }
  std::span<const std::uint8_t> span() const { return b; }
};

// Starts a header with the letters CDF and the version byte. Version 5 switches counts to 8 bytes.
Bytes magic(std::uint8_t version) {
  Bytes h;
  h.wide = version == 5;
  h.raw("CDF").b.push_back(version);
  return h;
}

// Parses the bytes and renders the outcome as one string, "ok" on success, so table cases can
// compare whole messages.
std::string header_error(const Bytes& h, NcFormat f) {
  auto r = parse_classic_netcdf_header(h.span(), f);
  return r ? std::string("ok") : r.error().display();
}

TEST(ClassicHeader, MessagesNameTheirOffsetsAndTags) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::string message;
  };
  std::vector<Case> cases;
  // The magic fills offsets 0 to 3, so the first read, numrecs, fails at offset 4 with no bytes
  // left.
  cases.push_back({"magic only", magic(1), "invalid data: unexpected end of header at offset 4: need 4 bytes, have 0"});
  // After numrecs comes the dimension list's tag and count; 11 sits where the dimension tag
  // belongs.
  cases.push_back({"dimension tag 11", magic(1).u32(0).u32(11).u32(0),
                   "invalid data: expected NC_DIMENSION tag (0x0000000A), got 0x0000000B"});
  // An absent list is a zero tag and a zero count. Dimensions and attributes are both absent here,
  // so the third tag read belongs to the variable list.
  cases.push_back({"variable tag 0x1A", magic(1).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0x1A).u32(0),
                   "invalid data: expected NC_VARIABLE tag (0x0000000B), got 0x0000001A"});
  // With the dimension list absent, the next tag is read as the global attribute tag, and 5 is
  // refused.
  cases.push_back({"attribute tag 5", magic(1).u32(0).u32(0).u32(0).u32(5),
                   "invalid data: expected NC_ATTRIBUTE tag (0x0000000C), got 0x00000005"});
  {
    Bytes h = magic(1).u32(0).u32(10).u32(1).u32(5).raw("abcde");  // file ends inside the 3 padding bytes
    // Offset 25 is magic 4 + numrecs 4 + tag 4 + count 4 + name length 4 + 5 name bytes. Reaching
    // 28 needs 3 padding bytes.
    cases.push_back({"name padding cut", h, "invalid data: unexpected end of header at offset 25: need 3 bytes, have 0"});
  }
  // Names must be valid UTF-8, and the message carries the index of the first bad byte.
  cases.push_back({"name 0xFF", magic(1).u32(0).u32(10).u32(1).name("\xFF"),
                   "invalid data: invalid UTF-8 name: invalid utf-8 sequence of 1 bytes from index 0"});
  // A lead byte whose continuation is cut off by the end of the name is reported as incomplete,
  // not as invalid.
  cases.push_back({"name cut sequence", magic(1).u32(0).u32(10).u32(1).name("a\xC3"),
                   "invalid data: invalid UTF-8 name: incomplete utf-8 byte sequence from index 1"});
  // One global attribute "a" whose type code, 12, the parser refuses.
  cases.push_back({"attribute code 12", magic(1).u32(0).u32(0).u32(0).u32(12).u32(1).name("a").u32(12).u32(0),
                   "invalid data: unknown NC type code 12"});
  // Zero is refused as a type code in the same way.
  cases.push_back({"attribute code 0", magic(1).u32(0).u32(0).u32(0).u32(12).u32(1).name("a").u32(0).u32(0),
                   "invalid data: unknown NC type code 0"});
  // 3 Int values promised, 1 present: the second one runs short at offset 44.
  cases.push_back({"attribute values cut", magic(1).u32(0).u32(0).u32(0).u32(12).u32(1).name("a").u32(4).u32(3).u32(7),
                   "invalid data: unexpected end of header at offset 44: need 4 bytes, have 0"});
  // A count of 2^32-1 Doubles with 8 bytes present fails at the second, with no reservation from the count.
  cases.push_back({"huge attribute count", magic(1).u32(0).u32(0).u32(0).u32(12).u32(1).name("a").u32(6).u32(0xFFFFFFFF).u64(1),
                   "invalid data: unexpected end of header at offset 48: need 8 bytes, have 0"});
  // The header ends right after a count of 2^32-1 dimensions. Parsing fails at offset 16 (magic,
  // numrecs, tag, count) when it reads the first name's length, not because of the size of the
  // count.
  cases.push_back({"huge list count", magic(1).u32(0).u32(10).u32(0xFFFFFFFF),
                   "invalid data: unexpected end of header at offset 16: need 4 bytes, have 0"});
  {
    // Three dimensions take ids 0 to 2.
    Bytes h = magic(1).u32(0).u32(10).u32(3).name("a").u32(1).name("b").u32(2).name("c").u32(3);
    // After an absent attribute list comes one variable v of rank 1 whose only dimension id is 3.
    // The header ends there, so the id is checked as soon as it is read, before the type would hit
    // the end of the data.
    h.u32(0).u32(0).u32(11).u32(1).name("v").u32(1).u32(3);
    cases.push_back({"dimension id 3 of 3", h,
                     "invalid data: variable 'v' references dimension index 3 but only 3 dimensions exist"});
  }
  {
    // v has rank 0 and an absent attribute list, followed by type code 13 with nothing after it,
    // so the type is checked the moment it is read.
    Bytes h = magic(1).u32(0).u32(0).u32(0).u32(0).u32(0).u32(11).u32(1).name("v").u32(0).u32(0).u32(0).u32(13);
    cases.push_back({"variable code 13", h, "invalid data: unknown NC type code 13"});
  }
  // Every case is parsed as the Classic format.
  for (const auto& c : cases) EXPECT_EQ(header_error(c.bytes, NcFormat::Classic), c.message) << c.what;
}

TEST(ClassicHeader, LayoutsOfTheThreeFormats) {
  // One dimension, one Short attribute of 3 values (2 padding bytes), a
  // Char attribute with trailing NULs, one record variable whose second
  // dimension is the unlimited one.
  auto build = [](std::uint8_t version) {
    Bytes h = magic(version);
    // numrecs is all ones. Versions 1 and 2 read it as 4 bytes, and the checks below expect 0
    // records. Version 5 reads 8 bytes and keeps 4294967295.
    h.count(version == 5 ? 0x00000000FFFFFFFFull : 0xFFFFFFFFull);
    // Dimension x has length 2 and dimension t has length 0, which marks t as unlimited; t takes
    // numrecs as its length in the checks below.
    h.u32(10).count(2).name("x").count(2).name("t").count(0);
    // Attribute s has Short type code 3 and 3 values.
    h.u32(12).count(2).name("s").u32(3).count(3);
    // The big-endian shorts 0x0001, 0xFFFF and 0x8000 read as 1, -1 and -32768. The last two bytes
    // are padding and must not be read as a fourth value.
    h.b.insert(h.b.end(), {0x00, 0x01, 0xFF, 0xFF, 0x80, 0x00, 0xAA, 0xBB});
    // Char attribute c holds 6 bytes, "z" and five NULs, followed by 2 padding NULs. The decoded
    // text drops the trailing NULs and leaves "z".
    h.name("c").u32(2).count(6).raw(std::string("z\0\0\0\0\0\0\0", 8));
    // Variable v has rank 2 over dimension ids 0 (x) and 1 (t), an absent attribute list, Short
    // type and vsize 4. Its ids are counts, so they are 8 bytes wide in version 5.
    h.u32(11).count(1).name("v").count(2).count(0).count(1).u32(0).count(0).u32(3).count(4);
    // The begin offset is 4 bytes in version 1 and 8 bytes otherwise, so only versions 2 and 5 can
    // hold an offset above 2^32.
    if (version == 1) h.u32(1234); else h.u64(0x123456789ull);
    return h;
  };
  struct Case { std::uint8_t version; NcFormat format; std::uint64_t numrecs, begin; };
  // Version bytes 1, 2 and 5 are parsed as Classic, Offset64 and Data64.
  for (const Case& c : {Case{1, NcFormat::Classic, 0, 1234}, Case{2, NcFormat::Offset64, 0, 0x123456789ull},
                        Case{5, NcFormat::Data64, 4294967295ull, 0x123456789ull}}) {
    auto h = parse_classic_netcdf_header(build(c.version).span(), c.format);
    ASSERT_TRUE(h) << h.error().display();
    EXPECT_EQ(h->numrecs, c.numrecs);
    ASSERT_EQ(h->attributes.size(), 2u);
    EXPECT_EQ(std::get<std::vector<std::int16_t>>(h->attributes[0].value), (std::vector<std::int16_t>{1, -1, -32768}));
    EXPECT_EQ(std::get<std::string>(h->attributes[1].value), "z");
    ASSERT_EQ(h->variables.size(), 1u);
    const NcVariable& v = h->variables[0];
    EXPECT_TRUE(v.is_record);
    // record_size takes vsize 4, while data_size stays 0 for a record variable.
    EXPECT_EQ(v.record_size, 4u);
    EXPECT_EQ(v.data_size, 0u);
    EXPECT_EQ(v.begin, c.begin);
    // The unlimited dimension's length comes from numrecs, both in the variable's copy of the
    // dimension and in the header's own list.
    EXPECT_EQ(v.dimensions[1].length, c.numrecs);
    EXPECT_EQ(h->dimensions[1].length, c.numrecs);
  }
  // Absent lists, one of them with a stray count behind its zero tag.
  auto empty = parse_classic_netcdf_header(magic(1).u32(0).u32(0).u32(5).u32(0).u32(0).u32(0).u32(0).span(), NcFormat::Classic);
  // The dimension list has tag 0 but count 5, and it still parses as absent, so a zero tag wins
  // over a stray count.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->dimensions.empty() && empty->attributes.empty() && empty->variables.empty());
}

TEST(ClassicHeader, DimensionNameCopiesAnswerToTheFileSize) {
  // One dimension of a long name, referenced `refs` times by one variable:
  // netCDF-C's longest names pass however often they are used, a name far
  // longer than any it writes, used that often, is refused before copying.
  auto build = [](std::size_t name_length, std::uint64_t refs) {
    // One dimension of length 1 with a name of name_length bytes. Variable v repeats the
    // dimension's id 0 refs times.
    Bytes h = magic(1).u32(0).u32(10).u32(1).name(std::string(name_length, 'd')).u32(1);
    h.u32(0).u32(0).u32(11).u32(1).name("v").u32(refs);
    for (std::uint64_t k = 0; k < refs; ++k) h.u32(0);
    // After the ids come an absent attribute list, Float type code 5, vsize 4 and begin 0.
    h.u32(0).u32(0).u32(5).u32(4).u32(0);
    return h;
  };
  struct Case {
    std::size_t name_length;
    std::uint64_t refs;
    bool accepted;
  };
  // In the refused case the file is 145608 bytes, so the budget below is 145608 * 64 + 1048576 =
  // 10367488, far short of 65536 * 20000 name bytes. With 256-byte names and 20000 references, the
  // file is 80328 bytes and the budget is 6189568.
  for (const Case& c : {Case{256, 1024, true}, Case{256, 20000, true}, Case{65536, 8, true},
                        Case{65536, 20000, false}}) {
    const Bytes h = build(c.name_length, c.refs);
    auto r = parse_classic_netcdf_header(h.span(), NcFormat::Classic);
    ASSERT_EQ(r.has_value(), c.accepted) << c.name_length << " x " << c.refs;
    if (c.accepted) {
      ASSERT_EQ(r->variables.size(), 1u);
      EXPECT_EQ(r->variables[0].dimensions.size(), c.refs);
      EXPECT_EQ(r->variables[0].dimensions.back().name.size(), c.name_length);
      continue;
    }
    // The allowance is 64 bytes per file byte plus 1 MiB, recomputed here from the built file's
    // size.
    const std::uint64_t budget = h.b.size() * 64 + (1u << 20);
    EXPECT_EQ(r.error().kind, NcError::Kind::InvalidData);
    EXPECT_EQ(r.error().display(), "invalid data: variable 'v' brings the dimension names copied into variables past " +
                                       std::to_string(budget) + " bytes, the most a file of " +
                                       std::to_string(h.b.size()) + " bytes may need");
  }
}

TEST(ClassicText, DecodingReplacesInvalidBytesAndDropsTrailingNuls) {
  auto d = [](std::string_view s) {
    return decode_char_string({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  };
  // Trailing NULs are cut, but NULs inside the text are kept, as the next case shows.
  EXPECT_EQ(d(std::string("abc\0\0\0\0\0", 8)), "abc");
  EXPECT_EQ(d(std::string("a\0b\0", 4)), std::string("a\0b", 3));
  EXPECT_EQ(d(std::string("\0", 1)), "");
  // An invalid byte becomes U+FFFD, three bytes in UTF-8, and the bytes around it are kept.
  EXPECT_EQ(d("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A sequence cut off at the end becomes one replacement character, not one per byte.
  EXPECT_EQ(d("\xE2\x82"), "\xEF\xBF\xBD");
  // Only NULs are stripped from the end; trailing spaces stay.
  EXPECT_EQ(d("\xE2\x82z  "), "\xEF\xBF\xBDz  ");
}

// A classic file with one non-record Short variable v(a, b) at the end of
// the header (data follows), and a record Short r(t, b).
struct Built {
  std::vector<std::uint8_t> bytes;
};

// Builds a classic file with dimensions a = rows, b = cols and the unlimited t. It is followed by
// data_bytes of big-endian shorts holding 0, 1, 2 and so on. v starts right after the header, and
// r starts right after v's rows*cols*2 bytes.
std::vector<std::uint8_t> short_file(std::uint64_t rows, std::uint64_t cols, std::uint32_t numrecs,
                                     std::uint64_t data_bytes, bool with_record) {
  // Offsets are patched once the header length is known.
  auto header = [&](std::uint32_t begin_v, std::uint32_t begin_r) {
    Bytes h = magic(1);
    // numrecs is the length of t, and so the number of records r has.
    h.u32(numrecs);
    h.u32(10).u32(3).name("a").u32(rows).name("b").u32(cols).name("t").u32(0);
    h.u32(0).u32(0);
    h.u32(11).u32(with_record ? 2 : 1);
    // v has rank 2 over ids 0 and 1 (a, b), an absent attribute list and Short type. Its vsize
    // goes through u32, which keeps only the low 32 bits, so 2^31 * 2^31 * 2 is written as 0.
    h.name("v").u32(2).u32(0).u32(1).u32(0).u32(0).u32(3).u32(rows * cols * 2).u32(begin_v);
    // r has rank 2 over ids 2 and 1 (t, b), and its vsize is one record of cols shorts.
    if (with_record) h.name("r").u32(2).u32(2).u32(1).u32(0).u32(0).u32(3).u32(cols * 2).u32(begin_r);
    return h;
  };
  // The header's length does not depend on the offset values, so a first pass with zeros measures
  // it and the second pass writes the real begins.
  std::uint32_t len = static_cast<std::uint32_t>(header(0, 0).b.size());
  Bytes h = header(len, len + static_cast<std::uint32_t>(rows * cols * 2));
  // Short number k holds the value k. For example, v(3,0) with 4 columns is element 12 and reads
  // as 12.
  for (std::uint64_t i = 0; i < data_bytes / 2; ++i) {
    h.b.push_back(static_cast<std::uint8_t>(i >> 8));
    h.b.push_back(static_cast<std::uint8_t>(i));
  }
  return h.b;
}

// Opens in-memory bytes. If the open is refused, it records a test failure and returns null.
NcFilePtr open_bytes(const std::vector<std::uint8_t>& b) {
  auto f = open_netcdf_bytes(b);
  EXPECT_TRUE(f) << f.error().display();
  return f ? *f : nullptr;
}

TEST(ClassicSelection, MessagesOfTheSelectionChecks) {
  // 5x4 shorts of v (40 bytes) plus two records of r at 8 bytes each.
  auto file = open_bytes(short_file(5, 4, 2, 5 * 4 * 2 + 2 * 4 * 2, true));
  ASSERT_TRUE(file);
  using A = AxisSelection;
  struct Case {
    const char* var;
    std::vector<A> sel;
    std::string message;
  };
  // The record axis has numrecs, here 2, as its size. In the fourth case, axis 0's zero step is
  // reported before axis 1's bad index 9, so the first failing axis wins. Names are matched
  // exactly, so "V" and "/v" are not found by this reader, even though find_netcdf_variable
  // accepts "/v".
  std::vector<Case> cases = {
      {"v", {A::all()}, "invalid data: selection has 1 dimensions but variable 'v' has 2"},
      {"v", {A::index(5), A::all()}, "invalid data: index 5 out of bounds for dimension 0 (size 5)"},
      {"v", {A::all(), A::range(0, 4, 0)}, "invalid data: slice step cannot be 0"},
      {"v", {A::range(0, 1, 0), A::index(9)}, "invalid data: slice step cannot be 0"},
      {"v", {A::all(), A::range(5)}, "invalid data: slice start 5 out of bounds for dimension 1 (size 4)"},
      {"r", {A::index(2), A::all()}, "invalid data: index 2 out of bounds for dimension 0 (size 2)"},
      {"r", {A::range(3), A::all()}, "invalid data: slice start 3 out of bounds for dimension 0 (size 2)"},
      {"V", {A::all(), A::all()}, "variable not found: V"},
      {"/v", {A::all(), A::all()}, "variable not found: /v"},
  };
  for (const auto& c : cases) {
    auto r = read_netcdf_variable_slice_f64(*file, c.var, c.sel);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().display(), c.message);
  }
}

TEST(ClassicSelection, ShapesOfIndexStepAndEmptyRanges) {
  auto file = open_bytes(short_file(5, 4, 2, 5 * 4 * 2 + 2 * 4 * 2, true));
  ASSERT_TRUE(file);
  using A = AxisSelection;
  auto read = [&](const char* v, std::vector<A> sel) {
    auto r = read_netcdf_variable_slice_f64(*file, v, sel);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : TypedArray<double>{};
  };
  // An index drops its axis, leaving a 1-D result. Row 3 holds elements 12 to 15.
  auto row3 = read("v", {A::index(3), A::all()});
  EXPECT_EQ(row3.shape, (std::vector<std::uint64_t>{4}));
  EXPECT_EQ(row3.values, (std::vector<double>{12, 13, 14, 15}));
  // This selects rows 1 and 3 and columns 0 and 3. Stop 99 is clamped to the 4 columns, which
  // gives 4, 7, 12 and 15.
  auto stepped = read("v", {A::range(1, 5, 2), A::range(0, 99, 3)});
  EXPECT_EQ(stepped.shape, (std::vector<std::uint64_t>{2, 2}));
  EXPECT_EQ(stepped.values, (std::vector<double>{4, 7, 12, 15}));
  // A start equal to the axis length gives an empty axis, while a start past the length is
  // refused, as in the message cases.
  EXPECT_EQ(read("v", {A::range(5), A::all()}).shape, (std::vector<std::uint64_t>{0, 4}));
  // A stop below the start gives no values rather than an error.
  EXPECT_EQ(read("v", {A::range(3, 2), A::all()}).values.size(), 0u);
  // Records lie one stride (8 bytes, the one record variable) apart after v's 40 bytes.
  auto records = read("r", {A::range(1), A::range(1, 3)});
  // Record 1 begins at data byte 40 + 8 = 48, which is element 24, so columns 1 and 2 hold 25 and
  // 26.
  EXPECT_EQ(records.shape, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(records.values, (std::vector<double>{25, 26}));
}

TEST(ClassicSelection, BlockEndingAtEndOfFileIsReadOneByteMoreIsRefused) {
  // v's 40 bytes exactly fill the file.
  auto exact = open_bytes(short_file(5, 4, 0, 40, false));
  // With numrecs 0 and no record variable, the file ends exactly at v's last byte, element 19.
  ASSERT_TRUE(exact);
  auto all = read_netcdf_variable_slice_f64(*exact, "v", std::vector<AxisSelection>(2, AxisSelection::all()));
  ASSERT_TRUE(all) << all.error().display();
  EXPECT_EQ(all->values.back(), 19);
  // v(4,3) takes the file's final two bytes.
  auto last = read_netcdf_variable_slice_f64(*exact, "v", std::vector<AxisSelection>{AxisSelection::index(4), AxisSelection::index(3)});
  ASSERT_TRUE(last);
  EXPECT_EQ(last->values, std::vector<double>{19});

  std::vector<std::uint8_t> cut = short_file(5, 4, 0, 40, false);
  // Dropping one byte leaves the last element only half present.
  cut.pop_back();
  auto one_short = open_bytes(cut);
  ASSERT_TRUE(one_short);
  for (auto sel : {std::vector<AxisSelection>(2, AxisSelection::all()),
                   std::vector<AxisSelection>{AxisSelection::index(4), AxisSelection::index(3)}}) {
    // The full read and the lone last element fail with the same message, because both reach the
    // missing byte.
    auto r = read_netcdf_variable_slice_f64(*one_short, "v", sel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "invalid data: variable 'v' slice data extends beyond file");
  }
  // The row before the cut still reads.
  auto row = read_netcdf_variable_slice_f64(*one_short, "v", std::vector<AxisSelection>{AxisSelection::index(3), AxisSelection::all()});
  // Row 3 ends at data byte 32, before the cut, so only selections that reach the final element
  // fail.
  ASSERT_TRUE(row);
}

TEST(ClassicSelection, HugeHeaderLengthsFailBeforeAllocating) {
  // 2^31 x 2^31 shorts claimed, a few bytes present; and records promised past the file.
  auto huge = open_bytes(short_file(0x80000000ull, 0x80000000ull, 0, 8, false));
  // vsize wraps to 0 while the shape is 2^31 x 2^31, so the open succeeds and the read must reject
  // the shape against the 8 bytes present.
  ASSERT_TRUE(huge);
  auto r = read_netcdf_variable_slice_f64(*huge, "v", std::vector<AxisSelection>(2, AxisSelection::all()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "invalid data: variable 'v' slice data extends beyond file");
  // numrecs 0xFFFFFFF0 promises billions of 8-byte records, yet only 4 follow v's 8 bytes.
  auto records = open_bytes(short_file(1, 4, 0xFFFFFFF0u, 8 + 4 * 8, true));
  ASSERT_TRUE(records);
  auto rr = read_netcdf_variable_slice_f64(*records, "r", std::vector<AxisSelection>(2, AxisSelection::all()));
  ASSERT_FALSE(rr);
  EXPECT_EQ(rr.error().display(), "invalid data: variable 'r' slice data extends beyond file");
}

TEST(ClassicRecordStride, OneVariableUnroundedSeveralRounded) {
  auto var = [](NcType::Tag t, std::vector<std::uint64_t> dims, std::uint64_t record_size, bool rec) {
    NcVariable v;
    v.dtype = t;
    for (auto d : dims) v.dimensions.push_back(NcDimension{"d", d, false});
    v.record_size = record_size;
    v.is_record = rec;
    return v;
  };
  std::vector<NcVariable> one = {var(NcType::Tag::Short, {7, 3}, 6, true), var(NcType::Tag::Int, {9}, 0, false)};
  // With a single record variable, the stride is its record size without rounding, here 6. The
  // non-record Int does not count.
  EXPECT_EQ(*classic_record_stride(one), 6u);
  std::vector<NcVariable> two = {var(NcType::Tag::Byte, {0, 3}, 3, true), var(NcType::Tag::Int, {0}, 4, true)};
  // With several record variables, each size is rounded up to 4: 3 becomes 4, and adding 4 gives
  // 8.
  EXPECT_EQ(*classic_record_stride(two), 8u);
  std::vector<NcVariable> none = {var(NcType::Tag::Int, {9}, 0, false)};
  // With no record variables, the stride is 0.
  EXPECT_EQ(*classic_record_stride(none), 0u);
  // The first size is 2^64-1, so combining it with the second cannot fit in u64, and an error is
  // returned instead of a wrapped value.
  std::vector<NcVariable> wraps = {var(NcType::Tag::Byte, {0}, ~0ull, true), var(NcType::Tag::Byte, {0}, 4, true)};
  EXPECT_EQ(classic_record_stride(wraps).error().display(), "invalid data: record stride overflows u64");
}

TEST(ClassicStrings, CharVariablesOfEveryRank) {
  // c(t, n) record char with n = 3, e(t) record char, z(m, k0) with k0 = 0.
  Bytes h = magic(1);
  // numrecs is 2, the number of records.
  h.u32(2);
  // The ids are t 0 (unlimited), n 1 of length 3, m 2 of length 4 and k 3 of length 0.
  h.u32(10).u32(4).name("t").u32(0).name("n").u32(3).name("m").u32(4).name("k").u32(0);
  h.u32(0).u32(0);
  h.u32(11).u32(3);
  std::size_t fix_c = 0, fix_e = 0;
  // c has rank 2 over ids 0 and 1, Char type code 2 and vsize 3. Its begin follows and is patched
  // later.
  h.name("c").u32(2).u32(0).u32(1).u32(0).u32(0).u32(2).u32(3);
  // Records where c's begin sits so that patch can overwrite it.
  fix_c = h.b.size();
  h.u32(0);
  // e has rank 1 over id 0, Char type and vsize 1.
  h.name("e").u32(1).u32(0).u32(0).u32(0).u32(2).u32(1);
  fix_e = h.b.size();
  h.u32(0);
  // f has rank 0, type code 5, vsize 4 and begin 0. Reading it as strings gives a mismatch that
  // names Float.
  h.name("f").u32(0).u32(0).u32(0).u32(5).u32(4).u32(0);
  std::uint32_t data = static_cast<std::uint32_t>(h.b.size());
  // Overwrites 4 bytes at `at` with v in big-endian order, the same layout u32 writes.
  auto patch = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) h.b[at + i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
  };
  patch(fix_c, data);
  // e's slot follows c's slot, which is rounded up to 4 bytes.
  patch(fix_e, data + 4);
  // Record stride: c rounds 3 to 4, e rounds 1 to 4: 8. Two records.
  h.raw(std::string("ab\0\0x\0\0\0cde\0\xFF\0\0\0", 16));
  // Record 0 holds c "ab" with NUL padding and e "x". Record 1 holds c "cde" and one invalid byte
  // for e.
  auto file = open_bytes(h.b);
  ASSERT_TRUE(file);
  // c yields one string per record, each 3 chars with trailing NULs dropped.
  EXPECT_EQ(*read_netcdf_variable_strings(*file, "c"), (std::vector<std::string>{"ab", "cde"}));
  // e has rank 1, so its chars across both records form one string, with the invalid byte
  // replaced.
  EXPECT_EQ(*read_netcdf_variable_strings(*file, "e"), (std::vector<std::string>{"x\xEF\xBF\xBD"}));
  EXPECT_EQ(read_netcdf_variable_strings(*file, "f").error().display(), "type mismatch: expected Char, got Float");
  // A leading slash is not accepted by the string reader either.
  EXPECT_EQ(read_netcdf_variable_strings(*file, "/c").error().display(), "variable not found: /c");
}

TEST(ClassicStrings, EmptyTextsAreBoundedByTheFile) {
  // The last length is the string length and the rest count strings. 2^32 strings of length 0 need
  // no data bytes, so the file size bounds their number instead.
  std::vector<std::uint64_t> lengths = {0x100000000ull, 0};
  auto r = split_char_texts("z", lengths, {}, 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "invalid data: char variable 'z' has 4294967296 empty strings, more than a file of 100 bytes can describe");
  std::vector<std::uint64_t> few = {3, 0};
  // Three empty strings fit within a 100-byte file.
  EXPECT_EQ(split_char_texts("z", few, {}, 100)->size(), 3u);
  std::vector<std::uint64_t> cut = {2, 3};
  std::uint8_t five[5] = {'a', 'b', 'c', 'd', 'e'};
  // 2 strings of 3 chars need 6 bytes, one more than the 5 given.
  EXPECT_EQ(split_char_texts("z", cut, five, 100).error().display(),
            "invalid data: char variable 'z' data too short: need 6 bytes, have 5");
}

TEST(Lookup, PathsFindRootVariablesExactly) {
  NcGroup root;
  root.name = "/";
  auto variable = [](const char* name) {
    NcVariable v;
    v.name = name;
    return v;
  };
  root.variables.push_back(variable("T2"));
  // Two root variables share the name T2, and the cases expect the first one.
  root.variables.push_back(variable("T2"));
  NcGroup sub;
  sub.name = "sub";
  sub.variables.push_back(variable("v"));
  NcGroup grp;
  grp.name = "grp";
  grp.groups.push_back(sub);
  root.groups.push_back(grp);
  struct Case { const char* path; const NcVariable* want; };
  // Leading, trailing and doubled slashes are ignored, and names are case-sensitive. An empty path
  // or "/" alone finds nothing. A variable is found only in the group its path names, so "grp/v"
  // misses the v in sub.
  for (const Case& c : {Case{"T2", &root.variables[0]}, Case{"/T2", &root.variables[0]}, Case{"T2/", &root.variables[0]},
                        Case{"//T2", &root.variables[0]}, Case{"t2", nullptr}, Case{"", nullptr}, Case{"/", nullptr},
                        Case{"grp/sub/v", &root.groups[0].groups[0].variables[0]},
                        Case{"grp//sub/v", &root.groups[0].groups[0].variables[0]}, Case{"grp/nope/v", nullptr},
                        Case{"grp/v", nullptr}})
    EXPECT_EQ(find_group_variable_by_path(root, c.path), c.want) << c.path;

  // A 1x1 file holding only v.
  auto file = open_bytes(short_file(1, 1, 0, 2, false));
  ASSERT_TRUE(file);
  // The file-level lookup accepts the same slash forms as the group walk.
  for (const char* ok : {"v", "/v", "v/", "//v"}) EXPECT_TRUE(find_netcdf_variable(*file, ok)) << ok;
  for (const char* missing : {"V", "", "/"})
    EXPECT_EQ(find_netcdf_variable(*file, missing).error().display(), std::string("variable not found: ") + missing);
}

TEST(Errors, DisplayDebugAndSource) {
  struct Case { NcError e; const char* display; const char* debug; bool source; };
  // The HDF5 error to wrap; the wrapped form reports it as a source.
  hdf5::Hdf5Error inner = hdf5::Hdf5Error::invalid_data("m");
  // display gives the user-facing text, debug gives a variant-style form with quoted and escaped
  // strings, and has_source says whether a cause is held underneath.
  std::vector<Case> cases = {
      {NcError::invalid_magic(), "invalid NetCDF magic bytes", "InvalidMagic", false},
      {NcError::unsupported_version(3), "unsupported NetCDF format version 3", "UnsupportedVersion(3)", false},
      {NcError::variable_not_found("g/a\"b"), "variable not found: g/a\"b", "VariableNotFound(\"g/a\\\"b\")", false},
      {NcError::type_mismatch("numeric type", "Char"), "type mismatch: expected numeric type, got Char",
       "TypeMismatch { expected: \"numeric type\", actual: \"Char\" }", false},
      {NcError::invalid_data("x"), "invalid data: x", "InvalidData(\"x\")", false},
      {NcError::with_text(NcError::Kind::DimensionNotFound, "d"), "dimension not found: d", "DimensionNotFound(\"d\")", false},
      {NcError::with_text(NcError::Kind::AttributeNotFound, "a"), "attribute not found: a", "AttributeNotFound(\"a\")", false},
      {NcError::with_text(NcError::Kind::GroupNotFound, "g"), "group not found: g", "GroupNotFound(\"g\")", false},
      {NcError::from_hdf5(inner), "HDF5 error: invalid data: m", nullptr, true},
      {NcError::plain(NcError::Kind::Nc4NotEnabled), "NetCDF-4 support not enabled (enable 'netcdf4' feature)",
       "Nc4NotEnabled", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.display(), c.display);
    // The wrapped HDF5 case has no fixed debug text. It is checked below against the inner error's
    // own debug form.
    if (c.debug) {
      EXPECT_EQ(c.e.debug(), c.debug);
    }
    EXPECT_EQ(c.e.has_source(), c.source) << c.display;
  }
  EXPECT_EQ(NcError::from_hdf5(inner).debug(), "Hdf5(" + inner.debug() + ")");
  // io takes an errno value and shows the C library's text for it, so the expected string is built
  // with strerror.
  EXPECT_EQ(NcError::io(ENOENT).display(), std::string("I/O error: ") + std::strerror(ENOENT));
  EXPECT_TRUE(NcError::io(ENOENT).has_source());
}

// What the HDF5 reader could not read, at any depth of causes, against
// what this reader refuses on its own.
TEST(Errors, Hdf5FailureUnderneath) {
  // An end-of-file HDF5 error that should be found again however deeply it is wrapped.
  const hdf5::Hdf5Error eof = hdf5::Hdf5Error::unexpected_eof(1, 2, 0);
  struct Case {
    NcError e;
    bool hdf5;
  };
  // invalid_data_while keeps its cause, so the HDF5 error is found even two levels down. A chain
  // that ends in a plain invalid_data holds none.
  const Case cases[] = {
      {NcError::from_hdf5(eof), true},
      {NcError::invalid_data_while("attribute 'a' could not be decoded", eof), true},
      {NcError::invalid_data_while("group 'g'", NcError::invalid_data_while("dataset 'v'", eof)), true},
      {NcError::invalid_data_while("group 'g'", NcError::invalid_data("dataset 'v' lacks DIMENSION_LIST")), false},
      {NcError::invalid_data("dataset 'v' lacks DIMENSION_LIST"), false},
      {NcError::variable_not_found("v"), false},
      {NcError::io(ENOENT), false},
  };
  for (const auto& c : cases) {
    // Null when no HDF5 error sits anywhere in the chain.
    const hdf5::Hdf5Error* failure = c.e.hdf5_failure();
    EXPECT_EQ(failure != nullptr, c.hdf5) << c.e.display();
    if (failure) {
      EXPECT_EQ(failure->kind, hdf5::Hdf5Error::Kind::UnexpectedEof);
    }
  }
}

TEST(Types, SizesEqualityAndDebugText) {
  NcType arr(NcType::Tag::Array);
  arr.base = std::make_shared<NcType>(NcType::Tag::Short);
  arr.dims = {3, 4};
  // An array's size is the element size times every dimension: 2 * 3 * 4 = 24.
  EXPECT_EQ(netcdf_type_size(arr), 24u);
  NcType arr0 = arr;
  arr0.dims = {};
  // With no dims the product is empty, leaving the base size of 2.
  EXPECT_EQ(netcdf_type_size(arr0), 2u);
  EXPECT_EQ(netcdf_type_size(NcType::Tag::String), 8u);
  NcType ai(NcType::Tag::Array);
  ai.base = std::make_shared<NcType>(NcType::Tag::Int);
  ai.dims = {2, 3};
  EXPECT_EQ(debug_netcdf_type(ai), "Array { base: Int, dims: [2, 3] }");
  NcType c1(NcType::Tag::Compound);
  c1.size = 8;
  c1.fields = {NcCompoundField{"a", 0, NcType::Tag::Int}, NcCompoundField{"b", 4, NcType::Tag::Float}};
  NcType c2 = c1;
  // Compound equality compares field offsets, not only names and types.
  c2.fields[1].offset = 5;
  EXPECT_FALSE(netcdf_types_equal(c1, c2));
  EXPECT_TRUE(netcdf_types_equal(c1, c1));
  EXPECT_EQ(debug_netcdf_type(c1),
            "Compound { size: 8, fields: [NcCompoundField { name: \"a\", offset: 0, dtype: Int }, "
            "NcCompoundField { name: \"b\", offset: 4, dtype: Float }] }");
  NcType o1(NcType::Tag::Opaque), o2(NcType::Tag::Opaque);
  o1.size = o2.size = 4;
  o1.opaque_tag = "x";
  o2.opaque_tag = "y";
  // Opaque types of equal size still differ when their tags differ.
  EXPECT_FALSE(netcdf_types_equal(o1, o2));
  EXPECT_FALSE(netcdf_types_equal(NcType::Tag::Int, NcType::Tag::UInt));
}

// Counts the entries of /proc/self/fd, which also include "." and ".." and the listing's own
// descriptor. Only the difference between two calls is meaningful, and the count is 0 if the
// directory cannot be opened.
int open_fd_count() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

TEST(Open, RecognitionAndNothingLeftBehindByAFailedOpen) {
  auto dir = test_support::scratch_dir("netcdf");
  struct Case { const char* stem; std::string bytes; std::string message; };
  // "CDF" alone is too short for the magic, and an HDF5 signature cut to 7 bytes is not
  // recognised. The full signature goes on to the HDF5 reader, whose error is passed through.
  // "short" offers 2 of the 4 bytes of numrecs.
  std::vector<Case> cases = {
      {"three", "CDF", "invalid NetCDF magic bytes"},
      {"v3", std::string("CDF\3xxxx", 8), "unsupported NetCDF format version 3"},
      {"v0", std::string("CDF\0", 4), "unsupported NetCDF format version 0"},
      {"short", std::string("CDF\1\0\0", 6), "invalid data: unexpected end of header at offset 4: need 4 bytes, have 2"},
      {"hdf7", std::string("\x89HDF\r\n\x1a", 7), "invalid NetCDF magic bytes"},
      {"other", "PK\3\4 not netcdf", "invalid NetCDF magic bytes"},
      {"hdf", std::string("\x89HDF\r\n\x1a\n", 8) + std::string(64, '\0'), "HDF5 error: unsupported size of offsets: 0"},
  };
  // Taken before any open, so a descriptor left behind by a failed open shows as a difference
  // below.
  int before = open_fd_count();
  for (const auto& c : cases) {
    auto path = dir / (std::string("open_") + c.stem);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
    std::fclose(f);
    auto by_path = open_netcdf_file(path.string());
    ASSERT_FALSE(by_path) << c.stem;
    EXPECT_EQ(by_path.error().display(), c.message) << c.stem;
    // The in-memory open must refuse the same bytes with the same message as the open by path.
    auto by_bytes = open_netcdf_bytes({reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()});
    ASSERT_FALSE(by_bytes);
    EXPECT_EQ(by_bytes.error().display(), c.message) << c.stem;
  }
  EXPECT_EQ(open_fd_count(), before);
  // A missing file fails with kind Io, again leaving no descriptor open.
  auto missing = open_netcdf_file((dir / "no_such_file").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, NcError::Kind::Io);
  EXPECT_EQ(open_fd_count(), before);
}

}  // namespace
}  // namespace netcdf

namespace netcdf {
namespace {

TEST(ClassicSelection, ThousandsOfDimensionsWalkWithoutRecursion) {
  // Rank 20000. Every id is 0 (a, length 1) except the last, which is 1 (b, length 2), so v holds
  // 2 elements.
  constexpr std::uint32_t kRank = 20000;
  auto build = [&](std::uint32_t begin) {
    Bytes h = magic(1);
    // Dimensions a = 1 and b = 2, then an absent attribute list.
    h.u32(0).u32(10).u32(2).name("a").u32(1).name("b").u32(2).u32(0).u32(0);
    h.u32(11).u32(1).name("v").u32(kRank);
    for (std::uint32_t i = 0; i < kRank; ++i) h.u32(i + 1 == kRank ? 1 : 0);
    // An absent attribute list, type code 1, vsize 4 and begin. Each element is one byte, as the
    // expected 43 shows.
    h.u32(0).u32(0).u32(1).u32(4).u32(begin);
    return h;
  };
  // The first build measures the header, whose length does not depend on begin, so the second
  // build can point begin just past it.
  Bytes h = build(static_cast<std::uint32_t>(build(0).b.size()));
  // The two elements of v.
  h.b.push_back(42);
  h.b.push_back(43);
  auto file = open_bytes(h.b);
  ASSERT_TRUE(file);
  // Every axis but the last a single index: one element per block, walked over 20000 axes.
  std::vector<AxisSelection> sel(kRank, AxisSelection::index(0));
  // range(1) takes the last axis from element 1 onward, which is the second byte.
  sel.back() = AxisSelection::range(1);
  auto r = read_netcdf_variable_slice_f64(*file, "v", sel);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->values, std::vector<double>{43});
}

}  // namespace
}  // namespace netcdf
