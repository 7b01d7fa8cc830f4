// The host's side of the boundary: the last-error protocol, the identifying
// exports, containment of internal failures and the exported symbol set.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "support/run_command.hpp"
#include "tolvane.h"

namespace {

void fail_with_null_output() {
  const double thickness[1] = {0.5};
  ASSERT_EQ(qarlo_isobaric_interfaces_from_layer_thickness(thickness, 1, nullptr), -1);
}
constexpr std::string_view kNullOutput = "null layer-thickness or output pointer";

void succeed() {
  const double thickness[1] = {0.5};
  double out[2];
  ASSERT_EQ(qarlo_isobaric_interfaces_from_layer_thickness(thickness, 1, out), 0);
}

std::string read_error() {
  char buf[256];
  const std::uint64_t n = qarlo_isobaric_last_error(reinterpret_cast<std::uint8_t*>(buf), sizeof buf);
  return std::string(buf, std::min<std::uint64_t>(n, sizeof buf));
}

TEST(LastError, NullAndShortBuffers) {
  fail_with_null_output();
  EXPECT_EQ(qarlo_isobaric_last_error(nullptr, 100), kNullOutput.size());
  std::uint8_t buf[8];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(qarlo_isobaric_last_error(buf, 0), kNullOutput.size());
  EXPECT_EQ(buf[0], 'x');
  // A shortened copy: exactly cap bytes, no terminator after them.
  EXPECT_EQ(qarlo_isobaric_last_error(buf, 5), kNullOutput.size());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "null ");
  EXPECT_EQ(buf[5], 'x');
  // Reading, identifying and reading again leave the text in place.
  qarlo_isobaric_abi_version();
  qarlo_isobaric_source_rev();
  EXPECT_EQ(read_error(), kNullOutput);
  EXPECT_EQ(read_error(), kNullOutput);
  succeed();
  EXPECT_EQ(qarlo_isobaric_last_error(nullptr, 0), 0u);
}

TEST(LastError, EachThreadHasItsOwn) {
  fail_with_null_output();
  std::uint64_t fresh = 99, after_other = 99;
  std::string other_text;
  std::thread([&] {
    fresh = qarlo_isobaric_last_error(nullptr, 0);
    qarlo_isobaric_interfaces_from_layer_thickness(nullptr, 0, nullptr);
    other_text = read_error();
  }).join();
  std::thread([&] { after_other = qarlo_isobaric_last_error(nullptr, 0); }).join();
  EXPECT_EQ(fresh, 0u);
  EXPECT_EQ(after_other, 0u);
  EXPECT_EQ(other_text, kNullOutput);
  EXPECT_EQ(read_error(), kNullOutput);
}

TEST(Identification, AbiVersionAndSourceRev) {
  EXPECT_EQ(qarlo_isobaric_abi_version(), 1u);
  // Read as a 32-bit result, the version is still 1.
  auto as32 = reinterpret_cast<std::uint32_t (*)()>(reinterpret_cast<void (*)()>(&qarlo_isobaric_abi_version));
  EXPECT_EQ(as32(), 1u);
  const char* rev = qarlo_isobaric_source_rev();
  EXPECT_EQ(rev, qarlo_isobaric_source_rev());
  ASSERT_EQ(std::strlen(rev), 64u);
  EXPECT_EQ(std::string(rev, 24), "QARLO_BRIDGE_SOURCE_REV=");
  for (int i = 24; i < 64; ++i) EXPECT_TRUE(std::strchr("0123456789abcdef", rev[i]) != nullptr) << rev;
}

TEST(Containment, InternalFailureBecomesAStatus) {
  fail_with_null_output();
  // 2^60 interfaces cannot be held: the private array throws, and the export
  // must turn that into -1 and the library's prefix, replacing the old text.
  const double thickness[1] = {0.5};
  double out[2] = {7.0, 7.0};
  EXPECT_EQ(qarlo_isobaric_interfaces_from_layer_thickness(thickness, 1ull << 60, out), -1);
  const std::string text = read_error();
  EXPECT_EQ(text.rfind("panic in the isobaric-height seam: ", 0), 0u) << text;
  EXPECT_GT(text.size(), std::strlen("panic in the isobaric-height seam: "));
  EXPECT_EQ(out[0], 7.0);
}

TEST(Symbols, ExactlyTheSevenExports) {
  const std::set<std::string> names = test_support::exported_names(TOLVANE_SO);
  const std::set<std::string> want = {"qarlo_isobaric_abi_version",
                                      "qarlo_isobaric_source_rev",
                                      "qarlo_isobaric_last_error",
                                      "qarlo_isobaric_heights",
                                      "qarlo_isobaric_mass_level_heights",
                                      "qarlo_isobaric_interface_log_pressure",
                                      "qarlo_isobaric_interfaces_from_layer_thickness"};
  EXPECT_EQ(names, want);
}

}  // namespace
