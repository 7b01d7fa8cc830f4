#pragma once
// A vector whose resize and sized constructor leave trivial elements unset:
// for buffers that are written whole right after they are made, where
// zeroing first is a pass over every page for nothing. An explicit value
// (`v(n, x)`, `resize(n, x)`) is still written.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace base {

template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  DefaultInitAllocator() noexcept = default;
  template <class U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    std::construct_at(p, std::forward<Args>(args)...);
  }
};

template <class T, class U>
bool operator==(const DefaultInitAllocator<T>&, const DefaultInitAllocator<U>&) noexcept {
  return true;
}

template <class T>
using DefaultInitVector = std::vector<T, DefaultInitAllocator<T>>;

// Scratch of at least n elements whose old contents do not matter: a growth
// copies nothing and leaves a quarter more room, so scratch sized to inputs
// of varying length settles after a few grows.
template <class T>
void grow_scratch(DefaultInitVector<T>& v, std::size_t n) {
  if (v.size() >= n) return;
  v.clear();
  v.resize(n + n / 4);
}

// Element-wise equality with a plain vector, so such buffers compare with
// expected values as plain vectors do.
template <class T>
bool operator==(const DefaultInitVector<T>& a, const std::vector<T>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace base
