/*
 * Lists where a chunked dataset's chunks are stored, optionally only those whose chunk indices lie
 * in a box. walk_chunk_index builds a ChunkGrid from the extents, which also checks the chunk
 * layout, then dispatches on the index kind. The kinds are a single chunk, an implicit contiguous
 * run computed from the grid, fixed and extensible array readers that number chunks through the
 * grid, and two B-tree readers whose records carry offsets. query_chunk_index sits in front of the
 * walk with the dataset's whole-list cell and box query cache, and hands each caller its own copy
 * of the list.
 */
#include "hdf5/chunk_index.hpp"

#include <string>

#include "base/try.hpp"
#include "hdf5/btree_v1.hpp"
#include "hdf5/extensible_array.hpp"
#include "hdf5/fixed_array.hpp"
#include "hdf5/btree_v2.hpp"
#include "hdf5/selection.hpp"

namespace hdf5 {

Result<ChunkGrid> ChunkGrid::make(std::span<const std::uint64_t> dims, std::span<const std::uint64_t> max_dims,
                                  std::span<const std::uint32_t> chunk_dims, ChunkIndexKind kind) {
  const std::size_t r = dims.size();
  // chunk_dims may be longer than the rank; only its first r entries are used.
  if (chunk_dims.size() < r)
    return std::unexpected(Hdf5Error::invalid_data("chunk layout has " + std::to_string(chunk_dims.size()) +
                                                   " extents for a dataset of " + std::to_string(r) + " axes"));
  ChunkGrid g;
  g.dims_.assign(dims.begin(), dims.end());
  std::vector<std::uint64_t> numbering(r);
  for (std::size_t i = 0; i < r; ++i) {
    if (chunk_dims[i] == 0) return std::unexpected(Hdf5Error::invalid_data("chunk extent 0 on axis " + std::to_string(i)));
    const std::uint64_t c = chunk_dims[i];
    g.chunk_.push_back(c);
    // Ceiling division: 10 elements in chunks of 4 give 3 chunks, the last one partly filled.
    g.current_.push_back(dims[i] / c + (dims[i] % c != 0));
    std::uint64_t m = g.current_.back();
    const bool by_max = kind == ChunkIndexKind::Implicit || kind == ChunkIndexKind::FixedArray ||
                        kind == ChunkIndexKind::ExtensibleArray;
    // The array and implicit kinds number chunks over the maximum extent when it gives more. A
    // maximum of 100 in chunks of 4 gives 25; an unlimited maximum keeps the unlimited marker,
    // which the stride loop rejects unless that axis comes first in the order.
    if (by_max && i < max_dims.size()) {
      const std::uint64_t mx = max_dims[i];
      const std::uint64_t mc = mx == kUnlimitedExtent ? kUnlimitedExtent : mx / c + (mx % c != 0);
      if (mc > m) m = mc;
    }
    numbering[i] = m;
  }
  // The extensible array numbers its unlimited axis slowest.
  std::size_t front = 0;
  if (kind == ChunkIndexKind::ExtensibleArray)
    for (std::size_t i = 0; i < r && i < max_dims.size(); ++i)
      if (max_dims[i] == kUnlimitedExtent) {
        front = i;
        break;
      }
  // order_ holds the front axis, then the remaining axes in ascending order; rank 0 leaves it
  // empty.
  if (r) g.order_.push_back(front);
  for (std::size_t i = 0; i < r; ++i)
    if (i != front) g.order_.push_back(i);
  g.down_.assign(r, 1);
  // Strides are built from the fastest position back: down_[r-1] is 1, and each earlier stride is
  // the next one times that position's count. Counts {3, 5} in order {0, 1} give strides {5, 1}.
  // The slowest axis's count is never multiplied in, so only that axis may be unlimited.
  for (std::size_t k = r; k-- > 1;) {
    const std::uint64_t m = numbering[g.order_[k]];
    if (m == kUnlimitedExtent)
      return std::unexpected(Hdf5Error::invalid_data("chunk index cannot number chunks along unlimited axis " +
                                                     std::to_string(g.order_[k])));
    TRY(d, checked_mul_quantity(g.down_[k], m, "chunk index stride"));
    g.down_[k - 1] = d;
  }
  g.numbering_ = std::move(numbering);
  return g;
}

// Sums index times stride over order_, checking for overflow: with strides {5, 1}, chunk {2, 3}
// gives 13. c is read by axis number, so it needs at least rank entries.
Result<std::uint64_t> ChunkGrid::linear(std::span<const std::uint64_t> c) const {
  std::uint64_t l = 0;
  for (std::size_t k = 0; k < order_.size(); ++k) {
    TRY(t, checked_mul_quantity(c[order_[k]], down_[k], "chunk index"));
    TRY(s, checked_add_quantity(l, t, "chunk index"));
    l = s;
  }
  return l;
}

// Inverts linear by peeling the faster positions off with modulo and division by their counts; the
// slowest position takes what remains. With counts {3, 5}, index 13 gives {2, 3}. Any coordinate
// at or past the current chunk count gives nothing.
std::optional<std::vector<std::uint64_t>> ChunkGrid::origin_of(std::uint64_t j) const {
  std::vector<std::uint64_t> c(rank());
  for (std::size_t k = order_.size(); k-- > 0;) {
    const std::size_t axis = order_[k];
    if (k == 0) {
      c[axis] = j;
    } else {
      const std::uint64_t m = numbering_[axis];
      if (m == 0) return std::nullopt;
      c[axis] = j % m;
      j /= m;
    }
    if (c[axis] >= current_[axis]) return std::nullopt;
  }
  // Rank 0 has exactly one chunk, at index 0.
  if (rank() == 0 && j != 0) return std::nullopt;
  return origin_of_coords(c);
}

std::vector<std::uint64_t> ChunkGrid::origin_of_coords(std::span<const std::uint64_t> c) const {
  std::vector<std::uint64_t> o(c.size());
  for (std::size_t i = 0; i < c.size(); ++i) o[i] = c[i] * chunk_[i];  // c < current: no wrap
  return o;
}

// An odometer walk: first {0,0} and last {1,1} yield {0,0}, {0,1}, {1,0}, {1,1}. An inverted range
// on any axis yields nothing, and rank 0 yields one empty index.
std::vector<std::vector<std::uint64_t>> chunk_indices_in_box(const ChunkBox& box) {
  std::vector<std::vector<std::uint64_t>> out;
  const std::size_t r = box.first.size();
  for (std::size_t i = 0; i < r; ++i)
    if (box.last[i] < box.first[i]) return out;
  std::vector<std::uint64_t> c(box.first.begin(), box.first.end());
  for (;;) {
    out.push_back(c);
    std::size_t i = r;
    while (i > 0) {
      --i;
      if (c[i] < box.last[i]) {
        ++c[i];
        break;
      }
      c[i] = box.first[i];
      if (i == 0) return out;
    }
    // Rank 0 has no axis to advance, so its single empty index ends the walk.
    if (r == 0) return out;
  }
}

// For example, 8-byte offsets in a 20-byte filtered entry leave 8 bytes for the chunk size. A
// filtered entry shorter than o + 5 bytes has no room for a size and fails.
Result<ChunkIndexEntry> decode_chunk_index_entry(ByteCursor& c, bool filtered, std::uint8_t o, std::uint8_t entry_size,
                                                 const char* invalid_size_text) {
  ChunkIndexEntry e;
  const std::uint64_t start = c.position();
  TRY(addr, c.read_sized_offset(o));
  e.address = addr;
  if (filtered) {
    // The chunk-size width is what the entry leaves after address and mask.
    if (entry_size < std::uint64_t{o} + 4 + 1) return std::unexpected(Hdf5Error::invalid_data(invalid_size_text));
    TRY(size, c.read_variable_uint(entry_size - o - 4));
    TRY(mask, c.read_le_u32());
    e.size = size;
    e.filter_mask = mask;
  } else if (entry_size < o) {
    return std::unexpected(Hdf5Error::invalid_data(invalid_size_text));
  }
  // Skips any bytes past the entry's fields, so the cursor lands on the next entry.
  c.set_position(start + entry_size);
  return e;
}

namespace {

// Axes with no chunks get the inverted range 1 to 0, which chunk_indices_in_box turns into no
// indices. On the other axes, last is cut to the final existing chunk.
ChunkBox clip_box(const ChunkBox& box, const ChunkGrid& g) {
  ChunkBox b = box;
  b.first.resize(g.rank());
  b.last.resize(g.rank());
  for (std::size_t i = 0; i < g.rank(); ++i) {
    if (g.current_chunks()[i] == 0) {
      b.first[i] = 1;
      b.last[i] = 0;
    } else if (b.last[i] >= g.current_chunks()[i]) {
      b.last[i] = g.current_chunks()[i] - 1;
    }
  }
  return b;
}

[[nodiscard]] Result<std::vector<ChunkLocation>> list_implicit(const ChunkIndexSource& s, const ChunkGrid& g, const ChunkBox* box) {
  TRY(cells, checked_product_quantity(g.chunk(), "chunk element count"));
  TRY(chunk_bytes, checked_mul_quantity(cells, s.element_size, "chunk byte size"));
  std::vector<ChunkLocation> out;
  // A scalar dataset has one chunk, stored at the index address itself.
  if (g.rank() == 0) {
    out.push_back({{}, s.index_address, chunk_bytes, 0});
    return out;
  }
  // Every chunk is stored, back to back: the whole run must lie in the file.
  const auto indices = [&] {
    if (box) return chunk_indices_in_box(clip_box(*box, g));
    ChunkBox all;
    for (std::uint64_t n : g.current_chunks()) {
      all.first.push_back(0);
      all.last.push_back(n ? n - 1 : 0);
      if (n == 0) return std::vector<std::vector<std::uint64_t>>{};
    }
    return chunk_indices_in_box(all);
  };
  std::uint64_t highest = 0;
  std::vector<std::uint64_t> last_chunk;
  for (std::uint64_t n : g.current_chunks()) last_chunk.push_back(n ? n - 1 : 0);
  // No current chunk has a higher linear index than the last one, since every coordinate is at
  // most the last chunk's and strides are positive. So each l * chunk_bytes below lies within the
  // checked span.
  TRY(top, g.linear(last_chunk));
  highest = top;
  TRY(span_chunks, checked_add_quantity(highest, 1, "implicit chunk count"));
  TRY(span_bytes, checked_mul_quantity(span_chunks, chunk_bytes, "implicit chunk storage size"));
  TRY(end, checked_add_quantity(s.index_address, span_bytes, "implicit chunk storage end"));
  // For example, a highest index of 14 with 800-byte chunks means 15 chunks, whose 12000 bytes
  // must end within the file.
  if (end > s.storage->len())
    return std::unexpected(Hdf5Error::invalid_data("implicit chunk index of " + std::to_string(span_chunks) +
                                                   " chunks of " + std::to_string(chunk_bytes) +
                                                   " bytes runs past the end of the file"));
  // The indices are listed only after the whole run has been checked against the file length.
  for (const auto& c : indices()) {
    TRY(l, g.linear(c));
    out.push_back({g.origin_of_coords(c), s.index_address + l * chunk_bytes, chunk_bytes, 0});
  }
  return out;
}

[[nodiscard]] Result<std::vector<ChunkLocation>> list_btree_v2(const ChunkIndexSource& s, const ChunkBox* box) {
  TRY(header, read_btree_v2_header(*s.storage, s.index_address, s.size_of_offsets, s.size_of_lengths));
  // A B-tree record's scaled offsets are chunk indices. place turns them into element origins by
  // multiplying by the chunk extents (scaled 3 with a chunk of 4 gives origin 12), drops records
  // outside the box, and fails on a wrong axis count.
  const auto dims = s.chunk_dims.first(s.dims.size());
  TRY(records, collect_btree_v2_records(*s.storage, header, s.size_of_offsets, s.size_of_lengths, dims, box));
  std::vector<ChunkLocation> out;
  out.reserve(records.size());
  const auto place = [&](const std::vector<std::uint64_t>& scaled) -> Result<std::optional<std::vector<std::uint64_t>>> {
    if (scaled.size() != dims.size())
      return std::unexpected(Hdf5Error::invalid_data("chunk record has " + std::to_string(scaled.size()) +
                                                     " scaled offsets for " + std::to_string(dims.size()) + " axes"));
    std::vector<std::uint64_t> origin(scaled.size());
    for (std::size_t i = 0; i < scaled.size(); ++i) {
      if (box && (scaled[i] < box->first[i] || scaled[i] > box->last[i])) return std::optional<std::vector<std::uint64_t>>{};
      TRY(o, checked_mul_quantity(scaled[i], dims[i], "chunk origin"));
      origin[i] = o;
    }
    return std::optional{std::move(origin)};
  };
  for (const auto& r : records) {
    if (const auto* u = std::get_if<btree_v2::UnfilteredChunk>(&r)) {
      TRY(origin, place(u->scaled_offsets));
      // Unfiltered records carry no size; 0 makes decode_chunk read the full decoded size.
      if (origin) out.push_back({std::move(*origin), u->address, 0, 0});
    } else if (const auto* f = std::get_if<btree_v2::FilteredChunk>(&r)) {
      TRY(origin, place(f->scaled_offsets));
      if (origin) out.push_back({std::move(*origin), f->address, f->chunk_size, f->filter_mask});
    }
  }
  return out;
}

[[nodiscard]] Result<std::vector<ChunkLocation>> list_btree_v1(const ChunkIndexSource& s, const ChunkBox* box) {
  const std::size_t r = s.dims.size();
  TRY(records, collect_btree_v1_records(*s.storage, s.index_address, s.size_of_offsets, s.size_of_lengths,
                                        static_cast<std::uint32_t>(r), s.chunk_dims.first(r), box));
  std::vector<ChunkLocation> out;
  out.reserve(records.size());
  // Version-1 keys already hold element offsets. Only the first r are kept, and a key of any other
  // kind fails.
  for (const auto& rec : records) {
    const auto* key = std::get_if<BTreeV1ChunkKey>(&rec.key);
    if (!key) return std::unexpected(Hdf5Error::invalid_data("expected raw data key in chunk B-tree"));
    if (key->offsets.size() < r)
      return std::unexpected(Hdf5Error::invalid_data("chunk B-tree key has fewer offsets than the dataset has axes"));
    out.push_back({std::vector<std::uint64_t>(key->offsets.begin(), key->offsets.begin() + static_cast<std::ptrdiff_t>(r)),
                   rec.child_address, key->chunk_size, key->filter_mask});
  }
  return out;
}

}  // namespace

Result<std::vector<ChunkLocation>> walk_chunk_index(const ChunkIndexSource& s, const ChunkBox* box) {
  // No index parameters means a version-1 B-tree.
  const ChunkIndexKind kind = s.params ? s.params->kind : ChunkIndexKind::BTreeV1;
  if (box && (box->first.size() != s.dims.size() || box->last.size() != s.dims.size()))
    return std::unexpected(Hdf5Error::invalid_data("chunk box does not match the dataset's axes"));
  // The grid is built for every kind, so chunk_dims is checked even where a reader does not use
  // the grid.
  TRY(grid, ChunkGrid::make(s.dims, s.max_dims, s.chunk_dims, kind));
  switch (kind) {
    case ChunkIndexKind::SingleChunk: {
      std::vector<ChunkLocation> out;
      // A single chunk is one location at origin zero, with the stored size and mask taken from
      // the parameters.
      out.push_back({std::vector<std::uint64_t>(s.dims.size(), 0), s.index_address, s.params->filtered_size,
                     s.params->filter_mask});
      return out;
    }
    case ChunkIndexKind::Implicit:
      return list_implicit(s, grid, box);
    case ChunkIndexKind::FixedArray:
      return list_fixed_array_chunks(*s.storage, s.index_address, s.size_of_offsets, s.size_of_lengths, grid, box);
    case ChunkIndexKind::ExtensibleArray:
      return list_extensible_array_chunks(*s.storage, s.index_address, s.size_of_offsets, s.size_of_lengths, grid, box);
    case ChunkIndexKind::BTreeV2:
      return list_btree_v2(s, box);
    case ChunkIndexKind::BTreeV1:
      return list_btree_v1(s, box);
  }
  // Reached for a kind value outside the listed enumerators; the error carries that value as a
  // byte.
  return std::unexpected(Hdf5Error::byte(Hdf5Error::Kind::UnsupportedChunkIndexType, static_cast<std::uint8_t>(kind)));
}

Result<std::vector<ChunkLocation>> query_chunk_index(const ChunkIndexSource& s, const ChunkBox* box,
                                                     ChunkQueryCache& query_cache, ChunkListCell& list_cell) {
  if (!box) {
    // With no box, the whole list comes from the once-cell: it is walked on the first call and
    // copied for each caller.
    if (auto cached = list_cell.get()) return **cached;
    TRY(list, walk_chunk_index(s, nullptr));
    list_cell.set(std::make_shared<const std::vector<ChunkLocation>>(list));
    return std::move(list);
  }
  // Box queries are keyed by both corners and the index address.
  ChunkQueryKey key{SmallCoords(box->first), SmallCoords(box->last), s.index_address};
  {
    std::lock_guard guard(query_cache.lock);
    if (!query_cache.entries.empty())
      if (SharedChunkList* hit = query_cache.entries.find(key)) return **hit;
  }
  // The walk runs outside the lock, so two threads asking for the same box may both walk it; the
  // later put replaces the earlier entry.
  TRY(list, walk_chunk_index(s, box));
  auto shared = std::make_shared<const std::vector<ChunkLocation>>(list);
  {
    std::lock_guard guard(query_cache.lock);
    auto displaced = query_cache.entries.put(std::move(key), std::move(shared));
    // Released here, under the lock, as the cache's own references.
    (void)displaced;
  }
  return std::move(list);
}

}  // namespace hdf5
