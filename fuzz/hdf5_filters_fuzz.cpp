// libFuzzer target over the HDF5 filters: the first byte picks the filter
// (and for N-bit and scale-offset how many client data values follow), the
// rest is the stored chunk. Every filter must fail cleanly or stay within
// its output bound, and a zlib stream inflated in pieces must give the
// one-thread inflate's answer and bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "hdf5/filters/filters.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  constexpr std::uint64_t kMax = 1 << 20;
  const std::uint8_t pick = data[0];
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  const auto check = [&](const hdf5::Result<hdf5::ByteVec>& r) {
    if (r && r->size() > kMax + kMax / 8 + 65536) std::abort();
    if (!r) (void)r.error().display();
  };
  switch (pick % 6) {
    case 0: {
      const auto whole = hdf5::inflate_zlib(rest, (pick >> 3) * 512, kMax);
      check(whole);
      if (!whole || whole->empty()) break;
      // The stream's own size and one byte off either way.
      for (std::size_t size : {whole->size(), whole->size() - 1, whole->size() + 1}) {
        if (size == 0) continue;
        std::vector<std::uint8_t> one(size), split(size);
        const bool one_ok = hdf5::inflate_zlib_exact(rest, one);
        for (std::size_t pieces : {2, 3, 7}) {
          if (hdf5::inflate_zlib_exact_split(rest, split, pieces) != one_ok) std::abort();
          if (one_ok && split != one) std::abort();
          for (auto starts : {hdf5::PieceStarts::EachAtItsBlock, hdf5::PieceStarts::TakenOverWhenLate})
            if (hdf5::inflate_zlib_pieces(rest, split, pieces, starts) && (!one_ok || split != one)) std::abort();
        }
      }
      break;
    }
    case 1: (void)hdf5::unshuffle(rest, pick >> 3); break;
    case 2: check(hdf5::verify_fletcher32(rest)); break;
    case 3: check(hdf5::decode_lz4(rest, kMax)); break;
    default: {
      // Client data: up to 32 little-endian u32 values from the front.
      const std::size_t n = std::min<std::size_t>(pick >> 3, rest.size() / 4);
      std::vector<std::uint32_t> cd(n);
      for (std::size_t i = 0; i < n; ++i)
        cd[i] = rest[4 * i] | (rest[4 * i + 1] << 8) | (rest[4 * i + 2] << 16) | (std::uint32_t{rest[4 * i + 3]} << 24);
      const auto payload = rest.subspan(4 * n);
      check(pick % 6 == 4 ? hdf5::decode_nbit(cd, payload, kMax) : hdf5::decode_scaleoffset(cd, payload, kMax));
    }
  }
  return 0;
}
