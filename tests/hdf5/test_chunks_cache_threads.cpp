// The decoded-chunk cache: byte budget and slots, one decode for many
// readers, failures never cached.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include <zlib.h>

#include "hdf5/chunk_cache.hpp"
#include "hdf5/filters/filters.hpp"
#include "support/test_files.hpp"

namespace hdf5 {
namespace {

// Counts reads; an optional pause keeps a decode in flight a while.
class CountingStorage final : public Storage {
 public:
  explicit CountingStorage(std::vector<std::uint8_t> bytes) : inner_(std::move(bytes)) {}
  std::uint64_t len() const override { return inner_.len(); }
  // Each read is counted before the pause, so a test can tell how many decodes reached storage
  // while other threads waited.
  Result<StorageSlice> read_at(std::uint64_t offset, std::uint64_t length) const override {
    reads.fetch_add(1);
    if (pause_ms) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    return inner_.read_at(offset, length);
  }
  // Declared mutable so the const read_at can count, and atomic because several threads read at
  // once.
  mutable std::atomic<int> reads{0};
  int pause_ms = 0;

 private:
  MemoryStorage inner_;
};

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> b(n);
  // i*13+1 wraps mod 256, so neighbouring bytes differ and each origin starts a different run:
  // byte 0 is 1, byte 1 is 14.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + 1);
  return b;
}

// One storage, filter list and cache per test. dims is the chunk extent in elements, and at
// element width 1 it is also the chunk's byte count.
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
  [[nodiscard]] Result<SharedBytes> get(std::uint64_t origin, std::uint64_t index = 1000) {
    // The chunk is read at the address equal to its origin, so origin o with no filters yields
    // pattern bytes o to o+chunk, as BudgetAndSlots checks.
    return get_or_decode_chunk(source(index), ChunkLocation{{origin}, origin, 0, 0});
  }
  bool cached(std::uint64_t origin, std::uint64_t index = 1000) {
    // Looks in the decoded map while holding the cache's own lock. The key is the dataset index
    // plus the origin coordinates.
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
  // A budget of 100 holds two 40-byte chunks, so a third evicts the least recently used one, and a
  // 101-byte chunk is never held. Each miss reads storage once. For example, "recent use protects
  // A" runs 0, 40, 0 (a hit), then 80, which evicts 40: 3 reads.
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
    // decoded.size() counts entries and cached_bytes their total, so two 40-byte chunks give 80.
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
  // The mask has one bit per filter in pipeline order, so 0b11 skips both. Address 8 with size 40
  // then gives pattern bytes 8 to 48 unchanged.
  auto skipped = get_or_decode_chunk(rig.source(3000), ChunkLocation{{0}, 8, 40, 0b11});
  ASSERT_TRUE(skipped);
  const auto all = pattern(4096);
  EXPECT_EQ(**skipped, std::vector<std::uint8_t>(all.begin() + 8, all.begin() + 48));

  // A filter nobody registered fails, is not cached, and is tried again.
  rig.filters = {FilterDescription{4, std::nullopt, {}}};
  // Two rounds: had the failure been cached, the second call could not report the filter error
  // afresh.
  for (int i = 0; i < 2; ++i) {
    auto bad = get_or_decode_chunk(rig.source(4000), ChunkLocation{{0}, 0, 40, 0});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "unsupported filter: filter id 4");
  }
  EXPECT_FALSE(rig.cached(0, 4000));
  {
    std::lock_guard g(rig.cache->lock);
    // The failed decode must leave no in-flight entry behind.
    EXPECT_TRUE(rig.cache->in_flight.empty());
  }

  // A decode shorter than the chunk's extent is damage, not fill.
  rig.filters = {FilterDescription{3, std::nullopt, {}}};  // Fletcher-32 drops 4 bytes
  // These 30 pattern bytes carry no valid Fletcher-32 sum, so the filter fails with a checksum
  // mismatch.
  auto short_chunk = get_or_decode_chunk(rig.source(5000), ChunkLocation{{0}, 0, 30, 0});
  ASSERT_FALSE(short_chunk);
  EXPECT_EQ(short_chunk.error().kind, Hdf5Error::Kind::ChecksumMismatch);
  rig.filters.clear();
  // With no filters, the 30 stored bytes are the decode, 10 short of the 40 that dims {40} at
  // width 1 needs, so the read fails instead of padding.
  auto cut = get_or_decode_chunk(rig.source(6000), ChunkLocation{{0}, 0, 30, 0});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().display(), "invalid data: decoded chunk at address 0 holds 30 bytes, its extent needs 40");
}

