// Every way unpacking refuses a field, with its exact text; among them the
// faults mended here: counts that would size lists from nothing (constant
// fields, no groups, CCSDS output room), wrapping group lengths, images
// larger than their field and wide fields cut to 64 bits.
#include <gtest/gtest.h>
#include <spng.h>

#include <initializer_list>
#include <limits>
#include <span>

#include "tests/grib/test_unpack_support.hpp"

namespace grib {
namespace {

using test::Bytes;

// One field of a hand-packed payload, MSB first; a width of 0 pads to the
// next octet.
struct BitField {
  // Written in width bits straight after the previous field, and ignored when width is 0.
  std::uint64_t value;
  unsigned width;
};
// Pads to the next octet, as placed before the 64-bit group lengths in the two wrap cases.
constexpr BitField kAlign{0, 0};

// Writes the fields in list order through one writer. Each field starts at the bit where the
// previous one ended, unless kAlign comes between.
Bytes packed(std::initializer_list<BitField> fields) {
  test::BitWriter w;
  for (const BitField& f : fields) f.width == 0 ? w.align() : w.put(f.value, f.width);
  return w.bytes();
}

// Holds the grid geometry handed to test::grid_of, plus the reduced flag and row list that grid_of
// does not take.
struct Grid {
  std::uint32_t nx = 0, ny = 0;
  // The above-100M case sets this to 100000000 yet is reported as 100010000 points, which is 10001
  // × 10000. The limit is therefore checked against the count from nx and ny.
  std::uint32_t points = 0;  // 0: nx * ny
  bool reduced = false;
  // Views a static array such as kWrappingRows. field_of copies it, and an empty view leaves pl
  // unset instead of holding an empty list.
  std::span<const std::uint32_t> pl = {};  // points of each reduced row; empty: no list
};

// A field as Section 3, 5, 6 and 7 would give it, and the one text its
// unpacking must fail with. Templates 2 and 3 split groups as general groups
// (group_splitting 1); CCSDS takes blocks of 32 and intervals of 128 unless
// the case is about them.
struct Case {
  // Shown by SCOPED_TRACE when the case fails.
  const char* name;
  Grid grid;
  // Filled with designated initializers, which C++ requires in declaration order. Fields not named
  // keep their defaults, so {} declares zero values.
  DataRepresentation rep;
  // Holds the Section 7 bytes, given by hand or built with packed.
  Bytes payload;
  // Holds the complete expected text, prefix included. The unknown-template text is the one
  // without the "Unpack error: " prefix.
  std::string text;
  // In "bitmap asks for fewer", 2 of 3 points are present against 3 decoded values. In "bitmap
  // asks for more", 2 present points need more than the single decoded value.
  std::vector<int> bitmap = {};  // one entry a point, 1 = present; empty: no bitmap
};

// Builds the field that unpack_grib2_data takes, adding pl and a bitmap only when the case gives
// them. "reduced grid without pl" relies on this to reach 0 data points.
Grib2Field field_of(const Case& c) {
  GridDefinition g = test::grid_of(c.grid.nx, c.grid.ny, c.grid.points);
  g.is_reduced = c.grid.reduced;
  if (!c.grid.pl.empty()) g.pl = std::vector<std::uint32_t>(c.grid.pl.begin(), c.grid.pl.end());
  std::optional<Grib2Bitmap> bitmap;
  if (!c.bitmap.empty()) bitmap = test::bitmap_of(c.bitmap);
  return test::field_of(g, c.rep, c.payload, std::move(bitmap));
}

// Used as value_count against a 16 × 31 grid of 496 points. The constant, complex and CCSDS cases
// each expect the count comparison to refuse before any list is sized from 4294967295 values.
constexpr std::uint32_t kHuge = std::numeric_limits<std::uint32_t>::max();
// Placed in the first of two 64-bit group lengths. Both wrap cases are refused at group 0, so the
// running total is checked as each group is added, not once at the end.
constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};
// The expected text reports the full 4294967297 alongside nx and ny.
constexpr std::uint32_t kWrappingRows[] = {0xFFFFFFFFu, 2};
// Template numbers for the designated initializers; 62 stands for a template that unpacking does
// not support.
constexpr std::uint16_t kComplex = 2, kSpatial = 3, kIeee = 4, kJpeg2000 = 40, kPng = 41,
                        kCcsds = 42, kSpectral = 50, kLogarithmic = 61, kUnknown = 62, kRunLength = 200;

// Each case is checked by its exact refusal text. For example, 3 values of 12 bits need 36 bits,
// so 5 bytes, and 6 are refused. Two 32-bit IEEE values need 8 bytes where 7 are given. A 3 × 2
// PNG has 6 pixels, more than the 4 points of a 2 × 2 field.
TEST(UnpackErrors, EveryRefusalHasItsText) {
  // In "group lengths short of the values", reference 3 for the first group and 2 for the last
  // give 5 values against 6 declared. Two 8-bit group references need 2 bytes, so a 1-byte payload
  // leaves 0 bits for the second. In "group values past the payload", 8 bits remain after the
  // reference: two 3-bit values are read and the third finds 2 bits. "first-order overflow" adds a
  // difference of 5 to the largest i64.
  const Case cases[] = {
      // Point counts.
      {"no points", {0, 0}, {.value_count = 1, .bits_per_value = 8}, {1},
       "Unpack error: grid has 0 data points"},
      {"reduced grid without pl", {.nx = 0, .ny = 3, .reduced = true}, {.value_count = 1, .bits_per_value = 8}, {1},
       "Unpack error: grid has 0 data points"},
      {"above 100M points", {10001, 10000, 100000000}, {.value_count = 1, .bits_per_value = 8}, {1},
       "Unpack error: grid has 100010000 points which exceeds the 100M sanity limit (nx=10001, ny=10000, "
       "is_reduced=false)"},
      // A pl sum in 32 bits would wrap to 1 point.
      {"pl sum past 32 bits",
       {.nx = 0xFFFFFFFFu, .ny = 2, .reduced = true, .pl = kWrappingRows},
       {.value_count = 1, .bits_per_value = 8}, {1},
       "Unpack error: grid has 4294967297 points which exceeds the 100M sanity limit (nx=4294967295, ny=2, "
       "is_reduced=true)"},
      // No values.
      {"no values without a bitmap", {2, 2}, {}, {},
       "Unpack error: Section 5 declares 0 data points without an exact all-missing bitmap and canonical empty "
       "packing"},
      {"no values, a present point", {2, 2}, {}, {},
       "Unpack error: Section 5 declares 0 data points without an exact all-missing bitmap and canonical empty "
       "packing",
       {0, 1, 0, 0}},
      {"no values, unknown template", {2, 2}, {.template_number = kUnknown}, {},
       "Unpack error: Section 5 declares 0 data points without an exact all-missing bitmap and canonical empty "
       "packing",
       {0, 0, 0, 0}},
      {"unknown template", {2, 2}, {.value_count = 4, .template_number = kUnknown, .bits_per_value = 8},
       {1, 2, 3, 4}, "Unsupported data representation template: 62"},
      // Counts that would size lists from a number the file made up.
      {"constant field of 4e9 values", {16, 31}, {.value_count = kHuge, .reference_value = 1.5f}, {},
       "Unpack error: Section 5 declares 4294967295 values but the grid has 496 points"},
      {"no groups for 4e9 values", {16, 31},
       {.value_count = kHuge, .template_number = kComplex, .bits_per_value = 8, .group_splitting = 1}, {},
       "Unpack error: Section 5 declares 4294967295 values but the grid has 496 points"},
      {"CCSDS room for 4e9 samples", {16, 31},
       {.value_count = kHuge, .template_number = kCcsds, .bits_per_value = 12, .ccsds_block_size = 32,
        .ccsds_reference_interval = 128},
       {0xFF}, "Unpack error: Section 5 declares 4294967295 values but the grid has 496 points"},
      // Simple packing and the reader.
      {"simple payload length", {3, 1}, {.value_count = 3, .bits_per_value = 12}, {1, 2, 3, 4, 5, 6},
       "Unpack error: simple-packed Section 7 has 6 bytes; Section 5 requires 5"},
      {"constant field with bytes", {3, 1}, {.value_count = 3}, {1},
       "Unpack error: simple-packed Section 7 has 1 bytes; Section 5 requires 0"},
      {"simple 64 bits", {1, 1}, {.value_count = 1, .bits_per_value = 64}, Bytes(8, 1),
       "Unpack error: simple packing bits_per_value 64 exceeds the signed 63-bit decoder limit"},
      {"fewer values than points", {2, 2}, {.value_count = 3, .bits_per_value = 8}, {1, 2, 3},
       "Unpack error: payload decoded 3 values without bitmap; grid declares 4"},
      {"bitmap asks for more", {3, 1}, {.value_count = 1, .bits_per_value = 8}, {7},
       "Unpack error: bitmap requests more values than Section 7 decoded", {1, 0, 1}},
      {"bitmap asks for fewer", {3, 1}, {.value_count = 3, .bits_per_value = 8}, {7, 8, 9},
       "Unpack error: bitmap consumed 2 values but Section 7 decoded 3", {1, 0, 1}},
      // Complex packing.
      {"reserved missing management", {4, 1},
       {.value_count = 4, .template_number = kComplex, .bits_per_value = 8, .group_splitting = 1,
        .missing_management = 3, .group_count = 1},
       {0},
       "Unpack error: complex packing missing-value management 3 is reserved in Code Table 5.5; refusing rather "
       "than decoding as data the bit patterns it reserves as missing-value markers"},
      {"group lengths short of the values", {6, 1},
       {.value_count = 6, .template_number = kComplex, .bits_per_value = 8, .group_splitting = 1, .group_count = 2,
        .group_length_reference = 3, .last_group_length = 2},
       {5, 5}, "Unpack error: complex group lengths declare 5 values, Section 5 declares 6"},
      // 2^64 - 1 and 5 add up to 4 in 64 bits; the walk would then fill
      // 2^64 - 1 values.
      {"group lengths that wrap", {4, 1},
       {.value_count = 4, .template_number = kComplex, .bits_per_value = 8, .group_splitting = 1, .group_count = 2,
        .group_length_increment = 1, .last_group_length = 5, .group_length_bits = 64},
       packed({{9, 8}, {9, 8}, kAlign, {kAllOnes, 64}, {0, 64}}),
       "Unpack error: complex group lengths pass the 4 values Section 5 declares at group 0"},
      {"spatial group lengths that wrap", {4, 1},
       {.value_count = 4, .template_number = kSpatial, .bits_per_value = 8, .group_splitting = 1, .group_count = 2,
        .group_length_increment = 1, .last_group_length = 5, .group_length_bits = 64, .spatial_order = 1,
        .extra_descriptor_octets = 1},
       packed({{1, 8}, {0, 8}, {9, 8}, {9, 8}, kAlign, {kAllOnes, 64}, {0, 64}}),
       "Unpack error: spatial complex group lengths pass the 4 values Section 5 declares at group 0"},
      // Empty groups would cost a walk the payload never paid for.
      {"more groups than values", {4, 1},
       {.value_count = 4, .template_number = kComplex, .group_splitting = 1, .group_count = 5,
        .last_group_length = 4},
       {}, "Unpack error: complex packing declares 5 groups for 4 values"},
      {"zero-width group with missing management", {4, 1},
       {.value_count = 4, .template_number = kComplex, .group_splitting = 1, .missing_management = 1,
        .group_count = 1, .last_group_length = 4},
       {},
       "Unpack error: complex packing declares missing-value management 1 with bits_per_value 0 for a zero-width "
       "group, which reserves the only representable group reference as the missing-value marker; refusing "
       "rather than publishing a group that is either wholly missing or wholly marker"},
      {"group references past the payload", {4, 1},
       {.value_count = 4, .template_number = kComplex, .bits_per_value = 8, .group_splitting = 1, .group_count = 2,
        .last_group_length = 4},
       {1}, "Unpack error: truncated packed payload: requested 8 bits with 0 remaining"},
      {"group values past the payload", {4, 1},
       {.value_count = 4, .template_number = kComplex, .bits_per_value = 8, .group_splitting = 1, .group_count = 1,
        .group_width_reference = 3, .last_group_length = 4},
       {0, 0xFF}, "Unpack error: truncated packed payload: requested 3 bits with 2 remaining"},
      {"group width above 64", {1, 1},
       {.value_count = 1, .template_number = kComplex, .bits_per_value = 8, .group_splitting = 1, .group_count = 1,
        .group_width_reference = 65, .last_group_length = 1},
       Bytes(16, 0), "Unpack error: cannot read 65 bits into u64"},
      // Spatial differencing.
      {"initial value above i64", {4, 1},
       {.value_count = 4, .template_number = kSpatial, .bits_per_value = 8, .group_splitting = 1, .group_count = 1,
        .spatial_order = 1, .extra_descriptor_octets = 8},
       packed({{0x8000000000000000ull, 64}, {0, 64}}),
       "Unpack error: spatial-differencing initial value exceeded i64"},
      {"nine descriptor octets", {4, 1},
       {.value_count = 4, .template_number = kSpatial, .bits_per_value = 8, .group_splitting = 1, .group_count = 1,
        .spatial_order = 1, .extra_descriptor_octets = 9},
       Bytes(32, 0), "Unpack error: cannot read 72 bits into u64"},
      {"minimum overflow", {2, 1},
       {.value_count = 2, .template_number = kSpatial, .bits_per_value = 8, .group_splitting = 1, .group_count = 1,
        .group_width_reference = 1, .last_group_length = 2, .spatial_order = 1, .extra_descriptor_octets = 8},
       packed({{0, 64}, {0, 1}, {0x7FFFFFFFFFFFFFFFull, 63}, {0, 8}, kAlign, {1, 1}, {1, 1}}),
       "Unpack error: spatial-differencing difference overflow while adding minimum"},
      {"first-order overflow", {2, 1},
       {.value_count = 2, .template_number = kSpatial, .bits_per_value = 8, .group_splitting = 1, .group_count = 1,
        .last_group_length = 2, .spatial_order = 1, .extra_descriptor_octets = 8},
       packed({{0x7FFFFFFFFFFFFFFFull, 64}, {0, 64}, {5, 8}}),
       "Unpack error: first-order spatial recurrence overflow"},
      {"second-order overflow", {3, 1},
       {.value_count = 3, .template_number = kSpatial, .bits_per_value = 8, .group_splitting = 1, .group_count = 1,
        .last_group_length = 3, .spatial_order = 2, .extra_descriptor_octets = 8},
       packed({{0, 64}, {0x4000000000000000ull, 64}, {0, 64}, {0, 8}}),
       "Unpack error: second-order spatial recurrence overflow"},
      // IEEE.
      {"IEEE payload short", {2, 1}, {.value_count = 2, .template_number = kIeee, .bits_per_value = 32}, Bytes(7, 0),
       "Unpack error: IEEE-packed Section 7 has 7 bytes; Section 5 declares 2 values needing 8"},
      {"IEEE 128 bits", {2, 1}, {.value_count = 2, .template_number = kIeee, .bits_per_value = 128}, {0},
       "Unpack error: IEEE float packing: unsupported bits_per_value=128 (expected 32 or 64)"},
      // Templates that would keep the low 64 bits of a wider field.
      {"spectral field wider than 64 bits", {2, 1},
       {.value_count = 2, .template_number = kSpectral, .bits_per_value = 65}, Bytes(13, 0),
       "Unpack error: cannot read 65 bits into u64"},
      {"run-length field wider than 64 bits", {2, 1},
       {.value_count = 2, .template_number = kRunLength, .bits_per_value = 65}, Bytes(17, 0),
       "Unpack error: cannot read 65 bits into u64"},
      {"logarithmic 64 bits", {1, 1}, {.value_count = 1, .template_number = kLogarithmic, .bits_per_value = 64},
       Bytes(8, 0), "Unpack error: simple packing bits_per_value 64 exceeds the signed 63-bit decoder limit"},
      // CCSDS.
      {"CCSDS 33 bits", {2, 1},
       {.value_count = 2, .template_number = kCcsds, .bits_per_value = 33, .ccsds_block_size = 32,
        .ccsds_reference_interval = 128},
       {1}, "Unpack error: AEC: bits_per_sample 33 exceeds maximum of 32"},
      {"CCSDS 1 bit", {2, 1},
       {.value_count = 2, .template_number = kCcsds, .bits_per_value = 1, .ccsds_block_size = 32,
        .ccsds_reference_interval = 128},
       {1}, "Unpack error: Invalid bits_per_sample: 1"},
      {"CCSDS block size 0", {2, 1},
       {.value_count = 2, .template_number = kCcsds, .bits_per_value = 8, .ccsds_reference_interval = 128}, {1},
       "Unpack error: AEC: block size 0 and reference sample interval 128 leave no room for samples"},
      // Identifier 000, second extension, then a codeword of 91 zeros.
      {"CCSDS second-extension index 91", {2, 1},
       {.value_count = 2, .template_number = kCcsds, .bits_per_value = 8, .ccsds_block_size = 32,
        .ccsds_reference_interval = 128},
       packed({{0, 3}, {1, 1}, {0, 91}, {1, 1}}),
       "Unpack error: AEC decode error: AEC: SE table index out of bounds: 91"},
      // Half an interval in (two zero blocks), a run of 100 zero blocks does
      // not fit.
      {"CCSDS zero run past the interval", {64, 64},
       {.value_count = 4096, .template_number = kCcsds, .bits_per_value = 8, .ccsds_block_size = 32,
        .ccsds_reference_interval = 4},
       packed({{0, 3}, {0, 1}, {0, 1}, {1, 1}, {0, 3}, {0, 1}, {0, 99}, {1, 1}}),
       "Unpack error: AEC decode error: AEC: not enough RSI buffer space for 3168 zero samples (size=128, used=64)"},
      // JPEG 2000.
      {"JPEG 2000 signature", {1, 1}, {.value_count = 1, .template_number = kJpeg2000, .bits_per_value = 8},
       {0x12, 0x34, 0x56, 0x78},
       "Unpack error: JPEG2000 format detection failed: Can't detect image format from bytes"},
      {"JPEG 2000 three bytes", {1, 1}, {.value_count = 1, .template_number = kJpeg2000, .bits_per_value = 8},
       {0xFF, 0x4F, 0xFF}, "Unpack error: JPEG2000 format detection failed: Can't detect image format from bytes"},
      {"JPEG 2000 broken header", {1, 1}, {.value_count = 1, .template_number = kJpeg2000, .bits_per_value = 8},
       {0xFF, 0x4F, 0xFF, 0x51, 0, 0, 0}, "Unpack error: Failed to read JPEG2000 header"},
      // PNG.
      {"PNG signature", {1, 1}, {.value_count = 1, .template_number = kPng, .bits_per_value = 8}, Bytes(64, 7),
       std::string("Unpack error: PNG decode error: ") + spng_strerror(SPNG_ESIGNATURE)},
      {"PNG larger than its field", {2, 2}, {.value_count = 4, .template_number = kPng, .bits_per_value = 8},
       test::png_image(3, 2, 8, SPNG_COLOR_TYPE_GRAYSCALE, {1, 2, 3, 4, 5, 6}),
       "Unpack error: PNG image of 3 x 2 pixels exceeds the field's 4 points"},
  };
  // EXPECT_EQ lets the loop carry on after a mismatch, so one run reports every case whose text
  // differs, each tagged by its name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the whole text, so rewording any message breaks its case.
    EXPECT_EQ(test::error_text(unpack_grib2_data(field_of(c))), c.text);
  }
}

}  // namespace
}  // namespace grib
