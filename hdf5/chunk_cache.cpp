/*
 * Turns a chunk's stored bytes into its decoded bytes by three routes. get_or_decode_chunk goes
 * through the shared ChunkCache. Under the cache lock it either returns the cached bytes, waits on
 * the ChunkDecodeWaiter of a thread already decoding the same key, or registers its own waiter; it
 * then decodes with decode_chunk and inserts the result within the byte budget. borrow_chunk_once
 * and decode_chunk_in_place only peek at the cache. For a deflate pipeline, with or without
 * shuffle before it, they read and inflate into a leased ChunkScratch; for other pipelines the
 * first falls back to decode_chunk and the second returns false.
 */
#include "hdf5/chunk_cache.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "base/parallel.hpp"
#include "base/try.hpp"
#include "hdf5/selection.hpp"

namespace hdf5 {

// A function-local static, so every caller in the process shares one counter, created on first
// use.
std::atomic<int>& parallel_reads_under_way() {
  static std::atomic<int> n{0};
  return n;
}

// The product of the extents, then times the element size, each step checked: extents {10, 20}
// with 4-byte elements give 200 cells and 800 bytes, and an overflow returns an error instead of
// wrapping.
Result<std::uint64_t> chunk_byte_size(std::span<const std::uint64_t> chunk_dims, std::uint64_t element_size) {
  TRY(cells, checked_product_quantity(chunk_dims, "chunk element count"));
  return checked_mul_quantity(cells, element_size, "chunk byte size");
}

Result<SharedBytes> decode_chunk(const ChunkDecodeSource& s, const ChunkLocation& loc) {
  TRY(chunk_bytes, chunk_byte_size(s.chunk_dims, s.element_size));
  // A size of 0 in the location stands for an unfiltered chunk, stored at its full decoded size.
  const std::uint64_t stored_size = loc.size ? loc.size : chunk_bytes;
  TRY(stored, s.storage->read_at(loc.address, stored_size));
  std::vector<std::uint8_t> out;
  bool ran = false;
  const FilterLimits limits = filter_limits_for_chunk(chunk_bytes);
  // Filters are undone in reverse pipeline order. A set bit i in the filter mask means filter i
  // was not applied to this chunk; filters past the 32nd cannot be masked.
  for (std::size_t i = s.filters.size(); i-- > 0;) {
    if (i < 32 && (loc.filter_mask >> i) & 1u) continue;
    const FilterDescription& f = s.filters[i];
    // The first filter that runs reads the stored bytes; each later one reads the previous
    // filter's output.
    const std::span<const std::uint8_t> in = ran ? std::span<const std::uint8_t>(out) : stored.bytes();
    TRY(next, apply_filter(*s.registry, FilterParams{f.id, f.client_data}, in, s.element_size, limits));
    out = std::move(next);
    ran = true;
  }
  // No filter ran, so the stored bytes are the decoded bytes, copied into a vector of their own.
  if (!ran) out.assign(stored.bytes().begin(), stored.bytes().end());
  // A chunk that cannot cover its extent is damaged, not fill.
  if (out.size() < chunk_bytes)
    return std::unexpected(Hdf5Error::invalid_data("decoded chunk at address " + std::to_string(loc.address) + " holds " +
                                                   std::to_string(out.size()) + " bytes, its extent needs " +
                                                   std::to_string(chunk_bytes)));
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(out));
}

namespace {

// Clears the in-flight entry and wakes the waiters on every way out.
class InFlight {
 public:
  InFlight(ChunkCache& cache, const ChunkCacheKey& key, std::shared_ptr<ChunkDecodeWaiter> waiter)
      : cache_(cache), key_(key), waiter_(std::move(waiter)) {}
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  // Runs on success and on every early TRY return, so a failed decode still removes the key and
  // wakes the waiters, which then look again. The cache lock is taken before the waiter's lock.
  ~InFlight() {
    std::lock_guard guard(cache_.lock);
    cache_.in_flight.erase(key_);
    std::lock_guard wguard(waiter_->lock);
    waiter_->done = true;
    waiter_->cv.notify_all();
  }