TEST(ChunkCacheTest, OneDecodeForManyReaders) {
  Rig rig(521, 1 << 20);
  // The 50 ms pause keeps the first decode in flight while the other seven threads ask for the
  // same chunk.
  rig.storage.pause_ms = 50;
  std::vector<SharedBytes> seen(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      auto got = rig.get(0);
      if (got) seen[t] = *got;
    });
  for (auto& t : threads) t.join();
  // One storage read across eight threads shows the others waited for the first decode instead of
  // starting their own.
  EXPECT_EQ(rig.storage.reads.load(), 1);
  for (const auto& s : seen) {
    // A thread whose get failed leaves its slot empty, which this catches.
    ASSERT_TRUE(s);
    EXPECT_EQ(s.get(), seen[0].get()) << "every reader shares the one decoded list";
  }
}

TEST(ChunkCacheTest, WaitersRetryAFailedDecode) {
  Rig rig(521, 1 << 20);
  // Filter 4 is not registered, so every decode fails; the pause keeps the other threads queued
  // behind the one in flight.
  rig.storage.pause_ms = 20;
  rig.filters = {FilterDescription{4, std::nullopt, {}}};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      if (!rig.get(0)) failures.fetch_add(1);
    });
  for (auto& t : threads) t.join();
  // No thread receives a cached failure; all four fail on their own.
  EXPECT_EQ(failures.load(), 4);
  EXPECT_EQ(rig.storage.reads.load(), 4) << "each waiter looks again and decodes itself";
}

// Chunks a read takes whole: equal to decode_chunk byte for byte and
// failure for failure, over memory and over a file, whether the pipeline
// runs on the thread's own buffers or takes the general decode; the cache
// never sees them, but a chunk it holds is lent as it is.
std::vector<std::uint8_t> zlib_of(const std::vector<std::uint8_t>& in) {
  // compressBound sizes the buffer for the worst case, and compress2 (level 4) writes the real
  // length back into n before the resize.
  uLongf n = compressBound(in.size());
  std::vector<std::uint8_t> out(n);
  EXPECT_EQ(compress2(out.data(), &n, in.data(), in.size(), 4), Z_OK);
  out.resize(n);
  return out;
}

std::vector<std::uint8_t> shuffled(const std::vector<std::uint8_t>& in, std::size_t s) {
  std::vector<std::uint8_t> out(in.size());
  // Byte-plane shuffle: byte j of element i goes to plane j at position i, so {a0 a1 b0 b1} with
  // s=2 becomes {a0 b0 a1 b1}.
  const std::size_t n = in.size() / s;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < s; ++j) out[j * n + i] = in[i * s + j];
  return out;
}

