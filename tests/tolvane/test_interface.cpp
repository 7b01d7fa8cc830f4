// The column core: interface tables, shape checks and the column results,
// the latter against the same formulas in numpy.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tolvane/interface.hpp"
#include "support/numbers.hpp"

namespace {

using tolvane::InterfaceHeights;
using tolvane::InterfaceTable;
using Vec = std::vector<double>;

// A case takes one of two builders: from explicit mass levels, or, with midpoints set, from the
// midpoints of the interfaces. Each build must fail with the exact message.
TEST(InterfaceTable, Failures) {
  struct Case {
    const char* name;
    Vec eta_mass;
    Vec eta_interface;
    bool midpoints;
    std::string message;
  };
  const std::string count = " are not one more interface than levels";
  // The duplicate mass levels next to a NaN interface yield the not-a-number message, so
  // finiteness is tested ahead of sharing. The midpoints 0.75, 0.5, 0.5 share a coordinate. -1e308
  // and 1e308 differ by an infinite amount, which is reported as shared.
  const std::vector<Case> cases = {
      {"one level", {0.5}, {1.0, 0.0}, false, "1 mass level(s) and 2 interface(s)" + count},
      {"two interfaces, midpoints", {}, {1.0, 0.0}, true, "1 mass level(s) and 2 interface(s)" + count},
      {"one interface too many", {0.7, 0.3}, {1.0, 0.5, 0.2, 0.0}, false, "2 mass level(s) and 4 interface(s)" + count},
      {"no levels at all", {}, {}, false, "0 mass level(s) and 0 interface(s)" + count},
      // The midpoint count of an empty coordinate must not wrap around.
      {"empty coordinate, midpoints", {}, {}, true, "0 mass level(s) and 0 interface(s)" + count},
      {"one interface, midpoints", {}, {1.0}, true, "0 mass level(s) and 1 interface(s)" + count},
      {"infinite interface",
       {0.7, 0.3},
       {1.0, kInf, 0.0},
       false,
       "the vertical coordinate holds a value that is not a number"},
      {"NaN mass level",
       {kNaN, 0.3},
       {1.0, 0.5, 0.0},
       false,
       "the vertical coordinate holds a value that is not a number"},
      {"mass checked before interfaces",
       {0.5, 0.5},
       {1.0, kNaN, 0.0},
       false,
       "the vertical coordinate holds a value that is not a number"},
      {"shared coordinate",
       {0.8, 0.5, 0.5},
       {1.0, 0.6, 0.5, 0.0},
       false,
       "two mass levels share one vertical coordinate"},
      {"shared midpoints", {}, {1.0, 0.5, 0.5, 0.5}, true, "two mass levels share one vertical coordinate"},
      {"difference overflows",
       {-1e308, 1e308},
       {-1e308, 0.0, 1e308},
       false,
       "two mass levels share one vertical coordinate"},
  };
  for (const auto& c : cases) {
    auto table = c.midpoints ? tolvane::mass_coordinate_midpoints(c.eta_interface)
                             : tolvane::build_interface_table(c.eta_mass, c.eta_interface);
    ASSERT_FALSE(table) << c.name;
    EXPECT_EQ(table.error(), c.message) << c.name;
  }
}

// The builders never make such a table; one made by hand is refused, not
// read past its end.
TEST(InterfaceTable, HandMadeTableTooSmallIsRefused) {
  // The table gives only two interfaces, with lower indices and weights. Each column operation
  // must refuse it with the same message before reading the inputs.
  const InterfaceTable table{{0, 0}, {0.0, 1.0}};
  const Vec pressure = {1000.0, 900.0};
  const Vec interfaces = {0.0, 10.0, 20.0};
  const InterfaceHeights heights{interfaces, std::nullopt, 1.0};
  Vec out(4);
  const std::string message = "interface table holds fewer than three interfaces";
  EXPECT_EQ(tolvane::column_interface_log_pressure(pressure, table, 1, out).error(), message);
  EXPECT_EQ(tolvane::column_mass_level_heights(heights, pressure, table, 1, out).error(), message);
  EXPECT_EQ(tolvane::column_isobaric_heights(heights, pressure, table, 1, Vec{950.0}, out).error(), message);
}

TEST(InterfaceTable, WeightsAndClampedLevels) {
  // The midpoints of {1.0, 0.5, 0.0} are 0.75 and 0.25. A weight is (eta - m_lower) / (m_lower+1 -
  // m_lower). For example (1.0 - 0.75) / (0.25 - 0.75) = -0.5, and eta 0.0 gives 1.5, which
  // extrapolates past the pair.
  auto table = tolvane::mass_coordinate_midpoints(Vec{1.0, 0.5, 0.0});
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(table->lower, (std::vector<std::uint64_t>{0, 0, 0}));
  EXPECT_EQ(table->weight, (Vec{-0.5, 0.5, 1.5}));

  // Interface 0.4 lies between mass levels 0.6 and 0.3, so its lower index is 1. Interfaces
  // outside the mass range, 1.0 and 0.0, clamp to the first and last pair, with lower indices 0
  // and 2.
  auto four = tolvane::build_interface_table(Vec{0.9, 0.6, 0.3, 0.1}, Vec{1.0, 0.8, 0.4, 0.2, 0.0});
  ASSERT_TRUE(four) << four.error();
  EXPECT_EQ(four->lower, (std::vector<std::uint64_t>{0, 0, 1, 2, 2}));
  EXPECT_EQ(four->weight[2], (0.4 - 0.6) / (0.3 - 0.6));
  EXPECT_EQ(four->weight[4], (0.0 - 0.3) / (0.1 - 0.3));
}

// The third argument is the interface count. "2 x 0 pressures and 3 x 0 interface heights" means 3
// interfaces, 2 mass levels and 0 columns. The pressure and value lengths are checked first, then
// addend against values, then the scale.
TEST(ColumnShapes, Messages) {
  const Vec values(6), short_addend(5), pressure(4);
  struct Case {
    const char* name;
    InterfaceHeights heights;
    std::uint64_t pressure_length, ncol;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no columns",
       {values, std::nullopt, 1.0},
       0,
       0,
       "isobaric height needs 2 x 0 pressures and 3 x 0 interface heights; got 0 and 6"},
      {"short pressure",
       {values, std::nullopt, 1.0},
       3,
       2,
       "isobaric height needs 2 x 2 pressures and 3 x 2 interface heights; got 3 and 6"},
      {"short values",
       {std::span(values).first(5), std::nullopt, 1.0},
       4,
       2,
       "isobaric height needs 3 x 2 interface values; got 5"},
      {"short addend",
       {values, std::span<const double>(short_addend), 1.0},
       4,
       2,
       "isobaric height needs 3 x 2 interface values; got 6 and 5"},
      {"zero scale", {values, std::nullopt, 0.0}, 4, 2, "0 interface units per metre is not a scale"},
      {"NaN scale", {values, std::nullopt, kNaN}, 4, 2, "NaN interface units per metre is not a scale"},
      {"negative scale", {values, std::nullopt, -2.5}, 4, 2, "-2.5 interface units per metre is not a scale"},
      {"infinite scale", {values, std::nullopt, kInf}, 4, 2, "inf interface units per metre is not a scale"},
  };
  for (const auto& c : cases) {
    auto r = tolvane::check_column_shapes(c.heights, c.pressure_length, 3, c.ncol);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.message) << c.name;
  }
  // An addend of the same length as values and a positive finite scale pass, and 2 is returned.
  auto ok = tolvane::check_column_shapes({values, std::span<const double>(values), 0.5}, 4, 3, 2);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 2u);
}

