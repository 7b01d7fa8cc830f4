#pragma once
// zstd through the streaming API: level-3 frames without a pledged content
// size, and a multi-frame decoder that never inflates past a cap.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "marlinth/main/error.hpp"
#include "marlinth/main/zstd_error.hpp"

namespace marlinth {

// A growable byte buffer that is never zero-filled: inflated regions reach
// hundreds of megabytes and are overwritten at once.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ByteBuffer(ByteBuffer&& other) noexcept { take(other); }
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~ByteBuffer() { release(); }

  const char* data() const { return data_; }
  char* data() { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  std::string_view view() const { return {data_, size_}; }

  // Grows the capacity to at least n bytes; false when memory runs out.
  bool reserve(std::size_t n);
  void set_size(std::size_t n) { size_ = n; }

 private:
  void release();
  void take(ByteBuffer& other) {
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    mapped_ = other.mapped_;
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
    other.mapped_ = false;
  }
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool mapped_ = false;  // from mmap rather than malloc
};

// One zstd frame at level 3 appended to `out` as input is fed in pieces; the
// frame header carries no content size and the frame no checksum.
class ZstdFrameWriter {
 public:
  [[nodiscard]] static std::expected<ZstdFrameWriter, ZstdError> begin(std::string& out);
  ZstdFrameWriter(ZstdFrameWriter&& other) noexcept
      : cctx_(other.cctx_), out_(other.out_), begin_(other.begin_), end_(other.end_) {
    other.cctx_ = nullptr;
  }
  ZstdFrameWriter(const ZstdFrameWriter&) = delete;
  ZstdFrameWriter& operator=(const ZstdFrameWriter&) = delete;
  ZstdFrameWriter& operator=(ZstdFrameWriter&&) = delete;
  ~ZstdFrameWriter();

  [[nodiscard]] std::expected<void, ZstdError> feed(std::string_view input);
  // Ends the frame; the writer must not be fed afterwards.
  [[nodiscard]] std::expected<void, ZstdError> finish();

  // The frame's bytes not yet taken, for a caller that passes them on as
  // they come instead of holding the whole frame; take() drops them.
  std::string_view produced() const { return {out_->data() + begin_, end_ - begin_}; }
  void take() { end_ = begin_; }

 private:
  ZstdFrameWriter(void* cctx, std::string& out)
      : cctx_(cctx), out_(&out), begin_(out.size()), end_(out.size()) {}
  [[nodiscard]] std::expected<void, ZstdError> drive(std::string_view input, int directive);
  void* cctx_ = nullptr;  // ZSTD_CCtx
  std::string* out_;
  std::size_t begin_;  // where the bytes not yet taken start
  std::size_t end_;    // end of the frame's bytes written so far
};

// The most bytes one frame of n input bytes can take.
std::size_t zstd_frame_bound(std::size_t n);

// Appends one complete zstd frame of `input` at level 3 to `out`. The frame
// header carries no content size and the frame no checksum.
[[nodiscard]] std::expected<void, ZstdError> zstd_compress_frame(std::string_view input, std::string& out);

// Inflates a region made of one or more zstd frames. More than `cap` bytes of
// output fail with the store's expansion message, or the caller's own;
// decoding stops at cap + 1.
[[nodiscard]] std::expected<ByteBuffer, ScoreboardError> zstd_decompress_bounded(std::string_view region,
                                                                   std::uint64_t cap);
[[nodiscard]] std::expected<ByteBuffer, ScoreboardError> zstd_decompress_bounded(std::string_view region,
                                                                   std::uint64_t cap,
                                                                   std::string_view expansion_message);

}  // namespace marlinth
