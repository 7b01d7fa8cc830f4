// Unshuffle walks the output in tiles that stay in cache while every plane
// contributes its bytes, instead of striding over the whole chunk per plane.
// Widths 2, 4 and 8 interleave 16 elements at a time in vector registers:
// the byte loop was an eighth of a parallel chunked read.
#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "hdf5/filters/filters.hpp"

namespace hdf5 {
namespace {

// One tile touches 4096 bytes of each plane and 4096×S bytes of output.
constexpr std::size_t kTileElements = 4096;

#if defined(__SSE2__)
// The loads and stores are unaligned because plane offsets and output positions are arbitrary.
__m128i load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void store(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Elements of [first, last) from the planes of n, 16 at a time, element
// first at out; returns the first one left.
template <std::size_t S>
std::size_t unshuffle_vectors(const std::uint8_t* in, std::uint8_t* out, std::size_t n, std::size_t first,
                              std::size_t last) {
  std::size_t i = first;
  // Stops once fewer than 16 elements remain, so no load reads past a plane. The scalar loop
  // finishes the rest.
  for (; last - i >= 16; i += 16) {
    // Output is addressed relative to first, because out already points at element first.
    std::uint8_t* o = out + (i - first) * S;
    if constexpr (S == 2) {
      // Interleaving planes 0 and 1 byte by byte gives 2-byte elements directly: 16 elements fill
      // 32 bytes.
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
      // Interleaving the 16-bit pairs from planes 0-1 and 2-3 gives whole 4-byte elements: four
      // stores of 4 elements each.
      if constexpr (S == 4) {
        store(o, _mm_unpacklo_epi16(w[0][0], w[1][0]));
        store(o + 16, _mm_unpackhi_epi16(w[0][0], w[1][0]));
        store(o + 32, _mm_unpacklo_epi16(w[0][1], w[1][1]));
        store(o + 48, _mm_unpackhi_epi16(w[0][1], w[1][1]));
      } else {
        static_assert(S == 8);
        // Handles 8 elements per half. Pairing 32-bit groups of bytes 0-3 with bytes 4-7 gives
        // 8-byte elements, 64 bytes per half.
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
  return i;
}
#endif

// Element first lands at out, as in the vector loop.
template <std::size_t S>
void unshuffle_fixed(const std::uint8_t* in, std::uint8_t* out, std::size_t n, std::size_t first, std::size_t last) {
  std::size_t from = first;
#if defined(__SSE2__)
  from = unshuffle_vectors<S>(in, out, n, first, last);
#endif
  for (std::size_t t0 = from; t0 < last; t0 += kTileElements) {
    const std::size_t t1 = std::min(last, t0 + kTileElements);
    for (std::size_t j = 0; j < S; ++j) {
      const std::uint8_t* plane = in + j * n;
      // Byte j of element i is read from plane j at offset i.
      for (std::size_t i = t0; i < t1; ++i) out[(i - first) * S + j] = plane[i];
    }
  }
}

// Uses the same tiled scalar loop for any width without a vector path, such as 3 or 16.
void unshuffle_any(const std::uint8_t* in, std::uint8_t* out, std::size_t n, std::size_t s, std::size_t first,
                   std::size_t last) {
  for (std::size_t t0 = first; t0 < last; t0 += kTileElements) {
    const std::size_t t1 = std::min(last, t0 + kTileElements);
    for (std::size_t j = 0; j < s; ++j) {
      const std::uint8_t* plane = in + j * n;
      for (std::size_t i = t0; i < t1; ++i) out[(i - first) * s + j] = plane[i];
    }
  }
}

}  // namespace

// Counts whole elements. A width of 0 or 1, or an input shorter than one element, counts bytes
// instead, meaning no reordering. For example, 10 bytes at width 4 give 2 units.
std::size_t unshuffle_units(std::size_t bytes, std::uint64_t element_size) {
  return element_size <= 1 || bytes < element_size ? bytes : bytes / static_cast<std::size_t>(element_size);
}

void unshuffle_units_to(std::span<const std::uint8_t> in, std::uint64_t element_size, std::uint8_t* out,
                        std::size_t first, std::size_t last) {
  const std::size_t n = unshuffle_units(in.size(), element_size);
  last = std::min(last, n);
  if (first >= last) return;
  // When units equal bytes, unshuffling is the identity and first and last are byte indices, so a
  // plain copy is enough.
  if (n == in.size()) {
    std::memcpy(out, in.data() + first, last - first);
    return;
  }
  const std::size_t s = element_size;
  switch (s) {
    case 2: unshuffle_fixed<2>(in.data(), out, n, first, last); break;
    case 4: unshuffle_fixed<4>(in.data(), out, n, first, last); break;
    case 8: unshuffle_fixed<8>(in.data(), out, n, first, last); break;
    default: unshuffle_any(in.data(), out, n, s, first, last); break;
  }
}

// Here out is the whole chunk buffer. Element first is written at first*s, so several calls with
// disjoint ranges can fill one buffer.
void unshuffle_part_into(std::span<const std::uint8_t> in, std::uint64_t element_size, std::uint8_t* out,
                         std::size_t first, std::size_t last) {
  const std::size_t n = unshuffle_units(in.size(), element_size);
  last = std::min(last, n);
  if (first >= last) return;
  const std::size_t s = n == in.size() ? 1 : static_cast<std::size_t>(element_size);
  unshuffle_units_to(in, element_size, out + first * s, first, last);
  // Bytes past the last whole element belong to no plane and are copied unchanged, only by the
  // call that reaches the final element. For 10 bytes at width 4, bytes 8-9 are copied.
  if (last == n && in.size() > n * s) std::memcpy(out + n * s, in.data() + n * s, in.size() - n * s);
}

void unshuffle_into(std::span<const std::uint8_t> in, std::uint64_t element_size, std::uint8_t* out) {
  unshuffle_part_into(in, element_size, out, 0, unshuffle_units(in.size(), element_size));
}

// The output has the same size as the input, including any trailing bytes.
ByteVec unshuffle(std::span<const std::uint8_t> in, std::uint64_t element_size) {
  ByteVec out(in.size());
  unshuffle_into(in, element_size, out.data());
  return out;
}

}  // namespace hdf5
