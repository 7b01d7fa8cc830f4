// The block planner against a naive enumeration of the selected positions.
#include <gtest/gtest.h>

#include <random>

#include "hollowell/lib/selection.hpp"

namespace hollowell {
namespace {

constexpr auto kEnd = AxisSelection::kToEnd;

// Flat row-major positions of a selection, in result order.
std::vector<std::uint64_t> naive_positions(std::span<const std::uint64_t> shape, std::span<const AxisSelection> sel) {
  // Lists each axis's chosen indices; a stop past the axis length is clamped to it.
  std::vector<std::vector<std::uint64_t>> axes;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    std::vector<std::uint64_t> p;
    if (!sel[i].is_range) {
      p.push_back(sel[i].start);
    } else {
      for (std::uint64_t x = sel[i].start; x < std::min(sel[i].stop, shape[i]); x += sel[i].step) p.push_back(x);
    }
    axes.push_back(std::move(p));
  }
  // Folding from {0} gives row-major offsets. For shape {3, 4} with index 1 and range 0:4:2 the
  // result is {1*4+0, 1*4+2} = {4, 6}.
  std::vector<std::uint64_t> out{0};
  for (std::size_t i = 0; i < shape.size(); ++i) {
    std::vector<std::uint64_t> next;
    next.reserve(out.size() * axes[i].size());
    for (std::uint64_t base : out)
      for (std::uint64_t x : axes[i]) next.push_back(base * shape[i] + x);
    out = std::move(next);
  }
  return out;
}

struct Blocks {
  std::vector<std::uint64_t> positions;
  std::vector<std::uint64_t> sizes;
};

Blocks planned_positions(std::span<const std::uint64_t> shape, std::span<const AxisSelection> sel) {
  // Plans the selection, then drains the plan block by block. Each block is validated, its count
  // is checked against the budget and its positions are appended.
  auto plan = plan_selection_blocks("v", shape, sel);
  EXPECT_TRUE(plan) << plan.error().display();
  Blocks b;
  if (!plan) return b;
  while (auto block = next_selection_block(*plan)) {
    auto n = validate_selection("v", shape, *block);
    EXPECT_TRUE(n);
    EXPECT_LE(*n, kBlockElements);
    b.sizes.push_back(*n);
    auto p = naive_positions(shape, *block);
    b.positions.insert(b.positions.end(), p.begin(), p.end());
  }
  // An exhausted plan stays exhausted.
  EXPECT_FALSE(next_selection_block(*plan));
  return b;
}

TEST(BlockPlan, NamedCases) {
  using S = AxisSelection;
  struct Case {
    std::vector<std::uint64_t> shape;
    std::vector<AxisSelection> sel;
    std::vector<std::uint64_t> sizes;  // empty: only check coverage
  };
  const Case cases[] = {
      {{1024, 1024}, {S::all(), S::all()}, {1048576}},
      {{1048577}, {S::all()}, {1048576, 1}},
      {{17, 61681}, {S::all(), S::all()}, {16 * 61681, 61681}},
      {{3, 1000, 1000}, {S::all(), S::all(), S::all()}, {1000000, 1000000, 1000000}},
      {{2, 2000, 1000}, {S::all(), S::all(), S::all()}, {1048000, 952000, 1048000, 952000}},
      // Every other record of a large variable: the split falls inside a
      // record, so the stepped record axis is walked as an index.
      {{4, 1100, 1000}, {S::range(1, kEnd, 2), S::all(), S::all()}, {1048000, 52000, 1048000, 52000}},
      {{5, 0, 1000000}, {S::all(), S::all(), S::all()}, {}},
      {{4, 3000000}, {S::index(2), S::range(1, kEnd, 3)}, {}},
      {{7, 3, 600000}, {S::range(1, 6, 2), S::index(1), S::range(0, 599999, 1)}, {}},
      {{3000, 3000}, {S::range(10, 2990, 7), S::range(5, kEnd, 1)}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.shape));
    Blocks b = planned_positions(c.shape, c.sel);
    EXPECT_EQ(b.positions, naive_positions(c.shape, c.sel));
    if (!c.sizes.empty()) {
      EXPECT_EQ(b.sizes, c.sizes);
    }
    // A zero-length axis selects nothing, so the plan yields no blocks.
    if (c.shape.size() > 1 && c.shape[1] == 0) {
      EXPECT_TRUE(b.sizes.empty());
    }
  }
  // The split axis keeps its step; its runs start L steps apart.
  std::vector<std::uint64_t> shape{9000000};
  std::vector<AxisSelection> sel{S::range(2, kEnd, 3)};
  auto plan = plan_selection_blocks("v", shape, sel);
  ASSERT_TRUE(plan);
  auto b1 = next_selection_block(*plan);
  auto b2 = next_selection_block(*plan);
  ASSERT_TRUE(b1 && b2);
  EXPECT_EQ((*b1)[0].step, 3u);
  // The first block covers kBlockElements steps from 2, so the second begins at 2 + 3 ×
  // kBlockElements.
  EXPECT_EQ((*b2)[0].start, 2 + 3 * kBlockElements);
}

