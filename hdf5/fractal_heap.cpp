/*
 * Reads fractal heap headers and the managed objects that heap IDs name. read_fractal_heap_header
 * parses the "FRHP" header and verifies its checksum. read_fractal_heap_object decodes a heap ID
 * into a type, a heap offset and a length. When the root is an indirect block, it passes the
 * offset to find_managed_direct_block, which walks the doubling table down through "FHIB" blocks
 * to the direct block that holds it. The object bytes are then read at that block's address plus
 * the offset left inside it, and every call reads storage afresh.
 */
#include "hdf5/fractal_heap.hpp"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <string>

#include "base/checked.hpp"
#include "base/try.hpp"
#include "hdf5/checksum.hpp"

namespace hdf5 {

namespace {

// Indirect blocks nest by strictly fewer rows and block sizes overflow past
// 64 rows, so no valid heap nests deeper than this.
constexpr int kMaxIndirectDepth = 64;

// Bytes of heap offsets in heap IDs and indirect blocks.
std::uint64_t offset_width(const FractalHeapHeader& h) { return (std::uint64_t{h.max_heap_size_bits} + 7) / 8; }

// Size of the blocks of row r of the doubling table.
[[nodiscard]] Result<std::uint64_t> row_block_size(const FractalHeapHeader& h, std::uint64_t r) {
  // Rows 0 and 1 both use the starting size and each later row doubles it, so row r is start << (r
  // - 1): with a starting size of 512, row 2 is 1024 and row 3 is 2048.
  if (r < 2) return h.starting_block_size;
  const std::uint64_t shift = r - 1;
  // The shift overflows when it reaches 64 or when any of the top `shift` bits of the starting
  // size are set, since those bits would be shifted out.
  if (shift >= 64 || (h.starting_block_size >> (64 - shift)) != 0)
    return std::unexpected(overflow_error("fractal heap block size"));
  return h.starting_block_size << shift;
}

// Rows of a child indirect block whose span is `block_size`: the largest n
// whose cumulative span R (n = 1) or R * 2^(n-1) does not exceed it.
[[nodiscard]] Result<std::uint16_t> child_rows(const FractalHeapHeader& h, std::uint64_t block_size) {
  // R is the span of one row of starting-size blocks.
  TRY(row_span, checked_mul_quantity(h.starting_block_size, h.table_width, "fractal heap row span"));
  // A zero span, or one larger than the child block, gives zero rows.
  if (row_span == 0 || row_span > block_size) return std::uint16_t{0};
  std::uint16_t n = 1;
  std::uint64_t span = row_span;
  // Comparing against half the block size keeps the doubling from overflowing. Example: start 512
  // and width 4 give R = 2048; for a block size of 8192 the span grows 2048, 4096, 8192 and stops
  // at n = 3.
  while (n < 0xFFFF && span <= block_size / 2) {
    span *= 2;
    ++n;
  }
  return n;
}


// Little-endian value of up to eight bytes; an empty span gives 0, and longer input is accepted
// only when every byte past the eighth is zero.
[[nodiscard]] Result<std::uint64_t> read_le_bytes(Bytes b, std::string_view what) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i >= 8) {
      if (b[i] != 0) return std::unexpected(overflow_error(what));
      continue;
    }
    v |= std::uint64_t{b[i]} << (8 * i);
  }
  return v;
}

}  // namespace

