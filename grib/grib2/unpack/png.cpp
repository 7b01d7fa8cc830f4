// Template 41: the packed integers as a PNG image.
#include <spng.h>

#include <memory>

#include "base/try.hpp"
#include "grib/grib2/unpack/detail/scaling.hpp"
#include "grib/grib2/unpack/unpack.hpp"
#include "grib/grib2/unpack/detail/error.hpp"

namespace grib {

namespace {

using detail::unpack_error;

struct ContextDeleter {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

// Samples per pixel for each colour type; an indexed pixel is one palette index. Unknown types
// give 0, which makes the depth 0 and sends the frame to byte-by-byte cutting.
unsigned channels_of(std::uint8_t colour_type) {
  switch (colour_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE: return 1;
    case SPNG_COLOR_TYPE_TRUECOLOR: return 3;
    case SPNG_COLOR_TYPE_INDEXED: return 1;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: return 4;
    default: return 0;
  }
}

// Whole runs of `width` bytes, most significant first; a shorter tail is dropped.
std::vector<double> cut_bytes(ByteSpan frame, unsigned width, const detail::Scaling& scaling) {
  // A 7-byte frame cut into 2-byte runs gives 3 values, with the last byte dropped.
  const std::size_t count = frame.size() / width;
  std::vector<double> out = detail::value_list(count);
  const std::uint8_t* p = frame.data();
  for (std::size_t i = 0; i < count; ++i, p += width) {
    std::uint32_t x = 0;
    // Builds each run big-endian in 32 bits, so widths of 1 to 4 bytes fit.
    for (unsigned b = 0; b < width; ++b) x = (x << 8) | p[b];
    out[i] = scaling(static_cast<std::int64_t>(x));
  }
  return out;
}

// Pixels of 1, 2 or 4 bits, packed in rows that each start on a byte.
std::vector<double> cut_packed_rows(ByteSpan frame, std::uint32_t width, std::uint32_t height, unsigned depth,
                                    const detail::Scaling& scaling) {
  // Rounds each row up to whole bytes: width 10 at depth 2 needs 20 bits, so a stride of 3 bytes.
  const std::size_t stride = (static_cast<std::size_t>(width) * depth + 7) / 8;
  // Rows are limited to those the frame fully holds; a zero width gives a zero stride and no rows.
  const std::size_t rows = stride == 0 ? 0 : std::min<std::size_t>(height, frame.size() / stride);
  std::vector<double> out = detail::value_list(rows * width);
  double* next = out.data();
  for (std::size_t row = 0; row < rows; ++row) {
    // Each row restarts at bit 0 of its own stride, skipping the previous row's padding bits.
    detail::unpack_bit_run(frame.data() + row * stride, stride, 0, width, depth,
                           [&](std::size_t i, std::uint64_t v) { next[i] = scaling(static_cast<std::int64_t>(v)); });
    next += width;
  }
  return out;
}

}  // namespace

std::expected<std::vector<double>, GribError> decode_png_values(ByteSpan payload,
                                                                const DataRepresentation& representation,
                                                                std::uint64_t max_values) {
  if (payload.empty()) return std::vector<double>{};
  std::unique_ptr<spng_ctx, ContextDeleter> context(spng_ctx_new(0));
  if (!context) return std::unexpected(unpack_error("PNG decode error: out of memory"));
  // Each step runs only if the one before succeeded, so status carries the first failure to the
  // check below.
  int status = spng_set_png_buffer(context.get(), payload.data(), payload.size());
  spng_ihdr header{};
  if (status == 0) status = spng_get_ihdr(context.get(), &header);
  if (status != 0) return std::unexpected(unpack_error(detail::text("PNG decode error: ", spng_strerror(status))));

  // Refuse an image the field cannot hold before anything is decoded.
  const std::uint64_t limit = std::min(max_values, kMaxGridPoints);
  // Multiplied in 64 bits so two 32-bit dimensions cannot wrap before the comparison.
  const std::uint64_t pixels = static_cast<std::uint64_t>(header.width) * header.height;
  if (pixels > limit)
    return std::unexpected(unpack_error(detail::text("PNG image of ", header.width, " x ", header.height,
                                                     " pixels exceeds the field's ", limit, " points")));

  std::size_t size = 0;
  // SPNG_FMT_RAW keeps the image's own sample layout and bit depth, unconverted, which the cutting
  // below relies on.
  status = spng_decoded_image_size(context.get(), SPNG_FMT_RAW, &size);
  std::vector<std::uint8_t> frame;
  if (status == 0) {
    frame.resize(size);
    status = spng_decode_image(context.get(), frame.data(), frame.size(), SPNG_FMT_RAW, 0);
  }
  if (status != 0) return std::unexpected(unpack_error(detail::text("PNG frame error: ", spng_strerror(status))));

  const detail::Scaling scaling(representation);
  // Whole-byte widths are cut straight by the field's byte count, whatever the image's own pixel
  // layout is.
  switch (representation.bits_per_value) {
    case 8: return cut_bytes(frame, 1, scaling);
    case 16: return cut_bytes(frame, 2, scaling);
    case 24: return cut_bytes(frame, 3, scaling);
    case 32: return cut_bytes(frame, 4, scaling);
    default: break;
  }
  // Other bit counts live in a sample as wide as the image's pixels: an
  // 11-bit field is written as a 16-bit grey image, a 20-bit one as RGB.
  const unsigned depth = header.bit_depth * channels_of(header.color_type);
  switch (depth) {
    case 1:
    case 2:
    case 4: return cut_packed_rows(frame, header.width, header.height, depth, scaling);
    case 8:
    case 16:
    case 24:
    case 32: return cut_bytes(frame, depth / 8, scaling);
    // Any other depth is read one byte per value.
    default: return cut_bytes(frame, 1, scaling);
  }
}

}  // namespace grib
