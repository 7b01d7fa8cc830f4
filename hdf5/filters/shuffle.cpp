// Unshuffle walks the output in tiles that stay in cache while every plane
// contributes its bytes, instead of striding over the whole chunk per plane.
// Widths 2, 4 and 8 interleave 16 elements at a time in vector registers:
// the byte loop was an eighth of a parallel chunked read.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "hdf5/filters/filters.hpp"

namespace hdf5 {
namespace {

constexpr std::size_t kTileElements = 4096;

#if defined(__SSE2__)
__m128i load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void store(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Elements [0, n / 16 * 16) from the planes; returns how many were done.
template <std::size_t S>
std::size_t unshuffle_vectors(const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
  const std::size_t whole = n / 16 * 16;
  for (std::size_t i = 0; i < whole; i += 16) {
    std::uint8_t* o = out + i * S;
    if constexpr (S == 2) {
      const __m128i a = load(in + i), b = load(in + n + i);
      store(o, _mm_unpacklo_epi8(a, b));
      store(o + 16, _mm_unpackhi_epi8(a, b));
    } else {
      __m128i w[S / 2][2];  // byte pairs 2k, 2k+1 of elements 0-7 and 8-15
      for (std::size_t k = 0; k < S / 2; ++k) {
        const __m128i a = load(in + 2 * k * n + i), b = load(in + (2 * k + 1) * n + i);
        w[k][0] = _mm_unpacklo_epi8(a, b);
        w[k][1] = _mm_unpackhi_epi8(a, b);
      }
      if constexpr (S == 4) {
        store(o, _mm_unpacklo_epi16(w[0][0], w[1][0]));
        store(o + 16, _mm_unpackhi_epi16(w[0][0], w[1][0]));
        store(o + 32, _mm_unpacklo_epi16(w[0][1], w[1][1]));
        store(o + 48, _mm_unpackhi_epi16(w[0][1], w[1][1]));
      } else {
        static_assert(S == 8);
        for (std::size_t h = 0; h < 2; ++h) {
          // Low and high four bytes of elements 8h + 0-3 and 8h + 4-7.
          const __m128i lo0 = _mm_unpacklo_epi16(w[0][h], w[1][h]), lo1 = _mm_unpackhi_epi16(w[0][h], w[1][h]);
          const __m128i hi0 = _mm_unpacklo_epi16(w[2][h], w[3][h]), hi1 = _mm_unpackhi_epi16(w[2][h], w[3][h]);
          std::uint8_t* q = o + h * 64;
          store(q, _mm_unpacklo_epi32(lo0, hi0));
          store(q + 16, _mm_unpackhi_epi32(lo0, hi0));
          store(q + 32, _mm_unpacklo_epi32(lo1, hi1));
          store(q + 48, _mm_unpackhi_epi32(lo1, hi1));
        }
      }
    }
  }
  return whole;
}
#endif

template <std::size_t S>
void unshuffle_fixed(const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
  std::size_t done = 0;
#if defined(__SSE2__)
  done = unshuffle_vectors<S>(in, out, n);
#endif
  for (std::size_t t0 = done; t0 < n; t0 += kTileElements) {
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
