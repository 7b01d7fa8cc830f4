// zlib streams: libdeflate decodes straight into a buffer of the expected
// size; the shared streaming inflater serves streams that decode to another
// size and tells the failures apart.
#include <libdeflate.h>

#include <algorithm>
#include <memory>

#include "base/checked.hpp"
#include "base/gzip.hpp"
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
  const auto bound = base::checked_mul(std::uint64_t{in_size}, std::uint64_t{1032});
  return bound ? *bound + 4096 : UINT64_MAX;
}

// zlib's streaming inflate into a vector that starts at the expected size
// and doubles up to the limit.
class GrowingOutput final : public base::InflateOutput {
 public:
  GrowingOutput(ByteVec& out, std::uint64_t first, std::uint64_t limit) : out_(out), first_(first), limit_(limit) {}

  std::span<std::uint8_t> more(std::size_t produced) override {
    if (!started_) {
      started_ = true;
      out_.resize(first_);
    } else {
      if (out_.size() >= limit_) return {};
      std::uint64_t grown = out_.size() < limit_ / 2 ? out_.size() * 2 : limit_;
      if (grown < 4096 && limit_ >= 4096) grown = 4096;
      out_.resize(grown);
    }
    return std::span<std::uint8_t>(out_).subspan(produced);
  }

 private:
  ByteVec& out_;
  std::uint64_t first_, limit_;
  bool started_ = false;
};

[[nodiscard]] Result<ByteVec> inflate_streaming(std::span<const std::uint8_t> in, std::uint64_t expected_output,
                                std::uint64_t max_output) {
  std::uint64_t want = expected_output ? std::min(expected_output, most_inflated(in.size())) : 4096;
  if (want > max_output) want = max_output;
  ByteVec out;
  GrowingOutput sink(out, want, max_output);
  auto made = base::inflate_stream(in, base::DeflateWrapper::Zlib, max_output, sink);
  if (!made) {
    switch (made.error().kind) {
      case base::InflateFailure::Kind::TooLarge:
        return std::unexpected(deflate_error("output exceeds the chunk limit of " + std::to_string(max_output) + " bytes"));
      case base::InflateFailure::Kind::Truncated:
        return std::unexpected(deflate_error("stream ends before its end marker"));
      case base::InflateFailure::Kind::Corrupt:
        return std::unexpected(deflate_error("corrupt deflate stream"));
    }
  }
  out.resize(*made);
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
