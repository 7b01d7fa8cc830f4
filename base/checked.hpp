#pragma once
// Checked arithmetic for sizes and offsets that come from files or requests.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace base {

template <class T>
[[nodiscard]] constexpr std::optional<T> checked_add(T a, T b) {
  T r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

template <class T>
[[nodiscard]] constexpr std::optional<T> checked_mul(T a, T b) {
  T r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

template <class T>
[[nodiscard]] constexpr std::optional<T> checked_sub(T a, T b) {
  T r;
  if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// Narrowing that refuses values the target cannot hold.
template <class To, class From>
[[nodiscard]] constexpr std::optional<To> checked_cast(From v) {
  To r;
  if (__builtin_add_overflow(v, From{0}, &r)) return std::nullopt;
  return r;
}

// The product of a shape's extents after `first` (1 unless given; an empty
// shape is one element), or nothing when a step overflows. The first step
// that overflows decides, even when a later extent is 0.
template <class Range>
[[nodiscard]] constexpr std::optional<std::uint64_t> checked_product(const Range& extents, std::uint64_t first = 1) {
  std::uint64_t n = first;
  for (std::uint64_t x : extents)
    if (__builtin_mul_overflow(n, x, &n)) return std::nullopt;
  return n;
}

// The same, saturating: a count past 64 bits is never backed by the bytes
// present, so the largest value stands for it.
template <class Range>
[[nodiscard]] constexpr std::uint64_t saturating_product(const Range& extents, std::uint64_t first = 1) {
  return checked_product(extents, first).value_or(~std::uint64_t{0});
}

}  // namespace base
