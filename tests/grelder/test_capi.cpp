// The library as a host sees it: grelder.h and libgrelder.so only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "grelder.h"
#include "support/numbers.hpp"
#include "support/run_command.hpp"

namespace {

// Used as a grid dimension so that the cell count overflows 64 bits.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The first call, with a null buffer and zero capacity, returns the text length; the second copies
// exactly that many bytes into the string, which carries its own length, and must report the same
// count.
std::string last_error() {
  const std::uint64_t n = qarlo_grelder_last_error(nullptr, 0);
  std::string s(n, '\0');
  EXPECT_EQ(qarlo_grelder_last_error(reinterpret_cast<std::uint8_t*>(s.data()), n), n);
  return s;
}

// A small regular source (2x3) and destination (2x2) near each other.
struct Buffers {
  // Source cells are stored row-major with 1-degree spacing, so index 3 is latitude 11, longitude
  // 20.
  std::vector<double> src_lat{10.0, 10.0, 10.0, 11.0, 11.0, 11.0};
  std::vector<double> src_lon{20.0, 21.0, 22.0, 20.0, 21.0, 22.0};
  std::vector<double> dst_lat{10.1, 10.1, 10.9, 10.9};
  std::vector<double> dst_lon{20.1, 21.9, 20.1, 21.9};
  // Plan and reach are oversized and filled with the marker 77, so a failed build that writes
  // anything, or a success that writes past its entries, shows up in the comparisons.
  std::vector<std::int64_t> plan = std::vector<std::int64_t>(64, 77);
  std::vector<std::uint8_t> reach = std::vector<std::uint8_t>(8, 77);
  double used = 77.0;
};

// Pointer arguments a case nulls, by bit.
enum : unsigned { kSrcLat = 1, kSrcLon = 2, kDstLat = 4, kDstLon = 8, kPlan = 16, kReach = 32, kUsed = 64 };

// One row drives either builder: nulls picks pointers to replace with nullptr by the bits above,
// and message is the exact last_error text expected.
struct BuildCase {
  bool sum;  // build_sum_plan instead of build_plan
  std::uint32_t method;
  // n is passed only to build_sum_plan, as its split count.
  std::uint64_t n;
  std::uint64_t src_ny, src_nx, dst_ny, dst_nx;
  unsigned nulls;
  double bound_m;
  const char* message;
};

// The lambda p swaps a pointer for nullptr when its bit is set, so one table can null any
// combination of the seven pointers.
std::int32_t call_build(const BuildCase& c, Buffers& b) {
  auto p = [&](unsigned bit, auto* ptr) { return (c.nulls & bit) ? nullptr : ptr; };
  if (c.sum)
    return qarlo_grelder_build_sum_plan(c.method, c.n, p(kSrcLat, b.src_lat.data()), p(kSrcLon, b.src_lon.data()),
                                        c.src_ny, c.src_nx, p(kDstLat, b.dst_lat.data()),
                                        p(kDstLon, b.dst_lon.data()), c.dst_ny, c.dst_nx, c.bound_m,
                                        p(kPlan, b.plan.data()), p(kReach, b.reach.data()), p(kUsed, &b.used));
  return qarlo_grelder_build_plan(c.method, p(kSrcLat, b.src_lat.data()), p(kSrcLon, b.src_lon.data()), c.src_ny,
                                  c.src_nx, p(kDstLat, b.dst_lat.data()), p(kDstLon, b.dst_lon.data()), c.dst_ny,
                                  c.dst_nx, c.bound_m, p(kPlan, b.plan.data()), p(kReach, b.reach.data()),
                                  p(kUsed, &b.used));
}

// Rows set several faults at once, so each expected message shows which check runs first: method
// code, source shape, destination shape, source coordinates, destination coordinates, plan outputs
// (plan and reach share one message), the distance pointer, then the bound.
TEST(GrelderCapi, BuildChecksInOrder) {
  const unsigned all = kSrcLat | kSrcLon | kDstLat | kDstLon | kPlan | kReach | kUsed;
  const char* method = "unknown remap method code 3; expected 0 (nearest) or 1 (cell_average) or 2 (cell_sum)";
  const char* sum_method =
      "sum builder requires method 2 with n=1 or method 3 with a positive partition count; other method layouts "
      "would overwrite the index buffer";
  // The sum builder checks its method and n pairing, then n itself, both before any shape; its
  // messages add a clause after a semicolon that build_plan's lack.
  const char* split_n =
      "cell-sum split n must be positive and its square fit usize; otherwise sub-point weights are undefined";
  const char* big =
      "cell-sum destination indices exceed 4 GiB per buffer; caller and library copies would exhaust the "
      "supported host-memory budget";
  // A 2^32 by 2^32 source or a kMax by 2 destination overflows and is reported as an empty shape.
  // For the sum builder, n = 2^32 fails because its square does not fit, while n = 2^32 - 1
  // squares within range but does not fit once multiplied by six source cells. The limit counts
  // bytes of 8-byte indices: 2049 x 4096 x 64 entries exceed 2^32 bytes, while 2048 x 4096 x 64 is
  // 2^29 entries, exactly 2^32 bytes.
  const BuildCase cases[] = {
      {false, 3, 0, 0, 0, 0, 0, all, 0.0, method},
      {false, 4294967295u, 0, 2, 3, 2, 2, 0, 1e5,
       "unknown remap method code 4294967295; expected 0 (nearest) or 1 (cell_average) or 2 (cell_sum)"},
      {false, 0, 0, 0, 3, 0, 0, all, 0.0, "the source grid must be a non-empty 2-D shape"},
      {false, 1, 0, 1ull << 32, 1ull << 32, 0, 0, all, 0.0, "the source grid must be a non-empty 2-D shape"},
      {false, 2, 0, 2, 3, 2, 0, all, 0.0, "the destination grid must be a non-empty 2-D shape"},
      {false, 0, 0, 2, 3, kMax, 2, all, 0.0, "the destination grid must be a non-empty 2-D shape"},
      {false, 0, 0, 2, 3, 2, 2, kSrcLon | kDstLat, 0.0, "null source latitude/longitude pointer"},
      {false, 0, 0, 2, 3, 2, 2, kDstLon | kPlan, 0.0, "null destination latitude/longitude pointer"},
      {false, 0, 0, 2, 3, 2, 2, kReach | kUsed, 0.0, "null plan output pointer"},
      {false, 0, 0, 2, 3, 2, 2, kUsed, 0.0, "null max-used-distance pointer"},
      {false, 0, 0, 2, 3, 2, 2, 0, 0.0, "a remap distance bound must be positive and finite"},
      {false, 2, 0, 2, 3, 2, 2, 0, kNaN, "a remap distance bound must be positive and finite"},

      {true, 2, 2, 0, 0, 0, 0, all, 0.0, sum_method},
      {true, 1, 1, 0, 0, 0, 0, all, 0.0, sum_method},
      {true, 0, 1, 0, 0, 0, 0, all, 0.0, sum_method},
      {true, 3, 0, 0, 0, 0, 0, all, 0.0, split_n},
      {true, 3, 4294967296ull, 0, 0, 0, 0, all, 0.0, split_n},
      {true, 3, 2, 0, 3, 0, 0, all, 0.0,
       "the source grid must be a non-empty 2-D shape; otherwise mass assignment would read an invalid buffer"},
      {true, 2, 1, 2, 3, 0, 2, all, 0.0,
       "the destination grid must be a non-empty 2-D shape; otherwise mass assignment would write an invalid "
       "buffer"},
      {true, 3, 4294967295ull, 2, 3, 2, 2, all, 0.0,
       "cell-sum plan size overflows; destination index buffer cannot be sized"},
      {true, 3, 8, 2049, 4096, 2, 2, all, 0.0, big},
      // 2048 x 4096 x 8 x 8 is exactly the limit: it gets as far as the pointers.
      {true, 3, 8, 2048, 4096, 2, 2, all, 0.0,
       "null source latitude/longitude pointer; refusing null coordinate reads"},
      {true, 2, 1, 2, 3, 2, 2, kDstLat | kPlan, 0.0,
       "null destination latitude/longitude pointer; refusing null coordinate reads"},
      {true, 2, 1, 2, 3, 2, 2, kPlan, 0.0, "null plan output pointer; refusing null index writes"},
      {true, 2, 1, 2, 3, 2, 2, kUsed, 0.0, "null max-used-distance pointer; refusing null receipt writes"},
      {true, 3, 2, 2, 3, 2, 2, 0, -1.0, "a remap distance bound must be positive and finite"},
  };
  // Each row gets fresh marker buffers, so the three comparisons below prove that a refusal wrote
  // nothing.
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.message);
    Buffers b;
    EXPECT_EQ(call_build(c, b), -1);
    EXPECT_EQ(last_error(), c.message);
    // A failed build writes nothing.
    EXPECT_EQ(b.plan, std::vector<std::int64_t>(64, 77));
    EXPECT_EQ(b.reach, std::vector<std::uint8_t>(8, 77));
    EXPECT_EQ(b.used, 77.0);
  }

  // The core's own refusals come through unchanged.
  Buffers b;
  // Latitude 91 is outside [-90, 90]; with method 2, build_plan reports the cell-sum core's own
  // message unchanged.
  b.src_lat[1] = 91.0;
  EXPECT_EQ(call_build({false, 2, 0, 2, 3, 2, 2, 0, 1e5, nullptr}, b), -1);
  EXPECT_EQ(last_error(),
            "cell-sum coordinates must be finite with latitude in [-90,90]; invalid geometry would assign emission "
            "mass to wrong cells");
  Buffers irregular;
  // Moving one latitude in row 1 breaks the regular spacing that the split method (3) needs.
  irregular.src_lat[4] = 11.5;
  EXPECT_EQ(call_build({true, 3, 2, 2, 3, 2, 2, 0, 1e5, nullptr}, irregular), -1);
  EXPECT_EQ(last_error(),
            "cell_sum_split refuses an irregular source grid: regular 2-D latitude/longitude spacing is required to "
            "locate sub-points");
}

