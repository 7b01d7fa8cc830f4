#pragma once
// The bounds-checked little-endian cursor every on-disk structure is parsed
// with, its text readers, and the symbol table entry shared by old-style
// superblocks and symbol-table nodes.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/utf8.hpp"
#include "hdf5/error.hpp"

namespace hdf5 {

using Bytes = std::span<const std::uint8_t>;

// The all-ones address of a given width (2, 4 or 8 bytes); a narrower
// undefined address arrives zero-extended.
constexpr std::uint64_t undefined_address(std::uint8_t width) {
  return width >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * width)) - 1;
}

// A read position over borrowed bytes. A failed read reports UnexpectedEof
// {position, needed, left} and leaves the position where it was.
class ByteCursor {
 public:
  ByteCursor() = default;
  explicit ByteCursor(Bytes bytes, std::uint64_t position = 0) : bytes_(bytes), pos_(position) {}

  Bytes bytes() const { return bytes_; }
  std::uint64_t length() const { return bytes_.size(); }
  std::uint64_t position() const { return pos_; }
  void set_position(std::uint64_t p) { pos_ = p; }
  std::uint64_t remaining() const { return pos_ < bytes_.size() ? bytes_.size() - pos_ : 0; }

  [[nodiscard]] Result<std::uint8_t> read_le_u8();
  [[nodiscard]] Result<std::uint16_t> read_le_u16();
  [[nodiscard]] Result<std::uint32_t> read_le_u32();
  [[nodiscard]] Result<std::uint64_t> read_le_u64();
  // Widths 2, 4 and 8 only; anything else fails before reading.
  [[nodiscard]] Result<std::uint64_t> read_sized_offset(std::uint8_t size);
  [[nodiscard]] Result<std::uint64_t> read_sized_length(std::uint8_t size);
  // Any width 1..8, for fields whose width the file states.
  [[nodiscard]] Result<std::uint64_t> read_variable_uint(std::uint64_t n);
  [[nodiscard]] Result<void> skip_bytes(std::uint64_t n);
  [[nodiscard]] Result<Bytes> read_byte_slice(std::uint64_t n);

  // UnexpectedEof unless n bytes remain; moves nothing.
  [[nodiscard]] Result<void> require(std::uint64_t n) const;

 private:
  [[nodiscard]] Result<std::uint64_t> read_uint(std::uint64_t n);

  Bytes bytes_;
  std::uint64_t pos_ = 0;
};

// n bytes with trailing NULs removed, as UTF-8.
[[nodiscard]] Result<std::string> read_padded_text(ByteCursor& c, std::uint64_t n);
// Up to the first NUL (consumed), as UTF-8.
[[nodiscard]] Result<std::string> read_nul_terminated_text(ByteCursor& c);

// An address as the messages show it: 0x1f, 0x0.
std::string hex_address(std::uint64_t v);

using base::utf8_error;
using base::utf8_lossy;

struct SymbolTableEntry {
  std::optional<std::uint64_t> btree_address;       // cache type 1 only
  std::optional<std::uint64_t> local_heap_address;  // cache type 1 only
  std::uint64_t link_name_offset = 0;
  std::uint64_t object_header_address = 0;
  std::array<std::uint8_t, 16> scratch_pad{};
  std::uint32_t cache_type = 0;
};

// One entry at the cursor: 2 x size of offsets + 24 bytes.
[[nodiscard]] Result<SymbolTableEntry> read_symbol_table_entry(ByteCursor& c, std::uint8_t size_of_offsets);

}  // namespace hdf5
