// The message scanner and section parser on hand-assembled messages: what
// is accepted, and one table of malformed inputs with their exact texts.
#include <gtest/gtest.h>

#include <string>

#include "grib/grib2/parser/messages.hpp"
#include "test_parse_builder.hpp"

using namespace grib;
using namespace grib_test;

namespace {

// Collapses the result into one string: a success reports its field count and a failure its
// display text. A table row can then state either outcome and be compared with one EXPECT_EQ.
std::string parse_error(const Bytes& b) {
  const auto r = parse_grib2_messages(ByteSpan(b));
  if (r) return "parsed " + std::to_string(r->size()) + " fields";
  return r.error().display();
}

// Overwrites only the 8-byte total length in bytes 8 to 15 of the indicator and leaves the content
// untouched.
Bytes with_length(Bytes m, std::uint64_t length) {
  set(m, 8, length, 8);
  return m;
}

}  // namespace

TEST(ParseMessages, MalformedInputsAreRefusedWithTheirText) {
  // n, the length of the minimal message, is the offset where a second envelope would begin, so
  // several expected texts are built from it.
  const Bytes good = minimal_message();
  const std::size_t n = good.size();
  // The inserted bytes 0,0,0,9 sit just before "7777" and the total length is corrected. The
  // parser reads them as a section length of 9, and the following '7' (55) as the section number.
  // Nine bytes from there run past the eight that remain, hence "Invalid section 55 length: 9".
  Bytes stray = good;  // four stray bytes before "7777"
  stray.insert(stray.end() - 4, {0, 0, 0, 9});
  set(stray, 8, stray.size(), 8);
  Bytes covering = message({section1(), section3(2, 2), section4(), section5(4), section6(255),
                            section7({1, 2, 3, 4})});
  set(covering, covering.size() - 4 - 9, 9 + 4, 4);  // Section 7 swallows "7777"
  // A length of 10 swallows only the first '7'. The three bytes left are too few for a section
  // header, which needs 4 length bytes and a number.
  Bytes nibbling = covering;  // ... or its first byte only
  set(nibbling, nibbling.size() - 4 - 9, 9 + 1, 4);

  // Each row gives a name, the raw input and the full display text expected. In the offsets, 37 is
  // the 16-byte indicator plus the 21-byte Section 1. In "length wraps", the second envelope
  // starts at n and declares a length near 2^64, so start plus length overflows. In "no 7777", the
  // length covers four zero bytes where the marker belongs.
  struct Case {
    const char* name;
    Bytes input;
    std::string text;
  } cases[] = {
      // Envelope.
      {"one byte", {'G'}, "Parse error: truncated GRIB2 envelope at byte 0"},
      {"19 bytes", Bytes(19, 0), "Parse error: truncated GRIB2 envelope at byte 0"},
      {"trailing zeros", concat({good, Bytes(20, 0)}),
       "Parse error: non-GRIB bytes at envelope boundary " + std::to_string(n)},
      {"short tail", concat({good, Bytes(19, 0)}),
       "Parse error: truncated GRIB2 envelope at byte " + std::to_string(n)},
      {"leading junk", concat({Bytes{'x'}, good}), "Parse error: non-GRIB bytes at envelope boundary 0"},
      {"length 19", with_length(good, 19),
       "Parse error: GRIB2 envelope length 19 is below the 20-byte minimum"},
      {"length wraps", concat({good, with_length(good, ~std::uint64_t{0} - 3)}),
       "Parse error: GRIB2 envelope length overflows file offset"},
      {"length past end", with_length(good, n + 1),
       "Parse error: GRIB2 envelope ending at " + std::to_string(n + 1) + " exceeds file length " +
           std::to_string(n)},
      {"no 7777", with_length(concat({good, Bytes(4, 0)}), n + 4),
       "Parse error: GRIB2 envelope at 0 lacks 7777 at its declared end"},
      {"edition 1", message({section1()}, 1), "Parse error: Unsupported GRIB edition: 1"},
      // Section headers.
      {"stray bytes", stray,
       "Parse error: Invalid section 55 length: 9 at offset " + std::to_string(stray.size() - 8)},
      {"section nibbles 7777", nibbling, "Parse error: Truncated section header"},
      {"section covers 7777", covering,
       "Parse error: Section 8 marker is not at the parsed envelope boundary"},
      {"section length 4", message({section1(), Bytes{0, 0, 0, 4, 3, 0, 0, 0}}),
       "Parse error: Invalid section 3 length: 4 at offset 37"},
      {"section past end", message({section1(), Bytes{0, 0, 0, 200, 3}}),
       "Parse error: Invalid section 3 length: 200 at offset 37"},
      {"section 9", message({section1(), section(9, 5)}),
       "Parse error: unsupported or misplaced Section 9"},
      {"section 0", message({section(0, 5)}), "Parse error: unsupported or misplaced Section 0"},
      // Section order.
      {"second section 1", message({section1(), section1()}),
       "Parse error: Section 1 is duplicated or out of order"},
      {"section 1 after 3", message({section1(), section3(2, 2), section1()}),
       "Parse error: Section 1 is duplicated or out of order"},
      {"section 2 first", message({section(2, 5)}), "Parse error: Section 2 is out of order"},
      {"section 2 in a field", message({section1(), section3(2, 2), section4(), section(2, 5)}),
       "Parse error: Section 2 is out of order"},
      {"section 3 first", message({section3(2, 2)}),
       "Parse error: Section 3 is missing Section 1 or interrupts a field"},
      {"section 4 without grid", message({section1(), section4()}),
       "Parse error: Section 4 is missing a grid or interrupts a field"},
      {"section 4 twice", message({section1(), section3(2, 2), section4(), section4()}),
       "Parse error: Section 4 is missing a grid or interrupts a field"},
      {"section 5 first", message({section1(), section3(2, 2), section5(4)}),
       "Parse error: Section 5 must immediately follow Section 4"},
      {"section 6 early", message({section1(), section3(2, 2), section4(), section6(255)}),
       "Parse error: Section 6 must immediately follow Section 5"},
      {"section 7 early", message({section1(), section3(2, 2), section4(), section5(4), section7({})}),
       "Parse error: Section 7 must immediately follow Section 6"},
      {"ends after 4", message({section1(), section3(2, 2), section4()}),
       "Parse error: GRIB2 envelope is missing required Sections 1/3/4/5/6/7"},
      {"ends after 6", message({section1(), section3(2, 2), section4(), section5(4), section6(255)}),
       "Parse error: GRIB2 envelope is missing required Sections 1/3/4/5/6/7"},
      {"only 1 and 3", message({section1(), section3(2, 2)}),
       "Parse error: GRIB2 envelope is missing required Sections 1/3/4/5/6/7"},
      {"empty message", message({}),
       "Parse error: GRIB2 envelope is missing required Sections 1/3/4/5/6/7"},
      // Dates.
      {"29 February 2023", message({section1(2023, 2, 29)}), "Parse error: Invalid date: 2023-2-29"},
      {"month 13", message({section1(2024, 13, 1)}), "Parse error: Invalid date: 2024-13-1"},
      {"day 0", message({section1(2024, 1, 0)}), "Parse error: Invalid date: 2024-1-0"},
      {"31 April", message({section1(2024, 4, 31)}), "Parse error: Invalid date: 2024-4-31"},
      {"24:00:00", message({section1(2024, 1, 1, 24, 0, 0)}), "Parse error: Invalid time: 24:0:0"},
      {"second 60", message({section1(2024, 1, 1, 23, 59, 60)}),
       "Parse error: Invalid time: 23:59:60"},
      {"section 1 short", message({section(1, 20)}), "Parse error: Section 1 too short"},
      // Counts and bitmaps.
      {"zero points", message({section1(), section3(2, 2, 0), section4(), section5(4), section6(255),
                               section7({})}),
       "Parse error: Section 3 declares zero data points"},
      {"count without bitmap", message({section1(), section3(2, 2), section4(), section5(3),
                                        section6(255), section7({})}),
       "Parse error: Section 5 declares 3 values without a bitmap; Section 3 declares 4"},
      {"bitmap 254 first", message({section1(), section3(2, 2), section4(), section5(4), section6(254),
                                    section7({})}),
       "Parse error: Section 6 requests bitmap 254 without a previous bitmap"},
      {"bitmap indicator 7", message({section1(), section3(2, 2), section4(), section5(4),
                                      section6(7), section7({})}),
       "Parse error: unsupported Section 6 bitmap indicator 7"},
      {"section 6 short", message({section1(), section3(2, 2), section4(), section5(4), section(6, 5),
                                   section7({})}),
       "Parse error: Section 6 too short"},
      {"bitmap too long", message({section1(), section3(10, 1), section4(), section5(2),
                                   section6(0, {0xc0, 0, 0}), section7({})}),
       "Parse error: Section 6 bitmap has invalid length/padding (24 bits); Section 3 declares 10"},
      {"bitmap padding set", message({section1(), section3(10, 1), section4(), section5(2),
                                      section6(0, {0xc0, 0x01}), section7({})}),
       "Parse error: Section 6 bitmap has invalid length/padding (16 bits); Section 3 declares 10"},
      {"bitmap count", message({section1(), section3(10, 1), section4(), section5(3),
                                section6(0, {0xc0, 0x00}), section7({})}),
       "Parse error: Section 6 bitmap has 2 present cells; Section 5 declares 3 values"},
      {"0, 255, 254", message({section1(), section3(2, 2), section4(), section5(1), section6(0, {0x80}),
                               section7({}), section4(), section5(4), section6(255), section7({}),
                               section4(), section5(1), section6(254), section7({})}),
       "Parse error: Section 6 requests bitmap 254 without a previous bitmap"},
      {"254 across grids", message({section1(), section3(2, 2), section4(), section5(1),
                                    section6(0, {0x80}), section7({}), section3(4, 1), section4(),
                                    section5(1), section6(254), section7({})}),
       "Parse error: Section 6 bitmap 254 crosses an incompatible Section 3 grid"},
  };
  // EXPECT rather than ASSERT, so every row is checked even after a mismatch, with its name
  // attached to the failure.
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.input), c.text) << c.name;
}

