#pragma once
// The data layout message (versions 1 to 5): compact, contiguous or chunked
// storage, and for chunked storage the chunk index that finds the chunks.
#include <cstdint>
#include <variant>
#include <vector>

#include "hdf5/error.hpp"
#include "hdf5/io.hpp"

namespace hdf5 {

enum class ChunkIndexKind : std::uint8_t { SingleChunk, Implicit, FixedArray, ExtensibleArray, BTreeV2, BTreeV1 };

struct ChunkIndexParams {
  ChunkIndexKind kind = ChunkIndexKind::BTreeV1;
  // SingleChunk: both 0 when the chunk is stored unfiltered.
  std::uint32_t filter_mask = 0;
  std::uint64_t filtered_size = 0;
  // FixedArray.
  std::uint8_t page_bits = 0;
  // ExtensibleArray.
  std::uint8_t max_bits = 0, index_elements = 0, min_pointers = 0, min_elements = 0;
  // FixedArray and ExtensibleArray: the file's size of lengths (layout
  // version 4) or size of offsets (version 5).
  std::uint8_t length_size = 0;
  friend bool operator==(const ChunkIndexParams&, const ChunkIndexParams&) = default;
};

struct CompactLayout {
  std::vector<std::uint8_t> data;
  friend bool operator==(const CompactLayout&, const CompactLayout&) = default;
};
struct ContiguousLayout {
  std::uint64_t address = 0;  // zero-extended: may be the undefined address of its width
  std::uint64_t size = 0;
  friend bool operator==(const ContiguousLayout&, const ContiguousLayout&) = default;
};
struct ChunkedLayout {
  // Versions 1-3: one entry per axis, the element size apart. Versions 4-5:
  // the element size stays the last entry and element_size is 0 (the dataset
  // open moves it).
  std::vector<std::uint32_t> chunk_dims;
  ChunkIndexParams index;
  std::uint64_t index_address = 0;
  std::uint32_t element_size = 0;
  friend bool operator==(const ChunkedLayout&, const ChunkedLayout&) = default;
};

struct DataLayout {
  std::variant<CompactLayout, ContiguousLayout, ChunkedLayout> value;
  template <class T>
  const T* as() const { return std::get_if<T>(&value); }
  friend bool operator==(const DataLayout&, const DataLayout&) = default;
};

// The cursor covers exactly the message data; trailing bytes are ignored.
[[nodiscard]] Result<DataLayout> decode_data_layout(ByteCursor& c, std::uint8_t size_of_offsets, std::uint8_t size_of_lengths);

// From just after the class byte of a version 4 or 5 chunked message.
[[nodiscard]] Result<ChunkedLayout> decode_chunked_layout_body(ByteCursor& c, std::uint8_t size_of_offsets,
                                                 std::uint8_t size_of_lengths, std::uint8_t version,
                                                 std::uint8_t width_increment);

}  // namespace hdf5
