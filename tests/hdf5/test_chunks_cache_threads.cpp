// The decoded-chunk cache: byte budget and slots, one decode for many
// readers, failures never cached.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "hdf5/chunk_cache.hpp"

namespace hdf5 {
namespace {

// Counts reads; an optional pause keeps a decode in flight a while.
class CountingStorage final : public Storage {
 public:
  explicit CountingStorage(std::vector<std::uint8_t> bytes) : inner_(std::move(bytes)) {}
  std::uint64_t len() const override { return inner_.len(); }
  Result<StorageSlice> read_at(std::uint64_t offset, std::uint64_t length) const override {
    reads.fetch_add(1);
    if (pause_ms) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    return inner_.read_at(offset, length);
  }
  mutable std::atomic<int> reads{0};
  int pause_ms = 0;

 private:
  MemoryStorage inner_;
};

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + 1);
  return b;
}

struct Rig {
  CountingStorage storage{pattern(4096)};
  std::shared_ptr<FilterRegistry> registry = default_filter_registry();
  std::shared_ptr<ChunkCache> cache;
  std::vector<std::uint64_t> dims{40};
  std::vector<FilterDescription> filters;

  Rig(std::uint64_t slots, std::uint64_t budget) : cache(make_chunk_cache(slots, budget)) {}
  ChunkDecodeSource source(std::uint64_t index = 1000) {
    return {&storage, filters, registry.get(), cache.get(), index, dims, 1};
  }
  Result<SharedBytes> get(std::uint64_t origin, std::uint64_t index = 1000) {
    return get_or_decode_chunk(source(index), ChunkLocation{{origin}, origin, 0, 0});
  }
  bool cached(std::uint64_t origin, std::uint64_t index = 1000) {
    std::lock_guard g(cache->lock);
    return cache->decoded.peek(ChunkCacheKey{index, SmallCoords(std::vector<std::uint64_t>{origin})}) != nullptr;
  }
};

TEST(ChunkCacheTest, BudgetAndSlots) {
  struct Case {
    const char* what;
    std::uint64_t slots, budget, chunk;
    std::vector<std::uint64_t> requests;  // chunk origins, in order
    int reads;
    std::vector<std::uint64_t> held;
    std::uint64_t cached_bytes;
  } cases[] = {
      {"budget 0 caches nothing", 521, 0, 40, {0, 0}, 2, {}, 0},
      {"C evicts A", 521, 100, 40, {0, 40, 80}, 3, {40, 80}, 80},
      {"A again evicts B", 521, 100, 40, {0, 40, 80, 0}, 4, {80, 0}, 80},
      {"recent use protects A", 521, 100, 40, {0, 40, 0, 80}, 3, {0, 80}, 80},
      {"larger than the budget", 521, 100, 101, {0, 0}, 2, {}, 0},
      {"two slots", 2, 1 << 20, 40, {0, 40, 80}, 3, {40, 80}, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(c.slots, c.budget);
    rig.dims = {c.chunk};
    for (std::uint64_t o : c.requests) {
      auto got = rig.get(o);
      ASSERT_TRUE(got) << got.error().display();
      const auto all = pattern(4096);
      EXPECT_EQ(**got, std::vector<std::uint8_t>(all.begin() + static_cast<std::ptrdiff_t>(o),
                                                 all.begin() + static_cast<std::ptrdiff_t>(o + c.chunk)));
    }
    EXPECT_EQ(rig.storage.reads.load(), c.reads);
    EXPECT_EQ(rig.cache->decoded.size(), c.held.size());
    for (std::uint64_t o : c.held) EXPECT_TRUE(rig.cached(o)) << o;
    EXPECT_EQ(rig.cache->cached_bytes, c.cached_bytes);
  }
}

TEST(ChunkCacheTest, KeysFiltersAndFailures) {
  Rig rig(521, 1 << 20);
  ASSERT_TRUE(rig.get(0, 1000));
  ASSERT_TRUE(rig.get(0, 2000));
  EXPECT_EQ(rig.storage.reads.load(), 2) << "equal origins in two datasets are two entries";

  // Every filter skipped by the mask: the stored bytes as they are.
  rig.filters = {FilterDescription{1, std::nullopt, {}}, FilterDescription{2, std::nullopt, {}}};
  auto skipped = get_or_decode_chunk(rig.source(3000), ChunkLocation{{0}, 8, 40, 0b11});
  ASSERT_TRUE(skipped);
  const auto all = pattern(4096);
  EXPECT_EQ(**skipped, std::vector<std::uint8_t>(all.begin() + 8, all.begin() + 48));

  // A filter nobody registered fails, is not cached, and is tried again.
  rig.filters = {FilterDescription{4, std::nullopt, {}}};
  for (int i = 0; i < 2; ++i) {
    auto bad = get_or_decode_chunk(rig.source(4000), ChunkLocation{{0}, 0, 40, 0});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "unsupported filter: filter id 4");
  }
  EXPECT_FALSE(rig.cached(0, 4000));
  {
    std::lock_guard g(rig.cache->lock);
    EXPECT_TRUE(rig.cache->in_flight.empty());
  }

  // A decode shorter than the chunk's extent is damage, not fill.
  rig.filters = {FilterDescription{3, std::nullopt, {}}};  // Fletcher-32 drops 4 bytes
  auto short_chunk = get_or_decode_chunk(rig.source(5000), ChunkLocation{{0}, 0, 30, 0});
  ASSERT_FALSE(short_chunk);
  EXPECT_EQ(short_chunk.error().kind, Hdf5Error::Kind::ChecksumMismatch);
  rig.filters.clear();
  auto cut = get_or_decode_chunk(rig.source(6000), ChunkLocation{{0}, 0, 30, 0});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().display(), "invalid data: decoded chunk at address 0 holds 30 bytes, its extent needs 40");
}

TEST(ChunkCacheTest, OneDecodeForManyReaders) {
  Rig rig(521, 1 << 20);
  rig.storage.pause_ms = 50;
  std::vector<SharedBytes> seen(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      auto got = rig.get(0);
      if (got) seen[t] = *got;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(rig.storage.reads.load(), 1);
  for (const auto& s : seen) {
    ASSERT_TRUE(s);
    EXPECT_EQ(s.get(), seen[0].get()) << "every reader shares the one decoded list";
  }
}

TEST(ChunkCacheTest, WaitersRetryAFailedDecode) {
  Rig rig(521, 1 << 20);
  rig.storage.pause_ms = 20;
  rig.filters = {FilterDescription{4, std::nullopt, {}}};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      if (!rig.get(0)) failures.fetch_add(1);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 4);
  EXPECT_EQ(rig.storage.reads.load(), 4) << "each waiter looks again and decodes itself";
}

}  // namespace
}  // namespace hdf5