TEST(ParseMessages, FieldsOfOneMessageShareItsGridAndBitmap) {
  // The first message, of discipline 10, holds two fields: Sections 4 to 7 repeat after one
  // Section 3, and Section 2 appears both before and after that Section 3. The bitmap 0xa8 is
  // 10101000, marking cells 0, 2 and 4 of 10 as present. The second field reuses that bitmap
  // through indicator 254. A minimal message follows.
  const Bytes file = concat(
      {message({section1(), section(2, 9), section3(10, 1), section(2, 5), section4(1), section5(3),
                section6(0, {0xa8, 0x00}), section7({7, 8, 9}), section4(2), section5(3),
                section6(254), section7({4, 5, 6})},
               2, 10),
       minimal_message()});
  // The file is copied once into a shared buffer. The checks below compare each field's owner and
  // data pointers against this buffer.
  const SharedBytes shared = SharedBytes::copy_of(file);
  const auto fields = parse_grib2_messages(shared);
  ASSERT_TRUE(fields) << fields.error().display();
  // Three fields: two from the first message and one from the minimal message.
  ASSERT_EQ(fields->size(), 3u);
  const Grib2Field& a = (*fields)[0];
  const Grib2Field& b = (*fields)[1];
  // Both fields of the first message take their grid from its single Section 3.
  EXPECT_EQ(a.grid, b.grid);
  EXPECT_EQ(a.product.parameter_number, 1);
  EXPECT_EQ(b.product.parameter_number, 2);
  EXPECT_EQ(a.discipline, 10);
  EXPECT_EQ((*fields)[2].discipline, 0);
  ASSERT_TRUE(a.bitmap && b.bitmap);
  EXPECT_EQ(a.bitmap->expand(), (std::vector<std::uint8_t>{1, 0, 1, 0, 1, 0, 0, 0, 0, 0}));
  // Indicator 254 gives the second field a bitmap equal to the first one's.
  EXPECT_EQ(*a.bitmap, *b.bitmap);
  EXPECT_EQ(a.bitmap->present_count(), 3u);
  // The minimal message's Section 6 uses 255, so its field carries no bitmap.
  EXPECT_FALSE((*fields)[2].bitmap);
  EXPECT_EQ(std::vector<std::uint8_t>(b.payload.begin(), b.payload.end()),
            (std::vector<std::uint8_t>{4, 5, 6}));

  // Payloads and bitmaps are windows on the one shared buffer, not copies.
  for (const Grib2Field& f : *fields) {
    // Each payload has the same owner as the shared buffer and lies within its bounds.
    EXPECT_EQ(f.payload.owner(), shared.owner());
    EXPECT_GE(f.payload.data(), shared.data());
    EXPECT_LE(f.payload.data() + f.payload.size(), shared.data() + shared.size());
  }
  EXPECT_GE(a.bitmap->packed().data(), shared.data());
  EXPECT_LT(a.bitmap->packed().data(), shared.data() + shared.size());

  // These are the values section1() writes: centre 7, subcentre 3, master tables 28, local tables
  // 1, significance 1, production status 2 and data type 1.
  const Identification want{7, 3, 28, 1, 1, 2, 1};
  EXPECT_EQ(a.identification, want);
  // Seconds since the Unix epoch for section1()'s default date and time.
  EXPECT_EQ(a.reference_time, 1709209815);  // 2024-02-29T12:30:15Z
}

