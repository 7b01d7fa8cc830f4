// Extensible-array chunk index ("EAHD" header, "EAIB" index block, "EASB"
// secondary blocks, "EADB" data blocks, pages): entries numbered with the
// unlimited axis slowest, growing by whole blocks.
#include "hdf5/extensible_array.hpp"

#include <cstring>
#include <map>
#include <string>

#include "base/try.hpp"
#include "hdf5/checksum.hpp"

namespace hdf5 {
namespace {

// The same text is used both for an entry size that is too small and for entries that fail to
// decode.
constexpr const char* kBadEntrySize = "invalid extensible array entry size";

// The text is stored by pointer, so only string literals are passed.
Hdf5Error bad_signature(const char* what) {
  return Hdf5Error::signature(Hdf5Error::Kind::InvalidExtensibleArraySignature, what);
}

struct Header {
  // Set when the client id is 1. Entries then also carry a size and a filter mask, which add()
  // passes through.
  bool filtered = false;
  std::uint8_t entry_size = 0;      // S
  std::uint8_t max_bits = 0;        // B
  std::uint64_t index_elements = 0;  // I
  std::uint64_t min_elements = 0;   // D
  std::uint64_t min_pointers = 0;   // M
  std::uint8_t page_bits = 0;       // p
  std::uint64_t index_block = 0;
  // Derived.
  unsigned log2_d = 0, log2_m = 0;
  // Derived as 1 + B - log2 D.
  std::uint64_t superblocks = 0;    // N
  // Derived as 2 * log2 M.
  std::uint64_t direct = 0;         // K: super blocks addressed from the index block
  // Width of the block-offset field in secondary and data blocks, ceil(B/8). For example, B = 32
  // gives 4.
  std::uint64_t offset_width = 0;   // A
};

// Returns the position of the highest set bit. v must be nonzero, since __builtin_clzll(0) is
// undefined; callers check power_of_two first or pass at least 1.
unsigned log2_exact(std::uint64_t v) { return 63u - static_cast<unsigned>(__builtin_clzll(v)); }
bool power_of_two(std::uint64_t v) { return v && !(v & (v - 1)); }

// The fixed size o + 6l + 16 is 4 signature bytes, eight 1-byte fields, six lengths, one offset
// and a 4-byte checksum.
[[nodiscard]] Result<Header> read_header(const Storage& st, std::uint64_t at, std::uint8_t o, std::uint8_t l) {
  if (o != 2 && o != 4 && o != 8) return std::unexpected(Hdf5Error::byte(Hdf5Error::Kind::UnsupportedOffsetSize, o));
  if (l != 2 && l != 4 && l != 8) return std::unexpected(Hdf5Error::byte(Hdf5Error::Kind::UnsupportedLengthSize, l));
  // Reading the 4 signature bytes first means a wrong structure is reported as a signature
  // mismatch rather than as a short read.
  auto sig = st.read_at(at, 4);
  if (!sig) return std::unexpected(sig.error());
  if (std::memcmp(sig->bytes().data(), "EAHD", 4) != 0) return std::unexpected(bad_signature("header signature mismatch"));
  TRY(slice, st.read_at(at, std::uint64_t{o} + 6 * std::uint64_t{l} + 16));
  // The cursor starts after the 4 signature bytes.
  ByteCursor c(slice.bytes(), 4);
  TRY(version, c.read_le_u8());
  if (version != 0)
    return std::unexpected(Hdf5Error::other("unsupported extensible array header version " + std::to_string(version)));
  Header h;
  TRY(client, c.read_le_u8());
  TRY(entry, c.read_le_u8());
  TRY(max_bits, c.read_le_u8());
  TRY(index_elements, c.read_le_u8());
  TRY(min_elements, c.read_le_u8());
  TRY(min_pointers, c.read_le_u8());
  TRY(page_bits, c.read_le_u8());
  // The six stored statistics are read only to move past them.
  for (int i = 0; i < 6; ++i) {
    TRY(statistic, c.read_sized_length(l));
    (void)statistic;
  }
  TRY(index_block, c.read_sized_offset(o));
  TRY_VOID(verify_trailing_checksum(slice.bytes()));
  h.filtered = client == 1;
  h.entry_size = entry;
  h.max_bits = max_bits;
  h.index_elements = index_elements;
  h.min_elements = min_elements;
  h.min_pointers = min_pointers;
  h.page_bits = page_bits;
  h.index_block = index_block;
  // An entry must hold at least an address, and filtered entries need 5 more bytes. For example, o
  // = 8 filtered requires at least 13.
  if (entry < (h.filtered ? std::uint64_t{o} + 5 : o)) return std::unexpected(Hdf5Error::invalid_data(kBadEntrySize));
  // The geometry needs base-2 logarithms and must fit 64-bit indexes.
  if (!power_of_two(min_elements) || !power_of_two(min_pointers) || max_bits > 64 || page_bits >= 64 ||
      log2_exact(min_elements) > max_bits)
    return std::unexpected(Hdf5Error::invalid_data("extensible array header parameters are inconsistent"));
  // Example: D = 16, M = 4, B = 32 give log2_d = 4, log2_m = 2, N = 29 and K = 4. The check 4 + 14
  // + 1 = 19 < 64 passes.
  h.log2_d = log2_exact(min_elements);
  h.log2_m = log2_exact(min_pointers);
  h.superblocks = 1 + max_bits - h.log2_d;
  h.direct = 2 * std::uint64_t{h.log2_m};
  // Keeps the shifts in block_entries, log2_d + ceil(u/2) for u up to N - 1, below 64 bits. It
  // also keeps the directly addressed super blocks within N.
  if (h.direct > h.superblocks || h.log2_d + h.superblocks / 2 + 1 >= 64)
    return std::unexpected(Hdf5Error::invalid_data("extensible array header parameters are inconsistent"));
  h.offset_width = (max_bits + 7) / 8;
  return h;
}

// Super block u: 2^floor(u/2) data blocks of D x 2^ceil(u/2) entries.
std::uint64_t blocks_in(std::uint64_t u) { return std::uint64_t{1} << (u / 2); }
// Example with D = 16: super blocks 0..3 hold 1, 1, 2 and 2 blocks of 16, 32, 32 and 64 entries.
std::uint64_t block_entries(const Header& h, std::uint64_t u) { return h.min_elements << ((u + 1) / 2); }
// Number of the first data block address of super block u (u <= K).
std::uint64_t first_direct_block(std::uint64_t u) {
  // Sums the blocks of all earlier super blocks. For example, u = 3 gives 1 + 1 + 2 = 4.
  std::uint64_t n = 0;
  for (std::uint64_t v = 0; v < u; ++v) n += blocks_in(v);
  return n;
}

struct IndexBlock {
  // A view into the bytes of keep.
  Bytes entries;                         // I entries
  std::vector<std::uint64_t> data_blocks;       // 2 (M - 1)
  std::vector<std::uint64_t> secondary_blocks;  // N - K
  // Holds the slice the entries were read from, alongside them.
  StorageSlice keep;
};

[[nodiscard]] Result<void> check_prefix(ByteCursor& c, const char* signature, const char* mismatch, const char* version_text,
                          std::uint8_t o) {
  // Checks the signature and that the version is 0, then skips the next 1 + o bytes.
  TRY(sig, c.read_byte_slice(4));
  if (std::memcmp(sig.data(), signature, 4) != 0) return std::unexpected(bad_signature(mismatch));
  TRY(version, c.read_le_u8());
  if (version != 0) return std::unexpected(Hdf5Error::other(std::string(version_text) + std::to_string(version)));
  TRY_VOID(c.skip_bytes(1 + std::uint64_t{o}));
  return {};
}

[[nodiscard]] Result<IndexBlock> read_index_block(const Storage& st, const Header& h, std::uint8_t o) {
  // For example, M = 4 gives 6 addresses, the same as first_direct_block(K) = 1 + 1 + 2 + 2 for K
  // = 4.
  const std::uint64_t direct_addrs = 2 * (h.min_pointers - 1);
  const std::uint64_t secondary = h.superblocks - h.direct;
  // Small numbers: at most 255 entries of 255 bytes and 2 x 128 + 65 addresses.
  const std::uint64_t size = 10 + std::uint64_t{o} + h.index_elements * h.entry_size + (direct_addrs + secondary) * o;
  auto sig = st.read_at(h.index_block, 4);
  if (!sig) return std::unexpected(sig.error());
  if (std::memcmp(sig->bytes().data(), "EAIB", 4) != 0) return std::unexpected(bad_signature("index block signature mismatch"));
  TRY(slice, st.read_at(h.index_block, size));
  ByteCursor c(slice.bytes());
  TRY_VOID(check_prefix(c, "EAIB", "index block signature mismatch", "unsupported extensible array index block version ", o));
  IndexBlock ib;
  TRY(entries, c.read_byte_slice(h.index_elements * h.entry_size));
  ib.entries = entries;
  for (std::uint64_t i = 0; i < direct_addrs; ++i) {
    TRY(a, c.read_sized_offset(o));
    ib.data_blocks.push_back(a);
  }
  for (std::uint64_t i = 0; i < secondary; ++i) {
    TRY(a, c.read_sized_offset(o));
    ib.secondary_blocks.push_back(a);
  }
  ib.keep = std::move(slice);
  return ib;
}

struct SecondaryBlock {
  std::vector<std::uint64_t> data_blocks;
  // Bits are packed MSB-first across blocks, and bit k * pages_per_block + q marks page q of data
  // block k as present.
  std::vector<std::uint8_t> bitmap;  // empty when its data blocks are not paged
  std::uint64_t pages_per_block = 0;
};

// A block is paged only when the page size is smaller than the block. For example, page_bits = 10
// with a 2048-entry block gives 2 pages, while a block of 1024 entries or fewer gives 0.
std::uint64_t pages_of(const Header& h, std::uint64_t entries) {
  if (h.page_bits == 0) return 0;
  const std::uint64_t p = std::uint64_t{1} << h.page_bits;
  return p < entries ? entries / p : 0;
}

[[nodiscard]] Result<SecondaryBlock> read_secondary_block(const Storage& st, const Header& h, std::uint64_t u, std::uint64_t at,
                                            std::uint8_t o) {
  SecondaryBlock sb;
  const std::uint64_t n = blocks_in(u);
  sb.pages_per_block = pages_of(h, block_entries(h, u));
  // Each block contributes ceil(pages/8) bitmap bytes; blocks that are not paged contribute none.
  const std::uint64_t bitmap = sb.pages_per_block ? n * ((sb.pages_per_block + 7) / 8) : 0;
  TRY(addrs, checked_mul_quantity(n, o, "extensible array secondary block size"));
  TRY(body, checked_add_quantity(addrs, bitmap, "extensible array secondary block size"));
  // The fixed part is 4 signature bytes, 1 version byte, 1 client byte, o bytes, the block-offset
  // field and a 4-byte checksum.
  TRY(size, checked_add_quantity(body, 10 + std::uint64_t{o} + h.offset_width, "extensible array secondary block size"));
  auto sig = st.read_at(at, 4);
  if (!sig) return std::unexpected(sig.error());
  if (std::memcmp(sig->bytes().data(), "EASB", 4) != 0)
    return std::unexpected(bad_signature("secondary block signature mismatch"));
  TRY(slice, st.read_at(at, size));
  ByteCursor c(slice.bytes());
  TRY_VOID(check_prefix(c, "EASB", "secondary block signature mismatch",
                        "unsupported extensible array secondary block version ", o));
  // Skips the block-offset field.
  TRY_VOID(c.skip_bytes(h.offset_width));
  TRY(bits, c.read_byte_slice(bitmap));
  sb.bitmap.assign(bits.begin(), bits.end());
  // The address list grows only as addresses are read from bytes present.
  for (std::uint64_t i = 0; i < n; ++i) {
    TRY(a, c.read_sized_offset(o));
    sb.data_blocks.push_back(a);
  }
  return sb;
}

bool bit_set(const std::vector<std::uint8_t>& bitmap, std::uint64_t i) {
  // Bits are read MSB-first within a byte; a bit past the bitmap reads as unset. For example, i =
  // 9 tests byte 1 with mask 0x40.
  return i / 8 < bitmap.size() && (bitmap[i / 8] & (0x80u >> (i % 8))) != 0;
}

// Looks up entries for one chunk index. It holds references to its inputs, so they must outlive
// it. secondary_ caches secondary blocks by super block and checked_ records data blocks whose
// prefix has been validated, so each is read once.
class Walker {
 public:
  Walker(const Storage& st, const Header& h, const IndexBlock& ib, std::uint8_t o, const ChunkGrid& g,
         std::vector<ChunkLocation>& out)
      : st_(st), h_(h), ib_(ib), o_(o), g_(g), out_(out), undefined_(undefined_address(o)) {}