TEST(ChunkCacheTest, ChunksTakenWholeDecodeAsTheCacheWould) {
  const std::vector<std::uint8_t> chunk = pattern(256);  // 64 elements of 4 bytes
  const FilterDescription deflate{1, std::nullopt, {}}, shuffle{2, std::nullopt, {}}, fletcher{3, std::nullopt, {}};
  struct Case {
    const char* what;
    std::vector<FilterDescription> filters;
    std::vector<std::uint8_t> stored;
    std::uint32_t mask;
  };
  // longer is the chunk plus 44 bytes of 7, making 300; the case after it stores only 200. Both
  // decode to sizes that do not match the 256 the chunk needs.
  std::vector<std::uint8_t> longer = chunk;
  longer.resize(300, 7);
  // Mask 1 skips deflate, so its stored bytes are the raw chunk. Mask 2 skips only the second
  // filter, Fletcher-32, so deflate still runs and no checksum is checked.
  const std::vector<Case> cases = {
      {"deflate", {deflate}, zlib_of(chunk), 0},
      {"shuffle and deflate", {shuffle, deflate}, zlib_of(shuffled(chunk, 4)), 0},
      {"shuffle alone", {shuffle}, shuffled(chunk, 4), 0},
      {"deflate masked", {deflate}, chunk, 1},
      {"checksum filter masked", {deflate, fletcher}, zlib_of(chunk), 2},
      {"stream longer than the chunk", {deflate}, zlib_of(longer), 0},
      {"stream shorter than the chunk", {shuffle, deflate}, zlib_of(std::vector<std::uint8_t>(chunk.begin(), chunk.begin() + 200)), 0},
      {"corrupt stream", {deflate}, std::vector<std::uint8_t>(40, 0x5A), 0},
  };
  std::vector<std::uint8_t> all;
  std::vector<ChunkLocation> at;
  for (const Case& c : cases) {
    // The stored streams are laid end to end, and each location records its offset and length in
    // the combined buffer.
    at.push_back(ChunkLocation{{0}, all.size(), c.stored.size(), c.mask});
    all.insert(all.end(), c.stored.begin(), c.stored.end());
  }
  const auto path = test_support::scratch_dir("hdf5") / "borrowed_chunks.bin";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(all.size()));
  auto file = FileStorage::open(path.string());
  ASSERT_TRUE(file);
  const MemoryStorage memory(all);
  const std::vector<std::uint64_t> dims{64};
  for (const Storage* storage : {static_cast<const Storage*>(&memory), static_cast<const Storage*>(file->get())}) {
    auto registry = default_filter_registry();
    auto cache = make_chunk_cache(521, 1 << 20);
    for (std::size_t k = 0; k < cases.size(); ++k) {
      SCOPED_TRACE(cases[k].what);
      // A distinct index per case keeps the cases from sharing cache entries.
      const ChunkDecodeSource src{storage, cases[k].filters, registry.get(), cache.get(), 1000 + k, dims, 4};
      auto want = decode_chunk(src, at[k]);
      auto got = borrow_chunk_once(src, at[k]);
      ASSERT_EQ(got.has_value(), want.has_value());
      if (want) {
        // Only the bytes are compared: borrow gives a view, decode_chunk a shared list.
        EXPECT_EQ(std::vector<std::uint8_t>(got->bytes.begin(), got->bytes.end()), **want);
      } else {
        EXPECT_EQ(got.error().display(), want.error().display());
      }
    }
    std::lock_guard g(cache->lock);
    // borrow_chunk_once never fills the cache: after every case it is still empty.
    EXPECT_TRUE(cache->decoded.empty());
  }

  // A chunk the cache holds is lent, not decoded again.
  auto registry = default_filter_registry();
  auto cache = make_chunk_cache(521, 1 << 20);
  const ChunkDecodeSource src{&memory, cases[1].filters, registry.get(), cache.get(), 7, dims, 4};
  // get_or_decode_chunk stores the shuffle-and-deflate chunk. Borrowing with the same source and
  // location must then point shared at that very list.
  auto held = get_or_decode_chunk(src, at[1]);
  ASSERT_TRUE(held);
  auto lent = borrow_chunk_once(src, at[1]);
  ASSERT_TRUE(lent);
  EXPECT_EQ(lent->shared.get(), held->get());

  // A deflate the caller registered runs instead of the built-in one.
  auto custom = default_filter_registry();
  // The replacement ignores its input and returns l.expected bytes of 0xEE. Getting 256 of them
  // (64 elements × 4) shows it ran with the chunk's size.
  custom->register_filter(1, [](const FilterParams&, std::span<const std::uint8_t>, std::uint64_t, FilterLimits l) -> Result<ByteVec> {
    return ByteVec(l.expected, 0xEE);
  });
  const ChunkDecodeSource mine{&memory, cases[0].filters, custom.get(), cache.get(), 8, dims, 4};
  auto replaced = borrow_chunk_once(mine, at[0]);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(std::vector<std::uint8_t>(replaced->bytes.begin(), replaced->bytes.end()), ByteVec(256, 0xEE));
}

