#pragma once
// Bounds-checked big-endian readers over a slice of a message, and the
// shared immutable bytes every parsed field points into.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "base/gzip.hpp"
#include "grib/grib2/parser/error.hpp"

namespace grib {

using ByteSpan = std::span<const std::uint8_t>;

// Each fails with Parse "read_uN: offset {} out of range (len={})" when
// fewer than its width of bytes lie at the offset; offsets count in `bytes`.
[[nodiscard]] std::expected<std::uint8_t, GribError> read_u8(ByteSpan bytes, std::size_t offset);
[[nodiscard]] std::expected<std::uint16_t, GribError> read_u16(ByteSpan bytes, std::size_t offset);
[[nodiscard]] std::expected<std::uint32_t, GribError> read_u32(ByteSpan bytes, std::size_t offset);
[[nodiscard]] std::expected<std::uint64_t, GribError> read_u64(ByteSpan bytes, std::size_t offset);
// Magnitude in the low 31 bits, top bit the sign (80 00 00 00 reads 0).
[[nodiscard]] std::expected<std::int32_t, GribError> read_sign_magnitude_i32(ByteSpan bytes, std::size_t offset);

// A read-only window on bytes kept alive by a shared owner (a buffer or a
// memory map). Copies share the owner; nothing is copied byte by byte.
class SharedBytes {
 public:
  SharedBytes() = default;
  SharedBytes(std::shared_ptr<const void> owner, ByteSpan bytes)
      : owner_(std::move(owner)), bytes_(bytes) {}

  // One owned copy of the given bytes.
  static SharedBytes copy_of(ByteSpan bytes);
  // Takes the buffer over without copying it.
  static SharedBytes adopt(std::vector<std::uint8_t> buffer);
  // Keeps the mapping open for as long as any window on it lives.
  static SharedBytes adopt(base::MappedFile file);

  ByteSpan span() const { return bytes_; }
  operator ByteSpan() const { return bytes_; }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }
  auto begin() const { return bytes_.begin(); }
  auto end() const { return bytes_.end(); }

  // A window on part of these bytes; the caller keeps offset + length <= size().
  SharedBytes slice(std::size_t offset, std::size_t length) const {
    return SharedBytes(owner_, bytes_.subspan(offset, length));
  }
  const std::shared_ptr<const void>& owner() const { return owner_; }

 private:
  std::shared_ptr<const void> owner_;
  ByteSpan bytes_;
};

// GRIB files often arrive gzipped: the inflated bytes (at most `limit` of
// them) when `input` starts with the gzip magic, else `input` itself.
[[nodiscard]] std::expected<SharedBytes, base::GzipError> gunzip_grib_input(SharedBytes input, std::uint64_t limit);

}  // namespace grib
