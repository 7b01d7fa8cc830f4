// Selections and the size arithmetic of the readers.
#include <gtest/gtest.h>

#include "hdf5/selection.hpp"

namespace hdf5 {
namespace {

using S = AxisSelection;
using V = std::vector<std::uint64_t>;

// normalize_selection resolves each axis into an AxisRange of start, end, step and count. An index
// axis keeps a one-element range such as {3,4,1,1} but adds nothing to the result shape. So index
// 3 plus every fifth of 20 columns gives shape {4} and a total of 4.
TEST(Selection, NormalizeRangesAndRefusals) {
  const V dims{10, 20};
  auto a = normalize_selection(std::vector{S::index(3), S::range(0, S::kToEnd, 5)}, dims);
  ASSERT_TRUE(a);
  // range(0, kToEnd, 5) on extent 20 resolves its end to 20 and picks 0, 5, 10 and 15, so its
  // count is 4.
  EXPECT_EQ(a->ranges, (std::vector<AxisRange>{{3, 4, 1, 1}, {0, 20, 5, 4}}));
  EXPECT_EQ(a->shape, V{4});
  EXPECT_EQ(a->total, 4u);

  // Each case pairs one axis with its extent and the count expected for it.
  struct Count {
    S axis;
    std::uint64_t extent, count;
  } counts[] = {{S::range(10, 12), 10, 0}, {S::range(7, 5), 10, 0}, {S::range(2, 9, 3), 10, 3},
                {S::range(0, 10, 3), 10, 4}, {S::range(0, 10, 20), 10, 1}, {S::range(1, S::kToEnd, ~0ull), 10, 1},
                {S::range(5, S::kToEnd, 1), ~0ull, ~0ull - 5}};
  // Start 10 on extent 10 is accepted with count 0, while start 11 is refused below. A reversed
  // range also counts 0. range(2,9,3) picks 2, 5 and 8, and a step beyond the extent, even ~0,
  // picks only the start. From 5 to the end of a ~0 extent counts ~0 - 5 elements.
  for (const auto& c : counts) {
    auto n = normalize_selection(std::vector{c.axis}, V{c.extent});
    ASSERT_TRUE(n);
    EXPECT_EQ(n->ranges[0].count, c.count);
  }

  // Each case is a selection that must be refused, with its exact display text.
  struct Bad {
    std::vector<S> sel;
    V dims;
    const char* text;
  } bads[] = {
      {{S::index(0), S::index(0), S::index(0)}, {4}, "invalid data: slice has 3 dimensions but dataset has 1"},
      {{S::range(11, 12)}, {10}, "slice out of bounds: dimension 0, index 11, size 10"},
      {{S::index(0), S::index(20)}, {1, 20}, "slice out of bounds: dimension 1, index 20, size 20"},
      {{S::range(99, 100, 0)}, {10}, "invalid data: slice step cannot be 0"},
      {{S::all(), S::all(), S::all()}, {1ull << 32, 1ull << 32, 2}, "invalid data: slice result element count exceeds platform usize capacity"},
  };
  // The cases show a step of 0 reported even when the start is also out of range. 2^32 × 2^32 × 2
  // = 2^65 elements is too many to count in 64 bits.
  for (const auto& b : bads) {
    auto n = normalize_selection(b.sel, b.dims);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().display(), b.text);
  }
  // Zero axes over zero dims is a scalar: an empty shape whose product, the total, is 1.
  auto scalar = normalize_selection({}, {});
  ASSERT_TRUE(scalar);
  EXPECT_TRUE(scalar->shape.empty());
  EXPECT_EQ(scalar->total, 1u);
}

// Row-major strides are suffix products: for {2,3,4} the strides are 3·4 = 12, then 4, then 1.
TEST(Selection, StridesBoxesAndOverlap) {
  EXPECT_EQ(*compute_row_major_strides(V{2, 3, 4}, "q"), (V{12, 4, 1}));
  EXPECT_EQ(*compute_row_major_strides(V{7}, "q"), V{1});
  EXPECT_TRUE(compute_row_major_strides(V{}, "q")->empty());
  // The first stride here is 2^40 · 2^40 = 2^80, which overflows, and the error names the label
  // passed in.
  EXPECT_EQ(compute_row_major_strides(V{1, 1ull << 40, 1ull << 40}, "dataset stride").error().display(),
            "invalid data: dataset stride exceeds platform usize capacity");
  // The first and last chunk coordinates are inclusive, so (1-0+1)·(5-2+1) = 8 chunks, and an
  // empty box counts as 1.
  EXPECT_EQ(*count_chunks_in_box(V{0, 2}, V{1, 5}), 8u);
  EXPECT_EQ(*count_chunks_in_box(V{}, V{}), 1u);
  // The axis 0..~0 would hold 2^64 chunks, one more than a u64 can hold.
  EXPECT_FALSE(count_chunks_in_box(V{0, 0}, V{~0ull, 1}));

  // The chunk at {8,0} of size 4×4 is clipped by the 10×10 dataset to rows 8–9 and columns 0–3.
  // Row 9 lies at chunk offset 1 with length 1, and columns 2–3 at offset 2 with length 2. Both
  // are the first selected elements, so they land at result {0,0}.
  const std::vector<AxisRange> hit{{9, 10, 1, 1}, {2, 7, 1, 5}};
  auto o = overlap_chunk_with_selection(V{8, 0}, V{4, 4}, V{10, 10}, hit);
  EXPECT_EQ(o.length, (V{1, 2}));
  EXPECT_EQ(o.chunk_start, (V{1, 2}));
  EXPECT_EQ(o.result_start, (V{0, 0}));
  // Rows 0..7 end before the chunk's first row 8, so nothing overlaps.
  EXPECT_TRUE(overlap_chunk_with_selection(V{8, 0}, V{4, 4}, V{10, 10},
                                           std::vector<AxisRange>{{0, 8, 1, 8}, {0, 10, 1, 10}})
                  .empty());
  // A chunk whose extent would carry its end past the u64 range.
  auto far = overlap_chunk_with_selection(V{~0ull - 2}, V{8}, V{~0ull}, std::vector<AxisRange>{{0, ~0ull, 1, ~0ull}});
  // Clipping at the dataset extent ~0 leaves the two positions ~0-2 and ~0-1.
  EXPECT_EQ(far.length, V{2});

  const AxisRange stepped{3, 40, 4, 10};  // 3, 7, ..., 39
  // selected_in works on a half-open window [lo, hi): in 0..10 the picks are 3 and 7.
  EXPECT_EQ(selected_in(stepped, 0, 10).first, 3u);
  EXPECT_EQ(selected_in(stepped, 0, 10).count, 2u);
  // The first pick at or after 8 is 11, not 8.
  EXPECT_EQ(selected_in(stepped, 8, 16).first, 11u);
  EXPECT_EQ(selected_in(stepped, 8, 16).count, 2u);
  EXPECT_EQ(selected_in(stepped, 36, 100).count, 1u);
  // The last pick is 39, so a window starting at 40 holds none.
  EXPECT_EQ(selected_in(stepped, 40, 100).count, 0u);
  const AxisRange huge{1, ~0ull, ~0ull - 1, 1};
  // After 1, the next candidate would be 1 + (~0 - 1) = ~0, which is the range end, so the window
  // holds nothing.
  EXPECT_EQ(selected_in(huge, 2, ~0ull).count, 0u);
}

TEST(Selection, ContiguousRuns) {
  const V dims{5, 6, 7};
  const V strides{42, 7, 1};
  // Each call normalizes, then asks for one byte run with 4-byte elements and the given storage
  // length. A selection that is not one run yields an empty optional, while a run past the storage
  // is an error.
  const auto run = [&](std::vector<S> sel, const V& d, const V& st, std::uint64_t storage) {
    auto n = normalize_selection(sel, d);
    EXPECT_TRUE(n);
    return find_contiguous_byte_range(d, st, *n, 4, storage);
  };
  // Element offset 2·42 + 1·7 = 91, times 4 gives byte 364. The 3 rows of 7 elements are 21
  // elements, which is 84 bytes.
  auto a = run({S::index(2), S::range(1, 4), S::all()}, dims, strides, 840);
  ASSERT_TRUE(a && *a);
  EXPECT_EQ(**a, (std::pair<std::uint64_t, std::uint64_t>{364, 84}));
  // Every axis-0 slab with only column 1 of axis 1 leaves gaps, so there is no single run.
  EXPECT_FALSE(*run({S::all(), S::range(1, 2), S::all()}, dims, strides, 840));
  auto single = run({S::index(2), S::index(3), S::index(4)}, dims, strides, 840);
  // A single element is one run of exactly one element size.
  EXPECT_EQ((*single)->second, 4u);
  EXPECT_FALSE(*run({S::range(0, 1), S::range(2, 5)}, V{1, 10}, V{10, 1}, 40));
  // Step 2 on the innermost axis skips every other element, so there is no run.
  EXPECT_FALSE(*run({S::all(), S::all(), S::range(0, 7, 2)}, dims, strides, 840));
  // Index 4 spans bytes 4·42·4 = 672 up to 672 + 168 = 840, past the 800-byte storage.
  auto past = run({S::index(4), S::all(), S::all()}, dims, strides, 800);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().display(), "invalid data: contiguous selection byte range 672..840 exceeds dataset storage length 800");
}

TEST(Selection, FillBuffers) {
  const std::vector<std::uint8_t> fill{1, 2, 3, 4};
  // The 4-byte pattern fits twice in 10 bytes, and the 2-byte remainder is zero.
  EXPECT_EQ(*make_fill_buffer(fill, 10), (std::vector<std::uint8_t>{1, 2, 3, 4, 1, 2, 3, 4, 0, 0}));
  // A length shorter than the pattern, an empty pattern, or any leftover tail is filled with
  // zeros.
  EXPECT_EQ(*make_fill_buffer(fill, 3), (std::vector<std::uint8_t>{0, 0, 0}));
  EXPECT_EQ(*make_fill_buffer({}, 2), (std::vector<std::uint8_t>{0, 0}));
  std::vector<std::uint8_t> one{7};
  EXPECT_EQ(*make_fill_buffer(one, 3), (std::vector<std::uint8_t>{7, 7, 7}));
  // A size over kMaxResultBytes is refused as InvalidData before any buffer is built.
  auto big = make_fill_buffer(fill, kMaxResultBytes + 1);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, Hdf5Error::Kind::InvalidData);
}

}  // namespace
}  // namespace hdf5