TEST(GrelderCapi, BuildAndApplyRoundTrip) {
  Buffers b;
  // Nearest with a 50 km bound: each destination point is about 16 km from a source corner, giving
  // plan {0, 2, 3, 5}; for example (10.9, 20.1) maps to source 3 at (11, 20).
  ASSERT_EQ(call_build({false, 0, 0, 2, 3, 2, 2, 0, 50000.0, nullptr}, b), 0);
  EXPECT_EQ(last_error(), "");
  EXPECT_EQ(std::vector<std::int64_t>(b.plan.begin(), b.plan.begin() + 4), (std::vector<std::int64_t>{0, 2, 3, 5}));
  EXPECT_EQ(std::vector<std::uint8_t>(b.reach.begin(), b.reach.begin() + 4), (std::vector<std::uint8_t>(4, 1)));
  EXPECT_GT(b.used, 10000.0);
  // A nearest plan holds one entry per destination cell, so entry 4 keeps its marker.
  EXPECT_EQ(b.plan[4], 77);  // nothing past the destination cells

  const double values[6] = {1, 2, 3, 4, 5, 6};
  const std::uint8_t valid[6] = {2, 255, 1, 0, 1, 1};  // any non-zero byte is true
  double out[4] = {};
  std::uint8_t out_valid[4] = {9, 9, 9, 9};
  // Each output takes the value of its planned source cell. Destination 2 maps to source 3, whose
  // valid byte is 0, so its output is 0.0 with validity 0; out[1] is values[2] = 3 and out[3] is
  // values[5] = 6. Output validity is written as 0 or 1 even from inputs of 2 and 255.
  ASSERT_EQ(qarlo_grelder_apply_plan(0, b.plan.data(), b.reach.data(), 2, 3, 2, 2, values, valid, out, out_valid), 0);
  EXPECT_EQ(out[0], 1.0);
  EXPECT_EQ(out[1], 3.0);
  EXPECT_EQ(out[2], 0.0);
  EXPECT_EQ(out[3], 6.0);
  EXPECT_EQ(std::vector<std::uint8_t>(out_valid, out_valid + 4), (std::vector<std::uint8_t>{1, 1, 0, 1}));

  // cell_sum through both builders gives one plan; the sum conserves mass.
  Buffers s1, s2;
  // A cell_sum plan holds one entry per source cell, six here, each naming a destination index.
  ASSERT_EQ(call_build({false, 2, 0, 2, 3, 2, 2, 0, 80000.0, nullptr}, s1), 0);
  ASSERT_EQ(call_build({true, 2, 1, 2, 3, 2, 2, 0, 80000.0, nullptr}, s2), 0);
  EXPECT_EQ(std::vector<std::int64_t>(s1.plan.begin(), s1.plan.begin() + 6),
            std::vector<std::int64_t>(s2.plan.begin(), s2.plan.begin() + 6));
  double receipt[4];
  // Receipt slot 0 is the total of all six values, 21, including the 4 whose valid byte is 0; slot
  // 3 holds that 4, and slot 0 must equal the sum of slots 1 to 3.
  ASSERT_EQ(qarlo_grelder_apply_sum_plan(1, s1.plan.data(), 6, 4, values, valid, out, out_valid, receipt), 0);
  EXPECT_EQ(receipt[0], 21.0);
  EXPECT_EQ(receipt[3], 4.0);
  EXPECT_EQ(receipt[0], receipt[1] + receipt[2] + receipt[3]);
  for (auto v : out_valid) EXPECT_LE(v, 1);

  // A split plan of 2 x 2 sub-points: four entries per source cell.
  Buffers sp;
  // With n = 2 each source cell has 2 x 2 sub-points, so six cells fill 24 entries and entry 24
  // keeps its marker.
  ASSERT_EQ(call_build({true, 3, 2, 2, 3, 2, 2, 0, 80000.0, nullptr}, sp), 0);
  EXPECT_EQ(sp.plan[24], 77);
  ASSERT_EQ(qarlo_grelder_apply_touch_plan(2, sp.plan.data(), 6, 4, values, valid, out, out_valid, receipt), 0);
  // For the touch pass only a lower bound on slot 1 is checked.
  EXPECT_GE(receipt[1], receipt[0] - receipt[3] - receipt[2]);
}