Result<FractalHeapHeader> read_fractal_heap_header(const Storage& storage, std::uint64_t address,
                                                   std::uint8_t size_of_offsets, std::uint8_t size_of_lengths) {
  const std::uint64_t len = storage.len();
  // Reads at most 256 bytes, clamped to the file length; an address at or past the end reads
  // nothing and then fails the length check below.
  std::uint64_t take = address < len ? std::min<std::uint64_t>(256, len - address) : 0;
  TRY(first, storage.read_at(address, take));
  StorageSlice slice = first;
  ByteCursor c(slice.bytes());
  if (c.length() < 4) return std::unexpected(Hdf5Error::unexpected_eof(0, 4, c.length()));
  if (std::memcmp(slice.bytes().data(), "FRHP", 4) != 0)
    return std::unexpected(Hdf5Error::plain(Hdf5Error::Kind::InvalidFractalHeapSignature));
  TRY_VOID(c.skip_bytes(4));
  TRY(version, c.read_le_u8());
  if (version != 0) return std::unexpected(Hdf5Error::byte(Hdf5Error::Kind::UnsupportedFractalHeapVersion, version));

  FractalHeapHeader h;
  const std::uint8_t o = size_of_offsets, l = size_of_lengths;
  TRY(id_len, c.read_le_u16());
  h.heap_id_length = id_len;
  TRY(filters_len, c.read_le_u16());
  h.io_filters_encoded_length = filters_len;
  // Filter information follows the filtered-root fields and may run past
  // the first read; read the exact header then.
  if (filters_len != 0) {
    // A size computed from the offset and length widths plus the filter information length; when
    // it exceeds the first read, the header is read again from its start.
    const std::uint64_t need = 4 + 1 + 2 + 2 + 1 + 4 + 12u * l + 3u * o + 2 + 2 + 2 + o + 2 + l + 4 + filters_len + 4;
    if (need > slice.size()) {
      TRY(whole, storage.read_at(address, need));
      slice = whole;
      // The cursor borrows the old slice, so it is rebuilt over the new one at the same position.
      const std::uint64_t pos = c.position();
      c = ByteCursor(slice.bytes(), pos);
    }
  }
  TRY(flags, c.read_le_u8());
  h.flags = flags;
  TRY(max_managed, c.read_le_u32());
  h.max_managed_object_size = max_managed;
  // The twelve fields in on-disk order, so one loop reads them all with the right widths.
  std::uint64_t* lengths_then_offsets[] = {&h.next_huge_object_id, &h.huge_object_btree_address,
                                           &h.managed_free_space,  &h.free_space_manager_address,
                                           &h.managed_space,       &h.allocated_managed_space,
                                           &h.direct_block_iterator_offset, &h.managed_object_count,
                                           &h.huge_object_size,    &h.huge_object_count,
                                           &h.tiny_object_size,    &h.tiny_object_count};
  for (int i = 0; i < 12; ++i) {
    // The two addresses sit at positions 1 and 3 of this run.
    const bool is_address = i == 1 || i == 3;
    TRY(v, is_address ? c.read_sized_offset(o) : c.read_sized_length(l));
    *lengths_then_offsets[i] = v;
  }
  TRY(width, c.read_le_u16());
  h.table_width = width;
  TRY(start, c.read_sized_length(l));
  h.starting_block_size = start;
  TRY(max_direct, c.read_sized_length(l));
  h.max_direct_block_size = max_direct;
  TRY(bits, c.read_le_u16());
  h.max_heap_size_bits = bits;
  TRY(start_rows, c.read_le_u16());
  h.starting_root_rows = start_rows;
  TRY(root, c.read_sized_offset(o));
  h.root_block_address = root;
  TRY(rows, c.read_le_u16());
  h.current_root_rows = rows;
  // The filtered root size and mask appear only when filter information is present; the filter
  // information itself is skipped, not parsed.
  if (filters_len != 0) {
    TRY(size, c.read_sized_length(l));
    TRY(mask, c.read_le_u32());
    h.filtered_root = FractalHeapHeader::FilteredRoot{size, mask};
    TRY_VOID(c.skip_bytes(filters_len));
  }
  // The checksum covers the bytes from the signature up to the checksum field; the slice starts at
  // the header address, so its first checked_end bytes are that range.
  const std::uint64_t checked_end = c.position();
  TRY(stored, c.read_le_u32());
  const std::uint32_t computed = jenkins_lookup3_checksum(slice.bytes().first(checked_end));
  if (stored != computed) return std::unexpected(Hdf5Error::checksum_mismatch(stored, computed));
  return h;
}

