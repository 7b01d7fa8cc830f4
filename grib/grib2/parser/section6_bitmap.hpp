#pragma once
// Section 6, the bitmap: which grid points carry a value.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "grib/grib2/parser/bytes.hpp"
#include "grib/grib2/parser/error.hpp"

namespace grib {

// A field's bitmap: one entry per grid point, 1 where a value is present
// and 0 where it is missing, read from the packed bits of Section 6 (most
// significant bit first). Bits past size() in the last byte are 0.
class Grib2Bitmap {
 public:
  Grib2Bitmap() = default;
  Grib2Bitmap(SharedBytes packed, std::size_t size) : packed_(std::move(packed)), size_(size) {}

  std::size_t size() const { return size_; }
  std::uint8_t operator[](std::size_t i) const {
    return static_cast<std::uint8_t>((packed_[i >> 3] >> (7 - (i & 7))) & 1u);
  }
  // ceil(size() / 8) bytes.
  ByteSpan packed() const { return packed_.span(); }
  // Number of 1 entries.
  std::size_t present_count() const {
    std::size_t n = 0;
    for (std::uint8_t b : packed_) n += static_cast<std::size_t>(std::popcount(b));
    return n;
  }
  // One byte per entry.
  std::vector<std::uint8_t> expand() const {
    std::vector<std::uint8_t> out(size_);
    for (std::size_t i = 0; i < size_; ++i) out[i] = (*this)[i];
    return out;
  }

  // Same entries (the packed bytes past size() are 0 on both sides).
  bool operator==(const Grib2Bitmap& o) const {
    return size_ == o.size_ && std::equal(packed_.begin(), packed_.end(), o.packed_.begin(),
                                          o.packed_.end());
  }

 private:
  SharedBytes packed_;
  std::size_t size_ = 0;
};

// The section as stored. Whether 254 may refer back, and whether a bitmap
// fits its grid, is the message's business.
struct BitmapSection {
  std::uint8_t indicator = 255;  // 0: a bitmap follows; 254: the previous one; 255: none
  SharedBytes packed;            // indicator 0: 8 entries a byte, padding included
};

[[nodiscard]] std::expected<BitmapSection, GribError> parse_bitmap_section(const SharedBytes& section);

}  // namespace grib
