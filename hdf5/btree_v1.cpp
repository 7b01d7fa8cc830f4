#include "hdf5/btree_v1.hpp"

#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "base/checked.hpp"
#include "base/try.hpp"

namespace hdf5 {

namespace {

std::string hex(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%#llx", static_cast<unsigned long long>(v));
  return v == 0 ? "0x0" : buf;
}

struct Walk {
  const Storage& storage;
  std::uint8_t o, l;
  std::optional<std::uint32_t> ndims;
  std::span<const std::uint32_t> chunk_dimensions;
  const ChunkBox* box;
};

Result<std::uint64_t> key_size(const Walk& w, std::uint8_t node_type) {
  if (node_type == 0) return std::uint64_t{w.l};
  if (node_type == 1) {
    if (!w.ndims) return std::unexpected(Hdf5Error::invalid_data("ndims required for raw data chunk B-tree keys"));
    return 8 + 8 * (std::uint64_t{*w.ndims} + 1);
  }
  return std::unexpected(Hdf5Error::invalid_data("unknown v1 B-tree node type: " + std::to_string(node_type)));
}

Result<BTreeV1Key> read_key(const Walk& w, ByteCursor& c, std::uint8_t node_type) {
  if (node_type == 0) {
    TRY(offset, c.read_sized_length(w.l));
    return Result<BTreeV1Key>(std::in_place, std::in_place_type<BTreeV1GroupKey>, BTreeV1GroupKey{offset});
  }
  TRY(size, c.read_le_u32());
  TRY(mask, c.read_le_u32());
  BTreeV1ChunkKey k{size, mask, {}};
  // The node is already known to hold every key, so this is bounded by its bytes.
  k.offsets.reserve(*w.ndims + 1);
  for (std::uint64_t i = 0; i <= *w.ndims; ++i) {
    TRY(v, c.read_le_u64());
    k.offsets.push_back(v);
  }
  return BTreeV1Key{std::move(k)};
}

Result<bool> in_box(const Walk& w, const BTreeV1ChunkKey& k) {
  if (!w.box) return true;
  const std::size_t n = std::min(w.chunk_dimensions.size(), k.offsets.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (w.chunk_dimensions[i] == 0)
      return std::unexpected(Hdf5Error::invalid_data("chunk dimension " + std::to_string(i) + " is zero"));
    const std::uint64_t index = k.offsets[i] / w.chunk_dimensions[i];
    if (i < w.box->first.size() && index < w.box->first[i]) return false;
    if (i < w.box->last.size() && index > w.box->last[i]) return false;
  }
  return true;
}

struct Node {
  std::uint8_t type = 0, level = 0;
  std::vector<BTreeV1Key> keys;
  std::vector<std::uint64_t> children;
};

Result<Node> read_node(const Walk& w, std::uint64_t address) {
  TRY(head, w.storage.read_at(address, 8u + 2u * w.o));
  if (std::memcmp(head.bytes().data(), "TREE", 4) != 0)
    return std::unexpected(Hdf5Error::plain(Hdf5Error::Kind::InvalidBTreeSignature));
  ByteCursor hc(head.bytes(), 4);
  TRY(type, hc.read_le_u8());
  TRY(level, hc.read_le_u8());
  TRY(entries, hc.read_le_u16());
  TRY(ks, key_size(w, type));
  // 8 + 2O + E*O + (E+1)*key size; E is 16 bits, so only the key size can overflow.
  TRY(keys_bytes, checked_mul_quantity(std::uint64_t{entries} + 1, ks, "v1 B-tree node size"));
  TRY(node_bytes, checked_add_quantity(keys_bytes, 8u + 2u * w.o + std::uint64_t{entries} * w.o, "v1 B-tree node size"));
  TRY(whole, w.storage.read_at(address, node_bytes));
  ByteCursor c(whole.bytes(), 8u + 2u * w.o);
  Node n;
  n.type = type;
  n.level = level;
  n.keys.reserve(std::uint64_t{entries} + 1);
  n.children.reserve(entries);
  for (std::uint32_t k = 0; k <= entries; ++k) {
    TRY(key, read_key(w, c, type));
    n.keys.push_back(std::move(key));
    if (k < entries) {
      TRY(child, c.read_sized_offset(w.o));
      n.children.push_back(child);
    }
  }
  return n;
}

}  // namespace

Result<std::vector<BTreeV1Record>> collect_btree_v1_records(const Storage& storage, std::uint64_t root_address,
                                                            std::uint8_t o, std::uint8_t l,
                                                            std::optional<std::uint32_t> ndims,
                                                            std::span<const std::uint32_t> chunk_dimensions,
                                                            const ChunkBox* box) {
  if (o != 2 && o != 4 && o != 8) return std::unexpected(Hdf5Error::byte(Hdf5Error::Kind::UnsupportedOffsetSize, o));
  if (l != 2 && l != 4 && l != 8) return std::unexpected(Hdf5Error::byte(Hdf5Error::Kind::UnsupportedLengthSize, l));
  const Walk w{storage, o, l, ndims, chunk_dimensions, box};
  std::vector<BTreeV1Record> out;
  if (root_address == undefined_address(o)) return out;
  // Depth first, children left to right, on an explicit stack. Each child
  // must sit one level below its parent and no node may be reached twice, so
  // a damaged tree that points back up or sideways ends at once.
  struct Pending {
    std::uint64_t address;
    std::optional<std::uint8_t> level;  // the level the parent requires
  };
  std::vector<Pending> stack{{root_address, std::nullopt}};
  std::unordered_set<std::uint64_t> visited;
  while (!stack.empty()) {
    const Pending p = stack.back();
    stack.pop_back();
    if (p.address == undefined_address(o)) continue;
    if (!visited.insert(p.address).second)
      return std::unexpected(Hdf5Error::invalid_data("v1 B-tree node at " + hex(p.address) + " is reached twice"));
    TRY(node, read_node(w, p.address));
    if (p.level && node.level != *p.level)
      return std::unexpected(Hdf5Error::invalid_data("v1 B-tree node at " + hex(p.address) + " has level " +
                                                     std::to_string(node.level) + ", its parent needs " +
                                                     std::to_string(*p.level)));
    if (node.level == 0) {
      for (std::size_t k = 0; k < node.children.size(); ++k) {
        if (const auto* chunk = std::get_if<BTreeV1ChunkKey>(&node.keys[k])) {
          TRY(keep, in_box(w, *chunk));
          if (!keep) continue;
        }
        out.push_back(BTreeV1Record{std::move(node.keys[k]), node.children[k]});
      }
      continue;
    }
    for (std::size_t k = node.children.size(); k-- > 0;)
      stack.push_back(Pending{node.children[k], static_cast<std::uint8_t>(node.level - 1)});
  }
  return out;
}

Result<LocalHeap> read_local_heap(const Storage& storage, std::uint64_t address, std::uint8_t o, std::uint8_t l) {
  if (o != 2 && o != 4 && o != 8) return std::unexpected(Hdf5Error::byte(Hdf5Error::Kind::UnsupportedOffsetSize, o));
  if (l != 2 && l != 4 && l != 8) return std::unexpected(Hdf5Error::byte(Hdf5Error::Kind::UnsupportedLengthSize, l));
  TRY(bytes, storage.read_at(address, 8u + 2u * l + o));
  if (std::memcmp(bytes.bytes().data(), "HEAP", 4) != 0)
    return std::unexpected(Hdf5Error::plain(Hdf5Error::Kind::InvalidLocalHeapSignature));
  ByteCursor c(bytes.bytes(), 4);
  TRY(version, c.read_le_u8());
  if (version != 0) return std::unexpected(Hdf5Error::byte(Hdf5Error::Kind::UnsupportedLocalHeapVersion, version));
  TRY_VOID(c.skip_bytes(3));
  LocalHeap h;
  TRY(size, c.read_sized_length(l));
  h.data_segment_size = size;
  TRY_VOID(c.skip_bytes(l));  // free list head
  TRY(at, c.read_sized_offset(o));
  h.data_segment_address = at;
  return h;
}

namespace {

Result<std::string> heap_string_at(Bytes segment, std::uint64_t x) {
  if (x >= segment.size()) return std::unexpected(Hdf5Error::offset_out_of_bounds(x));
  const Bytes b = segment.subspan(x);
  const void* nul = std::memchr(b.data(), 0, b.size());
  if (!nul) return std::unexpected(Hdf5Error::invalid_data("local heap string missing null terminator"));
  const Bytes text = b.first(static_cast<const std::uint8_t*>(nul) - b.data());
  if (auto bad = utf8_error(text))
    return std::unexpected(Hdf5Error::invalid_data("invalid UTF-8 in local heap string: " + *bad));
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace

Result<std::string> read_local_heap_string(const Storage& storage, const LocalHeap& heap, std::uint64_t x) {
  const auto at = base::checked_add<std::uint64_t>(heap.data_segment_address, x);
  if (x >= heap.data_segment_size || !at) return std::unexpected(Hdf5Error::offset_out_of_bounds(x));
  TRY(bytes, storage.read_at(*at, heap.data_segment_size - x));
  return heap_string_at(bytes.bytes(), 0);
}

Result<std::vector<SymbolTableMember>> read_symbol_table(const Storage& storage, std::uint8_t o, std::uint8_t l,
                                                         std::uint64_t btree_address,
                                                         std::uint64_t local_heap_address) {
  TRY(heap, read_local_heap(storage, local_heap_address, o, l));
  TRY(records, collect_btree_v1_records(storage, btree_address, o, l, std::nullopt, {}, nullptr));
  std::vector<SymbolTableMember> members;
  if (records.empty()) return members;
  // The names of one listing all come from one read of the data segment.
  if (!base::checked_add<std::uint64_t>(heap.data_segment_address, heap.data_segment_size))
    return std::unexpected(Hdf5Error::offset_out_of_bounds(heap.data_segment_address));
  TRY(segment, storage.read_at(heap.data_segment_address, heap.data_segment_size));
  // Each node is read once: a damaged tree that lists one node under many
  // records would otherwise multiply the work.
  std::unordered_set<std::uint64_t> seen_nodes;
  const std::uint64_t entry_size = 2u * o + 24;
  for (const auto& r : records) {
    if (!seen_nodes.insert(r.child_address).second)
      return std::unexpected(Hdf5Error::invalid_data("symbol table node at " + hex(r.child_address) + " is listed twice"));
    TRY(head, storage.read_at(r.child_address, 8u + 2u * o));
    const Bytes hb = head.bytes();
    if (std::memcmp(hb.data(), "SNOD", 4) != 0)
      return std::unexpected(Hdf5Error::invalid_data("expected SNOD signature at offset " + hex(r.child_address)));
    if (hb[4] != 1)
      return std::unexpected(Hdf5Error::invalid_data("unsupported symbol table node version " + std::to_string(hb[4])));
    const std::uint64_t count = std::uint64_t{hb[6]} | (std::uint64_t{hb[7]} << 8);
    TRY(node, storage.read_at(r.child_address, 8 + count * entry_size));
    ByteCursor c(node.bytes());
    TRY(sig, c.read_byte_slice(4));
    if (std::memcmp(sig.data(), "SNOD", 4) != 0)
      return std::unexpected(Hdf5Error::plain(Hdf5Error::Kind::InvalidSymbolTableNodeSignature));
    TRY(version, c.read_le_u8());
    if (version != 1)
      return std::unexpected(Hdf5Error::byte(Hdf5Error::Kind::UnsupportedSymbolTableNodeVersion, version));
    TRY_VOID(c.skip_bytes(1));
    TRY(n, c.read_le_u16());
    for (std::uint32_t i = 0; i < n; ++i) {
      TRY(entry, read_symbol_table_entry(c, o));
      TRY(name, heap_string_at(segment.bytes(), entry.link_name_offset));
      members.push_back(SymbolTableMember{std::move(name), entry});
    }
  }
  return members;
}

}  // namespace hdf5
