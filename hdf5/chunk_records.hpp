#pragma once
// The records the chunk machinery shares: the box a query asks for, the
// location of one stored chunk, the file-wide cache of decoded chunks and the
// per-dataset caches. Only the records and their invariants live here; the
// chunk index query and the decoded-chunk cache fill and read them.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/default_init.hpp"

namespace hdf5 {

// Inclusive bounds of chunk indices, one entry per axis.
struct ChunkBox {
  std::vector<std::uint64_t> first;
  std::vector<std::uint64_t> last;
};

struct ChunkLocation {
  std::vector<std::uint64_t> origin;  // element coordinates of the chunk's first element
  std::uint64_t address = 0;
  std::uint64_t size = 0;  // 0: unfiltered, the chunk reader computes extents × element size
  std::uint32_t filter_mask = 0;

  friend bool operator==(const ChunkLocation&, const ChunkLocation&) = default;
};

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;
using SharedChunkList = std::shared_ptr<const std::vector<ChunkLocation>>;

// A coordinate list that keeps up to four values in place, so the keys of
// datasets of up to four axes cost no allocation.
class SmallCoords {
 public:
  static constexpr std::size_t kInline = 4;

  SmallCoords() = default;
  explicit SmallCoords(std::span<const std::uint64_t> values);

  std::span<const std::uint64_t> values() const {
    return heap_.empty() ? std::span<const std::uint64_t>(inline_.data(), size_)
                         : std::span<const std::uint64_t>(heap_);
  }
  std::size_t size() const { return size_; }
  bool on_heap() const { return !heap_.empty(); }

  friend bool operator==(const SmallCoords& a, const SmallCoords& b);

 private:
  std::array<std::uint64_t, kInline> inline_{};
  std::vector<std::uint64_t> heap_;
  std::size_t size_ = 0;
};

// Keyed hashing: each map draws its own random seed when it is created.
std::uint64_t random_hash_seed();
std::uint64_t hash_coords(std::uint64_t seed, std::span<const std::uint64_t> values);

struct ChunkCacheKey {
  std::uint64_t index_address = 0;  // tells datasets of one file apart
  SmallCoords origin;

  friend bool operator==(const ChunkCacheKey&, const ChunkCacheKey&) = default;
};

struct ChunkCacheKeyHash {
  std::uint64_t seed = random_hash_seed();
  std::size_t operator()(const ChunkCacheKey& k) const;
};

// Key of one box query of a dataset's chunk index.
struct ChunkQueryKey {
  SmallCoords first;
  SmallCoords last;
  std::uint64_t index_address = 0;

  friend bool operator==(const ChunkQueryKey&, const ChunkQueryKey&) = default;
};

struct ChunkQueryKeyHash {
  std::uint64_t seed = random_hash_seed();
  std::size_t operator()(const ChunkQueryKey& k) const;
};

// A least-recently-used map of fixed capacity. Lookups through find() make
// the entry the most recently used; put() reports what it pushed out so the
// caller can account for it while still holding its own lock.
template <class K, class V, class Hash>
class LruMap {
 public:
  struct Displaced {
    std::optional<V> replaced;                  // old value of the same key
    std::optional<std::pair<K, V>> evicted;     // least recently used entry, removed for room
  };

