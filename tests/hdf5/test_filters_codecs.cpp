// The filters against the chunks libhdf5 wrote (read back raw with
// read_direct_chunk) and the bytes they decode to; then each refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "fixtures/python_fixture.hpp"
#include "hdf5/filters/registry.hpp"

namespace hdf5 {
namespace {

using hdf5_test::read_bytes;

// One filter stage: its filter id and its client data values.
struct Stage {
  std::uint16_t id;
  std::vector<std::uint32_t> values;
};

// One fixture chunk; bit i of mask set means stage i was skipped when the chunk was written.
struct Case {
  std::string name;
  std::uint64_t element_size = 0;
  std::uint32_t mask = 0;
  std::vector<Stage> stages;
};

// Each manifest line is: name, element size, mask and stage count, then for each stage an id, a
// value count and the values; a missing manifest gives no cases.
std::vector<Case> load_manifest(const std::filesystem::path& dir) {
  std::ifstream in(dir / "manifest.txt");
  std::vector<Case> cases;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    Case c;
    std::size_t n = 0;
    ls >> c.name >> c.element_size >> c.mask >> n;
    for (std::size_t i = 0; i < n; ++i) {
      Stage s;
      std::size_t k = 0;
      ls >> s.id >> k;
      s.values.resize(k);
      for (auto& v : s.values) ls >> v;
      c.stages.push_back(std::move(s));
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

[[nodiscard]] Result<ByteVec> run_pipeline(const FilterRegistry& reg, const Case& c, ByteVec bytes, std::uint64_t chunk_bytes) {
  // Stages are undone from the last one to the first, the reverse of the order they were written
  // in; with no stages the bytes come back unchanged.
  for (std::size_t i = c.stages.size(); i-- > 0;) {
    if (c.mask & (1u << i)) continue;
    TRY(out, apply_filter(reg, FilterParams{c.stages[i].id, c.stages[i].values}, bytes, c.element_size,
                          filter_limits_for_chunk(chunk_bytes)));
    bytes = std::move(out);
  }
  return bytes;
}

TEST(FilterCodecs, DecodeWhatLibhdf5Wrote) {
  const auto dir = hdf5_test::generate_fixture("filter_chunks.py", "filters_codecs");
  const auto cases = load_manifest(dir);
  // Requiring at least 20 cases makes a generator that writes few or no cases fail.
  ASSERT_GE(cases.size(), 20u);
  const auto reg = default_filter_registry();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteVec stored = read_bytes(dir / (c.name + ".stored"));
    const ByteVec decoded = read_bytes(dir / (c.name + ".decoded"));
    auto got = run_pipeline(*reg, c, stored, decoded.size());
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, decoded);
  }
}

// Each int is cut to its low byte.
ByteVec bytes_of(std::initializer_list<int> v) {
  ByteVec out;
  for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// Only "abc" is known; any other text gives an empty vector.
ByteVec zlib_of(const std::string& text) {
  // zlib stream of "abc", level 6, as zlib.compress(b"abc") writes it.
  if (text == "abc") return bytes_of({0x78, 0x9c, 0x4b, 0x4c, 0x4a, 0x06, 0x00, 0x02, 0x4d, 0x01, 0x27});
  return {};
}

TEST(FilterCodecs, InflateEndsAndLimits) {
  ByteVec abc = zlib_of("abc");
  ByteVec trailing = abc;
  for (int i = 0; i < 5; ++i) trailing.push_back(0x5a);
  // The second argument is a size hint and the third is the output limit; bytes after the end of
  // the stream are ignored.
  auto ok = inflate_zlib(trailing, 3, 100);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, bytes_of({'a', 'b', 'c'}));
  // The same without a size hint, and with a wrong one: the streaming path.
  EXPECT_EQ(*inflate_zlib(abc, 0, 100), bytes_of({'a', 'b', 'c'}));
  EXPECT_EQ(*inflate_zlib(abc, 50, 100), bytes_of({'a', 'b', 'c'}));
  // Empty input decodes to empty output.
  EXPECT_TRUE(inflate_zlib({}, 10, 100)->empty());
  // A chunk claiming a terabyte: no buffer beyond what deflate could expand
  // the few stored bytes to is ever taken.
  auto huge_claim = inflate_zlib(abc, std::uint64_t{1} << 40, std::uint64_t{1} << 40);
  ASSERT_TRUE(huge_claim);
  EXPECT_EQ(*huge_claim, bytes_of({'a', 'b', 'c'}));

  struct Refusal {
    const char* what;
    ByteVec input;
    std::uint64_t max;
    const char* text;
  } refusals[] = {
      {"no zlib header", bytes_of({0, 1, 2, 3}), 100,
       "decompression error: DEFLATE decompression failed: corrupt deflate stream"},
      {"cut before the trailer", ByteVec(abc.begin(), abc.end() - 4), 100,
       "decompression error: DEFLATE decompression failed: stream ends before its end marker"},
      {"bad trailer", [&] { ByteVec b = abc; b.back() ^= 1; return b; }(), 100,
       "decompression error: DEFLATE decompression failed: corrupt deflate stream"},
      {"more than the chunk may hold", abc, 2,
       "decompression error: DEFLATE decompression failed: output exceeds the chunk limit of 2 bytes"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    auto got = inflate_zlib(r.input, r.max, r.max);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), r.text);
  }
}

TEST(FilterCodecs, UnshuffleAndFletcher) {
  // The shuffled input holds byte j of element i at j * n + i; with n = 2 and s = 4, output byte 1
  // comes from input byte 2 (value 1) and output byte 4 from input byte 1 (value 4), which gives 0
  // to 7.
  EXPECT_EQ(unshuffle(bytes_of({0, 4, 1, 5, 2, 6, 3, 7}), 4), bytes_of({0, 1, 2, 3, 4, 5, 6, 7}));
  // The two bytes after the last whole element are copied unchanged.
  EXPECT_EQ(unshuffle(bytes_of({0, 4, 1, 5, 2, 6, 3, 7, 0xaa, 0xbb}), 4),
            bytes_of({0, 1, 2, 3, 4, 5, 6, 7, 0xaa, 0xbb}));
  // Element sizes of 0 and 1, or input shorter than one element, leave the bytes as they are.
  for (std::uint64_t s : {0, 1}) EXPECT_EQ(unshuffle(bytes_of({9, 8, 7}), s), bytes_of({9, 8, 7}));
  EXPECT_EQ(unshuffle(bytes_of({9, 8, 7}), 4), bytes_of({9, 8, 7}));
  // Every width with its own loop and one without, across several tiles,
  // with elements past the last whole vector and bytes past the last element.
  for (std::size_t s : {2, 3, 4, 8}) {
    for (std::size_t n : {15, 16, 10007}) {
      SCOPED_TRACE(std::to_string(s) + " x " + std::to_string(n));
      // The buffer holds n elements plus s - 1 trailing bytes, which must come through unchanged.
      ByteVec big(s * n + s - 1);
      for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
      ByteVec expect(big.size());
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < s; ++j) expect[i * s + j] = big[j * n + i];
      for (std::size_t t = s * n; t < big.size(); ++t) expect[t] = big[t];
      EXPECT_EQ(unshuffle(big, s), expect);
      // In parts, as threads write it.
      ByteVec parts(big.size());
      // The units are decoded in ranges of 4099 starting at first; the last range stops at units,
      // and the parts together must equal the whole decode.
      const std::size_t units = unshuffle_units(big.size(), s);
      for (std::size_t first = 0; first < units; first += 4099)
        unshuffle_part_into(big, s, parts.data(), first, std::min(units, first + 4099));
      EXPECT_EQ(parts, expect);
    }
  }