// Each case nulls or corrupts inputs so that its message shows the check order: method code,
// source shape, destination shape, the plan, reach, values and valid pointers, then out and
// out_valid, then the refusal of method 2, then the plan entries.
TEST(GrelderCapi, ApplyChecksInOrder) {
  const std::int64_t plan[4] = {0, 1, 2, 3};
  const std::uint8_t reach[4] = {1, 1, 1, 1};
  const double values[6] = {1, 2, 3, 4, 5, 6};
  const std::uint8_t valid[6] = {1, 1, 1, 1, 1, 1};
  enum : unsigned { kPlanP = 1, kReachP = 2, kValues = 4, kValid = 8, kOut = 16, kOutValid = 32 };
  struct Case {
    std::uint32_t method;
    std::uint64_t src_ny, src_nx, dst_ny, dst_nx;
    unsigned nulls;
    std::vector<std::int64_t> plan;  // empty: the good plan
    const char* message;
  };
  // Nearest plans have one entry per destination, so {0, 6, 1, 1} points destination 1 at source 6
  // when only 0 to 5 exist. Cell_average plans have one entry per source, where -1 is accepted and
  // 4 is outside the four destination cells.
  const Case cases[] = {
      {3, 0, 0, 0, 0, 63, {}, "unknown remap method code 3; expected 0 (nearest) or 1 (cell_average) or 2 (cell_sum)"},
      {0, 2, 0, 0, 0, 63, {}, "the source grid must be a non-empty 2-D shape"},
      {1, 2, 3, kMax, kMax, 63, {}, "the destination grid must be a non-empty 2-D shape"},
      {0, 2, 3, 2, 2, kPlanP | kOut, {}, "null plan or field pointer"},
      {0, 2, 3, 2, 2, kReachP, {}, "null plan or field pointer"},
      {0, 2, 3, 2, 2, kValid, {}, "null plan or field pointer"},
      {0, 2, 3, 2, 2, kValues | kOutValid, {}, "null plan or field pointer"},
      {0, 2, 3, 2, 2, kOutValid, {}, "null output pointer"},
      {2, 2, 3, 2, 2, 0, {},
       "cell-sum callers must use apply_sum and retain its receipt; apply_plan cannot report unreachable emission "
       "mass"},
      {0, 2, 3, 2, 2, 0, {0, 6, 1, 1},
       "the plan points destination cell 1 at source cell 6, which is outside the source grid"},
      {1, 2, 3, 2, 2, 0, {0, 0, 0, 0, -1, 4},
       "the plan points source cell 5 at destination cell 4, which is outside the destination grid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto p = [&](unsigned bit, auto* ptr) { return (c.nulls & bit) ? nullptr : ptr; };
    // Markers of 7 show which outputs a failed call wrote.
    double out[4] = {7, 7, 7, 7};
    std::uint8_t out_valid[4] = {7, 7, 7, 7};
    EXPECT_EQ(qarlo_grelder_apply_plan(c.method, p(kPlanP, c.plan.empty() ? plan : c.plan.data()),
                                       p(kReachP, reach), c.src_ny, c.src_nx, c.dst_ny, c.dst_nx,
                                       p(kValues, values), p(kValid, valid), p(kOut, out), p(kOutValid, out_valid)),
              -1);
    EXPECT_EQ(last_error(), c.message);
    // Validity bytes are untouched in every failure.
    EXPECT_EQ(std::vector<std::uint8_t>(out_valid, out_valid + 4), std::vector<std::uint8_t>(4, 7));
    // Only a nearest pass writes cells ahead of the bad entry.
    const bool nearest_partial = c.method == 0 && !c.plan.empty();
    EXPECT_EQ(out[0], nearest_partial ? 1.0 : 7.0);
    // out[1] is never written, since the nearest case fails at destination 1 itself.
    EXPECT_EQ(out[1], 7.0);
  }
}

// The same table runs through apply_sum_plan and apply_touch_plan. Sizes are checked first: n = 0,
// or n x n x source cells overflowing (as with n = 3 and 2^62 cells), gives the size message. Null
// buffers come next, with the receipt always required; with zero source and destination cells
// every other buffer may be null. Destination bounds come last.
TEST(GrelderCapi, SumChecksInOrder) {
  const std::int64_t plan[8] = {0, 1, -1, 1, 0, 0, 0, 0};
  const double values[2] = {4.0, 8.0};
  const std::uint8_t valid[2] = {1, 1};
  enum : unsigned { kPlanP = 1, kValues = 2, kValid = 4, kOut = 8, kOutValid = 16, kReceipt = 32 };
  const char* size = "cell-sum split size is zero or overflows; sub-point buffer cannot be read";
  const char* null_buf = "null cell-sum buffer; refusing to read or write through null";
  struct Case {
    std::uint64_t n, src, dst;
    unsigned nulls;
    const char* message;  // null: succeeds
  };
  // With zero source cells, n = 2^32 passes the size check and fails the later check on its square
  // instead; with n = 2 and one destination cell, plan entry 1 (value 1) is out of range.
  const Case cases[] = {
      {0, 0, 0, 63, size},
      {1ull << 32, 1, 0, 63, size},
      {1, kMax, 0, 63, nullptr},  // n = 1 keeps the count; fails later on the null buffers
      {3, 1ull << 62, 0, 63, size},
      {1, 0, 0, 63, null_buf},  // the receipt is always needed
      {1, 0, 0, 63 & ~kReceipt, nullptr},
      {4294967296ull, 0, 0, 63 & ~kReceipt,
       "cell-sum split n must be positive and its square fit usize; otherwise sub-point weights are undefined"},
      // No destination cells: null outputs pass the checks; entry 0 then lies outside.
      {1, 2, 0, kOut | kOutValid, "cell-sum destination index is outside the grid; refusing out-of-bounds mass assignment"},
      {1, 2, 2, kOut, null_buf},
      {1, 2, 2, kOutValid, null_buf},
      {1, 2, 2, kValues, null_buf},
      {1, 2, 2, kValid, null_buf},
      {1, 2, 2, kPlanP, null_buf},
      {2, 2, 1, 0, "cell-sum destination index is outside the grid; refusing out-of-bounds mass assignment"},
  };
  for (bool touch : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (touch ? "touch " : "sum ") << (c.message ? c.message : "ok") << " n=" << c.n);
      auto p = [&](unsigned bit, auto* ptr) { return (c.nulls & bit) ? nullptr : ptr; };
      double out[2] = {7, 7};
      std::uint8_t out_valid[2] = {7, 7};
      double receipt[4] = {7, 7, 7, 7};
      // Both entry points share a signature, so one table serves both.
      auto call = touch ? qarlo_grelder_apply_touch_plan : qarlo_grelder_apply_sum_plan;
      const std::int32_t st = call(c.n, p(kPlanP, plan), c.src, c.dst, p(kValues, values), p(kValid, valid),
                                   p(kOut, out), p(kOutValid, out_valid), p(kReceipt, receipt));
      std::string want = c.message ? c.message : "";
      // The touch pass names the same fault without the word mass.
      if (touch && c.message && want.find("mass assignment") != std::string::npos)
        want = "cell-sum destination index is outside the grid; refusing out-of-bounds assignment";
      // The row is listed as a success so that the size check is seen to pass; the expected text
      // is then set to the null-buffer refusal.
      if (c.n == 1 && c.src == kMax) want = null_buf;
      EXPECT_EQ(st, want.empty() ? 0 : -1);
      EXPECT_EQ(last_error(), want);
      // A refusal writes neither the receipt nor any output validity.
      if (!want.empty()) {
        EXPECT_EQ(receipt[0], 7.0);
        EXPECT_EQ(out_valid[0], 7);
      }
    }
  }

  // Nowhere to go: everything is unreachable and nothing is assigned.
  const std::int64_t lost[2] = {-1, -1};
  double receipt[4];
  // With no destination cells, null outputs are accepted; both entries are -1, so the whole 12
  // lands in slot 2 and slot 1 stays 0.
  ASSERT_EQ(qarlo_grelder_apply_sum_plan(1, lost, 2, 0, values, valid, nullptr, nullptr, receipt), 0);
  EXPECT_EQ(receipt[0], 12.0);
  EXPECT_EQ(receipt[1], 0.0);
  EXPECT_EQ(receipt[2], 12.0);
}

