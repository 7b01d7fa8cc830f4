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

}  // namespace base
