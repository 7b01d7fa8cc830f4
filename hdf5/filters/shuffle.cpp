// Unshuffle walks the output in tiles that stay in cache while every plane
// contributes its bytes, instead of striding over the whole chunk per plane.
#include <cstring>

#include "hdf5/filters/filters.hpp"

namespace hdf5 {
namespace {

constexpr std::size_t kTileElements = 4096;

template <std::size_t S>
void unshuffle_fixed(const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
  for (std::size_t t0 = 0; t0 < n; t0 += kTileElements) {
    const std::size_t t1 = std::min(n, t0 + kTileElements);
    for (std::size_t j = 0; j < S; ++j) {
      const std::uint8_t* plane = in + j * n;
      for (std::size_t i = t0; i < t1; ++i) out[i * S + j] = plane[i];
    }
  }
}

void unshuffle_any(const std::uint8_t* in, std::uint8_t* out, std::size_t n, std::size_t s) {
  for (std::size_t t0 = 0; t0 < n; t0 += kTileElements) {
    const std::size_t t1 = std::min(n, t0 + kTileElements);
    for (std::size_t j = 0; j < s; ++j) {
      const std::uint8_t* plane = in + j * n;
      for (std::size_t i = t0; i < t1; ++i) out[i * s + j] = plane[i];
    }
  }
}

}  // namespace

void unshuffle_into(std::span<const std::uint8_t> in, std::uint64_t element_size, std::uint8_t* out) {
  if (in.empty()) return;
  if (element_size <= 1 || in.size() < element_size) {
    std::memcpy(out, in.data(), in.size());
    return;
  }
  const std::size_t s = element_size;
  const std::size_t n = in.size() / s;
  const std::size_t tail = in.size() % s;
  switch (s) {
    case 2: unshuffle_fixed<2>(in.data(), out, n); break;
    case 4: unshuffle_fixed<4>(in.data(), out, n); break;
    case 8: unshuffle_fixed<8>(in.data(), out, n); break;
    default: unshuffle_any(in.data(), out, n, s); break;
  }
  if (tail) std::memcpy(out + n * s, in.data() + n * s, tail);
}

ByteVec unshuffle(std::span<const std::uint8_t> in, std::uint64_t element_size) {
  ByteVec out(in.size());
  unshuffle_into(in, element_size, out.data());
  return out;
}

}  // namespace hdf5
