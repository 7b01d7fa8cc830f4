#pragma once
// What every read of a dataset's bytes shares: the view of the dataset a
// read needs, the copies of chunk parts into a result, and the read of a
// whole dataset's bytes in file layout.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "hdf5/chunk_cache.hpp"
#include "hdf5/chunk_index.hpp"
#include "hdf5/file.hpp"
#include "hdf5/messages/datatype.hpp"
#include "hdf5/messages/header_message.hpp"
#include "hdf5/messages/layout.hpp"
#include "hdf5/selection.hpp"

namespace hdf5 {

// The parts of an opened dataset a read uses; all borrowed from the handle.
struct DatasetView {
  const Hdf5File* file = nullptr;
  std::string_view path;
  std::span<const std::uint64_t> dims;
  std::span<const std::uint64_t> max_dims;  // empty: none stored
  DataspaceKind kind = DataspaceKind::Simple;
  const Datatype* datatype = nullptr;
  const DataLayout* layout = nullptr;       // chunk extents one per axis
  std::span<const FilterDescription> filters;
  std::span<const std::uint8_t> fill_value;  // empty: zero bytes
  ChunkQueryCache* query_cache = nullptr;
  ChunkListCell* chunk_list_cell = nullptr;
  RawBytesCell* raw_bytes_cell = nullptr;
};

std::uint64_t element_size_of(const DatasetView& d);
// Elements of the whole dataset: the product of the extents; a scalar 1 and
// a null dataspace 0.
[[nodiscard]] Result<std::uint64_t> dataset_element_count(const DatasetView& d);

ChunkIndexSource chunk_index_source(const DatasetView& d, const ChunkedLayout& layout);
ChunkDecodeSource chunk_decode_source(const DatasetView& d, const ChunkedLayout& layout,
                                      std::span<const std::uint64_t> chunk_extents);

// Every element in file layout; unwritten chunks read as the fill value.
[[nodiscard]] Result<std::vector<std::uint8_t>> read_dataset_bytes(const DatasetView& d);

// How one chunk's part reaches a result of row-major element strides.
struct CopyPlan {
  std::span<const std::uint64_t> dims;           // dataset extents
  std::span<const AxisRange> ranges;             // the normalised selection
  std::span<const std::uint64_t> result_strides;  // row-major over the counts
  std::span<const std::uint64_t> chunk_extents;
  std::span<const std::uint64_t> chunk_strides;   // row-major over the chunk extents
  std::uint64_t element_size = 0;                 // bytes moved per element
  // Rows only: the result holds doubles, each source element widened.
  WidenFn widen = nullptr;
};

// Unit steps: whole rows along the last axis. A row that would leave the
// source or the destination is not copied. Under `widen` the destination
// offsets count doubles.
[[nodiscard]] Result<void> copy_chunk_rows(const CopyPlan& plan, std::span<const std::uint64_t> origin,
                             std::span<const std::uint8_t> src, std::span<std::uint8_t> dst);
// Any steps: element by element.
[[nodiscard]] Result<void> copy_chunk_elements(const CopyPlan& plan, std::span<const std::uint64_t> origin,
                                 std::span<const std::uint8_t> src, std::span<std::uint8_t> dst);

// The chunk box a selection needs: first and last chunk index per axis.
ChunkBox chunk_box_of(std::span<const AxisRange> ranges, std::span<const std::uint64_t> chunk_extents);

// True when the listed chunks are exactly the chunks of the box: every
// origin aligned to the chunk grid, inside the box, none twice, as many as
// the box holds. Only then may a result go without a fill preset.
bool chunks_tile_box(std::span<const ChunkLocation> chunks, const ChunkBox& box,
                     std::span<const std::uint64_t> chunk_extents, std::uint64_t box_count);

}  // namespace hdf5