 private:
  ChunkCache& cache_;
  // Refers to the caller's key, which must outlive this guard.
  const ChunkCacheKey& key_;
  std::shared_ptr<ChunkDecodeWaiter> waiter_;
};

void insert(ChunkCache& c, const ChunkCacheKey& key, const SharedBytes& bytes) {
  const std::uint64_t n = bytes->size();
  std::lock_guard guard(c.lock);
  const auto sub = [&](std::uint64_t k) { c.cached_bytes = c.cached_bytes > k ? c.cached_bytes - k : 0; };
  // Evicts least recently used entries until the new bytes fit the budget or the cache is empty.
  while (c.cached_bytes + n > c.byte_budget && !c.decoded.empty()) {
    auto lru = c.decoded.pop_lru();
    sub(lru->second->size());
  }
  // put replaces an entry already under this key, so that entry's size is taken off first.
  if (const SharedBytes* present = c.decoded.peek(key)) sub((*present)->size());
  c.cached_bytes += n;
  // put may itself evict an entry when every slot is full, so that entry's bytes are taken off as
  // well.
  auto displaced = c.decoded.put(key, bytes);
  if (displaced.evicted) sub(displaced.evicted->second->size());
}

// Deflate, optionally after shuffle, both the registry's own: what almost
// every NetCDF-4 variable stores.
struct ReusablePlan {
  // Set when shuffle precedes deflate, so the inflated bytes still need unshuffling.
  bool shuffle = false;
};

// Collects the ids of the filters this chunk went through, in pipeline order. It accepts only
// deflate (id 1) alone, or shuffle (id 2) then deflate, and both must be built in. For example,
// pipeline {2, 1} with mask bit 1 set leaves {2}, which gets no plan.
std::optional<ReusablePlan> reusable_plan(const ChunkDecodeSource& s, const ChunkLocation& loc) {
  const std::uint32_t mask = loc.filter_mask;
  std::vector<std::uint16_t> active;
  for (std::size_t i = 0; i < s.filters.size(); ++i) {
    if (i < 32 && (mask >> i) & 1u) continue;
    active.push_back(s.filters[i].id);
  }
  for (std::uint16_t id : active)
    if (!s.registry->is_builtin(id)) return std::nullopt;
  if (active.size() == 1 && active[0] == 1) return ReusablePlan{false};
  if (active.size() == 2 && active[0] == 2 && active[1] == 1) return ReusablePlan{true};
  return std::nullopt;
}

// Beyond this a thread would keep too much memory between reads.
constexpr std::uint64_t kMostReusedBytes = std::uint64_t{64} << 20;

// Grows the scratch vector as needed and returns a view of exactly its first n bytes.
std::span<std::uint8_t> sized(base::DefaultInitVector<std::uint8_t>& v, std::uint64_t n) {
  base::grow_scratch(v, static_cast<std::size_t>(n));
  return {v.data(), static_cast<std::size_t>(n)};
}

constexpr std::size_t kUnshufflePieceBytes = std::size_t{1} << 20;

// Elements widened a tile at a time, the tile small enough to stay in the
// first-level cache between the unshuffle and the widening.
constexpr std::size_t kWidenTileBytes = std::size_t{16} << 10;

// Elements [first, last) of the inflated chunk into the result: unshuffled,
// widened, or both.
void place_elements(const ChunkDecodeSource& s, bool shuffle, std::span<const std::uint8_t> in, std::uint8_t* out,
                    std::size_t first, std::size_t last) {
  // Without widening, this is reached only with shuffle set, so the elements are unshuffled
  // straight into the result.
  if (!s.widen) return unshuffle_part_into(in, s.element_size, out, first, last);
  const std::size_t z = static_cast<std::size_t>(s.element_size);
  double* to = reinterpret_cast<double*>(out);
  if (!shuffle) return s.widen(in.data() + first * z, last - first, to + first);
  alignas(64) std::uint8_t tile[kWidenTileBytes];
  // Elements per 16 KiB tile: 4096 for 4-byte elements, 2048 for 8-byte ones.
  const std::size_t step = kWidenTileBytes / z;
  for (std::size_t i = first; i < last; i += step) {
    const std::size_t end = std::min(last, i + step);
    unshuffle_units_to(in, z, tile, i, end);
    s.widen(tile, end - i, to + i);
  }
}

// The whole inflated chunk into the result, in pieces over the pool when
// the source asks for it.
void place_chunk(const ChunkDecodeSource& s, bool shuffle, std::span<const std::uint8_t> in, std::uint8_t* out) {
  // Clamped to 1 so that an element size of 0 cannot divide by zero.
  const std::size_t z = static_cast<std::size_t>(std::max<std::uint64_t>(1, s.element_size));
  const std::size_t n = s.widen ? in.size() / z : unshuffle_units(in.size(), s.element_size);
  // Pieces by the bytes written.
  const std::size_t piece = std::max<std::size_t>(1, kUnshufflePieceBytes / (s.widen ? sizeof(double) : z));
  // A chunk no larger than one piece, or a source that did not ask for spreading, is placed on
  // this thread.
  if (!s.spread_unshuffle || n <= piece) return place_elements(s, shuffle, in, out, 0, n);
  base::parallel_for(tbb::blocked_range<std::size_t>(0, n, piece), [&](const tbb::blocked_range<std::size_t>& r) {
    place_elements(s, shuffle, in, out, r.begin(), r.end());
  });
}

// Returns true only when the stream inflates to exactly the length of out; the callers take false
// to mean the reusable path did not apply. The split inflate is used only while the counter reads
// exactly one.
bool inflate_exact(const ChunkDecodeSource& s, std::span<const std::uint8_t> stored, std::span<std::uint8_t> out) {
  // Asked when the stream is at hand, since reads started together only
  // count each other once under way.
  if (s.split_inflate && parallel_reads_under_way().load(std::memory_order_relaxed) == 1) return inflate_zlib_exact_split(stored, out, inflate_pieces_for(stored.size(), out.size()));
  return inflate_zlib_exact(stored, out);
}

}  // namespace

