// natural_log against fdlibm itself: log_table.txt holds input and result bit
// patterns written by Java's StrictMath.log (gen_log_table.java).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <span>
#include <vector>
#include <string>

#include "tolvane/interface.hpp"

namespace {

// Both the scalar logarithm and the lane-parallel block form against the table.
TEST(NaturalLog, MatchesFdlibmBitForBit) {
  // MARLINTH_SOURCE_DIR is joined to the path as adjacent string literals at compile time, so the
  // table is read from the source tree and not from the build directory.
  std::ifstream in(MARLINTH_SOURCE_DIR "/tests/tolvane/log_table.txt");
  ASSERT_TRUE(in) << "log_table.txt missing";
  std::string x_hex, y_hex;
  std::vector<double> xs, wants;
  int subnormals = 0;
  // Each record is two hex words, the input's bit pattern and then the expected result's. Reading
  // stops at end of file or at the first word that is not whitespace-separated text.
  while (in >> x_hex >> y_hex) {
    // Parsing as an unsigned integer and bit-casting keeps the exact pattern, including signed
    // zeros, subnormals and NaN payloads, which a decimal parse could lose.
    xs.push_back(std::bit_cast<double>(std::stoull(x_hex, nullptr, 16)));
    wants.push_back(std::bit_cast<double>(std::stoull(y_hex, nullptr, 16)));
    // Subnormal inputs are counted so that the check at the end proves the table reaches the 2^54
    // rescaling branch.
    if (std::fpclassify(xs.back()) == FP_SUBNORMAL) ++subnormals;
  }
  std::vector<double> block(xs.size());
  tolvane::natural_log_block(xs, block);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    // Both the scalar result and the block result are held to the same expected value.
    for (const double got : {tolvane::natural_log(xs[i]), block[i]}) {
      // NaN payloads are not compared, only that the result is a NaN.
      if (std::isnan(wants[i])) {
        EXPECT_TRUE(std::isnan(got)) << "ln(" << xs[i] << ")";
      } else {
        // Comparing bits catches one-ulp differences and a -0 where +0 is expected.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(wants[i]))
            << "ln(" << xs[i] << ") = " << got << ", fdlibm " << wants[i];
      }
    }
  }
  // An empty or truncated table would otherwise pass without checking anything.
  EXPECT_GT(xs.size(), 300u);
  EXPECT_GT(subnormals, 20);
}

// The block form equals the scalar one on arbitrary bit patterns, pressures
// and values next to 1 (the |f| < 2^-20 road), at every offset and length.
TEST(NaturalLog, BlockEqualsScalar) {
  // A fixed seed makes every run draw the same inputs.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> pressure(1.0, 110000.0);
  std::vector<double> xs(4099);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    switch (i % 4) {
      // Raw 64-bit patterns, which may be negative, infinite, NaN or subnormal.
      case 0: xs[i] = std::bit_cast<double>(rng()); break;
      case 1: xs[i] = pressure(rng); break;
      // The neighbour of 1 plus at most 63 steps of 2^-30 stays far inside 2^-20 of 1, so these
      // inputs take the small-f branch.
      case 2: xs[i] = std::nextafter(1.0, (rng() & 1) ? 2.0 : 0.0) + static_cast<double>(rng() % 64) * 0x1p-30; break;
      // Exponents -1075..1024: 2^-1075 rounds to zero, 2^1024 overflows to infinity, and the
      // values between are exact powers of two, where f is zero.
      default: xs[i] = std::ldexp(1.0, static_cast<int>(rng() % 2100) - 1075); break;
    }
  }
  // The lengths include an empty block, short blocks and the full odd-sized array; each uses the
  // leading prefix of xs.
  for (std::size_t len : {0u, 1u, 3u, 31u, 4099u}) {
    std::vector<double> out(len);
    tolvane::natural_log_block(std::span(xs).first(len), out);
    for (std::size_t i = 0; i < len; ++i) {
      const double want = tolvane::natural_log(xs[i]);
      if (std::isnan(want)) {
        ASSERT_TRUE(std::isnan(out[i])) << i;
      } else {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(out[i]), std::bit_cast<std::uint64_t>(want)) << "x = " << xs[i];
      }
    }
  }
}

TEST(NaturalLog, SpecialValues) {
  const double inf = INFINITY;
  EXPECT_EQ(tolvane::natural_log(0.0), -inf);
  EXPECT_EQ(tolvane::natural_log(-0.0), -inf);
  EXPECT_TRUE(std::isnan(tolvane::natural_log(-2.0)));
  EXPECT_TRUE(std::isnan(tolvane::natural_log(-inf)));
  EXPECT_TRUE(std::isnan(tolvane::natural_log(NAN)));
  EXPECT_EQ(tolvane::natural_log(inf), inf);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(tolvane::natural_log(1.0)), 0u);  // +0 exactly
}

}  // namespace
