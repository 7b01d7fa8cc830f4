/*
 * Reads version-2 B-trees. read_btree_v2_header parses and checksum-verifies the header;
 * collect_btree_v2_records checks its counts, derives the record shape and the child-pointer
 * widths, then walks depth-first from the root. A RecordWalk carries the state every recursive
 * call shares: storage, header, shape, optional box, widths, the caller's output vector and the
 * addresses already read. read_internal decodes a node's records and child pointers, verifies its
 * checksum, then visits each child before emitting the record after it, so records come out in key
 * order. Each node may be read once, and without a box the records gathered must equal the
 * header's total.
 */
#include "hdf5/btree_v2.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "base/checked.hpp"
#include "base/try.hpp"
#include "hdf5/checksum.hpp"

namespace hdf5 {

namespace {


// Bytes needed to encode values up to v: floor(log2 v) / 8 + 1.
std::uint8_t limit_enc_size(std::uint64_t v) {
  // For v = 255 the top bit is 7, giving 1 byte; for 256 it is 8, giving 2; zero is handled apart
  // because __builtin_clzll is undefined for it.
  const unsigned log2 = v == 0 ? 0 : 63u - static_cast<unsigned>(__builtin_clzll(v));
  return static_cast<std::uint8_t>(log2 / 8 + 1);
}

constexpr std::uint64_t kPrefix = 10;  // signature, version, type, checksum

// Child pointer field widths of internal nodes, by node depth: the record
// count of a child is sized for the most records a leaf holds; nodes of
// depth 2 or more also store the child's total, sized for the most records
// a subtree of that depth holds.
struct PointerWidths {
  std::uint8_t count = 1;
  std::vector<std::uint8_t> total;  // by depth; total[d] for nodes of depth d (d >= 2)
};

PointerWidths pointer_widths(const BTreeV2Header& h, std::uint8_t o) {
  PointerWidths w;
  // A zero record size or a node with no room past the prefix gives leaf_max 0 and count width 1,
  // so nothing divides by zero or wraps.
  const std::uint64_t leaf_max =
      h.record_size == 0 || h.node_size < kPrefix + 1 ? 0 : (h.node_size - kPrefix) / h.record_size;
  w.count = h.record_size == 0 || h.node_size < kPrefix + 1 ? 1 : limit_enc_size(leaf_max);
  // Sized so total[depth] can be indexed directly; entries 0 and 1 stay 0, as only nodes of depth
  // 2 or more store a total.
  w.total.assign(std::size_t{h.depth} + 1, 0);
  std::uint64_t cum_below = leaf_max;  // most records under a node of depth d-1
  std::uint8_t cum_below_size = 0;
  // For node_size 512, record_size 16 and o 8: leaf_max 31 gives count width 1; depth 1 pointers
  // are 9 bytes and fit 19 records, so at most 20*31+19 = 639 records, which needs 2 bytes and
  // becomes total[2].
  for (std::size_t d = 1; d <= h.depth; ++d) {
    w.total[d] = cum_below_size;
    const std::uint64_t ptr = std::uint64_t{o} + w.count + (d > 1 ? cum_below_size : 0);
    std::uint64_t max_nrec = 0;
    // With no room left for a record, max_nrec stays 0 and the subtree maximum equals the records
    // under one child.
    if (h.node_size > kPrefix + ptr && std::uint64_t{h.record_size} + ptr > 0)
      max_nrec = (h.node_size - (kPrefix + ptr)) / (h.record_size + ptr);
    // (max + 1) * below + max, saturating: deeper than files ever are.
    const auto t = base::checked_mul<std::uint64_t>(max_nrec + 1, cum_below);
    const std::uint64_t cum =
        (t ? base::checked_add<std::uint64_t>(*t, max_nrec) : std::nullopt).value_or(~std::uint64_t{0});
    cum_below = cum;
    cum_below_size = std::min<std::uint8_t>(limit_enc_size(cum), 8);
  }
  return w;
}

// out refers to the caller's vector, so records append in visit order; visited refuses a node
// reached again, so a cycle cannot loop or duplicate records.
struct RecordWalk {
  const Storage& storage;
  const BTreeV2Header& header;
  BTreeV2RecordShape shape;
  const ChunkBox* box;
  PointerWidths widths;
  std::vector<BTreeV2Record>& out;
  std::unordered_set<std::uint64_t> visited;
};

// Checked only without a box, since a box keeps fewer records; running after each push stops a
// malformed tree at its first excess record.
[[nodiscard]] Result<void> check_collected(const RecordWalk& w) {
  if (!w.box && w.out.size() > w.header.total_records)
    return std::unexpected(Hdf5Error::invalid_data("B-tree v2 traversal collected more than the " +
                                                   std::to_string(w.header.total_records) +
                                                   " records the header declares"));
  return {};
}

// The address is marked visited before reading. The node's node_size bytes must carry the
// signature, version 0 at byte 4 and, at byte 5, the header's record type.
[[nodiscard]] Result<StorageSlice> read_node(RecordWalk& w, std::uint64_t address, const char* signature, const char* context,
                               const char* mismatch) {
  if (!w.visited.insert(address).second)
    return std::unexpected(Hdf5Error::invalid_data("B-tree v2 node at " + hex_address(address) + " is reached twice"));
  TRY(node, w.storage.read_at(address, w.header.node_size));
  const Bytes b = node.bytes();
  if (b.size() < 4) return std::unexpected(Hdf5Error::unexpected_eof(0, 4, b.size()));
  if (std::memcmp(b.data(), signature, 4) != 0) return std::unexpected(Hdf5Error::signature(Hdf5Error::Kind::InvalidBTreeV2Signature, context));
  if (b.size() < 6) return std::unexpected(Hdf5Error::unexpected_eof(4, 2, b.size() - 4));
  if (b[4] != 0) return std::unexpected(Hdf5Error::byte(Hdf5Error::Kind::UnsupportedBTreeVersion, b[4]));
  if (b[5] != w.header.record_type)
    return std::unexpected(Hdf5Error::invalid_data(std::string(mismatch) + std::to_string(w.header.record_type) +
                                                   ", node says " + std::to_string(b[5])));
  return node;
}

// The 4 checksum bytes sit at end, right after the last parsed field rather than at the node's
// end, and cover bytes [0, end).
[[nodiscard]] Result<void> verify_at(Bytes node, std::uint64_t end) {
  ByteCursor c(node, end);
  TRY(stored, c.read_le_u32());
  const std::uint32_t computed = jenkins_lookup3_checksum(node.first(end));
  if (stored != computed) return std::unexpected(Hdf5Error::checksum_mismatch(stored, computed));
  return {};
}

// Records start at byte 6. Every record is decoded even when the box drops it, because the
// checksum's position depends on all of them.
[[nodiscard]] Result<void> read_leaf(RecordWalk& w, std::uint64_t address, std::uint16_t count) {
  TRY(node, read_node(w, address, "BTLF", "leaf node", "B-tree v2 leaf node type mismatch: header says "));
  ByteCursor c(node.bytes(), 6);
  for (std::uint32_t i = 0; i < count; ++i) {
    TRY(record, decode_btree_v2_record(c, w.shape));
    if (btree_v2_record_in_box(record, w.box)) {
      w.out.push_back(std::move(record));
      TRY_VOID(check_collected(w));
    }
  }
  return verify_at(node.bytes(), c.position());
}

// depth is this node's depth, 1 when its children are leaves. After the count records come count +
// 1 pointers: an o-byte address, a widths.count-byte record count and, at depth 2 or more, a
// subtree total that is skipped.
[[nodiscard]] Result<void> read_internal(RecordWalk& w, std::uint64_t address, std::uint16_t count, std::uint16_t depth) {
  TRY(node, read_node(w, address, "BTIN", "internal node", "B-tree v2 internal node type mismatch: header says "));
  ByteCursor c(node.bytes(), 6);
  std::vector<BTreeV2Record> records;
  std::vector<bool> kept;
  records.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    TRY(record, decode_btree_v2_record(c, w.shape));
    // The box test is stored by index because records are emitted later, between their children.
    kept.push_back(btree_v2_record_in_box(record, w.box));
    records.push_back(std::move(record));
  }
  struct Child {
    std::uint64_t address;
    std::uint16_t count;
  };
  std::vector<Child> children;
  children.reserve(std::size_t{count} + 1);
  const std::uint8_t o = w.shape.size_of_offsets;
  for (std::uint32_t i = 0; i <= count; ++i) {
    TRY(child, c.read_sized_offset(o));
    TRY(n, c.read_variable_uint(w.widths.count));
    if (depth >= 2) TRY_VOID(c.skip_bytes(w.widths.total[depth]));
    // The count is passed on as a 16-bit value, so larger counts are refused.
    if (n > 0xFFFF)
      return std::unexpected(Hdf5Error::invalid_data("B-tree v2 child record count " + std::to_string(n) +
                                                     " exceeds 65535"));
    children.push_back(Child{child, static_cast<std::uint16_t>(n)});
  }
  // Verified before any child is followed, so a corrupt node's pointers are never used.
  TRY_VOID(verify_at(node.bytes(), c.position()));
  // Child i holds keys below record i: emitting child i and then record i, with the last child
  // alone, yields key order.
  for (std::size_t i = 0; i <= count; ++i) {
    // An undefined child is skipped, but the record after it is still emitted.
    if (children[i].address != undefined_address(o)) {
      if (depth - 1 > 0)
        TRY_VOID(read_internal(w, children[i].address, children[i].count, static_cast<std::uint16_t>(depth - 1)));
      else
        TRY_VOID(read_leaf(w, children[i].address, children[i].count));
    }
    if (i < count && kept[i]) {
      w.out.push_back(std::move(records[i]));
      TRY_VOID(check_collected(w));
    }
  }
  return {};
}

}  // namespace

