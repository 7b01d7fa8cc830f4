/*
 * Walks a version-1 HDF5 B-tree and returns its leaf records, each key paired with a child
 * address. Walk carries the storage, the offset and length sizes, the dimension count chunk keys
 * need, and an optional box. read_node reads the fixed header, sizes the whole node from its entry
 * count and key size, then reads keys and children interleaved. collect_btree_v1_records traverses
 * the tree, checking levels and revisits. For chunk keys in leaves it keeps only those whose chunk
 * indices fall inside the box.
 */
#include "hdf5/btree_v1.hpp"

#include <cstring>
#include <unordered_set>

#include "base/try.hpp"

namespace hdf5 {

namespace {

struct Walk {
  const Storage& storage;
  std::uint8_t o, l;
  std::optional<std::uint32_t> ndims;
  std::span<const std::uint32_t> chunk_dimensions;
  const ChunkBox* box;
};

// A group node (type 0) key is one length-sized heap offset. A chunk node (type 1) key is a 4-byte
// size, a 4-byte filter mask and ndims + 1 offsets of 8 bytes each. For example, ndims 2 gives 8 +
// 24 = 32 bytes.
[[nodiscard]] Result<std::uint64_t> key_size(const Walk& w, std::uint8_t node_type) {
  if (node_type == 0) return std::uint64_t{w.l};
  if (node_type == 1) {
    if (!w.ndims) return std::unexpected(Hdf5Error::invalid_data("ndims required for raw data chunk B-tree keys"));
    return 8 + 8 * (std::uint64_t{*w.ndims} + 1);
  }
  return std::unexpected(Hdf5Error::invalid_data("unknown v1 B-tree node type: " + std::to_string(node_type)));
}

[[nodiscard]] Result<BTreeV1Key> read_key(const Walk& w, ByteCursor& c, std::uint8_t node_type) {
  if (node_type == 0) {
    TRY(offset, c.read_sized_length(w.l));
    return Result<BTreeV1Key>(std::in_place, std::in_place_type<BTreeV1GroupKey>, BTreeV1GroupKey{offset});
  }
  // read_node calls key_size first, so any type reaching this point is 1 and `ndims` is set.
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

// The chunk index in each dimension is offset / chunk dimension. For example, offset 300 with
// chunk dimension 100 is index 3, kept only if first[i] ≤ 3 ≤ last[i]. Only dimensions present in
// both lists are compared, and a zero chunk dimension is an error.
[[nodiscard]] Result<bool> in_box(const Walk& w, const BTreeV1ChunkKey& k) {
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

[[nodiscard]] Result<Node> read_node(const Walk& w, std::uint64_t address) {
  // The fixed header is the signature, type, level, entry count and two sibling addresses; the
  // sibling addresses are not read.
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
  // A node stores E + 1 keys and E children as key, child, …, key. The final key only bounds the
  // last child.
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
  // Only offset and length sizes of 2, 4 or 8 bytes are read.
  if (o != 2 && o != 4 && o != 8) return std::unexpected(Hdf5Error::byte(Hdf5Error::Kind::UnsupportedOffsetSize, o));
  if (l != 2 && l != 4 && l != 8) return std::unexpected(Hdf5Error::byte(Hdf5Error::Kind::UnsupportedLengthSize, l));
  const Walk w{storage, o, l, ndims, chunk_dimensions, box};
  std::vector<BTreeV1Record> out;
  // An undefined root address means an empty tree and yields no records.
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
      return std::unexpected(Hdf5Error::invalid_data("v1 B-tree node at " + hex_address(p.address) + " is reached twice"));
    TRY(node, read_node(w, p.address));
    if (p.level && node.level != *p.level)
      return std::unexpected(Hdf5Error::invalid_data("v1 B-tree node at " + hex_address(p.address) + " has level " +
                                                     std::to_string(node.level) + ", its parent needs " +
                                                     std::to_string(*p.level)));
    // In a leaf, key k is emitted with child k. Chunk keys outside the box are dropped, while
    // group keys are always kept.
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
    // Children are pushed in reverse so the leftmost is popped first. Each one carries the level
    // one below this node.
    for (std::size_t k = node.children.size(); k-- > 0;)
      stack.push_back(Pending{node.children[k], static_cast<std::uint8_t>(node.level - 1)});
  }
  return out;
}

}  // namespace hdf5
