/*
 * Supports the chunk caches' keys and buffers. SmallCoords keeps coordinates, which are hashed by
 * folding each value through splitmix64 from a seed that differs per map; the seeds come from one
 * random draw per process. ChunkCache takes its slot count and byte budget here. ScratchLease
 * borrows ChunkScratch buffers from a process-wide idle pool and returns them on destruction or
 * reassignment.
 */
#include "hdf5/chunk_records.hpp"

#include <algorithm>
#include <atomic>
#include <random>

namespace hdf5 {

namespace {

// Each step is an addition, an xor-shift or a multiplication by an odd constant, all invertible,
// so distinct inputs give distinct outputs.
constexpr std::uint64_t splitmix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

constexpr std::uint64_t fold(std::uint64_t h, std::uint64_t v) { return splitmix64(h ^ splitmix64(v)); }

}  // namespace

// Up to kInline values are stored inline and longer lists go to the heap vector; size_ records the
// count either way.
SmallCoords::SmallCoords(std::span<const std::uint64_t> values) : size_(values.size()) {
  if (values.size() <= kInline)
    std::copy(values.begin(), values.end(), inline_.begin());
  else
    heap_.assign(values.begin(), values.end());
}

// Compares by values, so equal coordinates match whichever storage holds them.
bool operator==(const SmallCoords& a, const SmallCoords& b) {
  const auto x = a.values(), y = b.values();
  return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
}

std::uint64_t random_hash_seed() {
  // One draw from the OS per process; each map then gets a distinct seed.
  static const std::uint64_t process_seed = [] {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  }();
  static std::atomic<std::uint64_t> counter{0};
  return splitmix64(process_seed + counter.fetch_add(1, std::memory_order_relaxed));
}

std::uint64_t hash_coords(std::uint64_t seed, std::span<const std::uint64_t> values) {
  // The count is folded in first, so {} and {0} hash differently.
  std::uint64_t h = fold(seed, values.size());
  for (std::uint64_t v : values) h = fold(h, v);
  return h;
}

std::size_t ChunkCacheKeyHash::operator()(const ChunkCacheKey& k) const {
  // The index address seeds the fold, so equal origins in different datasets hash differently.
  return static_cast<std::size_t>(hash_coords(fold(seed, k.index_address), k.origin.values()));
}

std::size_t ChunkQueryKeyHash::operator()(const ChunkQueryKey& k) const {
  const std::uint64_t h = hash_coords(seed, k.first.values());
  return static_cast<std::size_t>(hash_coords(fold(h, k.index_address), k.last.values()));
}

ChunkCache::ChunkCache(std::uint64_t slots, std::uint64_t budget)
    : decoded(static_cast<std::size_t>(std::min<std::uint64_t>(slots == 0 ? kDefaultChunkCacheSlots : slots,
                                                                SIZE_MAX))),
      byte_budget(budget) {}

namespace {

struct ScratchPool {
  std::mutex lock;
  std::vector<std::unique_ptr<ChunkScratch>> idle;
};

// Never destroyed: a lease may be given back while the process exits.
ScratchPool& scratch_pool() {
  static ScratchPool* pool = new ScratchPool;
  return *pool;
}

}  // namespace

ScratchLease::ScratchLease(std::uint64_t chunk_bytes) {
  ScratchPool& pool = scratch_pool();
  std::vector<std::unique_ptr<ChunkScratch>> outgrown;
  {
    std::lock_guard guard(pool.lock);
    if (!pool.idle.empty()) {
      scratch_ = std::move(pool.idle.back());
      pool.idle.pop_back();
    }
    // When the taken scratch is missing or too small, idle scratches smaller than this chunk are
    // moved into outgrown; they are freed when outgrown leaves scope, after the lock is released.
    if (!scratch_ || scratch_->chunk_bytes < chunk_bytes) {
      for (auto& s : pool.idle)
        if (s->chunk_bytes < chunk_bytes) outgrown.push_back(std::move(s));
      std::erase_if(pool.idle, [](const std::unique_ptr<ChunkScratch>& s) { return !s; });
    }
  }
  if (!scratch_) scratch_ = std::make_unique<ChunkScratch>();
  // The recorded capacity only grows; the buffers themselves grow when sized asks for more.
  scratch_->chunk_bytes = std::max(scratch_->chunk_bytes, chunk_bytes);
}

ScratchLease& ScratchLease::operator=(ScratchLease&& other) noexcept {
  if (this != &other) {
    // The lease's own scratch goes back to the pool before it takes the other's.
    give_back();
    scratch_ = std::move(other.scratch_);
  }
  return *this;
}

ScratchLease::~ScratchLease() { give_back(); }

// push_back may throw on allocation failure; the scratch is then freed by reset instead of letting
// the exception leave a noexcept function.
void ScratchLease::give_back() noexcept {
  if (!scratch_) return;
  try {
    ScratchPool& pool = scratch_pool();
    std::lock_guard guard(pool.lock);
    pool.idle.push_back(std::move(scratch_));
  } catch (...) {
    // No room to keep it: it is freed instead.
  }
  scratch_.reset();
}

std::shared_ptr<ChunkCache> make_chunk_cache(std::uint64_t slots, std::uint64_t byte_budget) {
  return std::make_shared<ChunkCache>(slots, byte_budget);
}

}  // namespace hdf5