TEST(BlockPlan, RandomSelectionsCoverInOrder) {
  std::mt19937_64 rng(42);
  for (int k = 0; k < 12; ++k) {
    std::vector<std::uint64_t> shape;
    std::vector<AxisSelection> sel;
    const int rank = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < rank; ++i) {
      // Totals up to a few budgets: 40 x 40 x 3000 at most.
      std::uint64_t len = 1 + rng() % (i == rank - 1 ? 3000000 / (rank == 1 ? 1 : 1000) : 40 / (rank > 3 ? 4 : 1));
      shape.push_back(len);
      if (rng() % 5 == 0)
        sel.push_back(AxisSelection::index(rng() % len));
      else
        sel.push_back(AxisSelection::range(rng() % (len / 4 + 1), rng() % 2 ? kEnd : len - rng() % (len / 4 + 1),
                                           1 + rng() % 2));
    }
    SCOPED_TRACE(::testing::PrintToString(shape));
    auto want = naive_positions(shape, sel);
    EXPECT_EQ(planned_positions(shape, sel).positions, want);
  }
}

TEST(SelectionValidation, MessagesInOrder) {
  using S = AxisSelection;
  // Axis 1 has length 0, so every valid selection counts 0 elements.
  std::vector<std::uint64_t> shape{3, 0, 5};
  struct Case {
    std::vector<AxisSelection> sel;
    const char* text;  // null: valid
    std::uint64_t count;
  };
  // The checks run rank, then per axis: index bounds, zero step, slice start. Each case fails at
  // the first of them.
  const Case cases[] = {
      {{S::index(9)}, "invalid selection for T2: selection has 1 dimensions but variable has 3", 0},
      {{S::index(5), S::all(), S::all()}, "invalid selection for T2: index 5 is out of bounds for axis 0 with length 3", 0},
      {{S::index(0), S::index(0), S::all()}, "invalid selection for T2: index 0 is out of bounds for axis 1 with length 0", 0},
      {{S::index(0), S::all(), S::range(0, 5, 0)}, "invalid selection for T2: axis 2 has a zero slice step", 0},
      {{S::index(0), S::all(), S::range(6)}, "invalid selection for T2: slice start 6 is out of bounds for axis 2 with length 5", 0},
      {{S::index(0), S::all(), S::range(5)}, nullptr, 0},
      {{S::all(), S::range(0), S::all()}, nullptr, 0},
  };
  for (const auto& c : cases) {
    auto r = validate_selection("T2", shape, c.sel);
    if (c.text) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), c.text);
    } else {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(*r, c.count);
    }
  }
  std::vector<std::uint64_t> wide{10, 20};
  // 10 rows (the stop is clamped at 10) times 3 columns (3, 10, 17) gives 30.
  EXPECT_EQ(*validate_selection("v", wide, std::vector{S::range(0, 100, 1), S::range(3, 20, 7)}), 30u);
  EXPECT_EQ(*validate_selection("v", wide, std::vector{S::index(1), S::index(2)}), 1u);
  // A step past the stop keeps just the start: 1 × 20.
  EXPECT_EQ(*validate_selection("v", wide, std::vector{S::range(1, 5, 100), S::all()}), 20u);
  std::vector<std::uint64_t> big{1ull << 40, 1ull << 40};
  // 2^40 × 2^40 = 2^80 elements cannot be counted in 64 bits.
  auto overflow = validate_selection("v", big, std::vector{S::all(), S::all()});
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().display(),
            "array shape for v overflows its element count: [1099511627776, 1099511627776]");
}

}  // namespace
}  // namespace hollowell
