// zlib streams: libdeflate decodes straight into a buffer of the expected
// size; zlib's streaming inflate serves streams that decode to another size
// and tells the failures apart.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

#include "hdf5/filters/filters.hpp"

namespace hdf5 {
namespace {

Hdf5Error deflate_error(const std::string& what) {
  return Hdf5Error::with_text(Hdf5Error::Kind::DecompressionError, "DEFLATE decompression failed: " + what);
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

libdeflate_decompressor* thread_decompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d{libdeflate_alloc_decompressor()};
  return d.get();
}

// Deflate expands at most 1032:1 (a 258-byte match per two bits); no stream
// can fill more than this, so no buffer is sized past it whatever the chunk
// claims.
std::uint64_t most_inflated(std::size_t in_size) {
  std::uint64_t bound;
  if (__builtin_mul_overflow(std::uint64_t{in_size}, std::uint64_t{1032}, &bound)) return UINT64_MAX;
  return bound + 4096;
}

Result<ByteVec> inflate_streaming(std::span<const std::uint8_t> in, std::uint64_t expected_output,
                                std::uint64_t max_output) {
  z_stream zs{};
  if (inflateInit2(&zs, 15) != Z_OK) return std::unexpected(deflate_error("corrupt deflate stream"));
  struct End {
    z_stream* s;
    ~End() { inflateEnd(s); }
  } end{&zs};
  ByteVec out;
  std::uint64_t want = expected_output ? std::min(expected_output, most_inflated(in.size())) : 4096;
  if (want > max_output) want = max_output;
  out.resize(want);
  std::size_t in_pos = 0;
  std::size_t out_pos = 0;
  for (;;) {
    if (out_pos == out.size()) {
      if (out.size() >= max_output)
        return std::unexpected(deflate_error("output exceeds the chunk limit of " + std::to_string(max_output) + " bytes"));
      std::uint64_t grown = out.size() < max_output / 2 ? out.size() * 2 : max_output;
      if (grown < 4096 && max_output >= 4096) grown = 4096;
      out.resize(grown);
    }
    const std::size_t in_chunk = std::min<std::size_t>(in.size() - in_pos, UINT32_MAX);
    const std::size_t out_chunk = std::min<std::size_t>(out.size() - out_pos, UINT32_MAX);
    zs.next_in = const_cast<Bytef*>(in.data() + in_pos);
    zs.avail_in = static_cast<uInt>(in_chunk);
    zs.next_out = out.data() + out_pos;
    zs.avail_out = static_cast<uInt>(out_chunk);
    const int rc = inflate(&zs, Z_NO_FLUSH);
    in_pos += in_chunk - zs.avail_in;
    out_pos += out_chunk - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && zs.avail_out != 0 && in_pos == in.size())
      return std::unexpected(deflate_error("stream ends before its end marker"));
    if (rc == Z_BUF_ERROR) continue;
    // Z_DATA_ERROR, Z_NEED_DICT, Z_MEM_ERROR, Z_STREAM_ERROR.
    return std::unexpected(deflate_error("corrupt deflate stream"));
  }
  out.resize(out_pos);
  return out;
}

}  // namespace

bool inflate_zlib_exact(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  if (in.empty() || out.empty()) return false;
  std::size_t used_in = 0;
  std::size_t produced = 0;
  const libdeflate_result rc = libdeflate_zlib_decompress_ex(thread_decompressor(), in.data(), in.size(), out.data(),
                                                             out.size(), &used_in, &produced);
  return rc == LIBDEFLATE_SUCCESS && produced == out.size();
}

Result<ByteVec> inflate_zlib(std::span<const std::uint8_t> in, std::uint64_t expected_output,
                           std::uint64_t max_output) {
  if (in.empty()) return ByteVec{};
  if (expected_output > max_output) expected_output = max_output;
  if (expected_output > 0 && expected_output <= most_inflated(in.size())) {
    ByteVec out(expected_output);
    std::size_t used_in = 0;
    std::size_t produced = 0;
    const libdeflate_result rc = libdeflate_zlib_decompress_ex(thread_decompressor(), in.data(), in.size(),
                                                               out.data(), out.size(), &used_in, &produced);
    if (rc == LIBDEFLATE_SUCCESS) {
      out.resize(produced);
      return out;
    }
    // Larger than expected, truncated or corrupt: the streaming decoder decides.
  }
  return inflate_streaming(in, expected_output, max_output);
}

}  // namespace hdf5