// Runs on a new thread so that no earlier test's error text is present, since the text is kept per
// thread.
TEST(GrelderCapi, LastErrorProtocol) {
  std::thread([] {
    EXPECT_EQ(qarlo_grelder_last_error(nullptr, 0), 0u);  // fresh thread
    std::uint8_t one = 0;
    EXPECT_EQ(qarlo_grelder_apply_plan(0, nullptr, nullptr, 1, 1, 1, 1, nullptr, nullptr, nullptr, nullptr), -1);
    // A null buffer is only a length query, even with capacity 100; 26 is the length of the
    // message in the trailing comment.
    EXPECT_EQ(qarlo_grelder_last_error(nullptr, 100), 26u);  // "null plan or field pointer"
    // Zero capacity writes nothing, even with a real buffer.
    EXPECT_EQ(qarlo_grelder_last_error(&one, 0), 26u);
    EXPECT_EQ(one, 0);

    const std::int64_t plan[1] = {0};
    const std::uint8_t byte[1] = {1};
    const double v[1] = {1};
    // Every input pointer is present and both outputs are null, which gives the 19-byte "null
    // output pointer".
    EXPECT_EQ(qarlo_grelder_apply_plan(0, plan, byte, 1, 1, 1, 1, v, byte, nullptr, nullptr), -1);
    std::uint8_t buf[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
    // With capacity 5 only the first five bytes are copied, with no terminator, and the full
    // length 19 is still returned; bytes 5 to 7 keep their marker.
    EXPECT_EQ(qarlo_grelder_last_error(buf, 5), 19u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 8), "null ###");
    // The identification exports leave the text alone; reads repeat.
    (void)qarlo_grelder_abi_version();
    (void)qarlo_grelder_source_rev();
    EXPECT_EQ(last_error(), "null output pointer");
    EXPECT_EQ(last_error(), "null output pointer");

    // A failure here is invisible on another thread, and vice versa.
    std::thread([] {
      EXPECT_EQ(qarlo_grelder_last_error(nullptr, 0), 0u);
      EXPECT_EQ(qarlo_grelder_build_plan(9, nullptr, nullptr, 0, 0, nullptr, nullptr, 0, 0, 0, nullptr, nullptr,
                                         nullptr),
                -1);
      // Only the 28-byte prefix up to the semicolon is compared.
      EXPECT_EQ(last_error().substr(0, 28), "unknown remap method code 9;");
    }).join();
    // The inner thread's failure left this thread's text as it was.
    EXPECT_EQ(last_error(), "null output pointer");

    // A success clears it.
    double out[1];
    std::uint8_t ov[1];
    EXPECT_EQ(qarlo_grelder_apply_plan(0, plan, byte, 1, 1, 1, 1, v, byte, out, ov), 0);
    EXPECT_EQ(qarlo_grelder_last_error(nullptr, 0), 0u);
  }).join();
}

