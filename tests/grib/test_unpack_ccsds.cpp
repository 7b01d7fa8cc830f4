// Our CCSDS decoder against libaec's own encoder (the aec tool): streams
// of every sample width, block size, interval length and flag the
// template carries, over data that makes the encoder use every option
// (zero runs past 64 blocks, second extension, split samples, raw blocks).
// The tool's -p writes the same bytes as without it (and its own decoder
// then misreads them), so interval padding is tested on hand-made streams.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "support/test_files.hpp"
#include "tests/grib/test_unpack_support.hpp"

namespace grib {
namespace {

constexpr unsigned kSigned = 0x01, kThreeByte = 0x02, kMsb = 0x04, kPreprocess = 0x08, kRestricted = 0x10;

struct Config {
  unsigned bits;
  unsigned block;
  unsigned interval;
  unsigned flags;
};

// Stretches of constant, smooth, noisy and full-range samples.
std::vector<std::int64_t> samples_for(const Config& c, std::size_t count, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  const std::int64_t lo = (c.flags & kSigned) ? -(std::int64_t{1} << (c.bits - 1)) : 0;
  const std::int64_t hi = (c.flags & kSigned) ? (std::int64_t{1} << (c.bits - 1)) - 1 : (std::int64_t{1} << c.bits) - 1;
  std::vector<std::int64_t> out;
  std::int64_t x = lo + (hi - lo) / 3;
  while (out.size() < count) {
    const std::size_t run = 1 + rng() % 3000;
    const int kind = static_cast<int>(rng() % 4);
    for (std::size_t i = 0; i < run && out.size() < count; ++i) {
      if (kind == 1) x += static_cast<std::int64_t>(rng() % 5) - 2;
      if (kind == 2) x += static_cast<std::int64_t>(rng() % 61) - 30;
      if (kind == 3) x = lo + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(hi - lo + 1));
      x = std::clamp(x, lo, hi);
      out.push_back(x);
    }
  }
  return out;
}

unsigned input_width(const Config& c) {
  if (c.bits <= 8) return 1;
  if (c.bits <= 16) return 2;
  if (c.bits <= 24 && (c.flags & kThreeByte)) return 3;
  return 4;
}

std::string aec_options(const Config& c) {
  std::string o = " -n " + std::to_string(c.bits) + " -j " + std::to_string(c.block) + " -r " +
                  std::to_string(c.interval);
  if (c.flags & kSigned) o += " -s";
  if (c.flags & kThreeByte) o += " -3";
  if (c.flags & kMsb) o += " -m";
  if (!(c.flags & kPreprocess)) o += " -N";
  if (c.flags & kRestricted) o += " -t";
  return o;
}

TEST(UnpackCcsds, DecodesWhatLibaecEncodes) {
  std::vector<Config> configs;
  for (unsigned bits : {2u, 3u, 4u, 5u, 7u, 8u, 9u, 12u, 16u, 17u, 20u, 24u, 25u, 31u, 32u}) {
    for (unsigned block : {8u, 16u, 32u, 64u}) {
      configs.push_back({bits, block, 128, kPreprocess | kMsb});
    }
    configs.push_back({bits, 32, 3, 0});
    configs.push_back({bits, 16, 7, kPreprocess});
    configs.push_back({bits, 8, 5, kSigned});
    if (bits > 16 && bits <= 24) configs.push_back({bits, 32, 128, kPreprocess | kThreeByte | kMsb});
    if (bits <= 4) {
      configs.push_back({bits, 32, 128, kPreprocess | kRestricted});
      configs.push_back({bits, 16, 1, kRestricted});
    }
  }
  const auto dir = test_support::scratch_dir("grib_unpack_ccsds");
  std::uint64_t seed = 1;
  for (const Config& c : configs) {
    SCOPED_TRACE(::testing::Message() << "n" << c.bits << " j" << c.block << " r" << c.interval << " flags "
                                      << c.flags);
    const std::size_t count = 5000 + seed * 37 % 4000;
    const std::vector<std::int64_t> samples = samples_for(c, count, seed++);
    const unsigned width = input_width(c);
    test::Bytes raw;
    for (std::int64_t s : samples) {
      const auto u = static_cast<std::uint64_t>(s);
      for (unsigned b = 0; b < width; ++b) {
        const unsigned shift = (c.flags & kMsb) ? 8 * (width - 1 - b) : 8 * b;
        raw.push_back(static_cast<std::uint8_t>(u >> shift));
      }
    }
    const auto in = dir / "samples.bin", out = dir / "coded.bin";
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(raw.data()), raw.size());
    const std::string cmd = "aec" + aec_options(c) + " " + in.string() + " " + out.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd << " failed: the test needs libaec-tools (scripts/install-deps)";
    const std::string coded = test_support::read_file(out);
    // libaec's decoder is the oracle, and for unsigned samples both must
    // give back the input. Its signed streams do not always round-trip
    // (both decoders then agree on values the input never had, and its
    // decoder may stop early): those are compared as far as it got.
    const auto back = dir / "decoded.bin";
    const std::string decode = "aec -d" + aec_options(c) + " " + out.string() + " " + back.string();
    ASSERT_EQ(std::system(decode.c_str()), 0) << decode;
    const std::string decoded = test_support::read_file(back);
    const bool is_signed = c.flags & kSigned;
    if (!is_signed) {
      ASSERT_GE(decoded.size(), count * width);  // it pads to whole blocks
    }
    const std::size_t compared = std::min(count, decoded.size() / width);

    DataRepresentation r;
    r.template_number = 42;
    r.value_count = static_cast<std::uint32_t>(count);
    r.bits_per_value = static_cast<std::uint8_t>(c.bits);
    r.ccsds_flags = static_cast<std::uint16_t>(c.flags);
    r.ccsds_block_size = static_cast<std::uint16_t>(c.block);
    r.ccsds_reference_interval = static_cast<std::uint16_t>(c.interval);
    auto values = decode_ccsds_samples(
        ByteSpan(reinterpret_cast<const std::uint8_t*>(coded.data()), coded.size()), r);
    ASSERT_TRUE(values) << values.error().display();
    ASSERT_EQ(values->size(), count);
    // Samples come back as unsigned patterns of their storage width: sign
    // extended by the prediction, raw n-bit patterns without it.
    const unsigned storage = c.bits <= 8 ? 8 : c.bits <= 16 ? 16 : 32;
    const unsigned keep = (c.flags & kPreprocess) ? storage : c.bits;
    const std::uint64_t mask = (std::uint64_t{1} << keep) - 1;
    for (std::size_t i = 0; i < compared; ++i) {
      std::uint64_t u = 0;
      for (unsigned b = 0; b < width; ++b) {
        const unsigned shift = (c.flags & kMsb) ? 8 * (width - 1 - b) : 8 * b;
        u |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(decoded[i * width + b])) << shift;
      }
      if ((c.flags & kSigned) && width < 8 && (u >> (8 * width - 1)) & 1) u |= ~std::uint64_t{0} << (8 * width);
      EXPECT_EQ((*values)[i], static_cast<double>(u & mask)) << "sample " << i;
      if (!is_signed) {
        EXPECT_EQ((*values)[i], static_cast<double>(samples[i])) << "sample " << i;
      }
      if (::testing::Test::HasFailure()) break;
    }
  }
}

