/*
 * Decodes the data layout message into compact, contiguous or chunked storage. Versions 1 and 2
 * share one layout: a rank byte, an optional address, then a u32 dimension list. Version 3 reads
 * fields per class. Versions 4 and 5 read a chunked body that names its chunk index. When a
 * version 4 chunked body fails in the listed ways, it is reread from the same position with each
 * dimension one byte wider.
 */
#include "hdf5/messages/layout.hpp"

#include "base/try.hpp"

namespace hdf5 {

namespace {

using K = Hdf5Error::Kind;

Hdf5Error bad_class(std::uint8_t cls) { return Hdf5Error::byte(K::UnsupportedLayoutClass, cls); }

// Copies the bytes so the layout owns its compact data.
[[nodiscard]] Result<std::vector<std::uint8_t>> compact_bytes(ByteCursor& c, std::uint64_t n) {
  TRY(data, c.read_byte_slice(n));
  return std::vector<std::uint8_t>(data.begin(), data.end());
}

// The stored list ends with the element size.
ChunkedLayout old_chunked(std::vector<std::uint32_t> dims, std::uint64_t address) {
  // E.g. stored dims {10, 20, 4} become chunk dims {10, 20} with element size 4. An empty list
  // leaves the element size at its default.
  ChunkedLayout l;
  if (!dims.empty()) {
    l.element_size = dims.back();
    dims.pop_back();
  }
  l.chunk_dims = std::move(dims);
  l.index.kind = ChunkIndexKind::BTreeV1;
  l.index_address = address;
  return l;
}

[[nodiscard]] Result<std::vector<std::uint32_t>> u32_list(ByteCursor& c, std::uint64_t n) {
  // Checking the full length first stops a short message from reserving or reading partway.
  TRY_VOID(c.require(n * 4));  // n is at most 255
  std::vector<std::uint32_t> out;
  out.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    TRY(v, c.read_le_u32());
    out.push_back(v);
  }
  return out;
}

[[nodiscard]] Result<DataLayout> decode_v1_v2(ByteCursor& c, std::uint8_t offsets) {
  TRY(rank, c.read_le_u8());
  TRY(cls, c.read_le_u8());
  TRY_VOID(c.skip_bytes(5));
  std::uint64_t address = 0;
  // Only classes 1 and 2 store an address; for compact data it stays 0.
  if (cls == 1 || cls == 2) {
    TRY(a, c.read_sized_offset(offsets));
    address = a;
  }
  TRY(dims, u32_list(c, rank));
  DataLayout out;
  switch (cls) {
    case 0: {
      TRY(size, c.read_le_u32());
      TRY(data, compact_bytes(c, size));
      out.value = CompactLayout{std::move(data)};
      return out;
    }
    case 1: {
      // The product of the dims, checked for overflow; e.g. {100, 8} gives 800, and an empty list
      // gives 0 rather than 1.
      std::uint64_t size = dims.empty() ? 0 : 1;
      for (std::uint32_t d : dims) {
        TRY(next, checked_mul_quantity(size, d, "contiguous storage size"));
        size = next;
      }
      out.value = ContiguousLayout{address, size};
      return out;
    }
    case 2:
      out.value = old_chunked(std::move(dims), address);
      return out;
    default:
      return std::unexpected(bad_class(cls));
  }
}

// Classes 0 and 1 are laid out alike from version 3 on.
[[nodiscard]] Result<DataLayout> decode_compact_or_contiguous(ByteCursor& c, std::uint8_t cls, std::uint8_t offsets,
                                                std::uint8_t lengths) {
  DataLayout out;
  // From version 3 on, the compact size is 16 bits, against 32 bits in versions 1 and 2.
  if (cls == 0) {
    TRY(size, c.read_le_u16());
    TRY(data, compact_bytes(c, size));
    out.value = CompactLayout{std::move(data)};
    return out;
  }
  TRY(address, c.read_sized_offset(offsets));
  TRY(size, c.read_sized_length(lengths));
  out.value = ContiguousLayout{address, size};
  return out;
}

[[nodiscard]] Result<DataLayout> decode_v3(ByteCursor& c, std::uint8_t offsets, std::uint8_t lengths) {
  TRY(cls, c.read_le_u8());
  DataLayout out;
  switch (cls) {
    case 0:
    case 1:
      return decode_compact_or_contiguous(c, cls, offsets, lengths);
    case 2: {
      // Version 3 chunked reads the rank, then the address, then the dims, and drops the last dim
      // as the element size, as in versions 1 and 2.
      TRY(rank, c.read_le_u8());
      TRY(address, c.read_sized_offset(offsets));
      TRY(dims, u32_list(c, rank));
      out.value = old_chunked(std::move(dims), address);
      return out;
    }
    default:
      return std::unexpected(bad_class(cls));
  }
}

// Errors of a version 4 chunked body that a writer's one-byte-narrow width
// field explains; the body is then read again with every extent one byte wider.
bool retry_wider(const Hdf5Error& e) {
  if (e.kind == K::UnsupportedChunkIndexType || e.kind == K::UnexpectedEof) return true;
  // The InvalidData case is matched by its text prefix, so changing that error's wording would
  // disable the retry.
  return e.kind == K::InvalidData && e.text.starts_with("unsupported variable integer size:");
}

}  // namespace

