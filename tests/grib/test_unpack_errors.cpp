// Every way unpacking refuses a field, with its exact text; among them the
// faults mended here: counts that would size lists from nothing (constant
// fields, no groups, CCSDS output room), wrapping group lengths, images
// larger than their field and wide fields cut to 64 bits.
#include <gtest/gtest.h>
#include <spng.h>

#include <functional>
#include <limits>

#include "tests/grib/test_unpack_support.hpp"

namespace grib {
namespace {

using test::BitWriter;
using test::Bytes;

DataRepresentation complex_rep(std::uint32_t count, std::uint32_t groups) {
  DataRepresentation r;
  r.template_number = 2;
  r.value_count = count;
  r.group_count = groups;
  r.bits_per_value = 8;
  r.group_splitting = 1;
  return r;
}

DataRepresentation spatial_rep(std::uint32_t count, std::uint8_t order, std::uint8_t octets) {
  DataRepresentation r = complex_rep(count, 1);
  r.template_number = 3;
  r.spatial_order = order;
  r.extra_descriptor_octets = octets;
  return r;
}

DataRepresentation ccsds_rep(std::uint32_t count, std::uint8_t bits) {
  DataRepresentation r;
  r.template_number = 42;
  r.value_count = count;
  r.bits_per_value = bits;
  r.ccsds_block_size = 32;
  r.ccsds_reference_interval = 128;
  return r;
}

// A grey PNG made by libspng itself.
Bytes png_image(std::uint32_t width, std::uint32_t height, std::uint8_t depth, const Bytes& pixels) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = depth;
  ihdr.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
  spng_set_ihdr(ctx, &ihdr);
  Bytes copy = pixels;
  EXPECT_EQ(spng_encode_image(ctx, copy.data(), copy.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  std::size_t size = 0;
  int error = 0;
  auto* buffer = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx, &size, &error));
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  spng_ctx_free(ctx);
  return out;
}

struct Case {
  const char* name;
  std::function<Grib2Field()> field;
  std::string text;
};

TEST(UnpackErrors, EveryRefusalHasItsText) {
  const std::uint32_t huge = std::numeric_limits<std::uint32_t>::max();
  const std::uint64_t all_ones = ~std::uint64_t{0};
  const std::vector<Case> cases = {
      // Point counts.
      {"no points", [] { return test::field_of(test::grid_of(0, 0, 0), test::simple(1, 8), {1}); },
       "Unpack error: grid has 0 data points"},
      {"reduced grid without pl",
       [] {
         GridDefinition g = test::grid_of(0, 3, 0);
         g.is_reduced = true;
         return test::field_of(g, test::simple(1, 8), {1});
       },
       "Unpack error: grid has 0 data points"},
      {"above 100M points",
       [] { return test::field_of(test::grid_of(10001, 10000, 100000000), test::simple(1, 8), {1}); },
       "Unpack error: grid has 100010000 points which exceeds the 100M sanity limit (nx=10001, ny=10000, "
       "is_reduced=false)"},
      // A pl sum in 32 bits would wrap to 1 point.
      {"pl sum past 32 bits",
       [] {
         GridDefinition g = test::grid_of(0xFFFFFFFFu, 2, 0);
         g.is_reduced = true;
         g.pl = std::vector<std::uint32_t>{0xFFFFFFFFu, 2};
         return test::field_of(g, test::simple(1, 8), {1});
       },
       "Unpack error: grid has 4294967297 points which exceeds the 100M sanity limit (nx=4294967295, ny=2, "
       "is_reduced=true)"},
      // No values.
      {"no values without a bitmap", [] { return test::field_of(test::grid_of(2, 2), test::simple(0, 0), {}); },
       "Unpack error: Section 5 declares 0 data points without an exact all-missing bitmap and canonical empty "
       "packing"},
      {"no values, a present point",
       [] { return test::field_of(test::grid_of(2, 2), test::simple(0, 0), {}, test::bitmap_of({0, 1, 0, 0})); },
       "Unpack error: Section 5 declares 0 data points without an exact all-missing bitmap and canonical empty "
       "packing"},
      {"no values, unknown template",
       [] {
         DataRepresentation r = test::simple(0, 0);
         r.template_number = 62;
         return test::field_of(test::grid_of(2, 2), r, {}, test::bitmap_of({0, 0, 0, 0}));
       },
       "Unpack error: Section 5 declares 0 data points without an exact all-missing bitmap and canonical empty "
       "packing"},
      {"unknown template",
       [] {
         DataRepresentation r = test::simple(4, 8);
         r.template_number = 62;
         return test::field_of(test::grid_of(2, 2), r, {1, 2, 3, 4});
       },
       "Unsupported data representation template: 62"},
      // Counts that would size lists from a number the file made up.
      {"constant field of 4e9 values",
       [] { return test::field_of(test::grid_of(16, 31), test::simple(huge, 0, 1.5f), {}); },
       "Unpack error: Section 5 declares 4294967295 values but the grid has 496 points"},
      {"no groups for 4e9 values",
       [] { return test::field_of(test::grid_of(16, 31), complex_rep(huge, 0), {}); },
       "Unpack error: Section 5 declares 4294967295 values but the grid has 496 points"},
      {"CCSDS room for 4e9 samples",
       [] { return test::field_of(test::grid_of(16, 31), ccsds_rep(huge, 12), {0xFF}); },
       "Unpack error: Section 5 declares 4294967295 values but the grid has 496 points"},
      // Simple packing and the reader.
      {"simple payload length",
       [] { return test::field_of(test::grid_of(3, 1), test::simple(3, 12), {1, 2, 3, 4, 5, 6}); },
       "Unpack error: simple-packed Section 7 has 6 bytes; Section 5 requires 5"},
      {"constant field with bytes",
       [] { return test::field_of(test::grid_of(3, 1), test::simple(3, 0), {1}); },
       "Unpack error: simple-packed Section 7 has 1 bytes; Section 5 requires 0"},
      {"simple 64 bits",
       [] { return test::field_of(test::grid_of(1, 1), test::simple(1, 64), Bytes(8, 1)); },
       "Unpack error: simple packing bits_per_value 64 exceeds the signed 63-bit decoder limit"},
      {"fewer values than points",
       [] { return test::field_of(test::grid_of(2, 2), test::simple(3, 8), {1, 2, 3}); },
       "Unpack error: payload decoded 3 values without bitmap; grid declares 4"},
      {"bitmap asks for more",
       [] { return test::field_of(test::grid_of(3, 1), test::simple(1, 8), {7}, test::bitmap_of({1, 0, 1})); },
       "Unpack error: bitmap requests more values than Section 7 decoded"},
      {"bitmap asks for fewer",
       [] {
         return test::field_of(test::grid_of(3, 1), test::simple(3, 8), {7, 8, 9}, test::bitmap_of({1, 0, 1}));
       },
       "Unpack error: bitmap consumed 2 values but Section 7 decoded 3"},
      // Complex packing.
      {"reserved missing management",
       [] {
         DataRepresentation r = complex_rep(4, 1);
         r.missing_management = 3;
         return test::field_of(test::grid_of(4, 1), r, {0});
       },
       "Unpack error: complex packing missing-value management 3 is reserved in Code Table 5.5; refusing rather "
       "than decoding as data the bit patterns it reserves as missing-value markers"},
      {"group lengths short of the values",
       [] {
         DataRepresentation r = complex_rep(6, 2);
         r.group_length_reference = 3;
         r.last_group_length = 2;
         return test::field_of(test::grid_of(6, 1), r, {5, 5});
       },
       "Unpack error: complex group lengths declare 5 values, Section 5 declares 6"},
      // 2^64 - 1 and 5 add up to 4 in 64 bits; the walk would then fill
      // 2^64 - 1 values.
      {"group lengths that wrap",
       [] {
         DataRepresentation r = complex_rep(4, 2);
         r.group_length_bits = 64;
         r.group_length_increment = 1;
         r.group_length_reference = 0;
         r.last_group_length = 5;
         BitWriter w;
         w.put(9, 8).put(9, 8).align().put(all_ones, 64).put(0, 64);
         return test::field_of(test::grid_of(4, 1), r, w.bytes());
       },
       "Unpack error: complex group lengths pass the 4 values Section 5 declares at group 0"},
      {"spatial group lengths that wrap",
       [] {
         DataRepresentation r = spatial_rep(4, 1, 1);
         r.group_count = 2;
         r.group_length_bits = 64;
         r.group_length_increment = 1;
         r.last_group_length = 5;
         BitWriter w;
         w.put(1, 8).put(0, 8).put(9, 8).put(9, 8).align().put(all_ones, 64).put(0, 64);
         return test::field_of(test::grid_of(4, 1), r, w.bytes());
       },
       "Unpack error: spatial complex group lengths pass the 4 values Section 5 declares at group 0"},
      // Empty groups would cost a walk the payload never paid for.
      {"more groups than values",
       [] {
         DataRepresentation r = complex_rep(4, 5);
         r.bits_per_value = 0;
         r.last_group_length = 4;
         return test::field_of(test::grid_of(4, 1), r, {});
       },
       "Unpack error: complex packing declares 5 groups for 4 values"},
      {"zero-width group with missing management",
       [] {
         DataRepresentation r = complex_rep(4, 1);
         r.bits_per_value = 0;
         r.missing_management = 1;
         r.last_group_length = 4;
         return test::field_of(test::grid_of(4, 1), r, {});
       },
       "Unpack error: complex packing declares missing-value management 1 with bits_per_value 0 for a zero-width "
       "group, which reserves the only representable group reference as the missing-value marker; refusing "
       "rather than publishing a group that is either wholly missing or wholly marker"},
      {"group references past the payload",
       [] {
         DataRepresentation r = complex_rep(4, 2);
         r.last_group_length = 4;
         return test::field_of(test::grid_of(4, 1), r, {1});
       },
       "Unpack error: truncated packed payload: requested 8 bits with 0 remaining"},
      {"group values past the payload",
       [] {
         DataRepresentation r = complex_rep(4, 1);
         r.group_width_reference = 3;
         r.last_group_length = 4;
         return test::field_of(test::grid_of(4, 1), r, {0, 0xFF});
       },
       "Unpack error: truncated packed payload: requested 3 bits with 2 remaining"},
      {"group width above 64",
       [] {
         DataRepresentation r = complex_rep(1, 1);
         r.group_width_reference = 65;
         r.last_group_length = 1;
         return test::field_of(test::grid_of(1, 1), r, Bytes(16, 0));
       },
       "Unpack error: cannot read 65 bits into u64"},
      // Spatial differencing.
      {"initial value above i64",
       [] {
         BitWriter w;
         w.put(0x8000000000000000ull, 64).put(0, 64);
         return test::field_of(test::grid_of(4, 1), spatial_rep(4, 1, 8), w.bytes());
       },
       "Unpack error: spatial-differencing initial value exceeded i64"},
      {"nine descriptor octets",
       [] { return test::field_of(test::grid_of(4, 1), spatial_rep(4, 1, 9), Bytes(32, 0)); },
       "Unpack error: cannot read 72 bits into u64"},
      {"minimum overflow",
       [] {
         DataRepresentation r = spatial_rep(2, 1, 8);
         r.group_width_reference = 1;
         r.last_group_length = 2;
         BitWriter w;
         w.put(0, 64).put(0, 1).put(0x7FFFFFFFFFFFFFFFull, 63).put(0, 8).align().put(1, 1).put(1, 1);
         return test::field_of(test::grid_of(2, 1), r, w.bytes());
       },
       "Unpack error: spatial-differencing difference overflow while adding minimum"},
      {"first-order overflow",
       [] {
         DataRepresentation r = spatial_rep(2, 1, 8);
         r.last_group_length = 2;
         BitWriter w;
         w.put(0x7FFFFFFFFFFFFFFFull, 64).put(0, 64).put(5, 8);
         return test::field_of(test::grid_of(2, 1), r, w.bytes());
       },
       "Unpack error: first-order spatial recurrence overflow"},
      {"second-order overflow",
       [] {
         DataRepresentation r = spatial_rep(3, 2, 8);
         r.last_group_length = 3;
         BitWriter w;
         w.put(0, 64).put(0x4000000000000000ull, 64).put(0, 64).put(0, 8);
         return test::field_of(test::grid_of(3, 1), r, w.bytes());
       },
       "Unpack error: second-order spatial recurrence overflow"},
      // IEEE.
      {"IEEE payload short",
       [] {
         DataRepresentation r = test::simple(2, 32);
         r.template_number = 4;
         return test::field_of(test::grid_of(2, 1), r, Bytes(7, 0));
       },
       "Unpack error: IEEE-packed Section 7 has 7 bytes; Section 5 declares 2 values needing 8"},
      {"IEEE 128 bits",
       [] {
         DataRepresentation r = test::simple(2, 128);
         r.template_number = 4;
         return test::field_of(test::grid_of(2, 1), r, Bytes(1, 0));
       },
       "Unpack error: IEEE float packing: unsupported bits_per_value=128 (expected 32 or 64)"},
      // Templates that would keep the low 64 bits of a wider field.
      {"spectral field wider than 64 bits",
       [] {
         DataRepresentation r = test::simple(2, 65);
         r.template_number = 50;
         return test::field_of(test::grid_of(2, 1), r, Bytes(13, 0));
       },
       "Unpack error: cannot read 65 bits into u64"},
      {"run-length field wider than 64 bits",
       [] {
         DataRepresentation r = test::simple(2, 65);
         r.template_number = 200;
         return test::field_of(test::grid_of(2, 1), r, Bytes(17, 0));
       },
       "Unpack error: cannot read 65 bits into u64"},
      {"logarithmic 64 bits",
       [] {
         DataRepresentation r = test::simple(1, 64);
         r.template_number = 61;
         return test::field_of(test::grid_of(1, 1), r, Bytes(8, 0));
       },
       "Unpack error: simple packing bits_per_value 64 exceeds the signed 63-bit decoder limit"},
      // CCSDS.
      {"CCSDS 33 bits", [] { return test::field_of(test::grid_of(2, 1), ccsds_rep(2, 33), {1}); },
       "Unpack error: AEC: bits_per_sample 33 exceeds maximum of 32"},
      {"CCSDS 1 bit", [] { return test::field_of(test::grid_of(2, 1), ccsds_rep(2, 1), {1}); },
       "Unpack error: Invalid bits_per_sample: 1"},
      {"CCSDS block size 0",
       [] {
         DataRepresentation r = ccsds_rep(2, 8);
         r.ccsds_block_size = 0;
         return test::field_of(test::grid_of(2, 1), r, {1});
       },
       "Unpack error: AEC: block size 0 and reference sample interval 128 leave no room for samples"},
      // Identifier 000, second extension, then a codeword of 91 zeros.
      {"CCSDS second-extension index 91",
       [] {
         BitWriter w;
         w.put(0, 3).put(1, 1).put(0, 91).put(1, 1);
         return test::field_of(test::grid_of(2, 1), ccsds_rep(2, 8), w.bytes());
       },
       "Unpack error: AEC decode error: AEC: SE table index out of bounds: 91"},
      // Half an interval in, a run of 100 zero blocks does not fit.
      {"CCSDS zero run past the interval",
       [] {
         DataRepresentation r = ccsds_rep(4096, 8);
         r.ccsds_reference_interval = 4;
         BitWriter w;
         w.put(0, 3).put(0, 1).put(0, 1).put(1, 1);  // two zero blocks
         w.put(0, 3).put(0, 1).put(0, 99).put(1, 1);
         return test::field_of(test::grid_of(64, 64), r, w.bytes());
       },
       "Unpack error: AEC decode error: AEC: not enough RSI buffer space for 3168 zero samples (size=128, used=64)"},
      // JPEG 2000.
      {"JPEG 2000 signature",
       [] {
         DataRepresentation r = test::simple(1, 8);
         r.template_number = 40;
         return test::field_of(test::grid_of(1, 1), r, {0x12, 0x34, 0x56, 0x78});
       },
       "Unpack error: JPEG2000 format detection failed: Can't detect image format from bytes"},
      {"JPEG 2000 three bytes",
       [] {
         DataRepresentation r = test::simple(1, 8);
         r.template_number = 40;
         return test::field_of(test::grid_of(1, 1), r, {0xFF, 0x4F, 0xFF});
       },
       "Unpack error: JPEG2000 format detection failed: Can't detect image format from bytes"},
      {"JPEG 2000 broken header",
       [] {
         DataRepresentation r = test::simple(1, 8);
         r.template_number = 40;
         return test::field_of(test::grid_of(1, 1), r, {0xFF, 0x4F, 0xFF, 0x51, 0, 0, 0});
       },
       "Unpack error: Failed to read JPEG2000 header"},
      // PNG.
      {"PNG signature",
       [] {
         DataRepresentation r = test::simple(1, 8);
         r.template_number = 41;
         return test::field_of(test::grid_of(1, 1), r, Bytes(64, 7));
       },
       std::string("Unpack error: PNG decode error: ") + spng_strerror(SPNG_ESIGNATURE)},
      {"PNG larger than its field",
       [] {
         DataRepresentation r = test::simple(4, 8);
         r.template_number = 41;
         return test::field_of(test::grid_of(2, 2), r, png_image(3, 2, 8, {1, 2, 3, 4, 5, 6}));
       },
       "Unpack error: PNG image of 3 x 2 pixels exceeds the field's 4 points"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::error_text(unpack_grib2_data(c.field())), c.text);
  }
}

}  // namespace
}  // namespace grib