  void add(const ChunkIndexEntry& e, std::vector<std::uint64_t> origin) {
    // Chunks never written, with an undefined address, are left out. Unfiltered chunks get size
    // and mask 0.
    if (e.address == undefined_) return;
    out_.push_back({std::move(origin), e.address, h_.filtered ? e.size : 0, h_.filtered ? e.filter_mask : 0});
  }

  // Where the data block of super block u, number k lives, and the page
  // bitmap of its super block (nullptr: not paged). Undefined: not written.
  [[nodiscard]] Result<std::optional<std::pair<std::uint64_t, const SecondaryBlock*>>> data_block(std::uint64_t u, std::uint64_t k) {
    using Out = std::optional<std::pair<std::uint64_t, const SecondaryBlock*>>;
    // Direct super blocks use one flat address list in the index block. For example, u = 3, k = 1
    // uses address 4 + 1 = 5.
    if (u < h_.direct) {
      const std::uint64_t n = first_direct_block(u) + k;
      if (n >= ib_.data_blocks.size() || ib_.data_blocks[n] == undefined_) return Out{};
      // Blocks addressed from the index block have no bitmap, so a block size that would need
      // pages is rejected.
      if (pages_of(h_, block_entries(h_, u)))
        return std::unexpected(Hdf5Error::invalid_data("extensible array data block is paged without a page bitmap"));
      return Out{std::pair{ib_.data_blocks[n], nullptr}};
    }
    // Super block u is found in the index block's secondary list at position u - K.
    const std::uint64_t s = u - h_.direct;
    if (s >= ib_.secondary_blocks.size() || ib_.secondary_blocks[s] == undefined_) return Out{};
    auto it = secondary_.find(u);
    if (it == secondary_.end()) {
      TRY(sb, read_secondary_block(st_, h_, u, ib_.secondary_blocks[s], o_));
      it = secondary_.emplace(u, std::move(sb)).first;
    }
    const SecondaryBlock& sb = it->second;
    if (k >= sb.data_blocks.size() || sb.data_blocks[k] == undefined_) return Out{};
    return Out{std::pair{sb.data_blocks[k], &sb}};
  }

