#pragma once
// The message scanner and section parser: the bytes of a GRIB edition 2
// file become one Grib2Field per product, in file order. The parse is
// strict: the first malformed envelope or section refuses the whole input.
//
// Fields do not copy their payload or bitmap: both are windows on the one
// shared copy of the file's bytes, which lives as long as any field does.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "grib/grib2/parser/bytes.hpp"
#include "grib/grib2/parser/error.hpp"
#include "grib/grib2/parser/section1_identification.hpp"
#include "grib/grib2/parser/section3_grid.hpp"
#include "grib/grib2/parser/section4_product.hpp"
#include "grib/grib2/parser/section5_representation.hpp"
#include "grib/grib2/parser/section6_bitmap.hpp"

namespace grib {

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
[[nodiscard]] std::expected<std::vector<Grib2Field>, GribError> parse_grib2_messages(const SharedBytes& bytes);
// For callers that hold plain bytes: one shared copy is made first.
[[nodiscard]] std::expected<std::vector<Grib2Field>, GribError> parse_grib2_messages(ByteSpan bytes);

}  // namespace grib
