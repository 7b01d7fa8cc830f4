// A zlib stream inflated in pieces on the pool must give the one-thread
// inflate's bytes and answer, whatever the encoder's blocks look like.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hdf5/filters/filters.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
// Piece-start mode handed to every inflate_zlib_pieces call below.
constexpr auto kEach = hdf5::PieceStarts::EachAtItsBlock;

// Deflates all of data in one Z_FINISH call with window bits 15, which gives a zlib header and
// Adler-32 trailer. The output is sized by deflateBound, so that one call must reach Z_STREAM_END.
// It is then trimmed to total_out. EXPECT rather than ASSERT lets a failing case still return
// bytes.
Bytes compress(const Bytes& data, int level, int mem_level, int strategy) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, mem_level, strategy), Z_OK);
  Bytes out(deflateBound(&z, data.size()));
  // zlib's next_in is not const, but deflate only reads through it.
  z.next_in = const_cast<Bytes::value_type*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Float planes as a shuffle leaves them: noisy low bytes, smooth high ones.
Bytes shuffled_field(std::size_t n) {
  // Fixed seed: every run and every case gets the same bytes.
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  std::vector<float> v(n);
  // A slow sine around 250 plus Gaussian noise of sigma 0.3, so the high float bytes barely change
  // and the low ones are noisy.
  for (std::size_t i = 0; i < n; ++i) v[i] = 250.0f + 30.0f * std::sin(i * 0.001f) + noise(rng);
  // Byte planes: byte b of element i goes to out[b * n + i], so plane b fills [b * n, (b + 1) *
  // n). With n = 4, byte 1 of element 2 lands at 6. Byte order within each float is the host's.
  Bytes out(n * 4);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t b = 0; b < 4; ++b) out[b * n + i] = reinterpret_cast<const std::uint8_t*>(&v[i])[b];
  return out;
}

// Appends words drawn from the eight tokens until at least n bytes exist, then cuts to exactly n,
// so the last word may be partial.
Bytes text_like(std::size_t n) {
  const std::string words[] = {"temperature ", "dew point ", "wind ", "gust ", "pressure ", "\n", "12.5 ", "-3 "};
  std::mt19937 rng(11);
  Bytes out;
  while (out.size() < n) {
    const std::string& w = words[rng() % 8];
    out.insert(out.end(), w.begin(), w.end());
  }
  out.resize(n);
  return out;
}

// Keeps the low byte of each draw; data this close to incompressible is what the case table labels
// as stored blocks.
Bytes random_bytes(std::size_t n) {
  std::mt19937 rng(3);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Short periods: matches that overlap their own output.
Bytes periodic(std::size_t n) {
  // Each 1000-byte segment repeats its own random pattern; the last segment is cut short by the
  // min in the inner loop.
  std::mt19937 rng(5);
  Bytes out(n);
  for (std::size_t at = 0; at < n; at += 1000) {
    // Period 1..12, so at most the first period bytes of pattern are ever used.
    const std::size_t period = 1 + rng() % 12;
    std::uint8_t pattern[12];
    for (auto& b : pattern) b = static_cast<std::uint8_t>(rng());
    // (i - at) restarts the pattern at each segment start; a period-1 segment is a single repeated
    // byte.
    for (std::size_t i = at; i < std::min(n, at + 1000); ++i) out[i] = pattern[(i - at) % period];
  }
  return out;
}

struct Case {
  const char* name;
  Bytes (*data)(std::size_t);
  std::size_t size;
  int level, mem_level, strategy;
};

// Levels 1, 4 and 9, mem_level 1 for smaller deflate blocks, Huffman-only, run-length and
// fixed-code strategies, and random data. Together they vary block kinds and boundaries.
const Case kCases[] = {
    {"field level 4", shuffled_field, 1 << 20, 4, 8, Z_DEFAULT_STRATEGY},
    {"field level 1", shuffled_field, 1 << 20, 1, 8, Z_DEFAULT_STRATEGY},
    {"field level 9", shuffled_field, 1 << 20, 9, 8, Z_DEFAULT_STRATEGY},
    {"field small blocks", shuffled_field, 1 << 18, 6, 1, Z_DEFAULT_STRATEGY},
    {"text", text_like, 4 << 20, 6, 8, Z_DEFAULT_STRATEGY},
    {"text huffman only", text_like, 2 << 20, 6, 8, Z_HUFFMAN_ONLY},
    {"text run lengths", text_like, 2 << 20, 6, 8, Z_RLE},
    {"periodic", periodic, 8 << 20, 6, 8, Z_DEFAULT_STRATEGY},
    {"random, stored blocks", random_bytes, 1 << 20, 6, 8, Z_DEFAULT_STRATEGY},
    {"field fixed codes", shuffled_field, 1 << 18, 6, 8, Z_FIXED},
};

TEST(InflateSplit, PiecesJoinIntoTheStreamsBytes) {
  for (const Case& c : kCases) {
    const Bytes data = c.data(c.size);
    const Bytes z = compress(data, c.level, c.mem_level, c.strategy);
    for (std::size_t pieces : {2, 3, 8, 16}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(pieces) + " pieces");
      // The output length is the size the stream must produce; the second test shows a size off by
      // one is refused.
      Bytes out(data.size());
      // Stored and fixed-code blocks are never started at: the piece
      // before decodes on through them.
      EXPECT_TRUE(hdf5::inflate_zlib_pieces(z, out, pieces, kEach));
      EXPECT_EQ(out, data);
      // Pre-filled with 0xee so a byte the split inflate never writes shows up as a mismatch
      // instead of a lucky zero.
      Bytes again(data.size(), 0xee);
      ASSERT_TRUE(hdf5::inflate_zlib_exact_split(z, again, pieces));
      EXPECT_EQ(again, data);
    }
  }
}

