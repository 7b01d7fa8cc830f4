/*
 * Implements the bounds-checked little-endian cursor, the text readers built on it, and the symbol
 * table entry parser. Every read goes through require, which checks the range before the position
 * moves, so a failed read leaves the cursor unchanged.
 */
#include "hdf5/io.hpp"

#include <cstdio>
#include <cstring>

#include "base/checked.hpp"
#include "base/try.hpp"

namespace hdf5 {

namespace {

Hdf5Error eof_at(std::uint64_t pos, std::uint64_t n, std::uint64_t len) {
  // The count of bytes left is clamped to zero when the position is already past the end.
  return Hdf5Error::unexpected_eof(pos, n, pos < len ? len - pos : 0);
}

}  // namespace

Result<void> ByteCursor::require(std::uint64_t n) const {
  // A checked sum keeps a huge n from wrapping around and passing the bounds test.
  const auto end = base::checked_add<std::uint64_t>(pos_, n);
  if (!end || *end > bytes_.size())
    return std::unexpected(eof_at(pos_, n, bytes_.size()));
  return {};
}

Result<std::uint64_t> ByteCursor::read_uint(std::uint64_t n) {
  if (auto r = require(n); !r) return std::unexpected(std::move(r.error()));
  std::uint64_t v = 0;
  // Byte k supplies bits 8k through 8k+7, so bytes 34 12 read as 0x1234; callers keep n at most 8.
  for (std::uint64_t k = 0; k < n; ++k) v |= std::uint64_t{bytes_[pos_ + k]} << (8 * k);
  pos_ += n;
  return v;
}

Result<std::uint8_t> ByteCursor::read_le_u8() {
  if (pos_ >= bytes_.size()) return std::unexpected(eof_at(pos_, 1, bytes_.size()));
  return bytes_[pos_++];
}

Result<std::uint16_t> ByteCursor::read_le_u16() {
  auto v = read_uint(2);
  if (!v) return std::unexpected(std::move(v.error()));
  return static_cast<std::uint16_t>(*v);
}

Result<std::uint32_t> ByteCursor::read_le_u32() {
  auto v = read_uint(4);
  if (!v) return std::unexpected(std::move(v.error()));
  return static_cast<std::uint32_t>(*v);
}

Result<std::uint64_t> ByteCursor::read_le_u64() { return read_uint(8); }

Result<std::uint64_t> ByteCursor::read_sized_offset(std::uint8_t size) {
  if (size != 2 && size != 4 && size != 8)
    return std::unexpected(Hdf5Error::byte(Hdf5Error::Kind::UnsupportedOffsetSize, size));
  return read_uint(size);
}

Result<std::uint64_t> ByteCursor::read_sized_length(std::uint8_t size) {
  if (size != 2 && size != 4 && size != 8)
    return std::unexpected(Hdf5Error::byte(Hdf5Error::Kind::UnsupportedLengthSize, size));
  return read_uint(size);
}

Result<std::uint64_t> ByteCursor::read_variable_uint(std::uint64_t n) {
  if (n < 1 || n > 8)
    return std::unexpected(Hdf5Error::invalid_data("unsupported variable integer size: " + std::to_string(n)));
  return read_uint(n);
}

Result<void> ByteCursor::skip_bytes(std::uint64_t n) {
  if (auto r = require(n); !r) return r;
  pos_ += n;
  return {};
}

Result<Bytes> ByteCursor::read_byte_slice(std::uint64_t n) {
  if (auto r = require(n); !r) return std::unexpected(std::move(r.error()));
  // The slice borrows the cursor's bytes rather than copying them.
  Bytes out = bytes_.subspan(static_cast<std::size_t>(pos_), static_cast<std::size_t>(n));
  pos_ += n;
  return out;
}

std::string hex_address(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%#llx", static_cast<unsigned long long>(v));
  // The alternate form prints zero without a 0x prefix, so zero is spelled out here.
  return v == 0 ? "0x0" : buf;
}

namespace {

[[nodiscard]] Result<std::string> utf8_text(Bytes b) {
  if (auto err = utf8_error(b)) return std::unexpected(Hdf5Error::invalid_data("invalid UTF-8 string: " + *err));
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

}  // namespace

Result<std::string> read_padded_text(ByteCursor& c, std::uint64_t n) {
  TRY(raw, c.read_byte_slice(n));
  std::size_t len = raw.size();
  while (len > 0 && raw[len - 1] == 0) --len;
  return utf8_text(raw.first(len));
}

Result<std::string> read_nul_terminated_text(ByteCursor& c) {
  const std::uint64_t start = c.position();
  const Bytes all = c.bytes();
  if (start >= all.size()) return std::unexpected(Hdf5Error::unexpected_eof(start, 1, 0));
  const void* nul = std::memchr(all.data() + start, 0, all.size() - start);
  // Reaching the end without a NUL counts as running out of input, and the position does not move.
  if (nul == nullptr) return std::unexpected(Hdf5Error::unexpected_eof(start, 1, 0));
  const std::size_t len = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - (all.data() + start));
  TRY(text, utf8_text(all.subspan(start, len)));
  // The position moves past the NUL, which the returned text excludes.
  c.set_position(start + len + 1);
  return std::move(text);
}

// Layout: name offset, object header address, cache type (4), reserved (4) and a 16-byte scratch
// pad.
Result<SymbolTableEntry> read_symbol_table_entry(ByteCursor& c, std::uint8_t size_of_offsets) {
  SymbolTableEntry e;
  TRY(name_offset, c.read_sized_offset(size_of_offsets));
  TRY(header, c.read_sized_offset(size_of_offsets));
  TRY(cache_type, c.read_le_u32());
  TRY_VOID(c.skip_bytes(4));
  TRY(pad, c.read_byte_slice(16));
  e.link_name_offset = name_offset;
  e.object_header_address = header;
  e.cache_type = cache_type;
  std::memcpy(e.scratch_pad.data(), pad.data(), 16);
  // Cache type 1 stores the B-tree and local heap addresses at the start of the scratch pad; other
  // types leave both unset.
  if (cache_type == 1) {
    ByteCursor sp(Bytes(e.scratch_pad));
    TRY(btree, sp.read_sized_offset(size_of_offsets));
    TRY(heap, sp.read_sized_offset(size_of_offsets));
    e.btree_address = btree;
    e.local_heap_address = heap;
  }
  return e;
}

}  // namespace hdf5
