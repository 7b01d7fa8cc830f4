// The decoders on hand-packed bytes: the bit reader against a naive one,
// scaling order, bitmap placement, row flips, the point-count rule, and
// the worked cases of each template.
#include <gtest/gtest.h>
#include <spng.h>

#include <cmath>
#include <limits>
#include <random>

#include "grib/grib2/unpack/detail/jpeg2000_stream.hpp"
#include "tests/grib/test_unpack_support.hpp"

namespace grib {
namespace {

using test::BitWriter;
using test::Bytes;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<double> unpack_ok(const Grib2Field& field) {
  auto values = unpack_grib2_data(field);
  EXPECT_TRUE(values.has_value()) << test::error_text(values);
  return values ? *values : std::vector<double>{};
}

void expect_values(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(want[i])) EXPECT_TRUE(std::isnan(got[i])) << "value " << i;
    else EXPECT_EQ(got[i], want[i]) << "value " << i;
  }
}

TEST(UnpackKernels, PointCountRule) {
  EXPECT_EQ(*grib2_point_count(test::grid_of(1, 1, 99'999'999)), 99'999'999u);
  EXPECT_EQ(*grib2_point_count(test::grid_of(10000, 10000, 100'000'000)), 100'000'000u);
  EXPECT_EQ(*grib2_point_count(test::grid_of(7, 3, 0)), 21u);
  GridDefinition reduced = test::grid_of(0xFFFFFFFFu, 3, 0);
  reduced.is_reduced = true;
  reduced.pl = std::vector<std::uint32_t>{4, 8, 4};
  EXPECT_EQ(*grib2_point_count(reduced), 16u);
}

TEST(UnpackKernels, PackedBitReader) {
  const Bytes bytes = {0xAB, 0xCD, 0xEF};
  PackedBitReader reader{bytes, 0};
  EXPECT_EQ(*read_packed_bits(reader, 12), 0xABCu);
  EXPECT_EQ(*read_packed_bits(reader, 4), 0xDu);
  align_to_byte(reader);
  EXPECT_EQ(reader.bit_position, 16u);
  EXPECT_EQ(*read_packed_bits(reader, 3), 0x7u);
  align_to_byte(reader);
  EXPECT_EQ(reader.bit_position, 24u);
  EXPECT_EQ(*read_packed_bits(reader, 0), 0u);
  EXPECT_EQ(reader.bit_position, 24u);

  PackedBitReader short_reader{ByteSpan(bytes).first(1), 0};
  auto failed = read_packed_bits(short_reader, 9);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "Unpack error: truncated packed payload: requested 9 bits with 8 remaining");
  EXPECT_EQ(short_reader.bit_position, 0u);
  EXPECT_EQ(read_packed_bits(short_reader, 65).error().display(), "Unpack error: cannot read 65 bits into u64");
}

// The word-at-a-time extraction of every width against a bit-by-bit read,
// at every starting bit, near the end of the bytes where it falls back.
TEST(UnpackKernels, BitRunsMatchANaiveReaderAtEveryWidth) {
  std::mt19937_64 rng(7);
  Bytes bytes(61);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  auto naive = [&](std::uint64_t bit, unsigned width) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i, ++bit) v = (v << 1) | ((bytes[bit / 8] >> (7 - bit % 8)) & 1u);
    return v;
  };
  for (unsigned width = 1; width <= 64; ++width) {
    for (unsigned start = 0; start < 8; ++start) {
      const std::size_t count = (bytes.size() * 8 - start) / width;
      std::vector<std::uint64_t> got(count);
      detail::unpack_bit_run(bytes.data(), bytes.size(), start, count, width,
                             [&](std::size_t i, std::uint64_t v) { got[i] = v; });
      for (std::size_t i = 0; i < count; ++i)
        ASSERT_EQ(got[i], naive(start + i * width, width)) << "width " << width << " start " << start << " i " << i;
    }
  }
  // Simple packing of every width it accepts decodes the same integers.
  for (unsigned width = 1; width <= 63; ++width) {
    auto values = unpack_simple_values(bytes, test::simple(0, static_cast<std::uint8_t>(width)));
    ASSERT_TRUE(values);
    ASSERT_EQ(values->size(), bytes.size() * 8 / width);
    for (std::size_t i = 0; i < values->size(); ++i)
      ASSERT_EQ((*values)[i], static_cast<double>(static_cast<std::int64_t>(naive(i * width, width))))
          << "width " << width;
  }
}