// The output is the shortest digits without an exponent. -0 keeps its sign, NaN drops it, and
// infinities print as inf or -inf.
TEST(FormatDouble, ShortestWithoutExponent) {
  struct Case {
    double v;
    const char* text;
  };
  const Case cases[] = {{0.0, "0"},     {-0.0, "-0"},        {-50000.0, "-50000"},
                        {0.1, "0.1"},   {1e-7, "0.0000001"}, {1e21, "1000000000000000000000"},
                        {kNaN, "NaN"},  {-kNaN, "NaN"},      {kInf, "inf"},
                        {-kInf, "-inf"}};
  for (const auto& c : cases) EXPECT_EQ(tolvane::format_double(c.v), c.text);
  // The smallest subnormals too: 2.5e-323 is 322 zeros after the point, then 25.
  EXPECT_EQ(tolvane::format_double(2.5e-323), "0." + std::string(322, '0') + "25");
}

TEST(InterfacesFromThickness, RunningSumFromOne) {
  // An empty thickness list still yields the top interface 1.0.
  EXPECT_EQ(tolvane::interfaces_from_thickness(Vec{-0.25, -0.25, -0.5}), (Vec{1.0, 0.75, 0.5, 0.0}));
  EXPECT_EQ(tolvane::interfaces_from_thickness(Vec{}), (Vec{1.0}));
}

