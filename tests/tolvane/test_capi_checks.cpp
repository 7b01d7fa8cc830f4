// Every export's checks in their order, through the host's header, and what
// the exports compute once the checks pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tolvane.h"
#include "support/numbers.hpp"

namespace {

using Vec = std::vector<double>;
// 2^33 is chosen so that two of them multiply to 2^66, past the 64-bit range, which makes nz *
// ncol overflow while each count alone stays legal.
constexpr std::uint64_t kBig = 1ull << 33;

// The first call passes a null buffer with zero room and returns the length of the stored text.
// The second copies exactly that many bytes into a string already sized to it, so no terminator is
// needed. After a success the length is 0 and the result is "".
std::string last_error() {
  const std::uint64_t n = qarlo_isobaric_last_error(nullptr, 0);
  std::string text(n, '\0');
  qarlo_isobaric_last_error(reinterpret_cast<std::uint8_t*>(text.data()), n);
  return text;
}

// Three mass levels over two columns, every pointer valid.
struct Columns {
  // The coordinate has four interfaces for three mass levels. Pressure holds 3 levels x 2 columns
  // and values holds 4 interfaces x 2 columns, both laid out as level * ncol + column. Two
  // pressure levels give a heights output of 2 x 2 = 4.
  Vec eta_interface{1.0, 0.7, 0.4, 0.0};
  Vec eta_mass{0.85, 0.55, 0.2};
  Vec pressure{100000, 95000, 70000, 68000, 30000, 29000};
  Vec values{0, 100, 1000, 1100, 2000, 2100, 3000, 3100};
  Vec levels{85000, 50000};
};

// One bundle holds the parameters of all three column exports, so a single tweak can break any of
// them and each test passes on only the fields its export takes.
struct Args {
  const double* values;
  const double* addend;
  double units;
  const double* pressure;
  std::uint64_t nz, ncol;
  const double* eta_mass;
  const double* eta_interface;
  const double* levels;
  std::uint64_t level_count;
  double* out;
};

// The tweak edits a valid Args in place. The message must match the last-error text exactly,
// character for character.
struct Case {
  const char* name;
  std::function<void(Args&)> tweak;
  std::string message;
};

// With nz = 3, ncol = 2, two levels, no addend and a scale of 1.0, every check passes. Each case
// then breaks exactly what its tweak changes.
Args valid_args(const Columns& c, double* out) {
  return {c.values.data(), nullptr, 1.0, c.pressure.data(), 3, 2, c.eta_mass.data(), c.eta_interface.data(),
          c.levels.data(), 2,       out};
}

// Failures shared by the three column exports, in check order.
std::vector<Case> column_cases() {
  // These arrays are static so that their data pointers stay valid after column_cases returns,
  // when run_cases later applies the captureless tweaks.
  static const Vec one_level_interfaces{1.0, 0.0};
  static const Vec shared_mass{0.85, 0.55, 0.55};
  static const Vec inf_interface{1.0, kInf, 0.4, 0.0};
  return {
      {"no levels, all pointers null",
       [](Args& a) {
         // Zeroing everything leaves nz = 0, so the empty-shape check must come before any
         // null-pointer check.
         a = Args{};
         a.ncol = 2;
       },
       "the columns must be a non-empty shape"},
      {"no columns", [](Args& a) { a.ncol = 0; }, "the columns must be a non-empty shape"},
      {"shape overflows",
       [](Args& a) {
         // 2^33 * 2^33 = 2^66 wraps, which the shape check has to catch.
         a.nz = kBig;
         a.ncol = kBig;
       },
       "the columns must be a non-empty shape"},
      // nz * ncol is exactly 2^64 - 1, one more level is not.
      {"interface count overflows",
       [](Args& a) {
         // (2^32 - 1)(2^32 + 1) passes the shape check. The interface count (nz + 1) * ncol adds
         // another 0x100000001 to that product and wraps.
         a.nz = 0xffffffffull;
         a.ncol = 0x100000001ull;
       },
       "the interface count overflows"},
      {"level count + 1 wraps",
       [](Args& a) {
         // Here nz * ncol fits exactly, but nz + 1 wraps to zero.
         a.nz = UINT64_MAX;
         a.ncol = 1;
       },
       "the interface count overflows"},
      {"null eta_interface, everything null",
       [](Args& a) {
         // With a legal shape and every pointer null, the eta-interface pointer is the first one
         // checked.
         a = Args{};
         a.nz = 3;
         a.ncol = 2;
       },
       "null eta-interface pointer"},
      {"one mass level, other pointers null",
       [](Args& a) {
         // A single mass level is refused by the count rule, even though it has one more interface
         // than levels. That refusal comes before the null eta_mass, pressure, values and output
         // pointers are looked at.
         a = Args{};
         a.nz = 1;
         a.ncol = 2;
         a.eta_interface = one_level_interfaces.data();
       },
       "1 mass level(s) and 2 interface(s) are not one more interface than levels"},
      {"shared coordinate before pointers",
       [](Args& a) {
         // The duplicate 0.55 is found while the coordinate is validated, which runs before the
         // nulled pressure, values and output pointers are checked.
         a.eta_mass = shared_mass.data();
         a.pressure = nullptr;
         a.values = nullptr;
         a.out = nullptr;
       },
       "two mass levels share one vertical coordinate"},
      {"infinite interface coordinate, midpoints",
       [](Args& a) {
         // A null eta_mass selects the midpoint path. An infinite interface is reported with the
         // same not-a-number message as a NaN.
         a.eta_mass = nullptr;
         a.eta_interface = inf_interface.data();
         a.pressure = nullptr;
       },
       "the vertical coordinate holds a value that is not a number"},
  };
}

// Each case starts from valid arguments and an output filled with the sentinel 42.0. It must
// return -1, leave the exact message and write nothing. out_size is the export's full output: 2 x
// 2 heights, 3 x 2 mass heights or 4 x 2 log-pressures.
template <class Call>
void run_cases(const std::vector<Case>& cases, Call call, std::size_t out_size) {
  const Columns cols;
  for (const auto& c : cases) {
    Vec out(out_size, 42.0);
    Args a = valid_args(cols, out.data());
    c.tweak(a);
    EXPECT_EQ(call(a), -1) << c.name;
    EXPECT_EQ(last_error(), c.message) << c.name;
    EXPECT_EQ(out, Vec(out_size, 42.0)) << c.name << ": output written on failure";
  }
}

// The shared column checks run first, then these export-specific ones in check order. The levels,
// pressure and values pointers form one group, checked before the output and then the scale.
TEST(CapiChecks, Heights) {
  auto cases = column_cases();
  const std::vector<Case> own = {
      {"null levels", [](Args& a) { a.levels = nullptr; }, "null interface, pressure or level pointer"},
      {"null pressure",
       [](Args& a) {
         // The output is also null, yet the pressure message wins, so this pointer group is
         // checked before the output.
         a.pressure = nullptr;
         a.out = nullptr;
       },
       "null interface, pressure or level pointer"},
      {"null values", [](Args& a) { a.values = nullptr; }, "null interface, pressure or level pointer"},
      {"null output", [](Args& a) { a.out = nullptr; }, "null or oversized output pointer"},
      {"output size overflows", [](Args& a) { a.level_count = 1ull << 63; }, "null or oversized output pointer"},
      {"zero scale", [](Args& a) { a.units = 0.0; }, "0 interface units per metre is not a scale"},
      {"NaN scale", [](Args& a) { a.units = kNaN; }, "NaN interface units per metre is not a scale"},
      {"zero level",
       [](Args& a) {
         static const Vec l{85000, 0.0};
         a.levels = l.data();
       },
       "0 is not a pressure level"},
      {"first bad level named",
       [](Args& a) {
         // Both levels are bad, and the message names the first one, -50000.
         static const Vec l{-50000, 0.0};
         a.levels = l.data();
       },
       "-50000 is not a pressure level"},
  };
  cases.insert(cases.end(), own.begin(), own.end());
  run_cases(
      cases,
      [](const Args& a) {
        return qarlo_isobaric_heights(a.values, a.addend, a.units, a.pressure, a.nz, a.ncol, a.eta_mass,
                                      a.eta_interface, a.levels, a.level_count, a.out);
      },
      4);
}

// For mass-level heights the output pointer sits in the same group as interface and pressure.
// Scales print in their shortest form, such as -1.5 and inf.
TEST(CapiChecks, MassLevelHeights) {
  auto cases = column_cases();
  const std::vector<Case> own = {
      {"null output", [](Args& a) { a.out = nullptr; }, "null interface, pressure or output pointer"},
      {"null pressure", [](Args& a) { a.pressure = nullptr; }, "null interface, pressure or output pointer"},
      {"null values", [](Args& a) { a.values = nullptr; }, "null interface, pressure or output pointer"},
      {"negative scale", [](Args& a) { a.units = -1.5; }, "-1.5 interface units per metre is not a scale"},
      {"infinite scale", [](Args& a) { a.units = kInf; }, "inf interface units per metre is not a scale"},
  };
  cases.insert(cases.end(), own.begin(), own.end());
  run_cases(
      cases,
      [](const Args& a) {
        return qarlo_isobaric_mass_level_heights(a.values, a.addend, a.units, a.pressure, a.nz, a.ncol, a.eta_mass,
                                                 a.eta_interface, a.out);
      },
      6);
}

// Log-pressure takes no values or scale, so only the pressure and output checks follow the shared
// ones. The output holds 4 interfaces x 2 columns = 8.
TEST(CapiChecks, InterfaceLogPressure) {
  auto cases = column_cases();
  const std::vector<Case> own = {
      {"null output", [](Args& a) { a.out = nullptr; }, "null pressure or output pointer"},
      {"null pressure", [](Args& a) { a.pressure = nullptr; }, "null pressure or output pointer"},
  };
  cases.insert(cases.end(), own.begin(), own.end());
  run_cases(
      cases,
      [](const Args& a) {
        return qarlo_isobaric_interface_log_pressure(a.pressure, a.nz, a.ncol, a.eta_mass, a.eta_interface, a.out);
      },
      8);
}

// The cases fix the check order. A null output is reported first, even with zero layers. Then a
// zero count is reported, even with a null thickness. Then a null thickness with layers, and then
// the overflow of layer_count + 1.
TEST(CapiChecks, InterfacesFromLayerThickness) {
  const Vec thickness{-0.25, -0.25, -0.5};
  struct T {
    const char* name;
    bool thickness, out;
    std::uint64_t count;
    std::string message;
  };
  const T cases[] = {
      {"null output", true, false, 3, "null layer-thickness or output pointer"},
      {"null output, no layers", true, false, 0, "null layer-thickness or output pointer"},
      {"null thickness", false, true, 3, "null layer-thickness or output pointer"},
      {"no layers", true, true, 0, "a coordinate needs at least one layer"},
      {"no layers, null thickness", false, true, 0, "a coordinate needs at least one layer"},
      // layer_count + 1 would wrap to zero and the copy run wild.
      {"count overflows", true, true, UINT64_MAX, "the layer count overflows the interface count"},
  };
  for (const auto& c : cases) {
    Vec out(4, 42.0);
    EXPECT_EQ(qarlo_isobaric_interfaces_from_layer_thickness(c.thickness ? thickness.data() : nullptr, c.count,
                                                             c.out ? out.data() : nullptr),
              -1)
        << c.name;
    EXPECT_EQ(last_error(), c.message) << c.name;
    EXPECT_EQ(out, Vec(4, 42.0)) << c.name;
  }
  // The success traces a running sum from 1.0: 1 - 0.25 = 0.75, then 0.5, then 0.0. A success also
  // clears the last error to "".
  Vec out(4, 42.0);
  ASSERT_EQ(qarlo_isobaric_interfaces_from_layer_thickness(thickness.data(), 3, out.data()), 0);
  EXPECT_EQ(out, (Vec{1.0, 0.75, 0.5, 0.0}));
  EXPECT_EQ(last_error(), "");
}

// With no levels requested, the export accepts a null eta_mass, null levels and a null output, and
// returns 0.
TEST(CapiResults, HeightsWithoutLevelsAcceptNullBuffers) {
  const Columns c;
  EXPECT_EQ(qarlo_isobaric_heights(c.values.data(), nullptr, 1.0, c.pressure.data(), 3, 2, nullptr,
                                   c.eta_interface.data(), nullptr, 0, nullptr),
            0)
      << last_error();
}

// An addend shifts every height by addend / scale; without one the values
// alone count. The mass-coordinate midpoints stand in for a null eta_mass.
TEST(CapiResults, AddendScaleAndMidpoints) {
  const Columns c;
  const Vec midpoints{0.85, 0.55, 0.2};  // the midpoints of eta_interface
  // With an addend of 500 and a scale of 2, each height becomes (value + 500) / 2 = value / 2 +
  // 250. That is the relation checked below.
  Vec shift(8, 500.0);
  Vec plain(4), shifted(4), explicit_mass(4), mass_plain(6), mass_shifted(6);
  ASSERT_EQ(qarlo_isobaric_heights(c.values.data(), nullptr, 1.0, c.pressure.data(), 3, 2, nullptr,
                                   c.eta_interface.data(), c.levels.data(), 2, plain.data()),
            0);
  ASSERT_EQ(qarlo_isobaric_heights(c.values.data(), shift.data(), 2.0, c.pressure.data(), 3, 2, nullptr,
                                   c.eta_interface.data(), c.levels.data(), 2, shifted.data()),
            0);
  // The explicit midpoints are (1.0 + 0.7) / 2, (0.7 + 0.4) / 2 and (0.4 + 0.0) / 2, so this run
  // must match the null-eta_mass run bit for bit.
  ASSERT_EQ(qarlo_isobaric_heights(c.values.data(), nullptr, 1.0, c.pressure.data(), 3, 2, midpoints.data(),
                                   c.eta_interface.data(), c.levels.data(), 2, explicit_mass.data()),
            0);
  ASSERT_EQ(qarlo_isobaric_mass_level_heights(c.values.data(), nullptr, 1.0, c.pressure.data(), 3, 2, nullptr,
                                              c.eta_interface.data(), mass_plain.data()),
            0);
  ASSERT_EQ(qarlo_isobaric_mass_level_heights(c.values.data(), shift.data(), 2.0, c.pressure.data(), 3, 2, nullptr,
                                              c.eta_interface.data(), mass_shifted.data()),
            0);
  // The outputs hold level * 2 + column, so indices 0 and 2 are column 0 at 85000 and at 50000.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(std::isfinite(plain[i])) << i;
    EXPECT_NEAR(shifted[i], plain[i] / 2.0 + 250.0, 1e-9) << i;
    EXPECT_EQ(explicit_mass[i], plain[i]) << i;
  }
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(mass_shifted[i], mass_plain[i] / 2.0 + 250.0, 1e-9) << i;
  // Heights rise with falling pressure.
  EXPECT_LT(plain[0], plain[2]);
  EXPECT_LT(mass_plain[0], mass_plain[2]);
  EXPECT_LT(mass_plain[2], mass_plain[4]);
}

TEST(CapiResults, InterfaceLogPressureOfAColumn) {
  // Constant pressure in column 0: every interface has its logarithm.
  const Vec pressure{50000, 80000, 50000, 70000, 50000, 60000};
  const Vec eta_interface{1.0, 0.7, 0.4, 0.0};
  Vec out(8);
  ASSERT_EQ(qarlo_isobaric_interface_log_pressure(pressure.data(), 3, 2, nullptr, eta_interface.data(), out.data()), 0);
  // Entry k * 2 is interface k of column 0.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k * 2], std::log(50000.0)) << k;
  for (int k = 0; k < 3; ++k) EXPECT_GT(out[k * 2 + 1], out[(k + 1) * 2 + 1]) << k;
}

}  // namespace