  [[nodiscard]] Result<void> check_data_block(std::uint64_t at) {
    if (checked_.count(at)) return {};
    // Only the 6 + o byte prefix is read; the checks are signature and version 0.
    TRY(prefix, st_.read_at(at, 6 + std::uint64_t{o_}));
    ByteCursor c(prefix.bytes());
    TRY_VOID(check_prefix(c, "EADB", "data block signature mismatch", "unsupported extensible array data block version ", o_));
    checked_.emplace(at, true);
    return {};
  }

  // One entry by array index, or nothing when it was never written.
  [[nodiscard]] Result<std::optional<ChunkIndexEntry>> entry(std::uint64_t e) {
    using Out = std::optional<ChunkIndexEntry>;
    const std::uint64_t s = h_.entry_size;
    if (e < h_.index_elements) {
      ByteCursor c(ib_.entries.subspan(e * s, s));
      TRY(v, decode_chunk_index_entry(c, h_.filtered, o_, h_.entry_size, kBadEntrySize));
      return Out{v};
    }
    const std::uint64_t rel = e - h_.index_elements;
    // Example with D = 16, I = 4 and e = 54: rel = 50, (50 >> 4) + 1 = 4, so u = 2. Then r = 50 -
    // 16 * 3 = 2 and a block holds 32 entries, giving k = 0 and j = 2.
    const std::uint64_t u = log2_exact((rel >> h_.log2_d) + 1);
    if (u >= h_.superblocks) return std::unexpected(Hdf5Error::invalid_data("missing extensible array entry"));
    const std::uint64_t r = rel - h_.min_elements * ((std::uint64_t{1} << u) - 1);
    const std::uint64_t per_block = block_entries(h_, u);
    const std::uint64_t k = r / per_block, j = r % per_block;
    TRY(block, data_block(u, k));
    if (!block) return Out{};
    const auto [at, sb] = *block;
    TRY_VOID(check_data_block(at));
    std::uint64_t pos;
    // Entries start after 4 signature bytes, 1 version byte, 1 client byte, o bytes and the
    // block-offset field.
    const std::uint64_t prefix = 6 + std::uint64_t{o_} + h_.offset_width;
    // A paged block has 4 bytes after the prefix, and each page takes page_entries * s + 4 bytes.
    // For example, 1024 entries of 8 bytes make a 8196-byte stride, so page 2 starts at at +
    // prefix + 4 + 16392.
    if (sb && sb->pages_per_block) {
      const std::uint64_t page_entries = std::uint64_t{1} << h_.page_bits;
      const std::uint64_t q = j / page_entries;
      // An unset bit means the page was never written, so there is no entry.
      if (!bit_set(sb->bitmap, k * sb->pages_per_block + q)) return Out{};
      TRY(stride, checked_add_quantity(page_entries * s, 4, "extensible array page address"));
      TRY(page_off, checked_mul_quantity(q, stride, "extensible array page address"));
      TRY(base, checked_add_quantity(at, prefix + 4, "extensible array page address"));
      TRY(page_at, checked_add_quantity(base, page_off, "extensible array page address"));
      pos = page_at + (j % page_entries) * s;
    } else {
      TRY(off, checked_mul_quantity(j, s, "extensible array entry address"));
      TRY(p, checked_add_quantity(at + prefix, off, "extensible array entry address"));
      pos = p;
    }
    auto slice = st_.read_at(pos, s);
    // A failed read is reported as a missing entry rather than with its own kind.
    if (!slice) return std::unexpected(Hdf5Error::invalid_data("missing extensible array entry"));
    ByteCursor c(slice->bytes());
    TRY(v, decode_chunk_index_entry(c, h_.filtered, o_, h_.entry_size, kBadEntrySize));
    return Out{v};
  }