  // The last four bytes are the checksum and are removed, so 6 bytes yield 2 data bytes and 7
  // yield 3.
  EXPECT_EQ(*verify_fletcher32(bytes_of({1, 2, 2, 1, 2, 1})), bytes_of({1, 2}));
  EXPECT_EQ(*verify_fletcher32(bytes_of({1, 2, 3, 2, 4, 4, 5})), bytes_of({1, 2, 3}));
  EXPECT_TRUE(verify_fletcher32(bytes_of({0, 0, 0, 0}))->empty());
  // The stored bytes 1, 0, 0, 0 give an expected value of 1, while the empty data before them
  // computes to 0.
  auto bad = verify_fletcher32(bytes_of({1, 0, 0, 0}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, Hdf5Error::Kind::ChecksumMismatch);
  EXPECT_EQ(bad.error().expected(), 1u);
  EXPECT_EQ(bad.error().actual(), 0u);
  // Input shorter than the 4 checksum bytes is refused.
  EXPECT_EQ(verify_fletcher32(bytes_of({1, 2, 3})).error().display(),
            "filter pipeline error: data too short for Fletcher-32 checksum");
}

TEST(FilterCodecs, Lz4FramesAndRefusals) {
  // The header holds the total, the block size and the stored length; when the stored length
  // equals the block size, the three bytes come out unchanged.
  ByteVec plain = bytes_of({0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 3, 'a', 'b', 'c'});
  EXPECT_EQ(*decode_lz4(plain, 100), bytes_of({'a', 'b', 'c'}));
  // A total of 0 gives empty output, and the bytes after the header are not read.
  EXPECT_TRUE(decode_lz4(bytes_of({0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3}), 100)->empty());
  // One LZ4 sequence: 1 literal 'a', then a match of 4 at offset 1.
  // One literal 'a', a match of 7 at offset 1, then the literal 'b'.
  ByteVec seq = bytes_of({0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 9, 0, 0, 0, 6, 0x13, 'a', 1, 0, 0x10, 'b'});
  EXPECT_EQ(*decode_lz4(seq, 100), bytes_of({'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'b'}));

  // Builds an 8-byte big-endian total, a 4-byte big-endian block size d and a 4-byte big-endian
  // stored length, followed by the block.
  const auto framed = [](std::uint64_t total, std::uint32_t d, ByteVec block) {
    ByteVec b;
    for (int i = 7; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(total >> (8 * i)));
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(d >> (8 * i)));
    const std::uint32_t s = static_cast<std::uint32_t>(block.size());
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(s >> (8 * i)));
    b.insert(b.end(), block.begin(), block.end());
    return b;
  };
  struct Refusal {
    const char* what;
    ByteVec input;
    const char* text;
  } refusals[] = {
      {"7 bytes", bytes_of({0, 0, 0, 0, 0, 0, 0}), "LZ4: input too short for header"},
      {"header then 5 bytes", bytes_of({0, 0, 0, 0, 0, 0, 0, 4, 1, 2, 3, 4, 5}), "LZ4: truncated block header"},
      {"stored size past the input", bytes_of({0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 10, 1, 2, 3, 4}),
       "LZ4: truncated block data"},
      {"empty block", framed(4, 4, {}), "LZ4: expected another byte, found none"},
      {"literal past the input", framed(20, 20, bytes_of({0x50, 'a', 'b'})), "LZ4: literal is out of bounds of the input"},
      {"offset 0", framed(20, 20, bytes_of({0x10, 'a', 0, 0, 0x10, 'b'})), "LZ4: 0 is not a valid match offset"},
      {"offset before the start", framed(20, 20, bytes_of({0x10, 'a', 2, 0, 0x10, 'b'})),
       "LZ4: the offset to copy is not contained in the decompressed buffer"},
      {"match past the block", framed(4, 4, bytes_of({0x10, 'a', 1, 0, 0x10, 'b'})),
       "LZ4: provided output is too small for the decompressed data, actual 4, expected 5"},
      {"ends right after a match", framed(20, 20, bytes_of({0x10, 'a', 1, 0})), "LZ4: expected another byte, found none"},
      {"fewer bytes than declared", framed(10, 3, bytes_of({'a', 'b', 'c'})), "LZ4: decoded 3 bytes, header declares 10"},
      {"total beyond the chunk", framed(1000, 3, bytes_of({'a', 'b', 'c'})),
       "LZ4: declared size 1000 exceeds the chunk limit of 100"},
  };
  // Every refusal uses a chunk limit of 100 and must be a DecompressionError with the message
  // given.
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    auto got = decode_lz4(r.input, 100);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, Hdf5Error::Kind::DecompressionError);
    EXPECT_EQ(got.error().display(), std::string("decompression error: ") + r.text);
  }
  // A block that decodes short of the declared total is no success.
  auto short_block = decode_lz4(framed(8, 8, bytes_of({0x30, 'a', 'b', 'c'})), 100);
  ASSERT_FALSE(short_block);
  EXPECT_EQ(short_block.error().display(), "decompression error: LZ4: decoded 3 bytes, header declares 8");
}