TEST(ChunkCacheTest, ThreadsBorrowTheirOwnBuffers) {
  // Every thread decodes chunks of two sizes in turn into its own buffers.
  std::vector<std::vector<std::uint8_t>> chunks{pattern(4000), pattern(1000)};
  // The XOR makes the second chunk differ from the first one's prefix, so a buffer still holding
  // the other size's bytes would show up.
  for (std::size_t i = 0; i < chunks[1].size(); ++i) chunks[1][i] ^= 0x55;
  std::vector<std::uint8_t> all;
  std::vector<ChunkLocation> at;
  for (const auto& c : chunks) {
    const auto z = zlib_of(shuffled(c, 4));
    at.push_back(ChunkLocation{{0}, all.size(), z.size(), 0});
    all.insert(all.end(), z.begin(), z.end());
  }
  const MemoryStorage memory(all);
  auto registry = default_filter_registry();
  auto cache = make_chunk_cache(521, 1 << 20);
  const std::vector<FilterDescription> filters{{2, std::nullopt, {}}, {1, std::nullopt, {}}};
  // 4000 bytes at width 4 are 1000 elements, and 1000 bytes are 250.
  const std::vector<std::vector<std::uint64_t>> dims{{1000}, {250}};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < 50; ++r) {
        // (r + t) % 2 alternates sizes on every round, with odd threads starting on the other
        // size, so each thread's buffers are reused at both sizes.
        const std::size_t k = static_cast<std::size_t>(r + t) % 2;
        const ChunkDecodeSource src{&memory, filters, registry.get(), cache.get(), 1, dims[k], 4};
        auto got = borrow_chunk_once(src, at[k]);
        // The four-iterator std::equal also fails on a length mismatch.
        if (!got || !std::equal(got->bytes.begin(), got->bytes.end(), chunks[k].begin(), chunks[k].end())) ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Reads count elements of type T from possibly unaligned bytes with memcpy and converts each to
// double.
template <class T>
void widen_as(const std::uint8_t* in, std::size_t count, double* out) {
  for (std::size_t i = 0; i < count; ++i) {
    T v;
    std::memcpy(&v, in + i * sizeof(T), sizeof(T));
    out[i] = static_cast<double>(v);
  }
}

// The type chosen per width only has to agree with itself, since the expected output and the
// decode both use this same function. Width 3 returns nullptr and is only used unwidened.
WidenFn widen_for(std::size_t width) {
  switch (width) {
    case 1: return &widen_as<std::int8_t>;
    case 2: return &widen_as<std::uint16_t>;
    case 4: return &widen_as<float>;
    case 8: return &widen_as<std::int64_t>;
    default: return nullptr;
  }
}

TEST(ChunkCacheTest, ChunkPlacedInTheResultOnceSpreadOrNotWidenedOrNot) {
  // Chunks of several placement pieces, the last one short, for widths
  // with and without their own unshuffle loop; spread and plain decodes
  // agree, and a widened one holds each element as a double.
  struct Case {
    std::size_t width;
    bool shuffle, widen;
  };
  for (const Case c : {Case{3, true, false}, Case{4, true, false}, Case{8, true, false}, Case{1, true, true},
                       Case{2, true, true}, Case{4, true, true}, Case{8, true, true}, Case{4, false, true},
                       Case{8, false, true}}) {
    const std::size_t s = c.width;
    SCOPED_TRACE(std::to_string(s) + (c.shuffle ? " shuffled" : "") + (c.widen ? " widened" : ""));
    // n = 655360 + 37 = 655397 elements. The 37 leave a remainder past an even split.
    const std::size_t n = (std::size_t{5} << 20) / 8 + 37;
    std::vector<std::uint8_t> chunk = pattern(n * s);
    // Every 4093rd byte is XORed with a value that grows along the chunk, so the periodic pattern
    // cannot hide a piece placed at the wrong offset.
    for (std::size_t i = 0; i < chunk.size(); i += 4093) chunk[i] ^= static_cast<std::uint8_t>(i >> 12);
    const auto z = zlib_of(c.shuffle ? shuffled(chunk, s) : chunk);
    const MemoryStorage memory(z);
    auto registry = default_filter_registry();
    // With a budget of 0, nothing is held in the cache.
    auto cache = make_chunk_cache(521, 0);
    std::vector<FilterDescription> filters{{2, std::nullopt, {}}, {1, std::nullopt, {}}};
    // Without shuffle, only deflate is left.
    if (!c.shuffle) filters.erase(filters.begin());
    const std::vector<std::uint64_t> dims{n};
    std::vector<std::uint8_t> want = chunk;
    if (c.widen) {
      want.resize(n * sizeof(double));
      // The widened result is n doubles, 8 bytes per element whatever the stored width.
      widen_for(s)(chunk.data(), n, reinterpret_cast<double*>(want.data()));
    }
    for (bool spread : {false, true}) {
      ChunkDecodeSource src{&memory, filters, registry.get(), cache.get(), 1, dims, s};
      src.spread_unshuffle = spread;
      if (c.widen) src.widen = widen_for(s);
      // The 0xCD fill shows up any byte the decode left unwritten.
      std::vector<std::uint8_t> out(want.size(), 0xCD);
      auto placed = decode_chunk_in_place(src, ChunkLocation{{0}, 0, z.size(), 0}, out.size(),
                                          [&] { return std::optional(std::span<std::uint8_t>(out)); });
      ASSERT_TRUE(placed);
      EXPECT_TRUE(*placed);
      EXPECT_TRUE(out == want) << "spread " << spread;
      // A result of any other size is not the chunk's run.
      auto refused = decode_chunk_in_place(src, ChunkLocation{{0}, 0, z.size(), 0}, out.size() - 8,
                                           [&] { return std::optional(std::span<std::uint8_t>(out)); });
      // A size 8 bytes short is not an error: the call succeeds and returns false.
      ASSERT_TRUE(refused);
      EXPECT_FALSE(*refused);
    }
  }
}

}  // namespace
}  // namespace hdf5
