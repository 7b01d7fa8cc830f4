/*
 * Gathers the attributes of an HDF5 object and turns them into owned Attribute records.
 * collect_object_attributes first takes the compact attribute messages from the header, in order.
 * Then, when an attribute info message names a fractal heap, it reads a version-2 B-tree index for
 * heap ids, fetches each heap object and decodes it as an attribute message.
 * convert_attribute_message copies the name, type and bytes, replaces the data with global heap
 * bytes for one-element variable-length byte data, and sets the shape from the dataspace.
 * group_attributes chains both for a group through its cached object header.
 */
#include "hdf5/attribute_api.hpp"

#include <optional>

#include "base/checked.hpp"
#include "base/try.hpp"
#include "hdf5/btree_v2.hpp"
#include "hdf5/fractal_heap.hpp"
#include "hdf5/global_heap.hpp"

namespace hdf5 {

namespace {

// Records of a name or creation-order index, or nothing when neither reads.
std::optional<std::vector<BTreeV2Record>> dense_index(const Storage& storage, const AttributeInfo& info,
                                                      std::uint8_t o, std::uint8_t l) {
  // The name index is tried first, then the creation-order index. The first one whose header and
  // records both read supplies the records; undefined addresses are skipped.
  std::vector<std::uint64_t> candidates{info.name_index_address};
  if (info.creation_order_index_address) candidates.push_back(*info.creation_order_index_address);
  for (std::uint64_t at : candidates) {
    if (at == undefined_address(o)) continue;
    auto header = read_btree_v2_header(storage, at, o, l);
    if (!header) continue;
    auto records = collect_btree_v2_records(storage, *header, o, l, {}, nullptr);
    if (records) return std::move(*records);
  }
  return std::nullopt;
}

const std::vector<std::uint8_t>* heap_id_of(const BTreeV2Record& r) {
  if (const auto* a = std::get_if<btree_v2::AttributeName>(&r)) return &a->heap_id;
  if (const auto* a = std::get_if<btree_v2::AttributeCreationOrder>(&r)) return &a->heap_id;
  return nullptr;
}

bool holds_one_element(const Dataspace& d) {
  // With no dimensions, only a scalar dataspace holds one element; a null one holds none.
  if (d.dims.empty()) return d.kind == DataspaceKind::Scalar;
  // If the product overflows it yields no value, so the result is false.
  const auto n = base::checked_product(d.dims);
  return n && *n == 1;
}

// Matches a variable-length type whose base is a one-byte fixed-point type.
bool is_vlen_bytes(const Datatype& t) {
  const auto* v = t.as<VarLen>();
  if (!v || !v->base) return false;
  const auto* base = v->base->as<FixedPoint>();
  return base && base->size == 1;
}

}  // namespace

Result<std::vector<AttributeMessage>> collect_object_attributes(std::span<const HeaderMessage> messages,
                                                                const Storage& storage, std::uint8_t o,
                                                                std::uint8_t l) {
  std::vector<AttributeMessage> out;
  const AttributeInfo* info = nullptr;
  for (const auto& m : messages) {
    if (const auto* a = m.as<AttributeMessage>()) out.push_back(*a);
    // If several attribute info messages appear, the last one is used.
    if (const auto* i = m.as<AttributeInfo>()) info = i;
  }
  // A failed heap header read is an error for the whole call. A failed index, heap object or
  // decode only leaves that dense attribute out.
  if (!info || info->fractal_heap_address == undefined_address(o)) return out;
  TRY(heap, read_fractal_heap_header(storage, info->fractal_heap_address, o, l));
  auto records = dense_index(storage, *info, o, l);
  if (!records) return out;
  for (const auto& r : *records) {
    const auto* id = heap_id_of(r);
    if (!id) continue;
    auto bytes = read_fractal_heap_object(heap, *id, storage, o);
    if (!bytes) continue;
    ByteCursor c(*bytes);
    auto message = decode_attribute_message(c, l, bytes->size());
    if (message) out.push_back(std::move(*message));
  }
  return out;
}

Attribute convert_attribute_message(const AttributeMessage& m, const Hdf5File& file) {
  Attribute a;
  a.name = m.name;
  a.datatype = m.datatype;
  a.data = m.data;
  // If the global heap read fails, the stored bytes are kept as the data.
  if (is_vlen_bytes(m.datatype) && holds_one_element(m.dataspace)) {
    if (auto bytes = read_vlen_heap_bytes(m.data, file.storage(), file.size_of_offsets(), file.size_of_lengths()))
      a.data = std::move(*bytes);
  }
  switch (m.dataspace.kind) {
    // A null dataspace becomes shape [0]; a scalar one leaves the shape empty.
    case DataspaceKind::Null: a.shape = {0}; break;
    case DataspaceKind::Scalar: break;
    case DataspaceKind::Simple: a.shape = m.dataspace.dims; break;
  }
  return a;
}

Result<std::vector<Attribute>> group_attributes(const Group& group) {
  const Hdf5File& file = *group.file;
  TRY(header, load_object_header_cached(file, group.header_address));
  TRY(messages, collect_object_attributes(header->messages, file.storage(), file.size_of_offsets(),
                                          file.size_of_lengths()));
  std::vector<Attribute> out;
  out.reserve(messages.size());
  for (const auto& m : messages) out.push_back(convert_attribute_message(m, file));
  return out;
}

}  // namespace hdf5