TEST(FilterCodecs, NbitLayouts) {
  struct Good {
    std::vector<std::uint32_t> cd;
    ByteVec in;
    ByteVec out;
  } goods[] = {
      {{3, 1, 5}, bytes_of({9, 9}), bytes_of({9, 9})},
      {{8, 0, 2, 1, 4, 0, 12, 4}, bytes_of({0xab, 0xcd, 0xef}), bytes_of({0xc0, 0xab, 0, 0, 0xf0, 0xde, 0, 0})},
      {{8, 0, 1, 1, 2, 1, 12, 0}, bytes_of({0xab, 0xc0}), bytes_of({0x0a, 0xbc})},
      {{8, 0, 1, 1, 2, 0, 12, 0}, bytes_of({0xff, 0xf0}), bytes_of({0xff, 0x0f})},
      {{5, 0, 2, 4, 3}, bytes_of({1, 2, 3, 4, 5, 6, 7}), bytes_of({1, 2, 3, 4, 5, 6})},
      {{9, 0, 0, 3, 4, 1, 3, 4, 8}, {}, {}},
      {{5, 0, 0xffffffff, 4, 0}, {}, {}},  // 2^32 values of no bytes: no loop over them
      {{8, 0, 0, 1, 4, 2, 12, 0}, {}, {}},
  };
  for (const auto& g : goods) {
    // decode_nbit takes the client data, the packed input and an output limit of 1000 bytes.
    auto got = decode_nbit(g.cd, g.in, 1000);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, g.out);
  }
  struct Bad {
    std::vector<std::uint32_t> cd;
    ByteVec in;
    const char* text;
  } bads[] = {
      {{2, 0}, {}, "nbit filter is missing required client data"},
      {{4, 0, 5}, {}, "nbit client data length does not match the encoded parameter count"},
      {{3, 0, 5}, {}, "nbit client data ended while parsing a type descriptor"},
      {{4, 0, 0, 1}, {}, "nbit atomic size is missing"},
      {{6, 0, 1, 1, 4, 0}, {}, "nbit atomic precision is missing"},
      {{4, 0, 0, 0}, {}, "nbit encountered an unknown descriptor class"},
      {{4, 0, 0, 5}, {}, "nbit encountered an unknown descriptor class"},
      {{8, 0, 1, 1, 0, 0, 1, 0}, {}, "nbit atomic size must be non-zero"},
      {{8, 0, 1, 1, 1, 0, 9, 0}, {}, "nbit atomic precision is invalid"},
      {{8, 0, 1, 1, 1, 0, 0, 0}, {}, "nbit atomic precision is invalid"},
      {{8, 0, 1, 1, 1, 0, 5, 4}, {}, "nbit atomic precision and offset exceed the type width"},
      {{10, 0, 1, 2, 6, 1, 4, 0, 32, 0}, {}, "nbit array size is inconsistent with its base type"},
      {{9, 0, 1, 1, 4, 0, 12, 4, 7}, {}, "nbit client data contained trailing parameters"},
      {{8, 0, 2, 1, 4, 0, 12, 4}, bytes_of({0xab, 0xcd}), "nbit packed stream ended early"},
      {{9, 0, 1, 3, 4, 1, 3, 4, 8}, {1}, "nbit compound member extends past the record size"},
      {{8, 0, 1, 1, 4, 2, 12, 0}, {1, 2}, "nbit encountered an unknown byte order"},
      {{5, 0, 0xffffffff, 4, 0xffffffff}, {}, "nbit output of 18446744065119617025 bytes exceeds the chunk limit of 1000"},
      {{9, 0, 0xffffffff, 3, 0, 1, 0, 4, 1}, {}, "nbit compound member extends past the record size"},
  };
  for (const auto& b : bads) {
    auto got = decode_nbit(b.cd, b.in, 1000);
    ASSERT_FALSE(got) << b.text;
    EXPECT_EQ(got.error().display(), std::string("filter pipeline error: ") + b.text);
  }
  // Deep nesting is refused, not recursed without end.
  std::vector<std::uint32_t> deep{0, 0, 1};
  for (int i = 0; i < 5000; ++i) {
    deep.push_back(2);
    deep.push_back(4);
  }
  deep.insert(deep.end(), {1, 4, 0, 8, 0});
  deep[0] = static_cast<std::uint32_t>(deep.size());
  EXPECT_FALSE(decode_nbit(deep, {}, 1000));
}