// Empty input parses to zero fields, not an error, unlike the one- and 19-byte inputs in the
// malformed table.
TEST(ParseMessages, EmptyInputAndEmptyPayloads) {
  const auto none = parse_grib2_messages(ByteSpan());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // A grid of 10 points takes a 2-byte bitmap, an empty Section 7 an empty payload.
  const auto one = parse_grib2_messages(ByteSpan(message(
      {section1(), section3(10, 1), section4(), section5(10), section6(0, {0xff, 0xc0}), section7({})})));
  ASSERT_TRUE(one) << one.error().display();
  EXPECT_TRUE(one->front().payload.empty());
  EXPECT_EQ(one->front().bitmap->size(), 10u);
}

// The readers are big-endian and bounds-checked. At offset 36, read_u32 reads the last four of 40
// bytes, and at 37 it would need a 41st byte, so it fails.
TEST(ByteReaders, BoundsAndSignMagnitude) {
  const Bytes forty(40, 0xab);
  EXPECT_EQ(*read_u32(forty, 36), 0xababababu);
  EXPECT_EQ(read_u32(forty, 37).error().display(), "Parse error: read_u32: offset 37 out of range (len=40)");
  EXPECT_EQ(read_u8(ByteSpan(), 0).error().display(), "Parse error: read_u8: offset 0 out of range (len=0)");
  EXPECT_EQ(read_u16(forty, 39).error().display(), "Parse error: read_u16: offset 39 out of range (len=40)");
  EXPECT_EQ(read_u64(forty, 33).error().display(), "Parse error: read_u64: offset 33 out of range (len=40)");
  // The largest size_t offset is still reported as out of range, so offset plus width does not
  // wrap around to a small in-range value.
  EXPECT_EQ(read_u64(forty, ~std::size_t{0}).error().display(),
            "Parse error: read_u64: offset 18446744073709551615 out of range (len=40)");
  EXPECT_EQ(*read_u64(Bytes{1, 2, 3, 4, 5, 6, 7, 8}, 0), 0x0102030405060708u);
  EXPECT_EQ(*read_u16(Bytes{0x12, 0x34}, 0), 0x1234);
  // The top bit is the sign and the remaining 31 bits are the magnitude: 0x80000005 is -5, and
  // 0x80000000, a negative zero, reads as 0.
  EXPECT_EQ(*read_sign_magnitude_i32(Bytes{0x80, 0, 0, 5}, 0), -5);
  EXPECT_EQ(*read_sign_magnitude_i32(Bytes{0, 0, 0, 5}, 0), 5);
  EXPECT_EQ(*read_sign_magnitude_i32(Bytes{0x80, 0, 0, 0}, 0), 0);
  // A short input fails with read_u32's own text, since the signed read goes through the 32-bit
  // reader.
  EXPECT_EQ(read_sign_magnitude_i32(Bytes{0x80, 0, 0}, 0).error().display(),
            "Parse error: read_u32: offset 0 out of range (len=3)");
}