Result<DirectBlockTarget> find_managed_direct_block(const FractalHeapHeader& h, std::uint64_t block_address,
                                                    std::uint64_t t, const Storage& storage,
                                                    std::uint8_t size_of_offsets, std::uint16_t rows) {
  const std::uint64_t w = offset_width(h);
  // Each pass handles one indirect block: it finds the row and column holding t, reads that
  // entry's child address, and then either returns the child or descends into it.
  for (int depth = 0;; ++depth) {
    if (depth >= kMaxIndirectDepth)
      return std::unexpected(Hdf5Error::invalid_data("fractal heap indirect blocks nest too deeply"));
    TRY(sig, storage.read_at(block_address, 4));
    if (std::memcmp(sig.bytes().data(), "FHIB", 4) != 0) {
      const auto b = sig.bytes();
      return std::unexpected(Hdf5Error::invalid_data("expected FHIB signature at offset " + hex_address(block_address) + ", got [" + std::to_string(b[0]) + ", " +
          std::to_string(b[1]) + ", " + std::to_string(b[2]) + ", " + std::to_string(b[3]) + "]"));
    }
    std::optional<std::uint64_t> row_found, column;
    std::uint64_t s = 0, block_size = 0;
    if (h.table_width != 0) {
      // s is the heap offset where row r starts. Example: start 512 and width 4 give row 0 the
      // range 0..2047, row 1 2048..4095 and row 2 (1024-byte blocks) 4096..8191; t = 6000 lands in
      // row 2, column 1, with s moved to 5120.
      for (std::uint64_t r = 0; r < rows; ++r) {
        TRY(b, row_block_size(h, r));
        TRY(span, checked_mul_quantity(b, h.table_width, "fractal heap row span"));
        TRY(row_end, checked_add_quantity(s, span, "fractal heap block offset"));
        // The nonzero block size check keeps the column division from dividing by zero.
        if (t < row_end && b != 0) {
          row_found = r;
          column = (t - s) / b;
          s += *column * b;
          block_size = b;
          break;
        }
        s = row_end;
      }
    }
    if (!row_found)
      return std::unexpected(Hdf5Error::invalid_data("fractal heap offset " + std::to_string(t) + " not found in doubling table"));
    // Entries follow a prefix of signature (4), version (1), heap header address (size of offsets)
    // and block offset (w bytes); each entry is one size-of-offsets address, indexed row * width +
    // column.
    TRY(entry, checked_mul_quantity(*row_found * h.table_width + *column, size_of_offsets, "fractal heap entry offset"));
    TRY(prefix_end, checked_add_quantity(block_address, 5u + size_of_offsets + w, "fractal heap entry offset"));
    TRY(at, checked_add_quantity(prefix_end, entry, "fractal heap entry offset"));
    TRY(child_bytes, storage.read_at(at, size_of_offsets));
    ByteCursor cc(child_bytes.bytes());
    TRY(child, cc.read_sized_offset(size_of_offsets));
    // An undefined entry means no block is allocated there, so the offset names nothing.
    if (child == undefined_address(size_of_offsets))
      return std::unexpected(Hdf5Error::plain(Hdf5Error::Kind::UndefinedAddress));
    // Blocks no larger than the maximum direct block size are direct; in the example above the
    // result is the child with offset 6000 - 5120 = 880.
    if (block_size <= h.max_direct_block_size) return DirectBlockTarget{child, t - s};
    // Otherwise the child is an indirect block: its row count follows from its span, and t becomes
    // relative to its start.
    TRY(n, child_rows(h, block_size));
    block_address = child;
    t -= s;
    rows = n;
  }
}

Result<std::vector<std::uint8_t>> read_fractal_heap_object(const FractalHeapHeader& h, Bytes id, const Storage& storage,
                                                           std::uint8_t size_of_offsets) {
  if (id.empty()) return std::unexpected(Hdf5Error::invalid_data("empty fractal heap ID"));
  // Bits 4 and 5 of the first byte give the ID type; only managed objects (type 0) are read.
  switch ((id[0] >> 4) & 3) {
    case 0: break;
    case 1: return std::unexpected(Hdf5Error::other("fractal heap huge objects not yet supported"));
    case 2: return std::unexpected(Hdf5Error::other("fractal heap tiny objects not yet supported"));
    default: return std::unexpected(Hdf5Error::invalid_data("unknown fractal heap ID type 3"));
  }
  const std::uint64_t w = offset_width(h);
  // This cannot underflow, since the ID is known to be nonempty.
  if (id.size() - 1 < w)
    return std::unexpected(Hdf5Error::invalid_data("fractal heap ID too short: need " + std::to_string(w) + " offset bytes after type byte, have " +
        std::to_string(id.size() - 1)));
  // An offset wider than 8 bytes could not be held in 64 bits.
  if (w > 8) return std::unexpected(overflow_error("fractal heap offset"));
  TRY(offset, read_le_bytes(id.subspan(1, w), "fractal heap offset"));
  // The length is whatever follows the offset in the ID.
  TRY(length, read_le_bytes(id.subspan(1 + w), "fractal heap object length"));
  // An ID with no length bytes, or with a zero length, yields an empty object without touching
  // storage.
  if (id.size() == 1 + w || length == 0) return std::vector<std::uint8_t>{};
  if (h.root_block_address == undefined_address(size_of_offsets))
    return std::unexpected(Hdf5Error::plain(Hdf5Error::Kind::UndefinedAddress));
  // Filtered heaps store their blocks compressed; their objects are not read.
  if (h.filtered_root) return std::unexpected(Hdf5Error::other("fractal heap I/O filters not supported"));
  // With zero root rows the root is itself a direct block, so the heap offset is already the
  // offset inside it.
  DirectBlockTarget target{h.root_block_address, offset};
  if (h.current_root_rows != 0) {
    TRY(found, find_managed_direct_block(h, h.root_block_address, offset, storage, size_of_offsets,
                                         h.current_root_rows));
    target = found;
  }
  // An address sum that overflows is reported as out of bounds.
  const auto at = base::checked_add<std::uint64_t>(target.block_address, target.offset_in_block);
  if (!at) return std::unexpected(Hdf5Error::offset_out_of_bounds(target.block_address));
  TRY(bytes, storage.read_at(*at, length));
  return std::vector<std::uint8_t>(bytes.bytes().begin(), bytes.bytes().end());
}

}  // namespace hdf5