// Builds the 20 values scaleoffset needs, setting only the first nine; the signed factor is stored
// through a cast, so a negative factor keeps its bit pattern.
std::vector<std::uint32_t> so_params(std::uint32_t type, std::int32_t factor, std::uint32_t count, std::uint32_t cls,
                                     std::uint32_t size, std::uint32_t sign, std::uint32_t order, std::uint32_t fill,
                                     std::uint32_t fill0 = 0) {
  std::vector<std::uint32_t> v(20, 0);
  v[0] = type;
  v[1] = static_cast<std::uint32_t>(factor);
  v[2] = count;
  v[3] = cls;
  v[4] = size;
  v[5] = sign;
  v[6] = order;
  v[7] = fill;
  v[8] = fill0;
  return v;
}

// Builds a 21-byte header with minbits as 4 little-endian bytes, the value 8 at byte 4, the
// minimum as 8 little-endian bytes at 5 to 12 and zeros up to 20, followed by the packed bits.
ByteVec so_payload(std::uint32_t minbits, std::uint64_t minimum, ByteVec packed) {
  ByteVec b(21 + packed.size(), 0);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(minbits >> (8 * i));
  b[4] = 8;
  for (int i = 0; i < 8; ++i) b[5 + i] = static_cast<std::uint8_t>(minimum >> (8 * i));
  std::copy(packed.begin(), packed.end(), b.begin() + 21);
  return b;
}

