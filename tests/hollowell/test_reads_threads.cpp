// Several threads reading through one handle of a chunked, deflated
// NetCDF-4 file get what one thread gets.
#include <gtest/gtest.h>

#include <thread>

#include "fixtures.hpp"

namespace hollowell {
namespace {

// Builds a NetCDF-4 file from CDL whose two-record T2 is stored in deflated, shuffled 1×16×16
// chunks, and reads it once as the reference. Six threads then share the one handle for five reads
// each: odd threads read the whole variable, even threads only the first record. Every value must
// equal the reference at the same position, and each thread sets only its own slot of ok, after
// all five reads pass.
TEST(SharedHandle, ConcurrentReadsAgree) {
  const char* cdl = R"(netcdf shared {
dimensions:
  Time = UNLIMITED ;
  y = 64 ;
  x = 48 ;
variables:
  float T2(Time, y, x) ;
    T2:_ChunkSizes = 1, 16, 16 ;
    T2:_DeflateLevel = 3 ;
    T2:_Shuffle = "true" ;
  float XTIME(Time) ;
data:
  XTIME = 0, 60 ;
  T2 = )";
  std::string text = cdl;
  // 2 × 64 × 48 = 6144 values cycling through 0, 0.5, … 499.5, so neighbouring chunks hold
  // different data.
  for (int i = 0; i < 2 * 64 * 48; ++i) {
    if (i) text += ", ";
    text += std::to_string(i % 1000 * 0.5);
  }
  text += " ;\n}\n";
  auto path = test::ncgen(text, "nc4", "shared");
  auto g = open_gridded_file(path.string());
  ASSERT_TRUE(g) << g.error().display();
  auto want = read_gridded_variable(*g, "T2");
  ASSERT_TRUE(want) << want.error().display();
  EXPECT_EQ(want->shape, (std::vector<std::uint64_t>{2, 64, 48}));
  std::vector<std::thread> threads;
  std::vector<int> ok(6, 0);
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 5; ++k) {
        auto r = t % 2 ? read_gridded_variable(*g, "T2") : read_variable_first_record(*g, "T2");
        if (!r) return;
        const std::size_t n = r->values.size();
        if (!std::equal(r->values.begin(), r->values.end(), want->values.begin(), [](double a, double b) {
              return test::same_double(a, b);
            }))
          return;
        // An empty result counts as a failure, since std::equal over no values would have passed.
        if (n == 0) return;
      }
      ok[t] = 1;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, std::vector<int>(6, 1));
}

}  // namespace
}  // namespace hollowell
