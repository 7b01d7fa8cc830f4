/*
 * Builds unpack-test inputs piece by piece. grid_of and simple fill in a grid and a template-0
 * Section 5. BitWriter and png_image produce payload bytes, and bitmap_of packs presence flags MSB
 * first. field_of then puts grid, representation, payload and bitmap into one Grib2Field.
 * error_text turns an unpack result into text for assertion messages.
 */
#pragma once
// Hand-made fields for the unpacking tests: a grid, a Section 5, payload
// bytes and an optional bitmap, with no message around them.
#include <gtest/gtest.h>
#include <spng.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "grib/grib2/parser/messages.hpp"
#include "grib/grib2/unpack/unpack.hpp"

namespace grib::test {

using Bytes = std::vector<std::uint8_t>;

inline GridDefinition grid_of(std::uint32_t nx, std::uint32_t ny, std::uint32_t points = 0) {
  GridDefinition g;
  g.nx = nx;
  g.ny = ny;
  // A zero point count means a full grid, so nx=3, ny=4 gives 12 points. A nonzero count is kept
  // as given, for grids whose point count is not nx*ny.
  g.points = points ? points : nx * ny;
  return g;
}

// One entry a point, 1 = present.
inline Grib2Bitmap bitmap_of(const std::vector<int>& entries) {
  // Entries are rounded up to whole bytes, so 9 entries take 2 bytes; the unused trailing bits
  // stay 0.
  Bytes packed((entries.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i]) packed[i / 8] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
  // The entry count goes along with the bytes, since 2 padded bytes alone would suggest 16 points
  // where there are 9.
  return Grib2Bitmap(SharedBytes::copy_of(packed), entries.size());
}

inline Grib2Field field_of(const GridDefinition& grid, const DataRepresentation& r, const Bytes& payload,
                           std::optional<Grib2Bitmap> bitmap = std::nullopt) {
  Grib2Field f;
  f.grid = grid;
  f.representation = r;
  f.payload = SharedBytes::copy_of(payload);
  f.bitmap = std::move(bitmap);
  return f;
}

inline DataRepresentation simple(std::uint32_t count, std::uint8_t bits, float reference = 0.0f,
                                 std::int16_t binary = 0, std::int16_t decimal = 0) {
  DataRepresentation r;
  // Template 0 is simple packing. With both scales left at 0, each decoded value is the reference
  // plus the packed integer.
  r.template_number = 0;
  r.value_count = count;
  r.bits_per_value = bits;
  r.reference_value = reference;
  r.binary_scale = binary;
  r.decimal_scale = decimal;
  return r;
}

// MSB-first bit writer for hand-packed payloads.
class BitWriter {
 public:
  // More than 64 bits write leading zeros (long zero runs of a codeword).
  BitWriter& put(std::uint64_t value, unsigned bits) {
    // Bits are written from position bits-1 down to 0, and a fresh zero byte is pushed whenever
    // the count reaches a byte boundary. The i < 64 guard keeps the shift defined, so higher
    // positions stay zero.
    for (unsigned i = bits; i-- > 0;) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if (i < 64 && ((value >> i) & 1u)) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (used_ % 8));
      ++used_;
    }
    return *this;
  }
  BitWriter& align() {
    // Rounds the bit count up without pushing a byte, so the next put starts a new byte. For
    // example, put(5, 3), align, put(1, 1) gives bytes {0xA0, 0x80}.
    used_ = (used_ + 7) / 8 * 8;
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  // Bits written so far; bytes_ always holds ceil(used_ / 8) bytes, including right after align.
  std::uint64_t used_ = 0;
};

// An image made by libspng itself, for the PNG-packed fields.
inline Bytes png_image(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colour,
                const Bytes& rows) {
  // Encodes rows into an in-memory PNG. rows must hold height rows laid out for the given bit
  // depth and colour type.
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = depth;
  ihdr.color_type = colour;
  spng_set_ihdr(ctx, &ihdr);
  // spng_encode_image takes a non-const pointer, so it is handed a local copy of rows.
  Bytes copy = rows;
  // EXPECT_EQ records a failed encode and lets the function go on.
  EXPECT_EQ(spng_encode_image(ctx, copy.data(), copy.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  std::size_t size = 0;
  int error = 0;
  // The returned buffer belongs to the caller and is released with free once its bytes are in out.
  auto* buffer = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx, &size, &error));
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  spng_ctx_free(ctx);
  return out;
}

inline std::string error_text(const std::expected<std::vector<double>, GribError>& result) {
  // Gives a fixed marker on success, so a failing expectation that prints this always shows some
  // text.
  return result ? std::string("(no error)") : result.error().display();
}

}  // namespace grib::test