Result<ChunkedLayout> decode_chunked_layout_body(ByteCursor& c, std::uint8_t offsets, std::uint8_t lengths,
                                                 std::uint8_t version, std::uint8_t width_increment) {
  TRY(flags, c.read_le_u8());
  TRY(rank, c.read_le_u8());
  TRY(width, c.read_le_u8());
  ChunkedLayout l;
  l.chunk_dims.reserve(rank);
  for (std::uint8_t i = 0; i < rank; ++i) {
    // Each dim is width plus increment bytes; e.g. width 3 reads 3 bytes on the first pass and 4
    // on the retry.
    TRY(v, c.read_variable_uint(std::uint64_t{width} + width_increment));
    l.chunk_dims.push_back(static_cast<std::uint32_t>(v));
  }
  TRY(type, c.read_le_u8());
  // Version 4 sizes index entry lengths with the size of lengths, and version 5 with the size of
  // offsets.
  const std::uint8_t length_size = version == 4 ? lengths : offsets;
  switch (type) {
    case 1:
      l.index.kind = ChunkIndexKind::SingleChunk;
      // Flag bit 1 marks a filtered single chunk, whose stored size and filter mask follow.
      if (flags & 0x02) {
        TRY(size, c.read_sized_length(lengths));
        TRY(mask, c.read_le_u32());
        l.index.filtered_size = size;
        l.index.filter_mask = mask;
      }
      break;
    case 2:
      l.index.kind = ChunkIndexKind::Implicit;
      break;
    case 3: {
      l.index.kind = ChunkIndexKind::FixedArray;
      TRY(bits, c.read_le_u8());
      l.index.page_bits = bits;
      l.index.length_size = length_size;
      break;
    }
    case 4: {
      l.index.kind = ChunkIndexKind::ExtensibleArray;
      TRY(max_bits, c.read_le_u8());
      TRY(index_elements, c.read_le_u8());
      TRY(min_pointers, c.read_le_u8());
      TRY(min_elements, c.read_le_u8());
      TRY_VOID(c.skip_bytes(1));
      l.index.max_bits = max_bits;
      l.index.index_elements = index_elements;
      l.index.min_pointers = min_pointers;
      l.index.min_elements = min_elements;
      l.index.length_size = length_size;
      break;
    }
    case 5:
      l.index.kind = ChunkIndexKind::BTreeV2;
      TRY_VOID(c.skip_bytes(6));
      break;
    default:
      return std::unexpected(Hdf5Error::byte(K::UnsupportedChunkIndexType, type));
  }
  TRY(address, c.read_sized_offset(offsets));
  l.index_address = address;
  return l;
}

Result<DataLayout> decode_data_layout(ByteCursor& c, std::uint8_t offsets, std::uint8_t lengths) {
  TRY(version, c.read_le_u8());
  if (version == 1 || version == 2) return decode_v1_v2(c, offsets);
  if (version == 3) return decode_v3(c, offsets, lengths);
  if (version != 4 && version != 5) return std::unexpected(Hdf5Error::byte(K::UnsupportedLayoutVersion, version));
  TRY(cls, c.read_le_u8());
  DataLayout out;
  switch (cls) {
    case 0:
    case 1:
      return decode_compact_or_contiguous(c, cls, offsets, lengths);
    case 2: {
      // The saved position lets the retry reread the body from its first byte.
      const std::uint64_t mark = c.position();
      auto first = decode_chunked_layout_body(c, offsets, lengths, version, 0);
      // Only version 4 retries. If the retry also fails, its error is the one returned.
      if (!first && version == 4 && retry_wider(first.error())) {
        c.set_position(mark);
        first = decode_chunked_layout_body(c, offsets, lengths, version, 1);
      }
      if (!first) return std::unexpected(std::move(first.error()));
      out.value = std::move(*first);
      return out;
    }
    default:
      return std::unexpected(bad_class(cls));
  }
}

}  // namespace hdf5
