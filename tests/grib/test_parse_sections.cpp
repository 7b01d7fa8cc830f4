// Sections 3, 4 and 5 decoded on their own: the length rules, scaled
// values, chemical layouts and coordinate tails.
#include <gtest/gtest.h>

#include <cmath>

#include "grib/grib2/parser/section3_grid.hpp"
#include "grib/grib2/parser/section4_product.hpp"
#include "grib/grib2/parser/section5_representation.hpp"
#include "test_parse_builder.hpp"

using namespace grib;
using namespace grib_test;

namespace {

// Builds a Section 3 of size bytes with a point count of 12 in the 4 bytes at offset 6 and
// template t in the 2 bytes at offset 12.
Bytes grid_section(std::uint16_t t, std::size_t size) {
  Bytes b = section(3, size);
  set(b, 6, 12, 4);
  set(b, 12, t, 2);
  return b;
}

// Builds a Section 4 of size bytes with nv coordinate values declared at offset 5 and template t
// at offset 7. A nonzero nv makes the parser look for a tail of that many values.
Bytes product_section(std::uint16_t t, std::size_t size, std::uint16_t nv = 0) {
  Bytes b = section(4, size);
  set(b, 5, nv, 2);
  set(b, 7, t, 2);
  return b;
}

// Gives "ok" on success or the error's display text. An unexpected success then shows as a text
// mismatch instead of reading an absent error.
std::string error_of(const auto& r) { return r ? std::string("ok") : r.error().display(); }

}  // namespace

TEST(GridDefinitionSection, LengthsAndTemplates) {
  // Template 50 has no layout here. 13 bytes is refused, while 14 parses with only the header
  // read: points comes from the builder and the other checked fields are 0.
  EXPECT_EQ(error_of(parse_grid_definition(grid_section(50, 13))), "Parse error: Section 3 too short");
  const auto other = parse_grid_definition(grid_section(50, 14));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->template_number, 50);
  EXPECT_EQ(other->points, 12u);
  EXPECT_EQ(other->earth_shape, 0);
  EXPECT_EQ(other->nx, 0u);

  struct Case {
    std::uint16_t t;
    std::size_t size;
    const char* text;
  } short_cases[] = {
      {0, 71, "Section 3 template 0 too short"},
      {1, 71, "Section 3 template 0 too short"},
      {1, 80, "Section 3 template 1 (Rotated Lat/Lon) too short"},
      {10, 71, "Section 3 template 10 (Mercator) too short"},
      {20, 64, "Section 3 template 20 (Polar Stereographic) too short"},
      {30, 80, "Section 3 template 30 too short"},
      {40, 71, "Section 3 template 40 (Gaussian) too short"},
      {90, 71, "Section 3 template 90 (Space View) too short"},
  };
  // Template 1 at 71 bytes fails with the template 0 text, so that shorter length is checked first
  // and the rotated one only at 80 bytes. Templates 0, 40 and 90 parse at 72 bytes further down.
  for (const Case& c : short_cases) {
    EXPECT_EQ(error_of(parse_grid_definition(grid_section(c.t, c.size))),
              std::string("Parse error: ") + c.text)
        << c.t;
  }

  // Angles: millionths unless both basic angle and subdivisions are set.
  Bytes b = grid_section(0, 72);
  set(b, 46, 45000000, 4);
  set(b, 50, 0x8000000a, 4);
  // 45000000 millionths is 45.0. The top bit is a sign, not two's complement, so 0x8000000a is
  // minus 10 millionths.
  auto g = parse_grid_definition(b);
  EXPECT_EQ(g->first_latitude, 45.0);
  EXPECT_EQ(g->first_longitude, -0.00001);
  set(b, 38, 1, 4);
  set(b, 42, 1000, 4);
  set(b, 46, 45000, 4);
  set(b, 63, 250, 4);
  // Basic angle 1 and 1000 subdivisions switch the unit to thousandths. Latitude 45000 becomes
  // 45.0, and dx 250 at offset 63 becomes 0.25.
  g = parse_grid_definition(b);
  EXPECT_EQ(g->first_latitude, 45.0);
  EXPECT_EQ(g->dx, 0.25);

  // Gaussian: dy from N, else from the latitude span.
  Bytes gauss = grid_section(40, 72);
  set(gauss, 34, 1, 4);
  // With one row and no N, dy is 0.0 rather than an error.
  EXPECT_EQ(parse_grid_definition(gauss)->dy, 0.0);
  set(gauss, 67, 360, 4);
  EXPECT_EQ(parse_grid_definition(gauss)->dy, 0.25);

  // Reduced: pl read when the section holds it, else absent.
  Bytes reduced = grid_section(40, 78);
  set(reduced, 30, 0xffffffff, 4);
  set(reduced, 34, 3, 4);
  set(reduced, 72, 20, 2);
  set(reduced, 74, 0xffff, 2);
  set(reduced, 76, 7, 2);
  // All-ones Ni at offset 30 with three rows marks the grid reduced. The 78 bytes hold 72 fixed
  // bytes and three 2-byte row counts, and 0xffff comes back as the count 65535, not as missing.
  g = parse_grid_definition(reduced);
  ASSERT_TRUE(g->is_reduced && g->pl);
  EXPECT_EQ(*g->pl, (std::vector<std::uint32_t>{20, 65535, 7}));
  // The section loses one byte and its length at offset 0 is rewritten to 77. The three counts no
  // longer fit, so pl is absent rather than partly read.
  reduced.pop_back();
  set(reduced, 0, 77, 4);
  g = parse_grid_definition(reduced);
  EXPECT_TRUE(g->is_reduced);
  EXPECT_FALSE(g->pl);
  // Only template 40 is ever reduced.
  Bytes plain = grid_section(0, 72);
  set(plain, 30, 0xffffffff, 4);
  EXPECT_FALSE(parse_grid_definition(plain)->is_reduced);

  Bytes space = grid_section(90, 72);
  set(space, 68, 6610700, 4);
  // The altitude in metres is derived from the value at offset 68 with earth shape 0, checked to
  // within half a centimetre.
  EXPECT_NEAR(parse_grid_definition(space)->camera_altitude, 35747054.55, 0.005);
}

