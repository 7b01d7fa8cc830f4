// g++ cannot emit libFuzzer's inline counters, but it can call a hook on
// every edge (-fsanitize-coverage=trace-pc). This hook turns those calls into
// 8-bit counters that libFuzzer reads (linked ahead of libFuzzer's own,
// which only refuses the mode). Float comparisons that g++ also reports are
// dropped.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);

namespace {
constexpr std::size_t kSlots = 1 << 16;
std::uint8_t counters[kSlots];

struct Register {
  Register() { __sanitizer_cov_8bit_counters_init(counters, counters + kSlots); }
} register_counters;
}  // namespace

extern "C" {
__attribute__((no_sanitize_address, no_sanitize_undefined)) void __sanitizer_cov_trace_pc() {
  auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  ++counters[(pc ^ (pc >> 16)) & (kSlots - 1)];
}
void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}
}