// A stream the encoder wrote for more samples than the field declares is
// cut at the field's count; one for fewer yields what it holds.
TEST(UnpackCcsds, StopsAtTheDeclaredCount) {
  const Config c{12, 32, 128, kPreprocess | kMsb};
  const std::vector<std::int64_t> samples = samples_for(c, 10000, 99);
  test::Bytes raw;
  for (std::int64_t s : samples) {
    raw.push_back(static_cast<std::uint8_t>(s >> 8));
    raw.push_back(static_cast<std::uint8_t>(s));
  }
  const auto dir = test_support::scratch_dir("grib_unpack_ccsds");
  const auto in = dir / "count.bin", out = dir / "count.aec";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(raw.data()), raw.size());
  ASSERT_EQ(std::system(("aec" + aec_options(c) + " " + in.string() + " " + out.string()).c_str()), 0);
  const std::string coded = test_support::read_file(out);
  const ByteSpan bytes(reinterpret_cast<const std::uint8_t*>(coded.data()), coded.size());
  DataRepresentation r;
  r.template_number = 42;
  r.bits_per_value = 12;
  r.ccsds_flags = static_cast<std::uint16_t>(c.flags);
  r.ccsds_block_size = 32;
  r.ccsds_reference_interval = 128;
  for (std::uint32_t count : {1u, 31u, 4097u, 9999u}) {
    r.value_count = count;
    auto values = decode_ccsds_samples(bytes, r);
    ASSERT_TRUE(values);
    ASSERT_EQ(values->size(), count);
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ((*values)[i], static_cast<double>(samples[i]));
  }
  r.value_count = 20000;
  EXPECT_GE(decode_ccsds_samples(bytes, r)->size(), 10000u);
  EXPECT_LT(decode_ccsds_samples(bytes.first(bytes.size() / 2), r)->size(), 10000u);
}

}  // namespace
}  // namespace grib
