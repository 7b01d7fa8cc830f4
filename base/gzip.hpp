#pragma once
// Bounded inflation of deflate streams, for readers of files that may arrive
// compressed or store compressed blocks. Memory grows with what was actually
// produced, never with a size the stream claims, so a small bomb fails fast
// and cheaply. One inflate loop serves both wrappers; gzip_inflate and the
// HDF5 deflate filter are shells over it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace base {

// Why a stream did not inflate; `detail` is zlib's text or a fallback.
struct InflateFailure {
  enum class Kind {
    TooLarge,   // output would pass the limit
    Corrupt,    // zlib refused the stream
    Truncated,  // the input ended inside a stream
  };
  Kind kind = Kind::Corrupt;
  std::string detail;
};

enum class DeflateWrapper {
  Zlib,  // one zlib stream; bytes after its end are not looked at
  Gzip,  // one or more gzip members, nothing after the last
};

// Where the inflated bytes go. more() is asked for room once the room handed
// out before is full; an empty span means no more is given, which fails the
// stream as TooLarge.
class InflateOutput {
 public:
  virtual std::span<std::uint8_t> more(std::size_t produced) = 0;

 protected:
  ~InflateOutput() = default;
};

// Inflates `input` into the room `out` hands out; the bytes produced, or the
// failure. More than `limit` bytes fail as soon as they are passed.
[[nodiscard]] std::expected<std::size_t, InflateFailure> inflate_stream(std::span<const std::uint8_t> input, DeflateWrapper wrapper,
                                                          std::uint64_t limit, InflateOutput& out);

struct GzipError {
  enum class Kind {
    TooLarge,   // output would pass the caller's limit
    Corrupt,    // zlib refused the stream; detail is zlib's text
    Truncated,  // the input ended inside a member
  };
  Kind kind = Kind::Corrupt;
  std::uint64_t limit = 0;
  std::string detail;
  std::string display() const;
};

// Inflated bytes; malloc-backed so that growing reuses the pages in place.
class GzipBytes {
 public:
  std::string_view view() const { return {data_.get(), size_}; }
  const char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }

 private:
  friend class GzipSink;
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  std::unique_ptr<char, Free> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The two magic bytes every gzip member starts with.
bool is_gzip(std::string_view bytes);

// Inflates every gzip member of `input`. More than `limit` bytes of output fail
// with TooLarge as soon as the limit is passed.
[[nodiscard]] std::expected<GzipBytes, GzipError> gzip_inflate(std::string_view input, std::uint64_t limit);

}  // namespace base
