#pragma once
// Version-2 B-trees ("BTHD", "BTIN", "BTLF"): the indexes of dense links,
// dense attributes and chunks. All records come back in key order; chunk
// trees may keep only the chunks inside a box.
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "hdf5/chunk_records.hpp"
#include "hdf5/error.hpp"
#include "hdf5/io.hpp"
#include "hdf5/storage.hpp"

namespace hdf5 {

struct BTreeV2Header {
  std::uint8_t record_type = 0;
  std::uint32_t node_size = 0;
  std::uint16_t record_size = 0;
  std::uint16_t depth = 0;
  std::uint8_t split_percent = 0;
  std::uint8_t merge_percent = 0;
  std::uint64_t root_address = 0;
  std::uint16_t root_record_count = 0;
  std::uint64_t total_records = 0;
};

namespace btree_v2 {
struct LinkName {
  std::vector<std::uint8_t> heap_id;
  std::uint32_t name_hash = 0;
};
struct LinkCreationOrder {
  std::vector<std::uint8_t> heap_id;
  std::uint64_t creation_order = 0;
};
struct AttributeName {
  std::vector<std::uint8_t> heap_id;
  std::uint8_t flags = 0;
  std::uint32_t creation_order = 0;
  std::uint32_t name_hash = 0;
};
struct AttributeCreationOrder {
  std::vector<std::uint8_t> heap_id;
  std::uint32_t creation_order = 0;
};
struct UnfilteredChunk {
  std::uint64_t address = 0;
  std::vector<std::uint64_t> scaled_offsets;
};
struct FilteredChunk {
  std::uint64_t address = 0;
  std::uint64_t chunk_size = 0;
  std::uint32_t filter_mask = 0;
  std::vector<std::uint64_t> scaled_offsets;
};
struct Raw {
  std::uint8_t record_type = 0;
  std::vector<std::uint8_t> bytes;
};
}  // namespace btree_v2

using BTreeV2Record = std::variant<btree_v2::LinkName, btree_v2::LinkCreationOrder, btree_v2::AttributeName,
                                   btree_v2::AttributeCreationOrder, btree_v2::UnfilteredChunk,
                                   btree_v2::FilteredChunk, btree_v2::Raw>;

// Trees deeper than this are refused: no file of real size needs more.
inline constexpr std::uint16_t kMaxBTreeV2Depth = 64;

[[nodiscard]] Result<BTreeV2Header> read_btree_v2_header(const Storage& storage, std::uint64_t address,
                                           std::uint8_t size_of_offsets, std::uint8_t size_of_lengths);

// chunk_dims: the chunk extents of the dataset (one per axis) for chunk
// trees, empty for link and attribute trees; they fix the width of the
// filtered chunk-size field. box: keep only chunks inside it.
[[nodiscard]] Result<std::vector<BTreeV2Record>> collect_btree_v2_records(const Storage& storage, const BTreeV2Header& header,
                                                            std::uint8_t size_of_offsets,
                                                            std::uint8_t size_of_lengths,
                                                            std::span<const std::uint32_t> chunk_dims,
                                                            const ChunkBox* box);

// The bytes of a record of the given type not taken by its fixed fields.
std::uint16_t btree_v2_heap_id_length(std::uint8_t record_type, std::uint16_t record_size);

// Width of the child record counts in internal nodes whose children are leaves.
std::uint8_t btree_v2_leaf_count_width(std::uint32_t node_size, std::uint16_t record_size);

// Width of the chunk-size field of filtered chunk records: what the format
// derives from the size in bytes of one unfiltered chunk.
std::uint8_t filtered_chunk_size_width(std::uint64_t chunk_bytes);

struct BTreeV2RecordShape {
  std::uint8_t record_type = 0;
  std::uint16_t record_size = 0;
  std::uint8_t size_of_offsets = 8;
  std::uint8_t size_of_lengths = 8;
  std::uint16_t heap_id_length = 0;
  std::uint8_t chunk_size_width = 8;  // type 11 only
};

[[nodiscard]] Result<BTreeV2Record> decode_btree_v2_record(ByteCursor& cursor, const BTreeV2RecordShape& shape);

bool btree_v2_record_in_box(const BTreeV2Record& record, const ChunkBox* box);

}  // namespace hdf5
