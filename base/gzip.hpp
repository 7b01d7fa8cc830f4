#pragma once
// gzip inflation with a hard output limit, for readers of files that may
// arrive compressed. Memory grows with what was actually produced, never with
// a size the stream claims, so a small bomb fails fast and cheaply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace base {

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
  friend std::expected<GzipBytes, GzipError> gzip_inflate(std::string_view, std::uint64_t);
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
std::expected<GzipBytes, GzipError> gzip_inflate(std::string_view input, std::uint64_t limit);

}  // namespace base