TEST(FilterCodecs, ScaleOffsetLayouts) {
  struct Good {
    const char* what;
    std::vector<std::uint32_t> cd;
    ByteVec in;
    ByteVec out;
  } goods[] = {
      {"minbits 0", so_params(2, 0, 2, 0, 2, 0, 0, 0), so_payload(0, 0x1234, {}), bytes_of({0x34, 0x12, 0x34, 0x12})},
      {"minbits 0 with fill", so_params(2, 0, 2, 0, 2, 0, 0, 1, 7), so_payload(0, 0x1234, {}), bytes_of({7, 0, 7, 0})},
      {"4 bits", so_params(2, 0, 2, 0, 1, 0, 0, 0), so_payload(4, 10, {0x3f}), bytes_of({13, 25})},
      {"4 bits with fill", so_params(2, 0, 2, 0, 1, 0, 0, 1, 99), so_payload(4, 10, {0x3f}), bytes_of({13, 99})},
      {"signed minimum", so_params(2, 0, 1, 0, 2, 1, 0, 0), so_payload(8, static_cast<std::uint64_t>(-100), {5}),
       bytes_of({0xa1, 0xff})},
      {"decimal float", so_params(0, 2, 1, 1, 4, 0, 0, 0), so_payload(8, 0x3fc00000, {0xfa}), bytes_of({0, 0, 0x80, 0x40})},
      {"byte order", so_params(2, 0, 1, 0, 4, 0, 1, 0), so_payload(8, 1, {2}), bytes_of({0, 0, 0, 3})},
      {"pass-through", so_params(2, 32, 1, 0, 4, 0, 0, 0), bytes_of({1, 2, 3}), bytes_of({1, 2, 3})},
      {"full precision, 3 bytes", so_params(2, 0, 1, 0, 3, 0, 1, 0), so_payload(24, 0, {1, 2, 3}), bytes_of({3, 2, 1})},
      {"no elements", so_params(2, 0, 0, 0, 4, 0, 0, 0), so_payload(0, 0, {}), {}},
  };
  for (const auto& g : goods) {
    SCOPED_TRACE(g.what);
    auto got = decode_scaleoffset(g.cd, g.in, 1000);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, g.out);
  }
  struct Bad {
    const char* what;
    std::vector<std::uint32_t> cd;
    ByteVec in;
    const char* text;
  } bads[] = {
      {"19 values", std::vector<std::uint32_t>(19, 0), {}, "filter pipeline error: scaleoffset client data length does not match the required parameter count"},
      {"E-scale", so_params(1, 0, 1, 1, 4, 0, 0, 0), {}, "unsupported filter: scaleoffset float E-scale"},
      {"integer scale type", so_params(0, 0, 1, 0, 4, 0, 0, 0), so_payload(0, 0, {}), "filter pipeline error: scaleoffset integer filter has an invalid scale type"},
      {"float scale type", so_params(2, 0, 1, 1, 4, 0, 0, 0), so_payload(0, 0, {}), "filter pipeline error: scaleoffset float filter has an invalid scale type"},
      {"class", so_params(2, 0, 1, 2, 4, 0, 0, 0), so_payload(0, 0, {}), "filter pipeline error: scaleoffset datatype class is not supported"},
      {"short header", so_params(2, 0, 1, 0, 4, 0, 0, 0), ByteVec(20, 0), "filter pipeline error: scaleoffset payload is shorter than the filter header"},
      {"minbits", so_params(2, 0, 1, 0, 1, 0, 0, 0), so_payload(9, 0, {}), "filter pipeline error: scaleoffset header encodes more bits than the datatype can hold"},
      {"full precision short", so_params(2, 0, 2, 0, 2, 0, 0, 0), so_payload(16, 0, {1, 2, 3}), "filter pipeline error: scaleoffset payload is shorter than the expected output"},
      {"stream short", so_params(2, 0, 3, 0, 1, 0, 0, 0), so_payload(6, 0, {1, 2}), "filter pipeline error: scaleoffset packed stream ended early"},
      {"fill truncated", so_params(0, 0, 1, 1, 52, 0, 0, 1), so_payload(1, 0, {0}), "filter pipeline error: scaleoffset fill value is truncated"},
      {"sign code", so_params(2, 0, 1, 0, 4, 2, 0, 0), so_payload(0, 0, {}), "filter pipeline error: scaleoffset integer sign code is not supported"},
      {"integer size", so_params(2, 0, 1, 0, 3, 0, 0, 0), so_payload(4, 0, {0}), "filter pipeline error: scaleoffset integer decode only supports 1-, 2-, 4-, and 8-byte values"},
      {"float size", so_params(0, 0, 1, 1, 2, 0, 0, 0), so_payload(4, 0, {0}), "filter pipeline error: scaleoffset floating-point decode only supports 4-byte and 8-byte values"},
      {"beyond the chunk", so_params(2, 0, 4000, 0, 4, 0, 0, 0), so_payload(0, 0, {}), "filter pipeline error: scaleoffset output of 16000 bytes exceeds the chunk limit of 1000"},
  };
  for (const auto& b : bads) {
    SCOPED_TRACE(b.what);
    auto got = decode_scaleoffset(b.cd, b.in, 1000);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), b.text);
  }
}

