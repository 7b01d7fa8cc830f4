// natural_log against fdlibm itself: log_table.txt holds input and result bit
// patterns written by Java's StrictMath.log (gen_log_table.java).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>

#include "tolvane/interface.hpp"

namespace {

TEST(NaturalLog, MatchesFdlibmBitForBit) {
  std::ifstream in(MARLINTH_SOURCE_DIR "/tests/tolvane/log_table.txt");
  ASSERT_TRUE(in) << "log_table.txt missing";
  std::string x_hex, y_hex;
  int rows = 0, subnormals = 0;
  while (in >> x_hex >> y_hex) {
    ++rows;
    const double x = std::bit_cast<double>(std::stoull(x_hex, nullptr, 16));
    const double want = std::bit_cast<double>(std::stoull(y_hex, nullptr, 16));
    if (std::fpclassify(x) == FP_SUBNORMAL) ++subnormals;
    const double got = tolvane::natural_log(x);
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got)) << "ln(" << x_hex << ")";
    } else {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want))
          << "ln(" << x_hex << ") = " << got << ", fdlibm " << want;
    }
  }
  EXPECT_GT(rows, 300);
  EXPECT_GT(subnormals, 20);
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
