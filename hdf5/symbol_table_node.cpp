/*
 * Lists every member of an old-style group. It reads the local heap, collects the version-1
 * B-tree's records, and reads the heap's data segment once. Then, for each record's child address,
 * it reads a symbol table node, checks its signature and version, and decodes its entries in
 * order, naming each from that one segment. A node address that appears twice fails the whole
 * listing.
 */
#include "hdf5/symbol_table_node.hpp"

#include <cstring>
#include <unordered_set>

#include "base/checked.hpp"
#include "base/try.hpp"
#include "hdf5/btree_v1.hpp"
#include "hdf5/local_heap.hpp"

namespace hdf5 {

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
  // An entry takes two offsets of o bytes plus 24 fixed bytes; with 8-byte offsets that is 40
  // bytes an entry.
  const std::uint64_t entry_size = 2u * o + 24;
  for (const auto& r : records) {
    if (!seen_nodes.insert(r.child_address).second)
      return std::unexpected(Hdf5Error::invalid_data("symbol table node at " + hex_address(r.child_address) + " is listed twice"));
    // A short first read covers the 8-byte node header (signature, version, a reserved byte, the
    // entry count), so the full size is known before the node is read whole.
    TRY(head, storage.read_at(r.child_address, 8u + 2u * o));
    const Bytes hb = head.bytes();
    if (std::memcmp(hb.data(), "SNOD", 4) != 0)
      return std::unexpected(Hdf5Error::invalid_data("expected SNOD signature at offset " + hex_address(r.child_address)));
    if (hb[4] != 1)
      return std::unexpected(Hdf5Error::invalid_data("unsupported symbol table node version " + std::to_string(hb[4])));
    // The entry count is little-endian in header bytes 6 and 7: bytes 0x03 0x00 give 3 entries, so
    // with 8-byte offsets the node read below is 8 + 3·40 = 128 bytes.
    const std::uint64_t count = std::uint64_t{hb[6]} | (std::uint64_t{hb[7]} << 8);
    TRY(node, storage.read_at(r.child_address, 8 + count * entry_size));
    ByteCursor c(node.bytes());
    TRY(sig, c.read_byte_slice(4));
    if (std::memcmp(sig.data(), "SNOD", 4) != 0)
      return std::unexpected(Hdf5Error::plain(Hdf5Error::Kind::InvalidSymbolTableNodeSignature));
    TRY(version, c.read_le_u8());
    if (version != 1)
      return std::unexpected(Hdf5Error::byte(Hdf5Error::Kind::UnsupportedSymbolTableNodeVersion, version));
    // The reserved byte between version and count is skipped, leaving the cursor at the count and
    // then the entries.
    TRY_VOID(c.skip_bytes(1));
    TRY(n, c.read_le_u16());
    for (std::uint32_t i = 0; i < n; ++i) {
      TRY(entry, read_symbol_table_entry(c, o));
      // The entry's link name offset indexes the segment read once above, not a fresh read per
      // name.
      TRY(name, local_heap_string_at(segment.bytes(), entry.link_name_offset));
      members.push_back(SymbolTableMember{std::move(name), entry});
    }
  }
  return members;
}

}  // namespace hdf5