Result<BorrowedChunk> borrow_chunk_once(const ChunkDecodeSource& s, const ChunkLocation& loc) {
  ChunkCache& c = *s.cache;
  // The key pairs the index address with the chunk origin, so chunks of different datasets that
  // share a cache do not collide.
  const ChunkCacheKey key{s.index_address, SmallCoords(loc.origin)};
  {
    std::lock_guard guard(c.lock);
    if (!c.decoded.empty())
      if (const SharedBytes* hit = c.decoded.peek(key)) return BorrowedChunk{*hit, **hit, {}};
  }
  TRY(chunk_bytes, chunk_byte_size(s.chunk_dims, s.element_size));
  const std::optional<ReusablePlan> plan = reusable_plan(s, loc);
  // The fast path needs the stored size from the location (0 means an unfiltered chunk) and a
  // chunk of at most 64 MiB, so the pooled scratch stays bounded.
  if (plan && loc.size != 0 && chunk_bytes <= kMostReusedBytes) {
    ScratchLease b(chunk_bytes);
    TRY(stored, s.storage->read_reusing(loc.address, loc.size, b->stored));
    const std::span<std::uint8_t> inflated = sized(b->inflated, chunk_bytes);
    if (inflate_exact(s, stored, inflated)) {
      // With shared null, the span points into the lease, which travels with the result and keeps
      // the scratch out of the pool until the result is dropped.
      if (!plan->shuffle) return BorrowedChunk{nullptr, inflated, std::move(b)};
      const std::span<std::uint8_t> out = sized(b->unshuffled, chunk_bytes);
      unshuffle_into(inflated, s.element_size, out.data());
      return BorrowedChunk{nullptr, out, std::move(b)};
    }
    // A stream of another length: the general decode says what it is.
  }
  // Also reached when the fast path's inflate fails. The lease has already been given back, and
  // decode_chunk reads the chunk again and reports what it finds.
  TRY(bytes, decode_chunk(s, loc));
  return BorrowedChunk{bytes, *bytes, {}};
}