// Damage anywhere, and a size the stream does not have: the same answer as
// the one-thread inflate, and the pieces never claim the bytes.
TEST(InflateSplit, DamagedStreamsGetTheOneThreadAnswer) {
  const Bytes data = shuffled_field(1 << 20);
  const Bytes z = compress(data, 4, 8, Z_DEFAULT_STRATEGY);
  std::vector<Bytes> damaged;
  // Bit flips at a fifth, half and seven eighths of the stream, and at size - 3, which falls
  // inside the 4-byte Adler-32 trailer.
  for (std::size_t at : {z.size() / 5, z.size() / 2, z.size() * 7 / 8, z.size() - 3}) {
    Bytes d = z;
    d[at] ^= 0x10;
    damaged.push_back(d);
  }
  // Cut by 2 bytes the trailer is incomplete; cut to three quarters the deflate data itself ends
  // early.
  damaged.emplace_back(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(z.size() - 2));
  damaged.emplace_back(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(z.size() * 3 / 4));
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE("damage " + std::to_string(i));
    Bytes one(data.size()), split(data.size());
    const bool whole = hdf5::inflate_zlib_exact(damaged[i], one);
    // The split inflate must return the same success flag as the one-thread inflate on every
    // damaged stream.
    EXPECT_EQ(hdf5::inflate_zlib_exact_split(damaged[i], split, 8), whole);
    if (whole) {
      EXPECT_EQ(split, one);
    }
    Bytes pieces(data.size());
    // The pieces path may refuse where the whole inflate succeeds. It may only succeed when that
    // does, and then with identical bytes.
    if (hdf5::inflate_zlib_pieces(damaged[i], pieces, 8, kEach)) {
      EXPECT_TRUE(whole);
      EXPECT_EQ(pieces, one);
    }
  }
  // The intact stream with an output one byte short and one byte long: neither split entry point
  // may accept it.
  for (std::size_t size : {data.size() - 1, data.size() + 1}) {
    Bytes out(size);
    EXPECT_FALSE(hdf5::inflate_zlib_pieces(z, out, 8, kEach));
    EXPECT_FALSE(hdf5::inflate_zlib_exact_split(z, out, 8));
  }
}

// Reads at once share the kept pieces: one splits, the others inflate whole.
TEST(InflateSplit, StreamsAtOnceEachGetTheirBytes) {
  const Bytes data = text_like(2 << 20);
  const Bytes z = compress(data, 6, 8, Z_DEFAULT_STRATEGY);
  std::vector<Bytes> outs(8, Bytes(data.size()));
  // int rather than bool: std::vector<bool> packs bits, so threads writing neighbouring flags
  // would race.
  std::vector<int> ok(outs.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < outs.size(); ++i)
    threads.emplace_back([&, i] { ok[i] = hdf5::inflate_zlib_exact_split(z, outs[i], 4); });
  // All threads are joined before any result is read.
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < outs.size(); ++i) {
    EXPECT_TRUE(ok[i]);
    EXPECT_EQ(outs[i], data);
  }
}

}  // namespace