TEST(GrelderCapi, Identification) {
  EXPECT_EQ(qarlo_grelder_abi_version(), 1u);
  // Read as a 32-bit result, as some hosts declare it.
  auto narrow = reinterpret_cast<std::uint32_t (*)()>(reinterpret_cast<void (*)()>(&qarlo_grelder_abi_version));
  // The test expects the result to read 1 even when the function is called through a 32-bit return
  // type.
  EXPECT_EQ(narrow(), 1u);
  const char* rev = qarlo_grelder_source_rev();
  // Repeated calls return the same pointer, not only equal text.
  EXPECT_EQ(rev, qarlo_grelder_source_rev());
  // 64 characters: the 24-character prefix followed by 40 lowercase hex digits, checked below.
  ASSERT_EQ(std::strlen(rev), 64u);
  EXPECT_EQ(std::string(rev, 24), "QARLO_BRIDGE_SOURCE_REV=");
  for (int i = 24; i < 64; ++i) EXPECT_TRUE(std::strchr("0123456789abcdef", rev[i]) != nullptr) << i;
}

TEST(GrelderCapi, InternalFailureIsContained) {
  // A source count no array can have passes every check (n = 1 keeps the
  // product in range, every pointer is there) and then meets an allocation
  // that cannot be made: the library reports it instead of unwinding into
  // the host. The arrays are never read.
  const std::int64_t plan[1] = {-1};
  const double v[1] = {1};
  const std::uint8_t ok[1] = {1};
  double receipt[4] = {7, 7, 7, 7};
  for (auto call : {qarlo_grelder_apply_sum_plan, qarlo_grelder_apply_touch_plan}) {
    // 2^63 source cells with n = 1 pass the size check, zero destination cells let the outputs be
    // null, and the receipt is present, so the call reaches the allocation; the receipt marker
    // shows nothing was written.
    EXPECT_EQ(call(1, plan, 1ull << 63, 0, v, ok, nullptr, nullptr, receipt), -1);
    const std::string text = last_error();
    EXPECT_EQ(text.rfind("panic in the grelder seam: ", 0), 0u) << text;
    EXPECT_GT(text.size(), 27u);
    EXPECT_EQ(receipt[0], 7.0);
  }
  double out[1];
  std::uint8_t ov[1];
  // A 2^62 by 2 source grid, 2^63 cells, passes the shape check and reaches the same contained
  // failure through apply_plan.
  EXPECT_EQ(qarlo_grelder_apply_plan(0, plan, ok, 1ull << 62, 2, 1, 1, v, ok, out, ov), -1);
  EXPECT_EQ(last_error().rfind("panic in the grelder seam: ", 0), 0u);
}

// The library's exported symbols must equal these eleven names exactly, so an added or a missing
// export fails.
TEST(GrelderCapi, ExportsExactlyTheInterface) {
  const std::set<std::string> want = {
      "qarlo_grelder_abi_version",      "qarlo_grelder_source_rev",       "qarlo_grelder_last_error",
      "qarlo_grelder_build_plan",       "qarlo_grelder_build_sum_plan",   "qarlo_grelder_apply_plan",
      "qarlo_grelder_apply_sum_plan",   "qarlo_grelder_apply_touch_plan", "qarlo_grelder_emission_sentinel",
      "qarlo_grelder_mask_range",       "qarlo_grelder_emission_split"};
  EXPECT_EQ(test_support::exported_names(GRELDER_SO), want);
}

}  // namespace
