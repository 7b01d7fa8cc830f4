#pragma once
// The message scanner and section parser: the bytes of a GRIB edition 2
// file become one Grib2Field per product, in file order. The parse is
// strict: the first malformed envelope or section refuses the whole input.
//
// Fields do not copy their payload or bitmap: both are windows on the one
// shared copy of the file's bytes, which lives as long as any field does.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "grib/grib2/parser/bytes.hpp"
#include "grib/grib2/parser/error.hpp"
#include "grib/grib2/parser/section3_grid.hpp"
#include "grib/grib2/parser/section4_product.hpp"
#include "grib/grib2/parser/section5_representation.hpp"

namespace grib {

struct Identification {
  std::uint16_t centre = 0;
  std::uint16_t subcentre = 0;
  std::uint8_t master_table_version = 0;
  std::uint8_t local_table_version = 0;
  std::uint8_t reference_time_significance = 0;
  std::uint8_t production_status = 0;
  std::uint8_t data_type = 0;
  bool operator==(const Identification&) const = default;
};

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

struct Grib2Field {
  ProductDefinition product;
  SharedBytes payload;  // Section 7 behind its 5-byte header
  GridDefinition grid;
  std::optional<Grib2Bitmap> bitmap;  // exactly grid.points entries when present
  UtcSeconds reference_time = 0;
  DataRepresentation representation;
  Identification identification;
  std::uint8_t discipline = 0;
};

// Parses a whole file. The fields share `bytes`' owner.
std::expected<std::vector<Grib2Field>, GribError> parse_grib2_messages(const SharedBytes& bytes);
// For callers that hold plain bytes: one shared copy is made first.
std::expected<std::vector<Grib2Field>, GribError> parse_grib2_messages(ByteSpan bytes);

}  // namespace grib