// Three mass levels, two columns; interface heights 0..3 km.
struct Columns {
  // The explicit mass levels equal the interface midpoints, and with a scale of 1 the values are
  // heights directly.
  Vec eta_interface{1.0, 0.7, 0.4, 0.0};
  Vec eta_mass{0.85, 0.55, 0.2};
  Vec pressure{100000, 95000, 70000, 68000, 30000, 29000};
  Vec values{0, 100, 1000, 1100, 2000, 2100, 3000, 3100};
  // The dereference is unchecked because this coordinate always builds.
  InterfaceTable table() const { return *tolvane::build_interface_table(eta_mass, eta_interface); }
  InterfaceHeights heights() const { return {values, std::nullopt, 1.0}; }
};

TEST(ColumnResults, LevelsAtInterfacesAndBeyond) {
  Columns col;
  const auto table = col.table();
  Vec logp(8);
  ASSERT_TRUE(tolvane::column_interface_log_pressure(col.pressure, table, 2, logp));
  // Pressure of column 0's lowest and top interfaces, recovered from the table.
  const double p0 = (col.pressure[2] - col.pressure[0]) * table.weight[0] + col.pressure[0];
  const double p3 = (col.pressure[4] - col.pressure[2]) * table.weight[3] + col.pressure[2];
  EXPECT_EQ(logp[0], tolvane::natural_log(p0));
  EXPECT_EQ(logp[6], tolvane::natural_log(p3));
  // The levels are the exact lowest and top interface pressures of column 0, then one 1% above the
  // surface pressure and one 1% below the top.
  const Vec levels{p0, p3, p0 * 1.01, p3 * 0.99};
  Vec out(8, -1.0);
  ASSERT_TRUE(tolvane::column_isobaric_heights(col.heights(), col.pressure, table, 2, levels, out));
  EXPECT_EQ(out[0], 0.0);           // the lowest interface itself
  EXPECT_TRUE(std::isnan(out[2]));  // the top interface finds no layer
  EXPECT_TRUE(std::isnan(out[4]));  // below the ground
  EXPECT_TRUE(std::isnan(out[6]));  // above the top
}

TEST(ColumnResults, BadColumnsAreNaNAndNeighboursAreNot) {
  Columns col;
  // Column 1's top interface extrapolates to a negative pressure.
  col.pressure = {100000, 95000, 70000, 68000, 30000, 1000};
  const auto table = col.table();
  Vec logp(8), mass(6), iso(4);
  const Vec levels{85000, 50000};
  ASSERT_TRUE(tolvane::column_interface_log_pressure(col.pressure, table, 2, logp));
  ASSERT_TRUE(tolvane::column_mass_level_heights(col.heights(), col.pressure, table, 2, mass));
  ASSERT_TRUE(tolvane::column_isobaric_heights(col.heights(), col.pressure, table, 2, levels, iso));
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(std::isnan(logp[k * 2 + 1])) << k;
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::isnan(mass[k * 2 + 1])) << k;
  for (int k = 0; k < 2; ++k) EXPECT_TRUE(std::isnan(iso[k * 2 + 1])) << k;
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(std::isfinite(logp[k * 2])) << k;
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::isfinite(mass[k * 2])) << k;
  for (int k = 0; k < 2; ++k) EXPECT_TRUE(std::isfinite(iso[k * 2])) << k;
}