TEST(ProductDefinitionSection, LayoutsAndTails) {
  struct Case {
    const char* name;
    Bytes section;
    std::string text;
  } failures[] = {
      {"10 bytes", product_section(0, 10), "Section 4 too short"},
      {"template 0 of 33", product_section(0, 33),
       "Section 4 template 0 is truncated before the second fixed surface"},
      {"template 3 with a tail", product_section(3, 40, 1),
       "Section 4 declares 1 coordinate values behind product definition template 3, whose fixed "
       "length is not modeled here; the coordinate tail cannot be located"},
      {"tail too short", product_section(0, 37, 1),
       "Section 4 declares 1 coordinate values but is 37 bytes; template 0 plus the coordinate "
       "tail needs 38"},
      {"template 8 no ranges", product_section(8, 60, 2), "Section 4 template 8 has zero time ranges"},
      {"template 8 short n", product_section(8, 40, 1), "read_u8: offset 41 out of range (len=40)"},
      {"template 40 one byte over", product_section(40, 37),
       "Section 4 template 40 truncated or inconsistent: 37 bytes, expected 36 including "
       "coordinate values"},
      {"template 42 short", product_section(42, 43), "read_u8: offset 43 out of range (len=43)"},
      {"template 42 no ranges", product_section(42, 60), "Section 4 template 42 has zero time ranges"},
  };
  // Template 0 fills 34 bytes, so one coordinate value needs 38 and 37 fails. Template 40 fills
  // 36, and a byte over is refused rather than ignored. Templates 8 and 42 read their time-range
  // count at offsets 41 and 43, which lie past these short sections.
  for (const Case& c : failures) {
    EXPECT_EQ(error_of(parse_product_definition(c.section)), "Parse error: " + c.text) << c.name;
  }

  auto p = parse_product_definition(product_section(0, 34));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->second_surface_type, 0);
  // Template 1 at 30 bytes stops before the second surface yet parses, reporting type 255.
  // Template 0 under 34 bytes is refused instead.
  p = parse_product_definition(product_section(1, 30));
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->ensemble_type);
  EXPECT_EQ(p->second_surface_type, 255);
  for (std::uint16_t t : {3, 4, 7, 13, 43}) EXPECT_TRUE(parse_product_definition(product_section(t, 34))) << t;

  // A coordinate tail is the last 4 NV bytes; bytes between are skipped.
  Bytes tail = product_section(0, 40, 1);
  set(tail, 36, 0x40490fdb, 4);
  // With 40 bytes and one value, the float comes from offsets 36 to 39 and bytes 34 and 35 are
  // skipped. It is compared after widening to double.
  p = parse_product_definition(tail);
  ASSERT_EQ(p->vertical_coordinates.size(), 1u);
  EXPECT_EQ(p->vertical_coordinates[0], static_cast<double>(3.14159274f));

  // Fixed surfaces: sign-and-magnitude scale.
  Bytes surfaces = product_section(0, 34);
  surfaces[23] = 0x81;
  set(surfaces, 24, 5, 4);
  surfaces[28] = 100;
  surfaces[29] = 2;
  set(surfaces, 30, 85000, 4);
  // Scale byte 0x81 is minus 1, so 5 becomes 5 × 10^1 = 50. Scale 2 turns 85000 into 850.
  p = parse_product_definition(surfaces);
  EXPECT_EQ(p->first_surface_value, 50);
  EXPECT_EQ(p->second_surface_value, 850);

  // Probability limits: absent on scale 255 or value all ones.
  Bytes prob = product_section(5, 47);
  prob[37] = 255;
  set(prob, 43, 0xffffffff, 4);
  prob[36] = 1;
  // Scale 255 at offset 37 drops the lower limit and all-ones at offset 43 drops the upper one.
  // The probability type is still read.
  p = parse_product_definition(prob);
  EXPECT_EQ(p->probability_type, 1);
  EXPECT_FALSE(p->probability_lower_limit);
  EXPECT_FALSE(p->probability_upper_limit);
  prob[42] = 1;
  set(prob, 43, 2735, 4);
  // Scale 1 at offset 42 turns 2735 into 273.5.
  EXPECT_DOUBLE_EQ(*parse_product_definition(prob)->probability_upper_limit, 273.5);

  // Statistical interval: an impossible end is absent for 8, refused for 42.
  Bytes stat = product_section(8, 58);
  stat[41] = 1;
  set(stat, 34, 2023, 2);
  stat[36] = 2;
  stat[37] = 30;
  stat[46] = 1;
  stat[48] = 1;
  set(stat, 49, 6, 4);
  // The section holds one time range at offset 41, with process 1, unit 1 and length 6. Its end
  // date of 30 February 2023 cannot exist, so template 8 parses but leaves interval_end empty.
  p = parse_product_definition(stat);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->interval_end);
  EXPECT_EQ(p->statistical_process, 1);
  EXPECT_EQ(p->time_range_unit, 1);
  EXPECT_EQ(p->time_range_length, 6u);
  stat[37] = 28;
  EXPECT_EQ(parse_product_definition(stat)->interval_end, 1677542400);  // 2023-02-28T00:00:00Z

  Bytes chem42 = product_section(42, 60);
  chem42[43] = 1;
  set(chem42, 36, 2023, 2);
  chem42[38] = 2;
  chem42[39] = 30;
  // Template 42 keeps these fields two bytes later. The same impossible end date fails the whole
  // parse here instead.
  EXPECT_EQ(error_of(parse_product_definition(chem42)), "Parse error: Section 4 template 42 invalid interval end");

  // Template 44 takes its forecast time from two bytes at 31-32.
  Bytes aerosol = product_section(44, 45);
  set(aerosol, 11, 62000, 2);
  set(aerosol, 31, 0x0102, 2);
  aerosol[14] = 255;
  aerosol[19] = 3;
  set(aerosol, 20, 5, 4);
  // Aerosol type 62000 sits at offset 11. Scale 255 at offset 14 makes the first size absent, and
  // the second is 5 with scale 3, giving 0.005.
  p = parse_product_definition(aerosol);
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(p->template_number, 44);
  EXPECT_EQ(p->forecast_time, 0x0102u);
  EXPECT_EQ(p->aerosol_type, 62000);
  EXPECT_FALSE(p->aerosol_size->first);
  EXPECT_DOUBLE_EQ(*p->aerosol_size->second, 0.005);
}