  // Every written entry in array index order, block by block.
  [[nodiscard]] Result<void> all() {
    {
      // Entries are decoded in array order. next holds the array index of the current block's
      // first entry and advances even for skipped blocks, so origins stay aligned.
      ByteCursor c(ib_.entries);
      for (std::uint64_t e = 0; e < h_.index_elements; ++e) {
        TRY(v, decode_chunk_index_entry(c, h_.filtered, o_, h_.entry_size, kBadEntrySize));
        if (auto origin = g_.origin_of(e)) add(v, std::move(*origin));
      }
    }
    std::uint64_t next = h_.index_elements;
    for (std::uint64_t u = 0; u < h_.superblocks; ++u) {
      const std::uint64_t per_block = block_entries(h_, u);
      for (std::uint64_t k = 0; k < blocks_in(u); ++k, next += per_block) {
        // Entries past the current extents cannot be listed: stop there.
        if (!g_.origin_of(next) && beyond(next)) return {};
        TRY(block, data_block(u, k));
        if (!block) continue;
        const auto [at, sb] = *block;
        TRY_VOID(check_data_block(at));
        const std::uint64_t prefix = 6 + std::uint64_t{o_} + h_.offset_width;
        // A block that is not paged is treated as a single page of per_block entries.
        const std::uint64_t page_entries = sb && sb->pages_per_block ? std::uint64_t{1} << h_.page_bits : per_block;
        const std::uint64_t pages = sb && sb->pages_per_block ? sb->pages_per_block : 1;
        for (std::uint64_t q = 0; q < pages; ++q) {
          std::uint64_t pos = at + prefix;
          if (sb && sb->pages_per_block) {
            if (!bit_set(sb->bitmap, k * pages + q)) continue;
            pos = at + prefix + 4 + q * (page_entries * h_.entry_size + 4);
          }
          TRY(bytes_len, checked_mul_quantity(page_entries, h_.entry_size, "extensible array data block size"));
          TRY(slice, st_.read_at(pos, bytes_len));
          ByteCursor c(slice.bytes());
          for (std::uint64_t i = 0; i < page_entries; ++i) {
            TRY(v, decode_chunk_index_entry(c, h_.filtered, o_, h_.entry_size, kBadEntrySize));
            // The entry's array index is next + q * page_entries + i.
            if (auto origin = g_.origin_of(next + q * page_entries + i)) add(v, std::move(*origin));
          }
        }
      }
    }
    return {};
  }

