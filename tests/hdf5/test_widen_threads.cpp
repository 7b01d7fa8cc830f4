// Arrays large enough to be widened to doubles on the pool give the doubles
// of the one-thread widening, bit for bit: floats of every class, and 64-bit
// integers rounded to the nearest.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "hdf5/parallel_read.hpp"

namespace hdf5 {
namespace {

// Past the size from which the widening runs in parallel, and not a
// multiple of its pieces.
constexpr std::size_t kCount = 1'234'567;

template <class T, class Make>
void expect_parallel_widening_is_serial(Make make) {
  TypedArray<T> typed;
  typed.shape = {1, kCount};
  typed.values.resize(kCount);
  for (std::size_t i = 0; i < kCount; ++i) typed.values[i] = make(i);
  TypedArray<T> copy = typed;
  const TypedArray<double> serial = widen_to_f64(std::move(copy));
  const TypedArray<double> parallel = widen_to_f64_parallel(std::move(typed));
  EXPECT_EQ(parallel.shape, serial.shape);
  ASSERT_EQ(parallel.values.size(), serial.values.size());
  std::size_t bad = 0;
  for (std::size_t i = 0; i < kCount; ++i)
    bad += std::bit_cast<std::uint64_t>(parallel.values[i]) != std::bit_cast<std::uint64_t>(serial.values[i]);
  EXPECT_EQ(bad, 0u);
}

TEST(ParallelWidening, EveryElementAsTheSerialWidening) {
  expect_parallel_widening_is_serial<float>([](std::size_t i) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(i * 2654435761u) ^ static_cast<std::uint32_t>(i >> 7));
  });
  expect_parallel_widening_is_serial<std::int64_t>(
      [](std::size_t i) { return static_cast<std::int64_t>(i * 0x9E3779B97F4A7C15ull); });
  expect_parallel_widening_is_serial<std::uint64_t>([](std::size_t i) { return i * 0x9E3779B97F4A7C15ull; });
  expect_parallel_widening_is_serial<std::int16_t>([](std::size_t i) { return static_cast<std::int16_t>(i * 40503u); });
}

}  // namespace
}  // namespace hdf5