TEST(UnpackKernels, SimplePackingScalesInItsOrder) {
  auto values = unpack_ok(test::field_of(test::grid_of(2, 1), test::simple(2, 12, 1.0f, 1, 1), {0xAB, 0xCD, 0xEF}));
  const double tenth = std::pow(10.0, -1.0);
  expect_values(values, {(0xABC * 2.0 + 1.0) * tenth, (0xDEF * 2.0 + 1.0) * tenth});
  // Negative scales, and a reference that does not fit the integers' grid.
  values = unpack_ok(test::field_of(test::grid_of(2, 1), test::simple(2, 8, 271.15f, -3, -2), {0x10, 0xFF}));
  const double hundred = std::pow(10.0, 2.0);
  expect_values(values, {(16 * 0.125 + static_cast<double>(271.15f)) * hundred,
                         (255 * 0.125 + static_cast<double>(271.15f)) * hundred});
  // n = 3, N = 2: two values from one byte, its padding bits ignored.
  values = unpack_ok(test::field_of(test::grid_of(2, 1), test::simple(2, 3), {0b10101100}));
  expect_values(values, {5, 3});
}

TEST(UnpackKernels, ConstantAndAllMissingFields) {
  // No bits: R itself, N times.
  expect_values(unpack_ok(test::field_of(test::grid_of(3, 1), test::simple(3, 0, 2.5f, 4, 2), {})), {2.5, 2.5, 2.5});
  // A constant field through a bitmap.
  expect_values(unpack_ok(test::field_of(test::grid_of(3, 1), test::simple(2, 0, 2.5f), {}, test::bitmap_of({1, 0, 1}))),
                {2.5, kNaN, 2.5});
  // No values at all: every point missing.
  expect_values(unpack_ok(test::field_of(test::grid_of(3, 1), test::simple(0, 0), {}, test::bitmap_of({0, 0, 0}))),
                {kNaN, kNaN, kNaN});
  DataRepresentation spatial;
  spatial.template_number = 3;
  spatial.group_splitting = 1;
  spatial.spatial_order = 2;
  spatial.extra_descriptor_octets = 2;
  expect_values(unpack_ok(test::field_of(test::grid_of(2, 1), spatial, Bytes(6, 0), test::bitmap_of({0, 0}))),
                {kNaN, kNaN});
  spatial.value_count = 0;
  EXPECT_FALSE(unpack_grib2_data(test::field_of(test::grid_of(2, 1), spatial, Bytes(5, 0), test::bitmap_of({0, 0}))));
}

TEST(UnpackKernels, BitmapPlacesValuesInTurn) {
  expect_values(unpack_ok(test::field_of(test::grid_of(3, 1), test::simple(2, 8), {10, 20}, test::bitmap_of({1, 0, 1}))),
                {10, kNaN, 20});
  // Whole bytes of the bitmap set, clear and mixed, and a tail.
  std::mt19937 rng(3);
  std::vector<int> entries(203);
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = i < 40 ? 1 : i < 80 ? 0 : static_cast<int>(rng() % 2);
  Bytes payload;
  std::vector<double> want;
  for (int e : entries) {
    if (e) {
      payload.push_back(static_cast<std::uint8_t>(payload.size() * 7));
      want.push_back(payload.back());
    } else {
      want.push_back(kNaN);
    }
  }
  const auto count = static_cast<std::uint32_t>(payload.size());
  expect_values(unpack_ok(test::field_of(test::grid_of(203, 1), test::simple(count, 8), payload,
                                         test::bitmap_of(entries))),
                want);
}