// display() is the human-readable text. debug() is a struct-like form that escapes quotes and
// newlines.
TEST(GribErrors, DisplayDebugAndSource) {
  const GribError unsupported = GribError::unsupported_template(62, kDataRepresentationDetail);
  EXPECT_EQ(unsupported.display(), "Unsupported data representation template: 62");
  EXPECT_EQ(unsupported.debug(), "UnsupportedTemplate { template: 62, detail: \"data representation\" }");
  EXPECT_EQ(GribError::unpack("x \"y\"").display(), "Unpack error: x \"y\"");
  EXPECT_EQ(GribError::parse("a\nb").debug(), "Parse(\"a\\nb\")");
  // A template error has no source. An I/O error exposes the filesystem error it wraps, which
  // carries code 2.
  EXPECT_EQ(unsupported.source(), nullptr);
  const GribError io = GribError::io_error(base::FsError{2});
  EXPECT_EQ(io.display(), "I/O error: No such file or directory");
  ASSERT_NE(grib_error_source(io), nullptr);
  EXPECT_EQ(grib_error_source(io)->code, 2);
  // The free functions give the same text as the member functions.
  EXPECT_EQ(format_grib_error(io), io.display());
  EXPECT_EQ(debug_grib_error(io), "Io(FsError { code: 2, message: \"No such file or directory\" })");
}