  explicit LruMap(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {
    // Room for every entry up front (bounded, the slot count comes from options).
    index_.reserve(capacity_ < 4096 ? capacity_ : 4096);
  }

  std::size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  std::size_t capacity() const { return capacity_; }

  V* find(const K& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return &it->second->second;
  }

  // No recency change.
  const V* peek(const K& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &it->second->second;
  }

  Displaced put(K key, V value) {
    Displaced out;
    if (auto it = index_.find(key); it != index_.end()) {
      out.replaced = std::move(it->second->second);
      it->second->second = std::move(value);
      order_.splice(order_.begin(), order_, it->second);
      return out;
    }
    if (order_.size() >= capacity_) out.evicted = pop_lru();
    order_.emplace_front(std::move(key), std::move(value));
    index_.emplace(order_.front().first, order_.begin());
    return out;
  }

  std::optional<std::pair<K, V>> pop_lru() {
    if (order_.empty()) return std::nullopt;
    index_.erase(order_.back().first);
    std::pair<K, V> last = std::move(order_.back());
    order_.pop_back();
    return last;
  }

  // Least recently used last.
  template <class F>
  void for_each_recent_first(F&& f) const {
    for (const auto& [k, v] : order_) f(k, v);
  }

 private:
  std::size_t capacity_;
  std::list<std::pair<K, V>> order_;  // most recently used first
  std::unordered_map<K, typename std::list<std::pair<K, V>>::iterator, Hash> index_;
};

// The in-flight marker of one decode; waiters wait for done, then look again.
struct ChunkDecodeWaiter {
  std::mutex lock;
  bool done = false;  // guarded by lock
  std::condition_variable cv;
};

inline constexpr std::uint64_t kDefaultChunkCacheSlots = 521;

// The buffers one chunk decode works in. Each is written whole before it
// is read, so growing one writes nothing.
struct ChunkScratch {
  base::DefaultInitVector<std::uint8_t> stored;
  base::DefaultInitVector<std::uint8_t> inflated;
  base::DefaultInitVector<std::uint8_t> unshuffled;
  std::uint64_t chunk_bytes = 0;  // the largest decoded chunk it served
};

// One per opened file, shared by the file and every dataset of it. The lock
// guards decoded, in_flight and cached_bytes; the budget is fixed at creation.
struct ChunkCache {
  ChunkCache(std::uint64_t slots, std::uint64_t budget);

  std::mutex lock;
  LruMap<ChunkCacheKey, SharedBytes, ChunkCacheKeyHash> decoded;
  std::unordered_map<ChunkCacheKey, std::shared_ptr<ChunkDecodeWaiter>, ChunkCacheKeyHash> in_flight;
  std::uint64_t cached_bytes = 0;
  const std::uint64_t byte_budget;
};

// Scratch lent from the process's pool for as long as it is held, for
// chunks of `chunk_bytes` decoded. The pool holds no more scratch than was
// ever in use at once, and reuses it file after file. When the scratch lent
// must grow for larger chunks, the idle scratch that is smaller still is let
// go: it was sized for earlier work and would have to grow alike.
class ScratchLease {
 public:
  ScratchLease() = default;
  explicit ScratchLease(std::uint64_t chunk_bytes);
  ScratchLease(ScratchLease&& other) noexcept = default;
  ScratchLease& operator=(ScratchLease&& other) noexcept;
  ~ScratchLease();
  ChunkScratch& operator*() const { return *scratch_; }
  ChunkScratch* operator->() const { return scratch_.get(); }

 private:
  void give_back() noexcept;
  std::unique_ptr<ChunkScratch> scratch_;
};

// Slot count 0 selects the default of 521.
std::shared_ptr<ChunkCache> make_chunk_cache(std::uint64_t slots, std::uint64_t byte_budget);

inline constexpr std::size_t kChunkQueryCacheCapacity = 32;

// Per dataset, shared by the copies of one handle.
struct ChunkQueryCache {
  std::mutex lock;
  LruMap<ChunkQueryKey, SharedChunkList, ChunkQueryKeyHash> entries{kChunkQueryCacheCapacity};
};

// Set at most once, by the first thread to finish; never cleared.
template <class T>
class OnceCell {
 public:
  std::optional<T> get() const {
    std::lock_guard guard(lock_);
    return value_;
  }
  // Keeps the first value ever set and returns it.
  T set(T value) {
    std::lock_guard guard(lock_);
    if (!value_) value_ = std::move(value);
    return *value_;
  }

 private:
  mutable std::mutex lock_;
  std::optional<T> value_;
};

using ChunkListCell = OnceCell<SharedChunkList>;
using RawBytesCell = OnceCell<SharedBytes>;

}  // namespace hdf5
