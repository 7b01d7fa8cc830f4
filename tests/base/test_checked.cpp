// Shape products of the checked helpers: the first overflowing step decides.
#include "base/checked.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

// All 64 bits set: the largest uint64 value, and what saturating_product returns on overflow.
constexpr std::uint64_t kMax = ~std::uint64_t{0};

TEST(CheckedProduct, ShapesAndOverflows) {
  struct Case {
    std::vector<std::uint64_t> shape;
    std::uint64_t first;
    std::optional<std::uint64_t> product;
  };
  // Each case gives a shape, the starting factor and the expected product, or nullopt on overflow;
  // an empty shape yields the starting factor alone.
  const Case cases[] = {
      {{}, 1, 1},
      {{}, 7, 7},
      {{3, 4, 5}, 1, 60},
      {{3, 0, 5}, 1, 0},
      {{1059, 1799}, 4, 1059ull * 1799 * 4},
      {{kMax, 1}, 1, kMax},
      {{kMax, 2}, 1, std::nullopt},
      {{std::uint64_t{1} << 32, std::uint64_t{1} << 32, 0}, 1, std::nullopt},  // overflow before the 0
      {{std::uint64_t{1} << 63}, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::checked_product(c.shape, c.first), c.product);
    // Wherever the checked product overflows, the saturating one must give kMax instead.
    EXPECT_EQ(base::saturating_product(c.shape, c.first), c.product.value_or(kMax));
  }
}

}  // namespace