TEST(UnpackKernels, RowsFlipWhenTheyScanNorthwards) {
  Grib2Field field = test::field_of(test::grid_of(3, 2), test::simple(6, 8), {1, 2, 3, 4, 5, 6});
  field.grid.scanning_mode = 0x40;
  expect_values(*decode_grib2_field_values(field), {4, 5, 6, 1, 2, 3});
  field.grid.scanning_mode = 0;
  expect_values(*decode_grib2_field_values(field), {1, 2, 3, 4, 5, 6});
  std::vector<double> three = {1, 2, 3, 4, 5, 6};
  flip_grid_rows(three, 2, 3);
  expect_values(three, {5, 6, 3, 4, 1, 2});
  std::vector<double> reduced = {1, 2, 3};
  flip_grid_rows(reduced, 2, 2);
  expect_values(reduced, {1, 2, 3});
}

DataRepresentation one_group(std::uint32_t count, std::uint8_t management) {
  DataRepresentation r;
  r.template_number = 2;
  r.value_count = count;
  r.group_count = 1;
  r.bits_per_value = 8;
  r.group_splitting = 1;
  r.missing_management = management;
  r.group_length_reference = count;
  r.last_group_length = count;
  return r;
}

TEST(UnpackKernels, ComplexPackingGroupsAndMarkers) {
  struct Case {
    const char* name;
    std::uint8_t management;
    std::uint8_t reference;
    std::uint8_t width;
    std::vector<std::uint64_t> packed;
    std::vector<double> want;
  };
  const std::vector<Case> cases = {
      {"zero width", 0, 7, 0, {}, {7, 7, 7, 7}},
      {"zero width, primary marker", 1, 0xFF, 0, {}, {kNaN, kNaN, kNaN, kNaN}},
      {"zero width, secondary marker", 2, 0xFE, 0, {}, {kNaN, kNaN, kNaN, kNaN}},
      {"zero width, secondary unused", 1, 0xFE, 0, {}, {254, 254, 254, 254}},
      {"width 3, both markers", 2, 10, 3, {7, 6, 5, 0}, {kNaN, kNaN, 15, 10}},
      {"width 3, no markers", 0, 10, 3, {7, 6, 5, 0}, {17, 16, 15, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataRepresentation r = one_group(4, c.management);
    r.group_width_reference = c.width;
    BitWriter w;
    w.put(c.reference, 8).align();
    for (std::uint64_t v : c.packed) w.put(v, c.width);
    expect_values(unpack_ok(test::field_of(test::grid_of(4, 1), r, w.bytes())), c.want);
  }
  // Groups of several widths and lengths, lengths scaled and the last one
  // given apart: 3 x (ref 1, width 2), 2 x (ref 100, width 0), last 2 x (ref 5, width 4).
  DataRepresentation r = one_group(7, 0);
  r.group_count = 3;
  r.group_width_bits = 3;
  r.group_length_bits = 2;
  r.group_length_increment = 1;
  r.group_length_reference = 1;
  r.last_group_length = 2;
  BitWriter w;
  w.put(1, 8).put(100, 8).put(5, 8).align();
  w.put(2, 3).put(0, 3).put(4, 3).align();
  w.put(2, 2).put(1, 2).put(3, 2).align();
  w.put(3, 2).put(0, 2).put(2, 2).put(15, 4).put(9, 4);
  expect_values(unpack_ok(test::field_of(test::grid_of(7, 1), r, w.bytes())), {4, 1, 3, 100, 100, 20, 14});
  // Increment 2 over reference 1: lengths 2 x 2 + 1 = 5 and 0 x 2 + 1 = 1,
  // a split that increment and reference taken the other way round (4, 2)
  // would sum to the same count.
  r.value_count = 8;
  r.group_length_increment = 2;
  w = BitWriter{};
  w.put(1, 8).put(100, 8).put(5, 8).align();
  w.put(2, 3).put(0, 3).put(4, 3).align();
  w.put(2, 2).put(0, 2).put(3, 2).align();
  w.put(3, 2).put(0, 2).put(2, 2).put(1, 2).put(3, 2).put(15, 4).put(9, 4);
  expect_values(unpack_ok(test::field_of(test::grid_of(8, 1), r, w.bytes())), {4, 1, 3, 2, 4, 100, 20, 14});
  // n = 0 with missing management decodes when every group has a width.
  DataRepresentation no_refs = one_group(2, 1);
  no_refs.bits_per_value = 0;
  no_refs.group_width_reference = 2;
  expect_values(unpack_ok(test::field_of(test::grid_of(2, 1), no_refs, {0b11010000})), {kNaN, 1});
  // Template 3 without spatial order reads as template 2.
  DataRepresentation plain = one_group(4, 0);
  plain.template_number = 3;
  expect_values(unpack_ok(test::field_of(test::grid_of(4, 1), plain, {9})), {9, 9, 9, 9});
}

DataRepresentation spatial(std::uint32_t count, std::uint8_t order, std::uint8_t management) {
  DataRepresentation r = one_group(count, management);
  r.template_number = 3;
  r.spatial_order = order;
  r.extra_descriptor_octets = 2;
  return r;
}

TEST(UnpackKernels, SpatialDifferencingRestoresValues) {
  auto payload = [](const std::vector<std::uint64_t>& initial, bool negative, std::uint64_t magnitude,
                    std::uint8_t width, const std::vector<std::uint64_t>& packed) {
    BitWriter w;
    for (std::uint64_t v : initial) w.put(v, 16);
    w.put(negative, 1).put(magnitude, 15).align();
    w.put(0, 8).align();  // one group, reference 0
    for (std::uint64_t v : packed) w.put(v, width);
    return w.bytes();
  };
  struct Case {
    const char* name;
    DataRepresentation r;
    Bytes payload;
    std::vector<double> want;
  };
  auto with_width = [](DataRepresentation r, std::uint8_t width) {
    r.group_width_reference = width;
    return r;
  };
  const std::vector<Case> cases = {
      {"first order", with_width(spatial(4, 1, 0), 4), payload({100}, true, 3, 4, {9, 5, 8, 2}),
       {100, 102, 107, 106}},
      {"first order, a missing entry", with_width(spatial(4, 1, 1), 4), payload({100}, true, 3, 4, {9, 15, 8, 2}),
       {100, kNaN, 105, 104}},
      // a = 10, b = 13, then (2b - a) + d with d = value + minimum.
      {"second order", with_width(spatial(4, 2, 0), 4), payload({10, 13}, false, 1, 4, {0, 0, 2, 0}),
       {10, 13, 19, 26}},
      {"third order: initial values only", with_width(spatial(4, 3, 0), 4),
       payload({4, 5, 6}, false, 2, 4, {0, 0, 0, 7}), {4, 5, 6, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_values(unpack_ok(test::field_of(test::grid_of(4, 1), c.r, c.payload)), c.want);
  }
}

TEST(UnpackKernels, IeeeSpectralLogarithmicAndRunLength) {
  DataRepresentation ieee = test::simple(2, 32);
  ieee.template_number = 4;
  const Bytes two_floats = {0x3F, 0x80, 0, 0, 0x40, 0, 0, 0};
  expect_values(unpack_ok(test::field_of(test::grid_of(2, 1), ieee, two_floats)), {1.0, 2.0});
  Bytes longer = two_floats;
  longer.insert(longer.end(), {0x7F, 0xC0, 0, 0});
  expect_values(*unpack_ieee_values(longer, ieee), {1.0, 2.0});
  ieee.bits_per_value = 64;
  expect_values(unpack_ok(test::field_of(test::grid_of(1, 1), [&] { auto r = ieee; r.value_count = 1; return r; }(),
                                         {0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18})),
                {3.141592653589793});
  ieee.bits_per_value = 128;
  EXPECT_TRUE(unpack_ieee_values({}, ieee)->empty());

  DataRepresentation spectral = test::simple(1, 8);
  spectral.template_number = 50;
  expect_values(*unpack_spectral_simple(Bytes{0x40, 0x49, 0x0F, 0xDB}, spectral), {3.1415927410125732});
  expect_values(*unpack_spectral_simple(Bytes{0x40, 0x49, 0x0F, 0xDB, 3, 4}, spectral), {3.1415927410125732, 3, 4});
  spectral.template_number = 51;
  expect_values(*unpack_spectral_complex(Bytes{0x40, 0x49, 0x0F, 0xDB, 3, 4}, spectral), {3.1415927410125732});

  DataRepresentation log = test::simple(3, 8);
  log.template_number = 61;
  expect_values(unpack_ok(test::field_of(test::grid_of(3, 1), log, {0, 1, 2})), {0, 9, 99});

  DataRepresentation rle = test::simple(4, 4, 0.5f);
  rle.template_number = 200;
  // Pairs (3, 2) and (1, 0): 3, 3, 1, then R.
  expect_values(unpack_ok(test::field_of(test::grid_of(4, 1), rle, {0x32, 0x10})), {3.5, 3.5, 1.5, 0.5});
  // A count larger than the room left stops at the grid's end.
  expect_values(unpack_ok(test::field_of(test::grid_of(4, 1), rle, {0x39})), {3.5, 3.5, 3.5, 3.5});
  rle.bits_per_value = 8;
  expect_values(unpack_ok(test::field_of(test::grid_of(4, 1), rle, {2, 3, 9})), {2.5, 2.5, 2.5, 0.5});
}

TEST(UnpackKernels, Jpeg2000StreamCallbacks) {
  const std::uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  detail::MemoryStreamState s{4, 8, data};
  std::uint8_t buffer[10];
  EXPECT_EQ(detail::j2k_stream_read(buffer, 10, s), 4);
  EXPECT_EQ(buffer[0], 5);
  EXPECT_EQ(s.position, 8u);
  EXPECT_EQ(detail::j2k_stream_read(buffer, 10, s), -1);
  EXPECT_EQ(detail::j2k_stream_read(nullptr, 10, s), -1);
  s.position = 3;
  EXPECT_EQ(detail::j2k_stream_skip(-5, s), -5);
  EXPECT_EQ(s.position, 0u);
  EXPECT_EQ(detail::j2k_stream_skip(100, s), 100);
  EXPECT_EQ(s.position, 8u);
  EXPECT_TRUE(detail::j2k_stream_seek(8, s));
  EXPECT_FALSE(detail::j2k_stream_seek(9, s));
  EXPECT_EQ(s.position, 8u);
}

// The sample width: 8, 16, 24 and 32 as the Section 5 width says, any other
// width by the image's own pixels.
TEST(UnpackKernels, PngSamplesByWidth) {
  // spng takes 16-bit input rows in host order.
  const std::uint16_t grey16[3] = {0x0102, 0x0304, 0x0506};
  Bytes rows16(6);
  std::memcpy(rows16.data(), grey16, 6);
  const Bytes image16 = test::png_image(3, 1, 16, SPNG_COLOR_TYPE_GRAYSCALE, rows16);
  struct Case {
    const char* name;
    Bytes image;
    std::uint8_t bits;
    std::vector<double> want;
  };
  const std::vector<Case> cases = {
      {"16-bit image, 16 bits", image16, 16, {0x0102, 0x0304, 0x0506}},
      {"16-bit image, 8 bits: one a byte", image16, 8, {1, 2, 3, 4, 5, 6}},
      {"16-bit image, 11 bits", image16, 11, {0x0102, 0x0304, 0x0506}},
      {"RGB image, 20 bits", test::png_image(2, 1, 8, SPNG_COLOR_TYPE_TRUECOLOR, {1, 2, 3, 4, 5, 6}), 20,
       {0x010203, 0x040506}},
      {"8-bit image, 5 bits", test::png_image(2, 1, 8, SPNG_COLOR_TYPE_GRAYSCALE, {9, 31}), 5, {9, 31}},
      // Rows of 10 one-bit pixels take two bytes each.
      {"1-bit image, 1 bit",
       test::png_image(10, 2, 1, SPNG_COLOR_TYPE_GRAYSCALE, {0b10110000, 0b01000000, 0b00000001, 0b10000000}), 1,
       {1, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0}},
      {"4-bit image, 3 bits", test::png_image(3, 1, 4, SPNG_COLOR_TYPE_GRAYSCALE, {0x71, 0x50}), 3, {7, 1, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto values = decode_png_values(c.image, test::simple(0, c.bits), 100);
    ASSERT_TRUE(values) << test::error_text(values);
    expect_values(*values, c.want);
  }
  EXPECT_TRUE(decode_png_values({}, test::simple(0, 8), 100)->empty());
}

// Zero blocks, second extension and the interval padding, coded by hand.
TEST(UnpackKernels, CcsdsCodedDataSets) {
  DataRepresentation r;
  r.template_number = 42;
  r.bits_per_value = 8;
  r.ccsds_block_size = 8;
  r.ccsds_reference_interval = 100;
  r.value_count = 2000;
  // The remainder-of-segment code at an interval's start: 64 blocks.
  BitWriter ros;
  ros.put(0, 3).put(0, 1).put(0b00001, 5);
  EXPECT_EQ(decode_ccsds_samples(ros.bytes(), r)->size(), 64u * 8);
  // After 70 blocks it stands for the 30 the interval has left.
  BitWriter late;
  late.put(0, 3).put(0, 1).put(0, 70).put(1, 1);
  late.put(0, 3).put(0, 1).put(0b00001, 5);
  EXPECT_EQ(decode_ccsds_samples(late.bytes(), r)->size(), 100u * 8);

  // Second extension: codeword 90 is the pair (0, 12).
  r.ccsds_block_size = 2;
  r.value_count = 2;
  BitWriter se;
  se.put(0, 3).put(1, 1).put(0, 90).put(1, 1);
  expect_values(*decode_ccsds_samples(se.bytes(), r), {0, 12});

  // Uncompressed 5-bit samples, one block an interval: with the padding
  // flag each interval starts on a byte.
  r.bits_per_value = 5;
  r.ccsds_block_size = 2;
  r.ccsds_reference_interval = 1;
  r.value_count = 4;
  BitWriter padded;
  padded.put(7, 3).put(1, 5).put(2, 5).align().put(7, 3).put(3, 5).put(4, 5);
  r.ccsds_flags = 0x20;
  expect_values(*decode_ccsds_samples(padded.bytes(), r), {1, 2, 3, 4});
  BitWriter packed;
  packed.put(7, 3).put(1, 5).put(2, 5).put(7, 3).put(3, 5).put(4, 5);
  r.ccsds_flags = 0;
  expect_values(*decode_ccsds_samples(packed.bytes(), r), {1, 2, 3, 4});
  // Signed samples through the inverse prediction (the aec tool's signed
  // streams do not round-trip, so these are worked by hand): reference -3,
  // then mapped errors inside and outside the room each side of x leaves.
  r.bits_per_value = 4;
  r.ccsds_block_size = 6;
  r.ccsds_flags = 0x09;
  r.value_count = 6;
  BitWriter predicted;
  predicted.put(7, 3).put(0b1101, 4).put(4, 4).put(3, 4).put(12, 4).put(5, 4).put(14, 4);
  expect_values(*decode_ccsds_samples(predicted.bytes(), r), {253, 255, 253, 4, 1, 249});
  r.ccsds_flags = 0x08;  // the same errors, unsigned: reference 13, xmax 15
  expect_values(*decode_ccsds_samples(predicted.bytes(), r), {13, 15, 12, 3, 0, 14});
  // Errors that just fill the room each side: from -3 an error of 9 still
  // steps to -8, from 2 another 9 steps to -3.
  r.ccsds_block_size = 4;
  r.ccsds_flags = 0x09;
  r.value_count = 4;
  BitWriter edges;
  edges.put(7, 3).put(0b1101, 4).put(9, 4).put(10, 4).put(9, 4);
  expect_values(*decode_ccsds_samples(edges.bytes(), r), {253, 248, 2, 253});
  r.bits_per_value = 5;
  r.ccsds_block_size = 2;
  r.ccsds_flags = 0;
  // A payload that ends early yields what it holds.
  r.value_count = 8;
  EXPECT_EQ(decode_ccsds_samples(packed.bytes(), r)->size(), 4u);
}

}  // namespace
}  // namespace grib