TEST(ColumnResults, ZeroMassPressureSpoilsOnlyItsLevel) {
  Columns col;
  // Interfaces 1 and 2 still interpolate to positive pressures.
  col.pressure[2] = 0.0;
  Vec mass(6);
  ASSERT_TRUE(tolvane::column_mass_level_heights(col.heights(), col.pressure, col.table(), 2, mass));
  EXPECT_FALSE(std::isfinite(mass[2]));
  for (int i : {0, 1, 3, 4, 5}) EXPECT_TRUE(std::isfinite(mass[i])) << i;
}

TEST(ColumnResults, OutputUntouchedOnFailure) {
  Columns col;
  const auto table = col.table();
  struct Case {
    const char* name;
    Vec levels;
    std::size_t out_size;
    double scale;
    std::string message;
  };
  // The order is output size, then scale, then levels, with the first bad level named. Room for 3
  // when 1 x 2 is needed is still refused, so the output length must match exactly.
  const std::vector<Case> cases = {
      {"short output", {85000, 50000}, 3, 1.0, "isobaric height writes 2 x 2 values; was given room for 3"},
      {"output before scale", {85000}, 3, 0.0, "isobaric height writes 1 x 2 values; was given room for 3"},
      {"scale before levels", {-1.0}, 2, 0.0, "0 interface units per metre is not a scale"},
      {"zero level", {85000, 0.0, -50000}, 6, 1.0, "0 is not a pressure level"},
      {"negative level", {-50000, 0.0}, 4, 1.0, "-50000 is not a pressure level"},
      {"NaN level", {kNaN}, 2, 1.0, "NaN is not a pressure level"},
      {"infinite level", {85000, kInf}, 4, 1.0, "inf is not a pressure level"},
  };
  for (const auto& c : cases) {
    Vec out(c.out_size, 42.0);
    auto r =
        tolvane::column_isobaric_heights({col.values, std::nullopt, c.scale}, col.pressure, table, 2, c.levels, out);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.message) << c.name;
    EXPECT_EQ(out, Vec(c.out_size, 42.0)) << c.name;
  }
  Vec out(5, 42.0);
  auto mass = tolvane::column_mass_level_heights(col.heights(), col.pressure, table, 2, out);
  ASSERT_FALSE(mass);
  EXPECT_EQ(mass.error(), "mass-level heights write 3 x 2 values; was given room for 5");
  // Both lengths are short: 5 pressures against 6, and 5 slots against 8. The message reports
  // both.
  auto logp = tolvane::column_interface_log_pressure(std::span(col.pressure).first(5), table, 2, out);
  ASSERT_FALSE(logp);
  EXPECT_EQ(logp.error(), "interface log-pressure needs 3 x 2 pressures and room for 4 x 2; got 5 and 5");
  EXPECT_EQ(out, Vec(5, 42.0));
}