// Fixed bytes per type, matching decode_btree_v2_record: 4-byte hash (5), 8-byte order (6), flags
// plus order plus hash (8), flags plus order (9). Other types, or a record smaller than its fixed
// part, get 0; type 8 with size 17 leaves 8.
std::uint16_t btree_v2_heap_id_length(std::uint8_t type, std::uint16_t r) {
  const std::uint16_t fixed = type == 5 ? 4 : type == 6 ? 8 : type == 8 ? 9 : type == 9 ? 5 : 0;
  if (fixed == 0) return 0;
  return r < fixed ? 0 : static_cast<std::uint16_t>(r - fixed);
}

std::uint8_t btree_v2_leaf_count_width(std::uint32_t node_size, std::uint16_t record_size) {
  if (record_size == 0 || node_size < kPrefix + 1) return 1;
  return limit_enc_size((node_size - kPrefix) / record_size);
}

// One byte more than needed, capped at 8: 65536 has top bit 16, so 1 + 24/8 = 4; 255 and 0 both
// give 2.
std::uint8_t filtered_chunk_size_width(std::uint64_t chunk_bytes) {
  const unsigned log2 = chunk_bytes == 0 ? 0 : 63u - static_cast<unsigned>(__builtin_clzll(chunk_bytes));
  return static_cast<std::uint8_t>(std::min(1u + (log2 + 8) / 8, 8u));
}

