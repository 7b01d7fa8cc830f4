/*
 * Reads fixed-width big-endian unsigned and sign-magnitude integers from a byte span, each with a
 * bounds check. Also wraps buffers, memory maps and gunzipped data as SharedBytes, whose shared
 * owner keeps the bytes alive behind every window.
 */
#include "grib/grib2/parser/bytes.hpp"

#include "grib/grib2/parser/detail/text.hpp"

namespace grib {

namespace {

template <std::size_t Width>
[[nodiscard]] std::expected<std::uint64_t, GribError> read_be(ByteSpan bytes, std::size_t offset,
                                                const char* name) {
  // Testing offset against size first keeps size - offset from wrapping. With size 10, offset 8
  // and Width 4, only 2 bytes remain, so the read fails.
  if (offset >= bytes.size() || bytes.size() - offset < Width) {
    return std::unexpected(GribError::parse(
        detail::text(name, ": offset ", offset, " out of range (len=", bytes.size(), ")")));
  }
  std::uint64_t v = 0;
  // The first byte is most significant: 01 02 reads 0x0102.
  for (std::size_t i = 0; i < Width; ++i) v = (v << 8) | bytes[offset + i];
  return v;
}

}  // namespace

std::expected<std::uint8_t, GribError> read_u8(ByteSpan bytes, std::size_t offset) {
  auto v = read_be<1>(bytes, offset, "read_u8");
  if (!v) return std::unexpected(std::move(v.error()));
  return static_cast<std::uint8_t>(*v);
}

std::expected<std::uint16_t, GribError> read_u16(ByteSpan bytes, std::size_t offset) {
  auto v = read_be<2>(bytes, offset, "read_u16");
  if (!v) return std::unexpected(std::move(v.error()));
  return static_cast<std::uint16_t>(*v);
}

std::expected<std::uint32_t, GribError> read_u32(ByteSpan bytes, std::size_t offset) {
  auto v = read_be<4>(bytes, offset, "read_u32");
  if (!v) return std::unexpected(std::move(v.error()));
  return static_cast<std::uint32_t>(*v);
}

std::expected<std::uint64_t, GribError> read_u64(ByteSpan bytes, std::size_t offset) {
  return read_be<8>(bytes, offset, "read_u64");
}

std::expected<std::int32_t, GribError> read_sign_magnitude_i32(ByteSpan bytes, std::size_t offset) {
  auto v = read_u32(bytes, offset);
  if (!v) return std::unexpected(std::move(v.error()));
  const auto magnitude = static_cast<std::int32_t>(*v & 0x7fffffffu);
  // 80 00 00 05 reads -5.
  return (*v & 0x80000000u) != 0 ? -magnitude : magnitude;
}

SharedBytes SharedBytes::copy_of(ByteSpan bytes) {
  return adopt(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

SharedBytes SharedBytes::adopt(std::vector<std::uint8_t> buffer) {
  // The view is taken from the owned copy after the move, so it points into storage that the
  // shared owner keeps alive.
  auto owner = std::make_shared<const std::vector<std::uint8_t>>(std::move(buffer));
  ByteSpan view(owner->data(), owner->size());
  return SharedBytes(std::move(owner), view);
}

SharedBytes SharedBytes::adopt(base::MappedFile file) {
  auto owner = std::make_shared<const base::MappedFile>(std::move(file));
  ByteSpan view(owner->data(), owner->size());
  return SharedBytes(std::move(owner), view);
}

std::expected<SharedBytes, base::GzipError> gunzip_grib_input(SharedBytes input, std::uint64_t limit) {
  const std::string_view view(reinterpret_cast<const char*>(input.data()), input.size());
  // Input without the gzip magic comes back as the same window and owner, with no copy.
  if (!base::is_gzip(view)) return input;
  auto inflated = base::gzip_inflate(view, limit);
  if (!inflated) return std::unexpected(std::move(inflated.error()));
  auto owner = std::make_shared<const base::GzipBytes>(std::move(*inflated));
  const ByteSpan bytes(reinterpret_cast<const std::uint8_t*>(owner->data()), owner->size());
  return SharedBytes(std::move(owner), bytes);
}

}  // namespace grib