 private:
  // True once array index e lies past every chunk of the current extents.
  bool beyond(std::uint64_t e) const {
    // The last chunk's coordinates give the highest live array index. Any dimension with zero
    // chunks makes every index count as beyond, and so does a failed linearisation.
    std::vector<std::uint64_t> last;
    for (std::uint64_t n : g_.current_chunks()) {
      if (n == 0) return true;
      last.push_back(n - 1);
    }
    auto top = g_.linear(last);
    return !top || e > *top;
  }

  const Storage& st_;
  const Header& h_;
  const IndexBlock& ib_;
  std::uint8_t o_;
  const ChunkGrid& g_;
  std::vector<ChunkLocation>& out_;
  std::uint64_t undefined_;
  // Keyed by super block number, and filled lazily by data_block.
  std::map<std::uint64_t, SecondaryBlock> secondary_;
  // Keyed by data block address.
  std::map<std::uint64_t, bool> checked_;
};

}  // namespace

// With a box, each chunk in it is looked up on its own through entry(); without one, every written
// entry is listed in array order.
Result<std::vector<ChunkLocation>> list_extensible_array_chunks(const Storage& st, std::uint64_t header_address,
                                                                std::uint8_t o, std::uint8_t l, const ChunkGrid& grid,
                                                                const ChunkBox* box) {
  TRY(h, read_header(st, header_address, o, l));
  std::vector<ChunkLocation> out;
  // An undefined index block address means no chunk has been written, so the list is empty.
  if (h.index_block == undefined_address(o)) return out;
  TRY(ib, read_index_block(st, h, o));
  Walker w(st, h, ib, o, grid, out);
  if (!box) {
    TRY_VOID(w.all());
    return out;
  }
  for (const auto& c : chunk_indices_in_box(*box)) {
    TRY(e, grid.linear(c));
    TRY(entry, w.entry(e));
    // Unwritten chunks are skipped here, and add() also drops undefined addresses.
    if (entry) w.add(*entry, grid.origin_of_coords(c));
  }
  return out;
}

}  // namespace hdf5