// Only sizes 2, 4 and 8 pass. The 22 fixed bytes are signature 4, version, type, node size 4,
// record size 2, depth 2, split, merge, root count 2 and the 4-byte checksum over everything
// before it.
Result<BTreeV2Header> read_btree_v2_header(const Storage& storage, std::uint64_t address, std::uint8_t o,
                                           std::uint8_t l) {
  if (o != 2 && o != 4 && o != 8) return std::unexpected(Hdf5Error::byte(Hdf5Error::Kind::UnsupportedOffsetSize, o));
  if (l != 2 && l != 4 && l != 8) return std::unexpected(Hdf5Error::byte(Hdf5Error::Kind::UnsupportedLengthSize, l));
  TRY(bytes, storage.read_at(address, 22u + o + l));
  const Bytes b = bytes.bytes();
  if (std::memcmp(b.data(), "BTHD", 4) != 0)
    return std::unexpected(Hdf5Error::signature(Hdf5Error::Kind::InvalidBTreeV2Signature, "header"));
  ByteCursor c(b, 4);
  TRY(version, c.read_le_u8());
  if (version != 0) return std::unexpected(Hdf5Error::byte(Hdf5Error::Kind::UnsupportedBTreeVersion, version));
  BTreeV2Header h;
  TRY(type, c.read_le_u8());
  h.record_type = type;
  TRY(node_size, c.read_le_u32());
  h.node_size = node_size;
  TRY(record_size, c.read_le_u16());
  h.record_size = record_size;
  TRY(depth, c.read_le_u16());
  h.depth = depth;
  TRY(split, c.read_le_u8());
  h.split_percent = split;
  TRY(merge, c.read_le_u8());
  h.merge_percent = merge;
  TRY(root, c.read_sized_offset(o));
  h.root_address = root;
  TRY(root_count, c.read_le_u16());
  h.root_record_count = root_count;
  TRY(total, c.read_sized_length(l));
  h.total_records = total;
  TRY_VOID(verify_at(b, c.position()));
  return h;
}