// The column operation against its one-column definition, bit for bit: the
// interface log-pressures and bracket_log_pressure, on columns that fall,
// columns that turn back (pressure rising again aloft), ties and a column
// count that does not fill whole blocks.
TEST(ColumnResults, IsobaricHeightsAreTheBracketOfEachColumn) {
  // 9 evenly spaced interfaces from 1.0 to 0.0 with a midpoint table. Every third column has
  // pressure jump 20000 after level 4. Every fifth other column holds its pressure flat over one
  // layer, giving a tie. Each column otherwise falls up to 9000 per level.
  const std::uint64_t nz = 9, ncol = 75;
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Vec eta_interface(nz + 1);
  for (std::uint64_t k = 0; k <= nz; ++k) eta_interface[k] = 1.0 - double(k) / nz;
  const auto table = *tolvane::mass_coordinate_midpoints(eta_interface);
  Vec pressure(nz * ncol), values((nz + 1) * ncol);
  for (std::uint64_t c = 0; c < ncol; ++c) {
    double p = 100000 - 10000 * u(rng);
    for (std::uint64_t k = 0; k < nz; ++k) {
      pressure[k * ncol + c] = p;
      // Every third column turns back somewhere; every fifth has a flat layer.
      p += (c % 3 == 0 && k == nz / 2) ? 20000 : (c % 5 == 0 && k == 2) ? 0.0 : -9000 * u(rng);
    }
    for (std::uint64_t k = 0; k <= nz; ++k) values[k * ncol + c] = 1000.0 * k + 10 * u(rng);
  }
  // An infinite height at interface 4 of column 7 has to pass through the bracket unchanged.
  values[4 * ncol + 7] = kInf;
  Vec levels{95000, 90000, 70000, 55000, 40000, 30000, 20000};
  levels.push_back(pressure[0] * 1.0);  // a mass-level pressure, near an interface
  const InterfaceHeights heights{values, std::nullopt, 1.0};
  Vec iso(levels.size() * ncol), logp((nz + 1) * ncol);
  ASSERT_TRUE(tolvane::column_isobaric_heights(heights, pressure, table, ncol, levels, iso));
  ASSERT_TRUE(tolvane::column_interface_log_pressure(pressure, table, ncol, logp));
  int found = 0;
  for (std::uint64_t c = 0; c < ncol; ++c) {
    Vec column(nz + 1);
    for (std::uint64_t k = 0; k <= nz; ++k) column[k] = logp[k * ncol + c];
    for (std::size_t l = 0; l < levels.size(); ++l) {
      const double got = iso[l * ncol + c];
      std::optional<double> want;
      // A NaN lowest interface log-pressure marks a bad column, where every level must be NaN.
      // Otherwise the one-column bracket is the reference, and an empty result also means NaN.
      if (!std::isnan(column[0]))
        want = tolvane::bracket_log_pressure(column, tolvane::natural_log(levels[l]), heights, ncol, c);
      if (!want) {
        EXPECT_TRUE(std::isnan(got)) << "column " << c << " level " << l;
        continue;
      }
      ++found;
      // The results are compared by bit pattern, so even the signs of zeros and the exact rounding
      // must match.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(*want))
          << "column " << c << " level " << l;
    }
  }
  // More hits than columns makes sure that most comparisons exercise found levels, not just NaN
  // agreement.
  EXPECT_GT(found, int(ncol));
}

