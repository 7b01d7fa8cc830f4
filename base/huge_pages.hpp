#pragma once
// Huge-page hints for big buffers held in ordinary containers: first touches
// of hundreds of megabytes otherwise cost a page fault every 4 KiB.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace base {

inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Asks for huge pages over the whole 2 MiB stretches inside [data, data + n).
// Only a hint: the contents are untouched and a refusal changes nothing.
inline void advise_huge_pages(const void* data, std::size_t n) {
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  if (n < kHugePageBytes || begin > UINTPTR_MAX - n) return;
  const std::uintptr_t first = (begin + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  const std::uintptr_t last = (begin + n) / kHugePageBytes * kHugePageBytes;
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Room for n elements, with the hint given before anything is written there.
template <class Container>
void reserve_huge_pages(Container& v, std::size_t n) {
  v.reserve(n);
  advise_huge_pages(v.data(), v.capacity() * sizeof(typename Container::value_type));
}

// n elements made as the allocator makes them (value-initialised by the
// default one), the hint given before the first write.
template <class T, class Allocator = std::allocator<T>>
std::vector<T, Allocator> huge_page_vector(std::size_t n) {
  std::vector<T, Allocator> v;
  reserve_huge_pages(v, n);
  v.resize(n);
  return v;
}

}  // namespace base