// On success the cursor ends record_size bytes past start, unused bytes padded over, so records
// decode back to back.
Result<BTreeV2Record> decode_btree_v2_record(ByteCursor& c, const BTreeV2RecordShape& s) {
  const std::uint64_t start = c.position();
  auto heap_id = [&]() -> Result<std::vector<std::uint8_t>> {
    TRY(id, c.read_byte_slice(s.heap_id_length));
    return std::vector<std::uint8_t>(id.begin(), id.end());
  };
  // Takes as many 8-byte offsets as fit after the fixed part; leftover bytes under 8 go to the
  // padding step. Record size 24 with fixed 8 gives two.
  auto offsets = [&](std::uint64_t fixed) -> Result<std::vector<std::uint64_t>> {
    if (s.record_size < fixed)
      return std::unexpected(Hdf5Error::invalid_data("B-tree v2 record size " + std::to_string(s.record_size) +
                                                     " is too small for record type " +
                                                     std::to_string(s.record_type)));
    const std::uint64_t k = (s.record_size - fixed) / 8;
    std::vector<std::uint64_t> v;
    v.reserve(k);
    for (std::uint64_t i = 0; i < k; ++i) {
      TRY(x, c.read_le_u64());
      v.push_back(x);
    }
    return v;
  };
  BTreeV2Record record;
  switch (s.record_type) {
    case 5: {
      TRY(hash, c.read_le_u32());
      TRY(id, heap_id());
      record = btree_v2::LinkName{std::move(id), hash};
      break;
    }
    case 6: {
      TRY(order, c.read_le_u64());
      TRY(id, heap_id());
      record = btree_v2::LinkCreationOrder{std::move(id), order};
      break;
    }
    case 8: {
      TRY(id, heap_id());
      TRY(flags, c.read_le_u8());
      TRY(order, c.read_le_u32());
      TRY(hash, c.read_le_u32());
      record = btree_v2::AttributeName{std::move(id), flags, order, hash};
      break;
    }
    case 9: {
      TRY(id, heap_id());
      // The byte before the creation order is not kept.
      TRY_VOID(c.skip_bytes(1));
      TRY(order, c.read_le_u32());
      record = btree_v2::AttributeCreationOrder{std::move(id), order};
      break;
    }
    case 10: {
      if (s.record_size < s.size_of_offsets) return std::unexpected(Hdf5Error::invalid_data(
          "B-tree v2 record size " + std::to_string(s.record_size) + " is too small for record type 10"));
      TRY(address, c.read_sized_offset(s.size_of_offsets));
      TRY(scaled, offsets(s.size_of_offsets));
      record = btree_v2::UnfilteredChunk{address, std::move(scaled)};
      break;
    }
    case 11: {
      // With o 8, width 4 and record size 32, 16 bytes remain: two scaled offsets.
      const std::uint64_t fixed = std::uint64_t{s.size_of_offsets} + s.chunk_size_width + 4;
      if (s.record_size < fixed) return std::unexpected(Hdf5Error::invalid_data(
          "B-tree v2 record size " + std::to_string(s.record_size) + " is too small for record type 11"));
      TRY(address, c.read_sized_offset(s.size_of_offsets));
      TRY(size, c.read_variable_uint(s.chunk_size_width));
      TRY(mask, c.read_le_u32());
      TRY(scaled, offsets(fixed));
      record = btree_v2::FilteredChunk{address, size, mask, std::move(scaled)};
      break;
    }
    // Returns at once; reading record_size bytes already ends the record.
    default: {
      TRY(raw, c.read_byte_slice(s.record_size));
      return BTreeV2Record{btree_v2::Raw{s.record_type, std::vector<std::uint8_t>(raw.begin(), raw.end())}};
    }
  }
  const std::uint64_t used = c.position() - start;
  if (used < s.record_size) TRY_VOID(c.skip_bytes(s.record_size - used));
  return record;
}

