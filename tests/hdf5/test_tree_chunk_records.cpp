// The least-recently-used maps, keys and once-cells the chunk caches stand on.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "hdf5/chunk_records.hpp"

namespace hdf5 {
namespace {

ChunkQueryKey query_key(std::vector<std::uint64_t> first, std::vector<std::uint64_t> last, std::uint64_t index) {
  return ChunkQueryKey{SmallCoords(first), SmallCoords(last), index};
}

TEST(ChunkRecords, KeysCompareAddressAndEveryCoordinate) {
  const ChunkQueryKeyHash hash;
  const auto a = query_key({1, 2}, {3, 4}, 100);
  EXPECT_EQ(a, query_key({1, 2}, {3, 4}, 100));
  EXPECT_EQ(hash(a), hash(query_key({1, 2}, {3, 4}, 100)));
  EXPECT_NE(a, query_key({1, 2}, {3, 4}, 101));     // another dataset
  EXPECT_NE(a, query_key({1, 2, 0}, {3, 4}, 100));  // a prefix is not equal
  EXPECT_NE(a, query_key({1}, {2, 3, 4}, 100));     // same values, other split
  // Five or more axes leave the inline storage and still compare by value.
  const auto wide = query_key({1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, 7);
  EXPECT_TRUE(wide.first.on_heap());
  EXPECT_FALSE(a.first.on_heap());
  EXPECT_EQ(wide, query_key({1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, 7));
  EXPECT_EQ(hash(wide), hash(query_key({1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, 7)));
  EXPECT_NE(wide, query_key({1, 2, 3, 4, 6}, {6, 7, 8, 9, 10}, 7));

  const std::vector<std::uint64_t> o{4, 8};
  EXPECT_EQ((ChunkCacheKey{9, SmallCoords(o)}), (ChunkCacheKey{9, SmallCoords(o)}));
  EXPECT_NE((ChunkCacheKey{9, SmallCoords(o)}), (ChunkCacheKey{10, SmallCoords(o)}));
}

TEST(ChunkRecords, LruEvictsLeastRecentlyUsedAndReportsWhatLeft) {
  LruMap<ChunkQueryKey, int, ChunkQueryKeyHash> map(kChunkQueryCacheCapacity);
  for (std::uint64_t i = 1; i <= 32; ++i) EXPECT_FALSE(map.put(query_key({i}, {i}, 0), int(i)).evicted);
  ASSERT_NE(map.find(query_key({1}, {1}, 0)), nullptr);  // box 1 refreshed
  auto out = map.put(query_key({33}, {33}, 0), 33);
  ASSERT_TRUE(out.evicted);
  EXPECT_EQ(out.evicted->second, 2);  // box 2 is now the oldest
  EXPECT_EQ(map.size(), 32u);
  EXPECT_EQ(map.find(query_key({2}, {2}, 0)), nullptr);
  EXPECT_NE(map.find(query_key({1}, {1}, 0)), nullptr);

  // Same key: the old value comes back, nothing is evicted.
  out = map.put(query_key({5}, {5}, 0), 55);
  ASSERT_TRUE(out.replaced);
  EXPECT_EQ(*out.replaced, 5);
  EXPECT_FALSE(out.evicted);
  EXPECT_EQ(*map.peek(query_key({5}, {5}, 0)), 55);

  // peek leaves the order alone: box 3 stays the oldest.
  EXPECT_NE(map.peek(query_key({3}, {3}, 0)), nullptr);
  EXPECT_EQ(map.pop_lru()->second, 3);
}

TEST(ChunkRecords, ChunkCacheDefaultsTo521Slots) {
  auto cache = make_chunk_cache(0, 64u << 20);
  EXPECT_EQ(cache->decoded.capacity(), 521u);
  EXPECT_EQ(cache->byte_budget, 64u << 20);
  EXPECT_EQ(cache->cached_bytes, 0u);
  EXPECT_TRUE(cache->in_flight.empty());
  EXPECT_EQ(make_chunk_cache(2, 0)->decoded.capacity(), 2u);
}

TEST(ChunkRecords, OnceCellKeepsTheFirstValueAcrossThreads) {
  OnceCell<int> cell;
  EXPECT_FALSE(cell.get());
  std::vector<std::thread> threads;
  std::vector<int> seen(8);
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = cell.set(i); });
  for (auto& t : threads) t.join();
  const int winner = *cell.get();
  for (int v : seen) EXPECT_EQ(v, winner);
  EXPECT_EQ(cell.set(99), winner);
}

}  // namespace
}  // namespace hdf5
