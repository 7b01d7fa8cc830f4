#include "marlinth/main/zstd_stream.hpp"

#include <zstd.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "base/huge_pages.hpp"
#include "base/try.hpp"

namespace marlinth {

namespace {

constexpr std::size_t kHugePage = base::kHugePageBytes;

}  // namespace

// Large buffers are mapped in huge pages: a payload of hundreds of megabytes
// otherwise costs a page fault every 4 KiB.
bool ByteBuffer::reserve(std::size_t n) {
  if (n <= capacity_) return true;
  if (n < kHugePage) {
    void* grown = std::realloc(data_, n);
    if (grown == nullptr) return false;
    data_ = static_cast<char*>(grown);
    capacity_ = n;
    return true;
  }
  if (n > SIZE_MAX - kHugePage) return false;
  const std::size_t rounded = (n + kHugePage - 1) / kHugePage * kHugePage;
  void* grown;
  if (mapped_) {
    grown = mremap(data_, capacity_, rounded, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) return false;
  } else {
    grown = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (grown == MAP_FAILED) return false;
    if (size_ > 0) std::memcpy(grown, data_, size_);
    std::free(data_);
    mapped_ = true;
  }
  madvise(grown, rounded, MADV_HUGEPAGE);
  data_ = static_cast<char*>(grown);
  capacity_ = rounded;
  return true;
}

void ByteBuffer::release() {
  if (mapped_) {
    munmap(data_, capacity_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = capacity_ = 0;
  mapped_ = false;
}

namespace {

struct DctxFree {
  void operator()(ZSTD_DStream* d) const { ZSTD_freeDStream(d); }
};

ZstdError zstd_error(std::size_t code) { return ZstdError{ZSTD_getErrorName(code)}; }

constexpr std::string_view kIncompleteFrame = "incomplete frame";
constexpr std::string_view kExpansionMessage =
    "columnar expansion exceeds bounded metadata/payload capacity";

}  // namespace

std::expected<ZstdFrameWriter, ZstdError> ZstdFrameWriter::begin(std::string& out) {
  ZSTD_CCtx* raw = ZSTD_createCCtx();
  if (raw == nullptr) return std::unexpected(ZstdError{"Allocation error : not enough memory"});
  ZstdFrameWriter writer(raw, out);
  for (auto [param, value] : {std::pair{ZSTD_c_compressionLevel, 3}, std::pair{ZSTD_c_checksumFlag, 0},
                              // A stream ended in its first call would learn its
                              // size and write it into the frame header; readers
                              // must not rely on one, so none is written.
                              std::pair{ZSTD_c_contentSizeFlag, 0}}) {
    const std::size_t rc = ZSTD_CCtx_setParameter(raw, param, value);
    if (ZSTD_isError(rc)) return std::unexpected(zstd_error(rc));
  }
  return writer;
}

ZstdFrameWriter::~ZstdFrameWriter() {
  if (cctx_ == nullptr) return;
  ZSTD_freeCCtx(static_cast<ZSTD_CCtx*>(cctx_));
  if (out_->size() > end_) out_->resize(end_);
}

std::expected<void, ZstdError> ZstdFrameWriter::drive(std::string_view input, int directive) {
  auto* cctx = static_cast<ZSTD_CCtx*>(cctx_);
  std::string& out = *out_;
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  for (;;) {
    // The string stays grown past the frame's end while the frame is open,
    // so each byte of room is zero-filled once, not at every call.
    const std::size_t want = ZSTD_CStreamOutSize();
    if (out.size() - end_ < want) out.resize(std::max(out.size() + out.size() / 2, end_ + want));
    ZSTD_outBuffer dst{out.data() + end_, out.size() - end_, 0};
    const std::size_t remaining =
        ZSTD_compressStream2(cctx, &dst, &in, static_cast<ZSTD_EndDirective>(directive));
    end_ += dst.pos;
    if (ZSTD_isError(remaining)) {
      out.resize(end_);
      return std::unexpected(zstd_error(remaining));
    }
    if (directive == ZSTD_e_end) {
      if (remaining == 0) {
        out.resize(end_);
        return {};
      }
    } else if (in.pos == in.size) {
      return {};
    }
  }
}

std::expected<void, ZstdError> ZstdFrameWriter::feed(std::string_view input) {
  if (input.empty()) return {};
  return drive(input, ZSTD_e_continue);
}

std::expected<void, ZstdError> ZstdFrameWriter::finish() { return drive({}, ZSTD_e_end); }

std::size_t zstd_frame_bound(std::size_t n) { return ZSTD_compressBound(n); }

std::expected<void, ZstdError> zstd_compress_frame(std::string_view input, std::string& out) {
  TRY(writer, ZstdFrameWriter::begin(out));
  TRY_VOID(writer.feed(input));
  return writer.finish();
}

std::expected<ByteBuffer, ScoreboardError> zstd_decompress_bounded(std::string_view region,
                                                                   std::uint64_t cap) {
  return zstd_decompress_bounded(region, cap, kExpansionMessage);
}

std::expected<ByteBuffer, ScoreboardError> zstd_decompress_bounded(std::string_view region,
                                                                   std::uint64_t cap,
                                                                   std::string_view expansion_message) {
  std::unique_ptr<ZSTD_DStream, DctxFree> dctx(ZSTD_createDStream());
  if (!dctx) return std::unexpected(ScoreboardError(ZstdError{"zstd decoder could not be created"}));
  std::size_t rc = ZSTD_initDStream(dctx.get());
  if (ZSTD_isError(rc)) return std::unexpected(ScoreboardError(zstd_error(rc)));

  // Never more than cap + 1 bytes come out: the one extra byte proves the
  // region is oversized without inflating the rest of it.
  const std::uint64_t limit = cap == UINT64_MAX ? cap : cap + 1;
  ByteBuffer out;
  // Start from what the compressed bytes present can justify, never from a
  // size written inside the frames.
  std::uint64_t first = std::max<std::uint64_t>(ZSTD_DStreamOutSize(), std::uint64_t{region.size()} * 4);
  first = std::min(first, limit);
  if (first > 0 && !out.reserve(static_cast<std::size_t>(first))) {
    return std::unexpected(ScoreboardError(ZstdError{"Allocation error : not enough memory"}));
  }

  ZSTD_inBuffer in{region.data(), region.size(), 0};
  for (;;) {
    if (out.size() == out.capacity()) {
      const std::uint64_t grown = std::min<std::uint64_t>(limit, std::uint64_t{out.capacity()} * 2);
      if (!out.reserve(static_cast<std::size_t>(grown))) {
        return std::unexpected(ScoreboardError(ZstdError{"Allocation error : not enough memory"}));
      }
    }
    const std::size_t room =
        static_cast<std::size_t>(std::min<std::uint64_t>(out.capacity(), limit)) - out.size();
    ZSTD_outBuffer dst{out.data() + out.size(), room, 0};
    const std::size_t before_in = in.pos;
    const std::size_t hint = ZSTD_decompressStream(dctx.get(), &dst, &in);
    if (ZSTD_isError(hint)) return std::unexpected(ScoreboardError(zstd_error(hint)));
    out.set_size(out.size() + dst.pos);
    if (out.size() > cap) return std::unexpected(scoreboard_error_from_str(expansion_message));
    if (hint == 0) {
      if (in.pos == in.size) break;
      continue;
    }
    // Input used up and the decoder had room to spare: the frame is cut.
    if (in.pos == in.size && dst.pos < dst.size) {
      return std::unexpected(ScoreboardError(ZstdError{std::string(kIncompleteFrame)}));
    }
    if (dst.pos == 0 && in.pos == before_in && dst.size > 0) {
      // No progress with room and input left cannot happen with a sound
      // decoder; refuse instead of spinning.
      return std::unexpected(ScoreboardError(ZstdError{std::string(kIncompleteFrame)}));
    }
  }
  return out;
}

}  // namespace marlinth