// Non-chunk records and a null box keep everything. A chunk needs each tested offset within
// first..last inclusive: {2, 5} against first {0, 4} and last {3, 4} fails, since 5 > 4.
bool btree_v2_record_in_box(const BTreeV2Record& record, const ChunkBox* box) {
  if (!box) return true;
  const std::vector<std::uint64_t>* scaled = nullptr;
  if (const auto* u = std::get_if<btree_v2::UnfilteredChunk>(&record)) scaled = &u->scaled_offsets;
  if (const auto* f = std::get_if<btree_v2::FilteredChunk>(&record)) scaled = &f->scaled_offsets;
  if (!scaled) return true;
  // Axes the box does not bound are not tested.
  const std::size_t n = std::min({scaled->size(), box->first.size(), box->last.size()});
  for (std::size_t i = 0; i < n; ++i)
    if ((*scaled)[i] < box->first[i] || (*scaled)[i] > box->last[i]) return false;
  return true;
}

// A tree declaring no records must have root count 0 and returns empty without reading storage; a
// non-empty one needs a defined root and a non-zero root count. The depth limit also bounds the
// recursion.
Result<std::vector<BTreeV2Record>> collect_btree_v2_records(const Storage& storage, const BTreeV2Header& h,
                                                            std::uint8_t o, std::uint8_t l,
                                                            std::span<const std::uint32_t> chunk_dims,
                                                            const ChunkBox* box) {
  if (o != 2 && o != 4 && o != 8) return std::unexpected(Hdf5Error::byte(Hdf5Error::Kind::UnsupportedOffsetSize, o));
  if (l != 2 && l != 4 && l != 8) return std::unexpected(Hdf5Error::byte(Hdf5Error::Kind::UnsupportedLengthSize, l));
  const bool root_undefined = h.root_address == undefined_address(o);
  const std::string inconsistent = "inconsistent B-tree v2 counts: root has " + std::to_string(h.root_record_count) +
                                   ", tree declares " + std::to_string(h.total_records) + " total";
  std::vector<BTreeV2Record> out;
  if (h.total_records == 0) {
    if (h.root_record_count == 0) return out;
    if (root_undefined)
      return std::unexpected(Hdf5Error::invalid_data("non-empty B-tree v2 has an undefined root address"));
    return std::unexpected(Hdf5Error::invalid_data(inconsistent));
  }
  if (root_undefined) return std::unexpected(Hdf5Error::invalid_data("non-empty B-tree v2 has an undefined root address"));
  if (h.root_record_count == 0) return std::unexpected(Hdf5Error::invalid_data(inconsistent));
  if (h.depth > kMaxBTreeV2Depth)
    return std::unexpected(Hdf5Error::invalid_data("B-tree v2 depth " + std::to_string(h.depth) +
                                                   " exceeds the limit of " + std::to_string(kMaxBTreeV2Depth)));

  // chunk_size_width starts at the size of lengths and changes only for filtered chunk trees given
  // their axes.
  BTreeV2RecordShape shape{h.record_type, h.record_size, o, l, btree_v2_heap_id_length(h.record_type, h.record_size), l};
  if (h.record_type == 11 && !chunk_dims.empty()) {
    // The record holds address, chunk size, filter mask and one scaled
    // offset an axis; the chunk-size width is what is left.
    const std::int64_t width = std::int64_t{h.record_size} - o - 4 - 8 * std::int64_t(chunk_dims.size());
    // Record size 32, offsets of 8 and 2 axes leave 32 - 8 - 4 - 16 = 4 bytes; any result outside
    // 1..8 is refused.
    if (width < 1 || width > 8)
      return std::unexpected(Hdf5Error::invalid_data("B-tree v2 filtered chunk record size " +
                                                     std::to_string(h.record_size) + " does not fit " +
                                                     std::to_string(chunk_dims.size()) + " axes"));
    shape.chunk_size_width = static_cast<std::uint8_t>(width);
  }
  RecordWalk w{storage, h, shape, box, pointer_widths(h, o), out, {}};
  if (h.depth == 0)
    TRY_VOID(read_leaf(w, h.root_address, h.root_record_count));
  else
    TRY_VOID(read_internal(w, h.root_address, h.root_record_count, h.depth));
  // check_collected catches too many records; this catches too few.
  if (!box && out.size() != h.total_records)
    return std::unexpected(Hdf5Error::invalid_data("B-tree v2 traversal collected " + std::to_string(out.size()) +
                                                   " records, header declares " + std::to_string(h.total_records)));
  return out;
}

}  // namespace hdf5
