// Classic variables large enough to be widened on the pool, read by several
// threads at once, give every value as a one-element cast gives it: floats
// and doubles of every class (NaNs, infinities, subnormals, signed zeros),
// and records appended after one another.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <thread>
#include <vector>

#include "netcdf/lib/open.hpp"
#include "netcdf/nc4/variables.hpp"

namespace netcdf {
namespace {

// y * x is odd and not a multiple of the pool's pieces, and its doubles
// are past the size from which the read widens in parallel.
constexpr std::uint32_t kRows = 1031, kColumns = 1087, kCells = kRows * kColumns;
constexpr std::uint32_t kRecords = 2;

std::uint32_t float_bits(std::uint64_t i) { return static_cast<std::uint32_t>(i * 2654435761u) ^ static_cast<std::uint32_t>(i >> 7); }
std::uint64_t double_bits(std::uint64_t i) { return (i * 0x9E3779B97F4A7C15ull) ^ (i << 52); }

struct BigEndian {
  std::vector<std::uint8_t> b;
  BigEndian& u32(std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  BigEndian& u64(std::uint64_t v) {
    for (int i = 7; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  BigEndian& name(const char* s) {
    u32(static_cast<std::uint32_t>(std::strlen(s)));
    for (const char* c = s; *c; ++c) b.push_back(static_cast<std::uint8_t>(*c));
    while (b.size() % 4) b.push_back(0);
    return *this;
  }
};

// A 64-bit-offset file: f(y, x) float, d(y, x) double and the record
// variable r(t, y, x) float with kRecords records, in that order.
std::vector<std::uint8_t> big_file() {
  auto header = [](std::uint64_t begin) {
    BigEndian h;
    h.b = {'C', 'D', 'F', 2};
    h.u32(kRecords);
    h.u32(10).u32(3).name("t").u32(0).name("y").u32(kRows).name("x").u32(kColumns);
    h.u32(0).u32(0);
    h.u32(11).u32(3);
    const std::uint64_t f_bytes = std::uint64_t{4} * kCells, d_bytes = std::uint64_t{8} * kCells;
    h.name("f").u32(2).u32(1).u32(2).u32(0).u32(0).u32(5).u32(static_cast<std::uint32_t>(f_bytes)).u64(begin);
    h.name("d").u32(2).u32(1).u32(2).u32(0).u32(0).u32(6).u32(static_cast<std::uint32_t>(d_bytes)).u64(begin + f_bytes);
    h.name("r").u32(3).u32(0).u32(1).u32(2).u32(0).u32(0).u32(5).u32(static_cast<std::uint32_t>(f_bytes));
    h.u64(begin + f_bytes + d_bytes);
    return h;
  };
  BigEndian h = header(header(0).b.size());
  h.b.reserve(h.b.size() + std::uint64_t{4 + 8 + 4 * kRecords} * kCells);
  for (std::uint64_t i = 0; i < kCells; ++i) h.u32(float_bits(i));
  for (std::uint64_t i = 0; i < kCells; ++i) h.u64(double_bits(i));
  for (std::uint64_t i = 0; i < std::uint64_t{kRecords} * kCells; ++i) h.u32(float_bits(i + 12345));
  return h.b;
}

// How many values differ in their bits from what `want(i)` gives.
template <class Want>
std::uint64_t mismatches(std::span<const double> got, std::uint64_t n, Want want) {
  if (got.size() != n) return n;
  std::uint64_t bad = 0;
  for (std::uint64_t i = 0; i < n; ++i) bad += std::bit_cast<std::uint64_t>(got[i]) != std::bit_cast<std::uint64_t>(want(i));
  return bad;
}

std::uint64_t mismatches_of_all(const NcFile& file) {
  auto read = [&](const char* name, std::size_t rank) {
    return read_netcdf_variable_slice_f64(file, name, std::vector<AxisSelection>(rank, AxisSelection::all()));
  };
  auto f = read("f", 2);
  auto d = read("d", 2);
  auto r = read("r", 3);
  if (!f || !d || !r) return ~std::uint64_t{0};
  auto as_float = [](std::uint32_t bits) { return static_cast<double>(std::bit_cast<float>(bits)); };
  return mismatches(f->values, kCells, [&](std::uint64_t i) { return as_float(float_bits(i)); }) +
         mismatches(d->values, kCells, [](std::uint64_t i) { return std::bit_cast<double>(double_bits(i)); }) +
         mismatches(r->values, std::uint64_t{kRecords} * kCells,
                    [&](std::uint64_t i) { return as_float(float_bits(i + 12345)); });
}

TEST(ClassicWidening, LargeVariablesReadOnThePoolAsOneCastEach) {
  const std::vector<std::uint8_t> bytes = big_file();
  auto file = open_netcdf_bytes(bytes);
  ASSERT_TRUE(file) << file.error().display();
  auto r = read_netcdf_variable_slice_f64(**file, "r", std::vector<AxisSelection>(3, AxisSelection::all()));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->shape, (std::vector<std::uint64_t>{kRecords, kRows, kColumns}));
  EXPECT_EQ(mismatches_of_all(**file), 0u);

  std::vector<std::uint64_t> bad(4, 1);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < bad.size(); ++t) threads.emplace_back([&, t] { bad[t] = mismatches_of_all(**file); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad, std::vector<std::uint64_t>(4, 0));
}

}  // namespace
}  // namespace netcdf
