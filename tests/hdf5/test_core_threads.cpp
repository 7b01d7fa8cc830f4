// Reads from several threads at once: positioned reads of one storage, and
// the object header cache of one file.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core_fixtures.hpp"
#include "hdf5/group.hpp"
#include "hdf5/storage.hpp"
#include "support/test_files.hpp"

namespace hdf5 {
namespace {

using V = std::vector<std::uint8_t>;

TEST(StorageTest, ConcurrentPositionedReads) {
  // The 64 KiB pattern is i * 7 cut to a byte, so each byte's expected value is known from its
  // offset.
  V bytes(1 << 16);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  const auto path = test_support::scratch_dir("hdf5_core_storage") / "many.bin";
  {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  auto file = FileStorage::open(path);
  ASSERT_TRUE(file);
  std::shared_ptr<const Storage> s = *file;
  std::vector<std::thread> threads;
  // Several threads add to the counter at once, so it is atomic.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Thread t starts at t * 97 and steps by 1013, so the threads read different, overlapping
      // ranges; each 300-byte read is checked at its first and last byte.
      for (std::uint64_t off = static_cast<std::uint64_t>(t) * 97; off + 300 < bytes.size(); off += 1013) {
        auto r = s->read_at(off, 300);
        if (!r || r->bytes()[299] != bytes[off + 299] || r->bytes()[0] != bytes[off]) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(HeaderCacheTest, ManyThreadsLoadTheSameHeaders) {
  const auto& fx = test::core_fixtures();
  for (const char* name : {"early.h5", "late.h5"}) {
    auto file = open_hdf5_file(fx.path(name), default_open_options());
    ASSERT_TRUE(file);
    const auto objects = fx.objects(name);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < 3; ++round) {
          for (std::size_t i = 0; i < objects.size(); ++i) {
            // Rotating by t makes each thread walk the objects from a different start, so threads
            // hit the same header at different times.
            const auto* o = objects[(i + static_cast<std::size_t>(t)) % objects.size()];
            auto h = load_object_header_cached(**file, o->num("addr"));
            // One message fewer than nmesgs is allowed because libhdf5 can count a v2 chunk's zero
            // tail as an extra null message.
            if (!h || (*h)->messages.size() < o->num("nmesgs") - 1) ++failures;
          }
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // The cache lock is held while its map is read, and the map must hold exactly one entry per
    // object however many threads loaded each one.
    std::lock_guard guard((*file)->header_cache().lock);
    EXPECT_EQ((*file)->header_cache().headers.size(), objects.size());
  }
}

}  // namespace
}  // namespace hdf5
