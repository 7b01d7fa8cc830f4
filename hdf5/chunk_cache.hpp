#pragma once
// One chunk's decoded bytes through the file's decoded-chunk cache: each
// chunk is decoded by at most one thread at a time; others wait for it and
// then look again.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "hdf5/chunk_records.hpp"
#include "hdf5/error.hpp"
#include "hdf5/filters/registry.hpp"
#include "hdf5/messages/header_message.hpp"
#include "hdf5/storage.hpp"

namespace hdf5 {

// Turns `count` stored elements of one numeric type, in its native form,
// into doubles at out.
using WidenFn = void (*)(const std::uint8_t* in, std::size_t count, double* out);

struct ChunkDecodeSource {
  const Storage* storage = nullptr;
  std::span<const FilterDescription> filters;  // pipeline order; empty: none
  const FilterRegistry* registry = nullptr;
  ChunkCache* cache = nullptr;
  std::uint64_t index_address = 0;
  std::span<const std::uint64_t> chunk_dims;  // one per axis
  std::uint64_t element_size = 0;
  // A large chunk's unshuffle into the result runs in pieces that idle
  // threads of the pool take (a parallel read's last chunks leave some).
  bool spread_unshuffle = false;
  // A long deflate stream is inflated in pieces on the pool as well, for a
  // read of too few chunks to keep it busy otherwise, while no other
  // parallel read is under way.
  bool split_inflate = false;
  // Set when the result holds doubles: decode_chunk_in_place widens each
  // element on its way into the result, with the unshuffle where there is
  // one. The cached and borrowed bytes stay the stored elements.
  WidenFn widen = nullptr;
};

// The parallel reads under way in the process, which count themselves.
std::atomic<int>& parallel_reads_under_way();

// Bytes of one whole decoded chunk: the product of its extents times the
// element size.
[[nodiscard]] Result<std::uint64_t> chunk_byte_size(std::span<const std::uint64_t> chunk_dims, std::uint64_t element_size);

// The chunk's stored bytes with its filters undone, last pipeline entry
// first. A decode shorter than the chunk's extent fails InvalidData; a
// failure is never cached.
[[nodiscard]] Result<SharedBytes> decode_chunk(const ChunkDecodeSource& source, const ChunkLocation& location);

// decode_chunk through the cache (a byte budget of 0 turns caching off).
[[nodiscard]] Result<SharedBytes> get_or_decode_chunk(const ChunkDecodeSource& source, const ChunkLocation& location);

// A decoded chunk borrowed for one copy: `bytes` stays valid while it is
// held, in `shared` or in the scratch it leases.
struct BorrowedChunk {
  SharedBytes shared;
  std::span<const std::uint8_t> bytes;
  ScratchLease scratch;
};

// For a chunk a read takes whole and will not come back for: the cached
// copy when there is one, else a decode that the cache never sees. A
// pipeline of the built-in deflate and shuffle decodes into leased scratch,
// so a large read allocates (and faults in) no fresh memory chunk after
// chunk; other pipelines decode as decode_chunk does. The bytes
// equal decode_chunk's, and so do the failures.
[[nodiscard]] Result<BorrowedChunk> borrow_chunk_once(const ChunkDecodeSource& source, const ChunkLocation& location);

// For a chunk a read takes whole whose bytes form one run of the result:
// the chunk decoded straight into the run, `size` bytes (a double an
// element under `widen`), which `into` hands out once the decode needs it
// (none: nothing is written), so no buffer stands between the inflater and
// the result but the inflated stream where the result takes more than that.
// False when the chunk
// is cached, its pipeline is not the built-in deflate (after shuffle) or
// its stream has another length; the run may then be partly written, and
// borrow_chunk_once, which fails alike, fills it again.
[[nodiscard]] Result<bool> decode_chunk_in_place(const ChunkDecodeSource& source, const ChunkLocation& location, std::uint64_t size,
                                   const std::function<std::optional<std::span<std::uint8_t>>()>& into);

}  // namespace hdf5