TEST(FilterRegistryTest, DispatchAndReplacement) {
  const auto reg = default_filter_registry();
  // The default registry refuses ids 4 and 65535 as unknown.
  for (std::uint16_t id : {4, 65535}) {
    auto got = apply_filter(*reg, FilterParams{id, {}}, bytes_of({1}), 1, {1, 1});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), "unsupported filter: filter id " + std::to_string(id));
  }
  FilterRegistry empty;
  EXPECT_FALSE(apply_filter(empty, FilterParams{2, {}}, bytes_of({1}), 1, {1, 1}));
  FilterRegistry custom;
  std::uint64_t seen = 0;
  // Registering id 2 a second time replaces the first function, so the call returns {2}, and the
  // element size 8 passed to apply_filter reaches the filter.
  custom.register_filter(2, [](const FilterParams&, std::span<const std::uint8_t>, std::uint64_t, FilterLimits) -> Result<ByteVec> { return ByteVec{1}; });
  custom.register_filter(2, [&](const FilterParams&, std::span<const std::uint8_t>, std::uint64_t s, FilterLimits) -> Result<ByteVec> {
    seen = s;
    return ByteVec{2};
  });
  EXPECT_EQ(*apply_filter(custom, FilterParams{2, {}}, bytes_of({1}), 8, {1, 1}), ByteVec{2});
  EXPECT_EQ(seen, 8u);
}

}  // namespace
}  // namespace hdf5
