#include "base/gzip.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace base {

std::string GzipError::display() const {
  switch (kind) {
    case Kind::TooLarge:
      return "inflated size exceeds " + std::to_string(limit) + " bytes";
    case Kind::Corrupt:
      return "corrupt gzip data: " + detail;
    case Kind::Truncated:
      return "truncated gzip data";
  }
  return "gzip error";
}

bool is_gzip(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
         static_cast<unsigned char>(bytes[1]) == 0x8b;
}

namespace {

// Growth is geometric while small and linear once large, so the buffer never
// holds more than what was produced plus one step.
constexpr std::size_t kFirstStep = std::size_t{64} << 10;
constexpr std::size_t kMaxStep = std::size_t{8} << 20;

struct Stream {
  z_stream z{};
  bool open = false;
  ~Stream() {
    if (open) inflateEnd(&z);
  }
};

GzipError corrupt(const z_stream& z, const char* fallback) {
  return GzipError{GzipError::Kind::Corrupt, 0, z.msg != nullptr ? z.msg : fallback};
}

}  // namespace

std::expected<GzipBytes, GzipError> gzip_inflate(std::string_view input, std::uint64_t limit) {
  Stream s;
  // 16 + window bits: gzip wrapper only.
  if (inflateInit2(&s.z, 16 + MAX_WBITS) != Z_OK) {
    return std::unexpected(corrupt(s.z, "inflate could not start"));
  }
  s.open = true;

  const std::uint64_t hard = limit == UINT64_MAX ? limit : limit + 1;  // one byte past proves overflow
  const std::size_t hard_size = hard > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(hard);
  GzipBytes out;
  const unsigned char* next = reinterpret_cast<const unsigned char*>(input.data());
  std::size_t left = input.size();
  bool in_member = true;

  for (;;) {
    if (out.size_ == out.capacity_) {
      if (out.capacity_ >= hard_size) {
        return std::unexpected(GzipError{GzipError::Kind::TooLarge, limit, {}});
      }
      const std::size_t step = std::clamp(out.capacity_, kFirstStep, kMaxStep);
      const std::size_t grown = std::min(hard_size - out.capacity_, step) + out.capacity_;
      char* p = static_cast<char*>(std::realloc(out.data_.get(), grown));
      if (p == nullptr) return std::unexpected(GzipError{GzipError::Kind::Corrupt, 0, "out of memory"});
      out.data_.release();
      out.data_.reset(p);
      out.capacity_ = grown;
    }
    // zlib counts in uInt; feed and drain in pieces it can hold.
    const std::size_t in_piece = std::min<std::size_t>(left, UINT_MAX);
    const std::size_t out_piece = std::min<std::size_t>(out.capacity_ - out.size_, UINT_MAX);
    s.z.next_in = const_cast<unsigned char*>(next);
    s.z.avail_in = static_cast<uInt>(in_piece);
    s.z.next_out = reinterpret_cast<unsigned char*>(out.data_.get() + out.size_);
    s.z.avail_out = static_cast<uInt>(out_piece);
    const int rc = inflate(&s.z, Z_NO_FLUSH);
    const std::size_t used = in_piece - s.z.avail_in;
    const std::size_t made = out_piece - s.z.avail_out;
    next += used;
    left -= used;
    out.size_ += made;
    if (out.size_ > limit) return std::unexpected(GzipError{GzipError::Kind::TooLarge, limit, {}});

    if (rc == Z_STREAM_END) {
      in_member = false;
      if (left == 0) break;
      // Concatenated members form one stream, as gzip -d reads them.
      if (!is_gzip({reinterpret_cast<const char*>(next), left})) {
        return std::unexpected(GzipError{GzipError::Kind::Corrupt, 0, "trailing bytes after gzip member"});
      }
      if (inflateReset(&s.z) != Z_OK) return std::unexpected(corrupt(s.z, "inflate could not restart"));
      in_member = true;
      continue;
    }
    if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR) return std::unexpected(corrupt(s.z, "invalid data"));
    if (rc == Z_MEM_ERROR) return std::unexpected(GzipError{GzipError::Kind::Corrupt, 0, "out of memory"});
    if (rc == Z_BUF_ERROR || (rc == Z_OK && used == 0 && made == 0)) {
      // No progress: either the input is used up inside a member, or the
      // output was full (handled by growing above).
      if (left == 0) return std::unexpected(GzipError{GzipError::Kind::Truncated, 0, {}});
      if (s.z.avail_out != 0) return std::unexpected(corrupt(s.z, "inflate made no progress"));
      continue;
    }
    if (rc != Z_OK) return std::unexpected(corrupt(s.z, "inflate failed"));
    if (left == 0 && s.z.avail_out != 0) {
      // All input consumed with room to spare and no end of member.
      return std::unexpected(GzipError{GzipError::Kind::Truncated, 0, {}});
    }
  }
  if (in_member) return std::unexpected(GzipError{GzipError::Kind::Truncated, 0, {}});
  return out;
}

}  // namespace base
