#pragma once
// Which chunks of a chunked dataset exist and where each is stored, for the
// six chunk index kinds; with a box, only the chunks inside it.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "hdf5/chunk_records.hpp"
#include "hdf5/error.hpp"
#include "hdf5/messages/layout.hpp"
#include "hdf5/storage.hpp"

namespace hdf5 {

inline constexpr std::uint64_t kUnlimitedExtent = ~std::uint64_t{0};

// How an index numbers its chunks. The array indexes and the implicit index
// count chunks over the maximum extents, and the extensible array moves its
// unlimited axis to the front first; chunk origins beyond the current
// extents are left out.
class ChunkGrid {
 public:
  // chunk_dims: one per axis, none 0; max_dims empty means the current ones.
  [[nodiscard]] static Result<ChunkGrid> make(std::span<const std::uint64_t> dims, std::span<const std::uint64_t> max_dims,
                                std::span<const std::uint32_t> chunk_dims, ChunkIndexKind kind);

  std::size_t rank() const { return dims_.size(); }
  const std::vector<std::uint64_t>& dims() const { return dims_; }
  const std::vector<std::uint64_t>& chunk() const { return chunk_; }
  // Chunks per axis over the current extents.
  const std::vector<std::uint64_t>& current_chunks() const { return current_; }
  // Linear index of the chunk with chunk indices c, as the index numbers it.
  [[nodiscard]] Result<std::uint64_t> linear(std::span<const std::uint64_t> c) const;
  // The chunk origin of linear index j, or nothing when it lies outside the
  // current extents.
  std::optional<std::vector<std::uint64_t>> origin_of(std::uint64_t j) const;
  std::vector<std::uint64_t> origin_of_coords(std::span<const std::uint64_t> c) const;

 private:
  std::vector<std::uint64_t> dims_, chunk_, current_;
  std::vector<std::size_t> order_;   // axis numbering order, slowest first
  std::vector<std::uint64_t> down_;  // stride of each position of order_
  std::vector<std::uint64_t> numbering_;  // chunks per axis as the index counts them
};

// Every chunk index inside the box, row-major (last axis fastest).
std::vector<std::vector<std::uint64_t>> chunk_indices_in_box(const ChunkBox& box);

struct ChunkIndexEntry {
  std::uint64_t address = 0;
  std::uint64_t size = 0;
  std::uint32_t filter_mask = 0;
};

// One fixed- or extensible-array entry: the address, then for filtered
// entries the chunk size in the width left over (entry size - O - 4, any of
// 1..8 bytes) and the filter mask.
[[nodiscard]] Result<ChunkIndexEntry> decode_chunk_index_entry(ByteCursor& c, bool filtered, std::uint8_t size_of_offsets,
                                                 std::uint8_t entry_size, const char* invalid_size_text);

// Everything a query needs of a dataset.
struct ChunkIndexSource {
  const Storage* storage = nullptr;
  std::uint8_t size_of_offsets = 8;
  std::uint8_t size_of_lengths = 8;
  std::uint64_t index_address = 0;
  std::span<const std::uint32_t> chunk_dims;  // one per axis
  const ChunkIndexParams* params = nullptr;   // nullptr: version-1 B-tree
  std::span<const std::uint64_t> dims;
  std::span<const std::uint64_t> max_dims;    // empty: the current extents
  std::uint64_t element_size = 0;
};

// The index walk itself, without caches.
[[nodiscard]] Result<std::vector<ChunkLocation>> walk_chunk_index(const ChunkIndexSource& source, const ChunkBox* box);

// The walk through the dataset's caches: a box query through its query
// cache, the whole list through its once-cell. Each caller gets its own list.
[[nodiscard]] Result<std::vector<ChunkLocation>> query_chunk_index(const ChunkIndexSource& source, const ChunkBox* box,
                                                     ChunkQueryCache& query_cache, ChunkListCell& list_cell);

}  // namespace hdf5