// Random columns, some of them bad, some with non-finite heights, against
// the formulas in numpy. numpy's log is not fdlibm's, so the comparison
// allows a few ulps; the NaN pattern must agree exactly.
TEST(ColumnResults, AgreeWithNumpy) {
  const std::uint64_t nz = 12, ncol = 400;
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Vec eta_interface(nz + 1), eta_mass(nz);
  // The +0.01 nudges make the interfaces uneven, and the +0.002 shift keeps the mass levels off
  // the midpoints, so the explicit-table path is tested.
  for (std::uint64_t k = 0; k <= nz; ++k) eta_interface[k] = 1.0 - double(k) / nz + (k % 3 == 1 ? 0.01 : 0.0);
  for (std::uint64_t k = 0; k < nz; ++k) eta_mass[k] = (eta_interface[k] + eta_interface[k + 1]) * 0.5 + 0.002;
  Vec pressure(nz * ncol), values((nz + 1) * ncol), addend((nz + 1) * ncol);
  for (std::uint64_t c = 0; c < ncol; ++c) {
    const double surface = 90000 + 15000 * u(rng);
    // Pressure is linear in eta_mass between 4000 at eta 0 and the surface. Values are heights
    // times 9.81, matching the scale of 9.81 below, with an addend of up to 50.
    for (std::uint64_t k = 0; k < nz; ++k) pressure[k * ncol + c] = eta_mass[k] * (surface - 4000) + 4000;
    double z = 2000 * u(rng);
    for (std::uint64_t k = 0; k <= nz; ++k) {
      values[k * ncol + c] = z * 9.81;
      addend[k * ncol + c] = 50 * u(rng);
      z += 200 + 1500 * u(rng);
    }
    if (c % 37 == 5) pressure[(nz - 1) * ncol + c] = -10.0;  // bad column
    if (c % 41 == 3) values[5 * ncol + c] = kNaN;            // holed heights
    if (c % 43 == 2) pressure[3 * ncol + c] = 0.0;           // zero mass pressure
  }
  const Vec levels{100000, 92500, 85000, 70000, 50000, 30000, 20000, 10000};
  const InterfaceHeights heights{values, std::span<const double>(addend), 9.81};
  const auto table = *tolvane::build_interface_table(eta_mass, eta_interface);
  Vec iso(levels.size() * ncol), mass(nz * ncol), logp((nz + 1) * ncol);
  ASSERT_TRUE(tolvane::column_isobaric_heights(heights, pressure, table, ncol, levels, iso));
  ASSERT_TRUE(tolvane::column_mass_level_heights(heights, pressure, table, ncol, mass));
  ASSERT_TRUE(tolvane::column_interface_log_pressure(pressure, table, ncol, logp));

  const std::string dir = ::testing::TempDir();
  const std::string in_path = dir + "/tolvane_oracle_in.bin", out_path = dir + "/tolvane_oracle_out.bin";
  {
    std::ofstream f(in_path, std::ios::binary);
    // The input file holds four 64-bit header words (nz, ncol, the level count and 1), then the
    // scale, then the six arrays in this order as raw doubles.
    const std::uint64_t head[4] = {nz, ncol, levels.size(), 1};
    f.write(reinterpret_cast<const char*>(head), sizeof head);
    auto put = [&](const Vec& v) { f.write(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(double)); };
    put(Vec{9.81});
    for (const Vec* v :
         std::initializer_list<const Vec*>{&eta_mass, &eta_interface, &pressure, &values, &addend, &levels})
      put(*v);
  }
  const std::string cmd = std::string(MARLINTH_PYTHON) +
                          " " MARLINTH_SOURCE_DIR "/tests/tolvane/heights_numpy.py oracle " + in_path + " " + out_path;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  // The script's output is read back as the isobaric, mass-level and log-pressure results
  // concatenated in that order, and the read must fill all of them.
  Vec want(iso.size() + mass.size() + logp.size());
  {
    std::ifstream f(out_path, std::ios::binary);
    f.read(reinterpret_cast<char*>(want.data()), want.size() * sizeof(double));
    ASSERT_EQ(std::size_t(f.gcount()), want.size() * sizeof(double));
  }
  Vec got = iso;
  got.insert(got.end(), mass.begin(), mass.end());
  got.insert(got.end(), logp.begin(), logp.end());
  int nans = 0;
  // A NaN on either side must be a NaN on both sides, and infinities must match exactly.
  // Everything else is allowed a relative error of 1e-11, scaled by max(1, |want|).
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(want[i]) || std::isnan(got[i])) {
      EXPECT_EQ(std::isnan(want[i]), std::isnan(got[i])) << i;
      ++nans;
      continue;
    }
    if (std::isinf(want[i])) {
      EXPECT_EQ(got[i], want[i]) << i;
      continue;
    }
    EXPECT_NEAR(got[i], want[i], 1e-11 * std::max(1.0, std::abs(want[i]))) << i;
  }
  // At least one NaN shows that the bad columns really took effect.
  EXPECT_GT(nans, 0);
  std::remove(in_path.c_str());
  std::remove(out_path.c_str());
}

}  // namespace