Result<bool> decode_chunk_in_place(const ChunkDecodeSource& s, const ChunkLocation& loc, std::uint64_t size,
                                   const std::function<std::optional<std::span<std::uint8_t>>()>& into) {
  ChunkCache& c = *s.cache;
  {
    std::lock_guard guard(c.lock);
    // For a cached chunk this returns false, so the caller takes the cached bytes instead.
    if (!c.decoded.empty() && c.decoded.peek(ChunkCacheKey{s.index_address, SmallCoords(loc.origin)})) return false;
  }
  TRY(chunk_bytes, chunk_byte_size(s.chunk_dims, s.element_size));
  const std::optional<ReusablePlan> plan = reusable_plan(s, loc);
  if (!plan || loc.size == 0 || chunk_bytes > kMostReusedBytes) return false;
  if (s.widen) {
    // Below the reuse limit, so the doubles' size cannot overflow.
    const std::uint64_t z = s.element_size;
    // The element size must be 1 to 8 bytes, the chunk must divide into whole elements, and the
    // run must hold 8 bytes per element. For example, chunk_bytes 4000 with z 4 gives 1000
    // elements, which need a size of 8000.
    if (z == 0 || z > sizeof(double) || chunk_bytes % z != 0 || chunk_bytes / z * sizeof(double) != size) return false;
  } else if (chunk_bytes != size) {
    return false;
  }
  const ScratchLease b(chunk_bytes);
  TRY(stored, s.storage->read_reusing(loc.address, loc.size, b->stored));
  // Plain deflate without widening inflates straight into the run. If into hands out nothing,
  // nothing is written and the result is true.
  if (!plan->shuffle && !s.widen) {
    const auto out = into();
    return !out || inflate_exact(s, stored, *out);
  }
  const std::span<std::uint8_t> inflated = sized(b->inflated, chunk_bytes);
  // A stream of the wrong length returns false before into is asked, so the run is not touched on
  // this path.
  if (!inflate_exact(s, stored, inflated)) return false;
  const auto out = into();
  if (out) place_chunk(s, plan->shuffle, inflated, out->data());
  return true;
}

Result<SharedBytes> get_or_decode_chunk(const ChunkDecodeSource& s, const ChunkLocation& loc) {
  ChunkCache& c = *s.cache;
  const ChunkCacheKey key{s.index_address, SmallCoords(loc.origin)};
  std::shared_ptr<ChunkDecodeWaiter> mine;
  // A thread that wakes looks again, because the decode it waited for may have failed or stayed
  // uncached; in that case it registers and decodes the chunk itself.
  for (;;) {
    std::unique_lock guard(c.lock);
    if (!c.decoded.empty())
      if (SharedBytes* hit = c.decoded.find(key)) return *hit;
    if (!c.in_flight.empty()) {
      auto it = c.in_flight.find(key);
      if (it != c.in_flight.end()) {
        std::shared_ptr<ChunkDecodeWaiter> w = it->second;
        // The cache lock is released before waiting, so the decoding thread's InFlight can take it
        // to clear the entry.
        guard.unlock();
        std::unique_lock wl(w->lock);
        w->cv.wait(wl, [&] { return w->done; });
        continue;
      }
    }
    mine = std::make_shared<ChunkDecodeWaiter>();
    c.in_flight.emplace(key, mine);
    break;
  }
  InFlight flight(c, key, mine);
  TRY(bytes, decode_chunk(s, loc));
  // A budget of 0 turns caching off, and a chunk larger than the whole budget is returned without
  // being cached.
  if (c.byte_budget != 0 && bytes->size() <= c.byte_budget) insert(c, key, bytes);
  return bytes;
}

}  // namespace hdf5
