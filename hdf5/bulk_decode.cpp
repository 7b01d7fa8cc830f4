/*
 * Turns runs of stored fixed-point or floating-point numbers into native arrays in one step.
 * bulk_applies asks bulk_order whether the datatype matches T's class and width and checks that
 * the bytes cover n elements; decode_bulk_into then block-copies and, for big-endian data,
 * reverses each element with swap_bytes_in_place. try_decode_bulk chains both into a new vector,
 * and the instantiations and named wrappers expose them for ten types.
 */
#include "hdf5/bulk_decode.hpp"

#include <cstring>
#include <type_traits>

#include "base/checked.hpp"

namespace hdf5 {

// memcpy loads and stores each element, so data need not be aligned; other widths swap byte pairs
// from both ends inward, and width 1 stays unchanged.
void swap_bytes_in_place(std::uint8_t* d, std::uint64_t n, std::size_t width) {
  switch (width) {
    case 2:
      for (std::uint64_t i = 0; i < n; ++i) {
        std::uint16_t v;
        std::memcpy(&v, d + i * 2, 2);
        v = __builtin_bswap16(v);
        std::memcpy(d + i * 2, &v, 2);
      }
      return;
    case 4:
      for (std::uint64_t i = 0; i < n; ++i) {
        std::uint32_t v;
        std::memcpy(&v, d + i * 4, 4);
        v = __builtin_bswap32(v);
        std::memcpy(d + i * 4, &v, 4);
      }
      return;
    case 8:
      for (std::uint64_t i = 0; i < n; ++i) {
        std::uint64_t v;
        std::memcpy(&v, d + i * 8, 8);
        v = __builtin_bswap64(v);
        std::memcpy(d + i * 8, &v, 8);
      }
      return;
    default:
      for (std::uint64_t i = 0; i < n; ++i)
        for (std::size_t a = 0, b = width - 1; a < b; ++a, --b) std::swap(d[i * width + a], d[i * width + b]);
  }
}

namespace {

// The byte order when the stored type is T's plain number of its width.
template <class T>
std::optional<ByteOrder> bulk_order(const Datatype& type) {
  // Floating T matches only a FloatingPoint of its size, integer T only a FixedPoint; nothing else
  // is compared, so signed and unsigned data of one width both pass.
  constexpr std::size_t w = sizeof(T);
  if constexpr (std::is_floating_point_v<T>) {
    const auto* f = type.as<FloatingPoint>();
    if (!f || f->size != w) return std::nullopt;
    return f->byte_order;
  } else {
    const auto* f = type.as<FixedPoint>();
    if (!f || f->size != w) return std::nullopt;
    return f->byte_order;
  }
}

}  // namespace

template <class T>
bool bulk_applies(std::span<const std::uint8_t> bytes, const Datatype& type, std::uint64_t n) {
  // The checked product keeps a huge n from wrapping to a small size the bytes seem to cover;
  // extra trailing bytes are allowed.
  const auto product = base::checked_mul<std::uint64_t>(n, sizeof(T));
  return bulk_order<T>(type) && product && bytes.size() >= *product;
}

template <class T>
void decode_bulk_into(std::span<const std::uint8_t> bytes, const Datatype& type, std::uint64_t n, T* out) {
  constexpr std::size_t w = sizeof(T);
  // Assumes bulk_applies held, since n * w is not checked again; an empty run returns before
  // memcpy sees out.
  if (n == 0) return;
  std::memcpy(out, bytes.data(), n * w);
  // Only BigEndian data is reversed; any other order is copied as stored.
  if (bulk_order<T>(type) == ByteOrder::BigEndian && w > 1) swap_bytes_in_place(reinterpret_cast<std::uint8_t*>(out), n, w);
}

template <class T>
std::optional<std::vector<T>> try_decode_bulk(std::span<const std::uint8_t> bytes, const Datatype& type, std::uint64_t n) {
  if (!bulk_applies<T>(bytes, type, n)) return std::nullopt;
  std::vector<T> out(n);
  decode_bulk_into<T>(bytes, type, n, out.data());
  return out;
}

// The templates are defined in this file, so only these ten instantiated types are usable
// elsewhere.
#define MARLINTH_BULK(T)                                                                                       \
  template bool bulk_applies<T>(std::span<const std::uint8_t>, const Datatype&, std::uint64_t);                \
  template void decode_bulk_into<T>(std::span<const std::uint8_t>, const Datatype&, std::uint64_t, T*);        \
  template std::optional<std::vector<T>> try_decode_bulk<T>(std::span<const std::uint8_t>, const Datatype&, std::uint64_t);
MARLINTH_BULK(std::int8_t)
MARLINTH_BULK(std::uint8_t)
MARLINTH_BULK(std::int16_t)
MARLINTH_BULK(std::uint16_t)
MARLINTH_BULK(std::int32_t)
MARLINTH_BULK(std::uint32_t)
MARLINTH_BULK(std::int64_t)
MARLINTH_BULK(std::uint64_t)
MARLINTH_BULK(float)
MARLINTH_BULK(double)
#undef MARLINTH_BULK

std::optional<std::vector<float>> try_decode_f32_array(std::span<const std::uint8_t> b, const Datatype& t, std::uint64_t n) {
  return try_decode_bulk<float>(b, t, n);
}
std::optional<std::vector<double>> try_decode_f64_array(std::span<const std::uint8_t> b, const Datatype& t, std::uint64_t n) {
  return try_decode_bulk<double>(b, t, n);
}
// Signed two-byte data also comes back here, as its unsigned bit pattern.
std::optional<std::vector<std::uint16_t>> try_decode_fixed16_array(std::span<const std::uint8_t> b, const Datatype& t, std::uint64_t n) {
  return try_decode_bulk<std::uint16_t>(b, t, n);
}
std::optional<std::vector<std::uint32_t>> try_decode_fixed32_array(std::span<const std::uint8_t> b, const Datatype& t, std::uint64_t n) {
  return try_decode_bulk<std::uint32_t>(b, t, n);
}
std::optional<std::vector<std::uint64_t>> try_decode_fixed64_array(std::span<const std::uint8_t> b, const Datatype& t, std::uint64_t n) {
  return try_decode_bulk<std::uint64_t>(b, t, n);
}

}  // namespace hdf5
