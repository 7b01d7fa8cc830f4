// Fixed-array chunk index ("FAHD" header, "FADB" data block, optionally
// paged): one entry per chunk, numbered over the maximum extents.
#include "hdf5/fixed_array.hpp"

#include <cstring>
#include <string>

#include "base/try.hpp"
#include "hdf5/checksum.hpp"

namespace hdf5 {
namespace {

constexpr const char* kBadEntrySize = "invalid fixed array entry size";

struct FixedArrayHeader {
  std::uint8_t client_id = 0;
  std::uint8_t entry_size = 0;
  std::uint8_t page_bits = 0;
  std::uint64_t max_entries = 0;
  std::uint64_t data_block_address = 0;
};

// o and l are the file's offset and length sizes. The header is a 4-byte signature, four 1-byte
// fields, a length, an offset and a 4-byte checksum, which is 12 + o + l bytes.
[[nodiscard]] Result<FixedArrayHeader> read_header(const Storage& st, std::uint64_t at, std::uint8_t o, std::uint8_t l) {
  if (o != 2 && o != 4 && o != 8) return std::unexpected(Hdf5Error::byte(Hdf5Error::Kind::UnsupportedOffsetSize, o));
  if (l != 2 && l != 4 && l != 8) return std::unexpected(Hdf5Error::byte(Hdf5Error::Kind::UnsupportedLengthSize, l));
  const std::uint64_t n = std::uint64_t{o} + l + 12;
  auto slice = st.read_at(at, n);
  // On a short read, the first 4 bytes are read again so that a wrong signature is reported ahead
  // of the truncation.
  if (!slice) {
    // A header cut short inside its signature reports the short read itself.
    auto sig = st.read_at(at, 4);
    if (!sig) return std::unexpected(sig.error());
    if (std::memcmp(sig->bytes().data(), "FAHD", 4) != 0)
      return std::unexpected(Hdf5Error::signature(Hdf5Error::Kind::InvalidFixedArraySignature, "header signature mismatch"));
    return std::unexpected(slice.error());
  }
  ByteCursor c(slice->bytes());
  if (std::memcmp(slice->bytes().data(), "FAHD", 4) != 0)
    return std::unexpected(Hdf5Error::signature(Hdf5Error::Kind::InvalidFixedArraySignature, "header signature mismatch"));
  c.set_position(4);
  TRY(version, c.read_le_u8());
  if (version != 0) return std::unexpected(Hdf5Error::other("unsupported fixed array header version " + std::to_string(version)));
  FixedArrayHeader h;
  TRY(client, c.read_le_u8());
  TRY(entry, c.read_le_u8());
  TRY(page_bits, c.read_le_u8());
  TRY(max_entries, c.read_sized_length(l));
  TRY(dblock, c.read_sized_offset(o));
  // Checked before any field is stored, so a corrupt header yields a checksum error.
  TRY_VOID(verify_trailing_checksum(slice->bytes()));
  h.client_id = client;
  h.entry_size = entry;
  h.page_bits = page_bits;
  h.max_entries = max_entries;
  h.data_block_address = dblock;
  // Keeps 1 << page_bits in geometry defined.
  if (page_bits >= 64)
    return std::unexpected(Hdf5Error::invalid_data("fixed array page bits " + std::to_string(page_bits) + " out of range"));
  // Filtered entries need the address plus five more bytes. Unfiltered entries need only the
  // address.
  const std::uint64_t least = client == 1 ? std::uint64_t{o} + 5 : o;
  if (entry < least) return std::unexpected(Hdf5Error::invalid_data(kBadEntrySize));
  return h;
}

struct Geometry {
  bool paged = false;
  std::uint64_t page_entries = 0;  // P
  std::uint64_t pages = 0;
  std::uint64_t bitmap_bytes = 0;  // B
  std::uint64_t page_stride = 0;   // P x entry size + 4
  std::uint64_t first_page = 0;    // address of page 0
};

[[nodiscard]] Result<Geometry> geometry(const FixedArrayHeader& h, std::uint8_t o) {
  Geometry g;
  g.page_entries = std::uint64_t{1} << h.page_bits;
  // Paging applies only when page_bits is nonzero and one page holds fewer entries than the array.
  g.paged = h.page_bits != 0 && g.page_entries < h.max_entries;
  if (!g.paged) return g;
  // For page_bits 10 and 2500 entries: P is 1024, there are 3 pages, and the bitmap is 1 byte.
  g.pages = h.max_entries / g.page_entries + (h.max_entries % g.page_entries != 0);
  g.bitmap_bytes = g.pages / 8 + (g.pages % 8 != 0);
  TRY(row, checked_mul_quantity(g.page_entries, h.entry_size, "fixed array page size"));
  TRY(stride, checked_add_quantity(row, 4, "fixed array page size"));
  g.page_stride = stride;
  // Page 0 starts after the 6+o-byte prefix, the bitmap and 4 more bytes, hence 10 + o + B.
  TRY(prefix, checked_add_quantity(std::uint64_t{10} + o, g.bitmap_bytes, "fixed array data block size"));
  TRY(first, checked_add_quantity(h.data_block_address, prefix, "fixed array page address"));
  g.first_page = first;
  return g;
}

[[nodiscard]] Result<void> check_prefix(ByteCursor& c, std::uint8_t o) {
  TRY(sig, c.read_byte_slice(4));
  if (std::memcmp(sig.data(), "FADB", 4) != 0)
    return std::unexpected(Hdf5Error::signature(Hdf5Error::Kind::InvalidFixedArraySignature, "data block signature mismatch"));
  TRY(version, c.read_le_u8());
  if (version != 0)
    return std::unexpected(Hdf5Error::other("unsupported fixed array data block version " + std::to_string(version)));
  // Leaves the cursor at the bitmap when paged, or at the first entry otherwise.
  TRY_VOID(c.skip_bytes(1 + std::uint64_t{o}));  // client id, header address
  return {};
}

// Bits are read MSB first: page 0 is 0x80 of byte 0, and page 9 is 0x40 of byte 1.
bool page_present(Bytes bitmap, std::uint64_t k) { return (bitmap[k / 8] & (0x80u >> (k % 8))) != 0; }

void append_entry(std::vector<ChunkLocation>& out, std::vector<std::uint64_t> origin, const ChunkIndexEntry& e,
                  bool filtered) {
  // Unfiltered chunks are recorded with size 0 and filter mask 0.
  out.push_back({std::move(origin), e.address, filtered ? e.size : 0, filtered ? e.filter_mask : 0});
}

}  // namespace

Result<std::vector<ChunkLocation>> list_fixed_array_chunks(const Storage& st, std::uint64_t header_address,
                                                           std::uint8_t o, std::uint8_t l, const ChunkGrid& grid,
                                                           const ChunkBox* box) {
  TRY(h, read_header(st, header_address, o, l));
  std::vector<ChunkLocation> out;
  const std::uint64_t undefined = undefined_address(o);
  // A data block that was never allocated means no chunk exists, so an empty list is returned.
  if (h.data_block_address == undefined) return out;
  const bool filtered = h.client_id == 1;
  TRY(g, geometry(h, o));

  // Prefix and, when paged, the page bitmap.
  TRY(head_len, checked_add_quantity(std::uint64_t{6} + o, g.bitmap_bytes, "fixed array data block size"));
  TRY(head, st.read_at(h.data_block_address, head_len));
  ByteCursor hc(head.bytes());
  TRY_VOID(check_prefix(hc, o));
  TRY(bitmap, hc.read_byte_slice(g.bitmap_bytes));

  // With a box, each chunk's entry is read alone, and an index past max_entries is an error rather
  // than a skip.
  if (box) {
    for (const auto& c : chunk_indices_in_box(*box)) {
      TRY(j, grid.linear(c));
      if (j >= h.max_entries)
        return std::unexpected(Hdf5Error::invalid_data("chunk " + std::to_string(j) + " lies beyond the fixed array's " +
                                                       std::to_string(h.max_entries) + " entries"));
      // Without paging, entries follow the prefix directly.
      std::uint64_t base = h.data_block_address + 6 + o, within = j;
      if (g.paged) {
        const std::uint64_t page = j / g.page_entries;
        // A page that was never written holds no allocated chunk, so its chunks are skipped.
        if (!page_present(bitmap, page)) continue;
        TRY(page_offset, checked_mul_quantity(page, g.page_stride, "fixed array page address"));
        TRY(page_at, checked_add_quantity(g.first_page, page_offset, "fixed array page address"));
        base = page_at;
        within = j % g.page_entries;
      }
      TRY(entry_offset, checked_mul_quantity(within, h.entry_size, "fixed array entry address"));
      TRY(at, checked_add_quantity(base, entry_offset, "fixed array entry address"));
      auto slice = st.read_at(at, h.entry_size);
      // A short entry read is reported as invalid data rather than as the storage error.
      if (!slice) return std::unexpected(Hdf5Error::invalid_data("missing fixed array entry"));
      ByteCursor ec(slice->bytes());
      TRY(e, decode_chunk_index_entry(ec, filtered, o, h.entry_size, kBadEntrySize));
      // An undefined address marks a chunk that has no storage yet.
      if (e.address == undefined) continue;
      append_entry(out, grid.origin_of_coords(c), e, filtered);
    }
    return out;
  }

  // Whole list: one read of the entries, or one read a written page; pages
  // never written are skipped without materialising their entries.
  const auto decode_run = [&](Bytes bytes, std::uint64_t first, std::uint64_t count) -> Result<void> {
    ByteCursor c(bytes);
    for (std::uint64_t i = 0; i < count; ++i) {
      TRY(e, decode_chunk_index_entry(c, filtered, o, h.entry_size, kBadEntrySize));
      if (e.address == undefined) continue;
      // Entries for which the grid gives no origin are dropped.
      if (auto origin = grid.origin_of(first + i)) append_entry(out, std::move(*origin), e, filtered);
    }
    return {};
  };
  if (!g.paged) {
    TRY(bytes_len, checked_mul_quantity(h.max_entries, h.entry_size, "fixed array data block size"));
    // Reads the whole entry table in one call.
    TRY(entries, st.read_at(h.data_block_address + 6 + o, bytes_len));
    TRY_VOID(decode_run(entries.bytes(), 0, h.max_entries));
    return out;
  }
  for (std::uint64_t k = 0; k < g.pages; ++k) {
    if (!page_present(bitmap, k)) continue;
    const std::uint64_t first = k * g.page_entries;
    // The last page may be partial. With 2500 entries and P 1024, page 2 starts at 2048 and holds
    // 452 entries.
    const std::uint64_t count = std::min(g.page_entries, h.max_entries - first);
    TRY(offset, checked_mul_quantity(k, g.page_stride, "fixed array page address"));
    TRY(at, checked_add_quantity(g.first_page, offset, "fixed array page address"));
    // count is at most P, and P×entry size was checked in geometry, so this product cannot wrap.
    TRY(page, st.read_at(at, count * h.entry_size));
    TRY_VOID(decode_run(page.bytes(), first, count));
  }
  return out;
}

}  // namespace hdf5