TEST(DataRepresentationSection, TemplatesAndLengths) {
  // Builds a Section 5 of size bytes declaring 9 values at offset 5 and template t at offset 9.
  auto with = [](std::uint16_t t, std::size_t size) {
    Bytes b = section(5, size);
    set(b, 5, 9, 4);
    set(b, 9, t, 2);
    return b;
  };
  struct Case {
    std::uint16_t t;
    std::size_t size;
    const char* text;
  } failures[] = {
      {0, 11, "Section 5 too short"},
      {0, 20, "Section 5 simple packing too short"},
      {2, 46, "Section 5 complex packing too short"},
      {3, 46, "Section 5 complex packing too short"},
      {3, 48, "Section 5 complex+spatial too short"},
      {42, 24, "Section 5 CCSDS packing too short"},
      {42, 20, "Section 5 simple packing too short"},
      {77, 20, "Section 5 simple packing too short"},
  };
  // Templates 42 and 77 at 20 bytes fail the simple-packing check before any check of their own.
  // Template 3 fails as complex at 46 bytes and as spatial at 48.
  for (const Case& c : failures) {
    EXPECT_EQ(error_of(parse_data_representation(with(c.t, c.size))),
              std::string("Parse error: ") + c.text)
        << c.t << "/" << c.size;
  }
  // An unknown template parses at 12 and at 19 bytes, although 20 bytes is refused above.
  EXPECT_TRUE(parse_data_representation(with(77, 12)));
  EXPECT_TRUE(parse_data_representation(with(77, 19)));

  Bytes ieee = with(4, 12);
  ieee[11] = 3;
  // Precision code 3 at offset 11 gives 128 bits, while code 4 is refused.
  EXPECT_EQ(parse_data_representation(ieee)->bits_per_value, 128);
  ieee[11] = 4;
  EXPECT_EQ(error_of(parse_data_representation(ieee)),
            "Parse error: Section 5 template 4 declares precision code 4, which is not an IEEE "
            "width in Code Table 5.7");

  Bytes simple = with(0, 21);
  set(simple, 11, 0xc0490fdb, 4);
  set(simple, 15, 0x8003, 2);
  set(simple, 17, 0x8000, 2);
  simple[19] = 12;
  // Binary scale 0x8003 is minus 3 in sign and magnitude, and 0x8000 is minus zero, read as 0.
  // Bits per value is 12 from offset 19, and the value count is the builder's 9.
  const auto r = parse_data_representation(simple);
  EXPECT_EQ(r->reference_value, -3.14159274f);
  EXPECT_EQ(r->binary_scale, -3);
  EXPECT_EQ(r->decimal_scale, 0);
  EXPECT_EQ(r->bits_per_value, 12);
  EXPECT_EQ(r->value_count, 9u);
}
