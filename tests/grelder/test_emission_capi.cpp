// The emission exports through the host's header: their checks in order,
// and what they do to the host's arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "grelder.h"
#include "support/numbers.hpp"

namespace {

using Vec = std::vector<double>;
using Bytes = std::vector<std::uint8_t>;

// Same two-call protocol: the first call sizes the string, the second fills it.
std::string last_error_text() {
  const std::uint64_t n = qarlo_grelder_last_error(nullptr, 0);
  std::string text(n, '\0');
  qarlo_grelder_last_error(reinterpret_cast<std::uint8_t*>(text.data()), n);
  return text;
}

// Comparing bytes treats a NaN as equal to the same NaN and tells -0.0 from 0.0; == does neither.
bool same_bits(const Vec& a, const Vec& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(EmissionSentinel, ChecksAndReplacement) {
  // A zero count accepts a null pointer; any other count with a null pointer fails and sets the
  // text.
  EXPECT_EQ(qarlo_grelder_emission_sentinel(nullptr, 0, -9999.0), 0);
  EXPECT_EQ(qarlo_grelder_emission_sentinel(nullptr, 1, -9999.0), -1);
  EXPECT_EQ(last_error_text(), "null emission values; refusing null data access");

  struct Case {
    const char* name;
    Vec values;
    double sentinel;
    Vec want;
  };
  // Matching values become +0.0. A NaN sentinel matches nothing, not even NaN. A -0.0 sentinel
  // matches both zeros, and the bitwise comparison shows the result is +0.0. An infinite sentinel
  // matches only the same sign.
  const Case cases[] = {
      {"fill value", {1.0, -9999.0, kNaN}, -9999.0, {1.0, 0.0, kNaN}},
      {"NaN sentinel replaces nothing", {kNaN, 2.0}, kNaN, {kNaN, 2.0}},
      {"either zero matches a zero sentinel", {-0.0, 0.0, 3.0}, -0.0, {0.0, 0.0, 3.0}},
      {"infinite sentinel", {kInf, -kInf}, kInf, {0.0, -kInf}},
  };
  for (const auto& c : cases) {
    Vec v = c.values;
    ASSERT_EQ(qarlo_grelder_emission_sentinel(v.data(), v.size(), c.sentinel), 0) << c.name;
    EXPECT_TRUE(same_bits(v, c.want)) << c.name;
    // A success leaves the error text empty.
    EXPECT_EQ(last_error_text(), "");
  }
}

// The three pointers are checked before the range, even the gate when use_gate is 0. With a zero
// count, null pointers pass, so only the reversed range fails there, and the final call with a
// zero count, null pointers and equal bounds succeeds.
TEST(MaskRange, ChecksInOrder) {
  const Vec values{1.0};
  const Vec gate{1.0};
  Bytes mask{1};
  const std::string null_buffer = "null emission mask buffer; refusing null data access";
  const std::string reversed = "emission mask range is reversed or NaN; it would exclude cells unpredictably";
  struct Case {
    const char* name;
    bool values, mask, gate;
    std::uint64_t count;
    double lower, upper;
    std::uint8_t use_gate;
    std::string message;
  };
  const Case cases[] = {
      {"null values", false, true, true, 1, 0, 5, 1, null_buffer},
      {"null mask", true, false, true, 1, 0, 5, 1, null_buffer},
      {"null gate though unused", true, true, false, 1, 0, 5, 0, null_buffer},
      {"pointers before range", false, true, true, 1, 5, 1, 0, null_buffer},
      {"reversed", true, true, true, 1, 5, 1, 0, reversed},
      {"reversed on an empty field", false, false, false, 0, 5, 1, 0, reversed},
      {"NaN lower", true, true, true, 1, kNaN, 1, 0, reversed},
      {"NaN upper", true, true, true, 1, 0, kNaN, 0, reversed},
  };
  for (const auto& c : cases) {
    mask = {1};
    EXPECT_EQ(qarlo_grelder_mask_range(c.values ? values.data() : nullptr, c.count, c.lower, c.upper,
                                       c.mask ? mask.data() : nullptr, c.gate ? gate.data() : nullptr, c.use_gate),
              -1)
        << c.name;
    EXPECT_EQ(last_error_text(), c.message) << c.name;
    // A refusal leaves the mask as it was.
    EXPECT_EQ(mask, Bytes{1}) << c.name;
  }
  EXPECT_EQ(qarlo_grelder_mask_range(nullptr, 0, 1, 1, nullptr, nullptr, 1), 0);
}

// A byte becomes 1 only if it was non-zero and its value is finite and within [lower, upper],
// bounds included; otherwise it becomes 0. In the first case, for example, the trailing 3.0 stays
// 0 because its mask byte was 0, while the 5.0 over a 2 becomes 1.
TEST(MaskRange, Narrowing) {
  struct Case {
    const char* name;
    double lower, upper;
    std::uint8_t use_gate;
    Vec values, gate;
    Bytes mask, want;
  };
  const Case cases[] = {
      {"inside, outside, non-finite",
       1, 5, 0,
       {1.0, 5.0, 0.5, 6.0, kNaN, kInf, 3.0},
       {0, 0, 0, 0, 0, 0, 0},
       {1, 2, 255, 1, 1, 1, 0},
       {1, 1, 0, 0, 0, 0, 0}},
      {"equal bounds", 2, 2, 0, {2.0, 2.0000000001}, {1, 1}, {9, 9}, {1, 0}},
      {"infinite bounds keep every finite value", -kInf, kInf, 0, {-1e308, 0.0, kInf, kNaN}, {1, 1, 1, 1},
       {1, 1, 1, 1}, {1, 1, 0, 0}},
      // A zero gate leaves the byte as it was, even an odd one; NaN gates are on.
      {"gate", 1, 5, 1, {3.0, 3.0, 9.0, 3.0, 9.0}, {0.0, 2.0, -0.0, kNaN, 1.0}, {7, 7, 7, 3, 4}, {7, 1, 7, 1, 0}},
      {"gate ignored when off", 1, 5, 0, {3.0, 9.0}, {0.0, 0.0}, {7, 7}, {1, 0}},
  };
  for (const auto& c : cases) {
    Bytes mask = c.mask;
    ASSERT_EQ(qarlo_grelder_mask_range(c.values.data(), c.values.size(), c.lower, c.upper, mask.data(),
                                       c.gate.data(), c.use_gate),
              0)
        << c.name << ": " << last_error_text();
    EXPECT_EQ(mask, c.want) << c.name;
  }
}

// A regular coarse grid: ny rows of nx columns from (lat0, lon0).
struct Grid {
  Vec lat, lon;
  std::uint64_t ny, nx;
  // Row-major: latitude changes by row and longitude by column, so a negative dlat gives
  // descending rows.
  Grid(std::uint64_t ny_, std::uint64_t nx_, double lat0, double lon0, double dlat, double dlon) : ny(ny_), nx(nx_) {
    for (std::uint64_t r = 0; r < ny; ++r)
      for (std::uint64_t c = 0; c < nx; ++c) {
        lat.push_back(lat0 + r * dlat);
        lon.push_back(lon0 + c * dlon);
      }
  }
};

// Checks run in this order: shape, null coordinates, then regular spacing (a single row already
// counts as irregular, before any factor or output check), then a null factor pointer. Next comes
// one combined check on fine spacing, factor values, a zero factor count and the output pointer,
// and last the size of the count.
TEST(EmissionSplit, ChecksInOrder) {
  const Grid quarter(3, 4, 30.0, -100.0, 0.25, 0.25);
  Grid bent = quarter;
  // Shifts row 1, column 1 off the regular latitude step.
  bent.lat[5] += 0.01;
  const Grid one_row(1, 4, 30.0, -100.0, 0.25, 0.25);
  const Vec one{1.0};
  const std::string spacing =
      "emission split requires positive finite spacing and map factors; otherwise a coarse fire cell concentrates in "
      "one fine cell";
  const std::string irregular =
      "cell_sum_split refuses an irregular source grid: regular 2-D latitude/longitude spacing is required to locate "
      "sub-points";
  struct Case {
    const char* name;
    const Grid* grid;
    bool coords;
    std::uint64_t ny, nx;
    double fine;
    Vec factors;
    bool factors_ptr, out_ptr;
    std::string message;
  };
  // 2^33 squared is 2^66, beyond 64 bits.
  const std::uint64_t big = 1ull << 33;
  // A fine spacing of 1e-300 m gives a count far past 2^64, and a factor of 1e308 makes the count
  // infinite.
  const std::vector<Case> cases = {
      {"empty shape, all null", nullptr, false, 0, 4, 3000, {}, false, false,
       "source shape is empty or overflows; emission spacing cannot be determined"},
      {"shape overflows", nullptr, false, big, big, 3000, {}, false, false,
       "source shape is empty or overflows; emission spacing cannot be determined"},
      {"null coordinates", nullptr, false, 3, 4, 3000, {1.0}, true, true,
       "null source coordinates; emission partition spacing cannot be determined"},
      {"one row, before the factors", &one_row, true, 1, 4, 3000, {}, false, false, irregular},
      {"irregular", &bent, true, 3, 4, 3000, {1.0}, true, true, irregular},
      {"no factors", &quarter, true, 3, 4, 3000, {}, true, true, spacing},
      {"null factors", &quarter, true, 3, 4, 3000, {1.0}, false, false,
       "null map factors; cannot determine emission partition spacing"},
      {"null output", &quarter, true, 3, 4, 3000, {1.0}, true, false, spacing},
      {"zero fine spacing", &quarter, true, 3, 4, 0.0, {1.0}, true, true, spacing},
      {"NaN fine spacing", &quarter, true, 3, 4, kNaN, {1.0}, true, true, spacing},
      {"infinite fine spacing", &quarter, true, 3, 4, kInf, {1.0}, true, true, spacing},
      {"zero factor after good ones", &quarter, true, 3, 4, 3000, {1.0, 2.0, 0.0}, true, true, spacing},
      {"NaN factor", &quarter, true, 3, 4, 3000, {kNaN}, true, true, spacing},
      {"negative factor", &quarter, true, 3, 4, 3000, {-1.0}, true, true, spacing},
      {"count beyond 64 bits", &quarter, true, 3, 4, 1e-300, {1.0}, true, true,
       "emission split count cannot fit usize; sub-point buffers cannot be represented"},
      {"count overflows to infinity", &quarter, true, 3, 4, 3000, {1e308}, true, true,
       "emission split count cannot fit usize; sub-point buffers cannot be represented"},
  };
  for (const auto& c : cases) {
    // The 777 marker shows that a failure never writes the count.
    std::uint64_t out = 777;
    EXPECT_EQ(qarlo_grelder_emission_split(c.coords ? c.grid->lat.data() : nullptr,
                                           c.coords ? c.grid->lon.data() : nullptr, c.ny, c.nx, c.fine,
                                           c.factors_ptr ? (c.factors.empty() ? one.data() : c.factors.data())
                                                         : nullptr,
                                           c.factors.size(), c.out_ptr ? &out : nullptr),
              -1)
        << c.name;
    EXPECT_EQ(last_error_text(), c.message) << c.name;
    EXPECT_EQ(out, 777u) << c.name;
  }
}

// The count is the ceiling of the larger absolute degree step in metres, times the largest map
// factor, over the fine spacing. With factor 1.2 the quarter degree gives 11.12 and so 12; the
// 0.5-degree step gives 18.53 and so 19, with no reduction for latitude; a fine spacing of exactly
// a quarter of the step gives 4.
TEST(EmissionSplit, Counts) {
  struct Case {
    const char* name;
    double dlat, dlon, fine;
    Vec factors;
    std::uint64_t want;
  };
  const Case cases[] = {
      // 0.25 degrees is about 27,798.77 m; / 3000 is 9.27.
      {"quarter degree onto 3 km", 0.25, 0.25, 3000, {1.0}, 10},
      {"fine coarser than coarse", 0.25, 0.25, 50000, {1.0}, 1},
      {"largest factor counts", 0.25, 0.25, 3000, {0.5, 1.2, 1.0}, 12},
      {"larger step, sign ignored", -0.1, 0.5, 3000, {1.0}, 19},
      {"exact multiple not rounded up", 0.25, 0.25, 0.25 * 0.017453292519943295 * 6371008.8 / 4.0, {1.0}, 4},
  };
  for (const auto& c : cases) {
    // Every case uses a 3 x 3 grid at latitude 40, so only the steps, the fine spacing and the
    // factors vary.
    const Grid g(3, 3, 40.0, 10.0, c.dlat, c.dlon);
    std::uint64_t n = 0;
    ASSERT_EQ(qarlo_grelder_emission_split(g.lat.data(), g.lon.data(), 3, 3, c.fine, c.factors.data(),
                                           c.factors.size(), &n),
              0)
        << c.name << ": " << last_error_text();
    EXPECT_EQ(n, c.want) << c.name;
  }
}

}  // namespace
