/*
 * Inflates deflate data under a byte limit with one loop, inflate_stream, which feeds zlib in
 * uInt-sized pieces and asks an InflateOutput for more room whenever its last span is full.
 * gzip_inflate pairs that loop with GzipSink, a realloc-grown buffer capped at one byte past the
 * limit, and maps the loop's failure kinds onto GzipError. A failed allocation in the sink is
 * reported as corrupt with "out of memory" rather than as TooLarge. Concatenated gzip members are
 * read as one stream by resetting zlib at each member's end.
 */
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

struct Stream {
  z_stream z{};
  bool open = false;
  ~Stream() {
    if (open) inflateEnd(&z);
  }
};

std::unexpected<InflateFailure> failed(InflateFailure::Kind kind, std::string detail = {}) {
  return std::unexpected(InflateFailure{kind, std::move(detail)});
}

std::unexpected<InflateFailure> corrupt(const z_stream& z, const char* fallback) {
  return failed(InflateFailure::Kind::Corrupt, z.msg != nullptr ? z.msg : fallback);
}

}  // namespace

std::expected<std::size_t, InflateFailure> inflate_stream(std::span<const std::uint8_t> input, DeflateWrapper wrapper,
                                                          std::uint64_t limit, InflateOutput& out) {
  using Kind = InflateFailure::Kind;
  // Stream ends zlib's state on every return path once open is set, so each early failure below
  // releases it.
  Stream s;
  // 16 + window bits: the gzip wrapper only.
  if (inflateInit2(&s.z, wrapper == DeflateWrapper::Gzip ? 16 + MAX_WBITS : MAX_WBITS) != Z_OK)
    return corrupt(s.z, "inflate could not start");
  s.open = true;

  const unsigned char* next = input.data();
  std::size_t left = input.size();
  std::span<std::uint8_t> room;
  std::size_t produced = 0;
  for (;;) {
    // The sink learns how much has been produced each time it is asked for room; an empty answer
    // means it will give no more, by its limit or by memory.
    if (room.empty()) {
      room = out.more(produced);
      if (room.empty()) return failed(Kind::TooLarge);
    }
    // zlib counts in uInt; feed and drain in pieces it can hold.
    const std::size_t in_piece = std::min<std::size_t>(left, UINT_MAX);
    const std::size_t out_piece = std::min<std::size_t>(room.size(), UINT_MAX);
    s.z.next_in = const_cast<unsigned char*>(next);
    s.z.avail_in = static_cast<uInt>(in_piece);
    s.z.next_out = room.data();
    s.z.avail_out = static_cast<uInt>(out_piece);
    const int rc = inflate(&s.z, Z_NO_FLUSH);
    const std::size_t used = in_piece - s.z.avail_in;
    const std::size_t made = out_piece - s.z.avail_out;
    next += used;
    left -= used;
    produced += made;
    room = room.subspan(made);
    // Checked after every call rather than at the end, so passing the limit stops the loop at
    // once; with GzipSink's cap of limit + 1 bytes, producing that one extra byte is the proof.
    if (produced > limit) return failed(Kind::TooLarge);

    if (rc == Z_STREAM_END) {
      // A zlib stream ignores what follows its end; a gzip stream with no input left is complete.
      if (wrapper == DeflateWrapper::Zlib || left == 0) return produced;
      // Concatenated members form one stream, as gzip -d reads them.
      if (!is_gzip({reinterpret_cast<const char*>(next), left}))
        return failed(Kind::Corrupt, "trailing bytes after gzip member");
      // inflateReset keeps the window bits, so the next member is read with the same gzip header
      // handling.
      if (inflateReset(&s.z) != Z_OK) return corrupt(s.z, "inflate could not restart");
      continue;
    }
    if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR) return corrupt(s.z, "invalid data");
    if (rc == Z_MEM_ERROR) return failed(Kind::Corrupt, "out of memory");
    if (rc == Z_BUF_ERROR || (rc == Z_OK && used == 0 && made == 0)) {
      // No progress: either the input is used up inside a stream, or the
      // output was full (more room is asked for above).
      if (left == 0) return failed(Kind::Truncated);
      // Input left and room left, yet no progress, means zlib cannot go on; with avail_out at 0
      // the loop returns to ask for more room.
      if (s.z.avail_out != 0) return corrupt(s.z, "inflate made no progress");
      continue;
    }
    if (rc != Z_OK) return corrupt(s.z, "inflate failed");
    // All input consumed with room to spare and no end of stream.
    if (left == 0 && s.z.avail_out != 0) return failed(Kind::Truncated);
  }
}

// Growth is geometric while small and linear once large, so the buffer never
// holds more than what was produced plus one step; one byte past the limit
// proves an overflow.
class GzipSink final : public InflateOutput {
 public:
  // One byte past the limit is handed out so an overflow can be seen: limit 100 gives hard_ 101.
  // At SIZE_MAX the +1 would wrap, so it saturates.
  explicit GzipSink(std::uint64_t limit)
      : hard_(limit >= SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(limit) + 1) {}

  std::span<std::uint8_t> more(std::size_t produced) override {
    bytes.size_ = produced;
    if (bytes.capacity_ >= hard_) return {};
    // Growth doubles the capacity between 64 KiB and 8 MiB: 0 grows to 64 KiB, 64 KiB to 128 KiB,
    // and 16 MiB adds only 8 MiB.
    const std::size_t step = std::clamp(bytes.capacity_, kFirstStep, kMaxStep);
    // The new capacity never passes hard_.
    const std::size_t grown = std::min(hard_ - bytes.capacity_, step) + bytes.capacity_;
    char* p = static_cast<char*>(std::realloc(bytes.data_.get(), grown));
    // On failure the old block stays owned by bytes; the flag lets gzip_inflate report memory
    // instead of TooLarge.
    if (p == nullptr) {
      out_of_memory = true;
      return {};
    }
    // realloc has already moved or freed the old block, so it is released rather than freed a
    // second time.
    bytes.data_.release();
    bytes.data_.reset(p);
    bytes.capacity_ = grown;
    return {reinterpret_cast<std::uint8_t*>(p) + produced, grown - produced};
  }

  // The capacity may exceed the count produced; only the first `produced` bytes are visible.
  GzipBytes take(std::size_t produced) {
    bytes.size_ = produced;
    return std::move(bytes);
  }

  GzipBytes bytes;
  bool out_of_memory = false;

 private:
  static constexpr std::size_t kFirstStep = std::size_t{64} << 10;
  static constexpr std::size_t kMaxStep = std::size_t{8} << 20;
  std::size_t hard_;
};

std::expected<GzipBytes, GzipError> gzip_inflate(std::string_view input, std::uint64_t limit) {
  GzipSink sink(limit);
  auto made = inflate_stream({reinterpret_cast<const std::uint8_t*>(input.data()), input.size()},
                             DeflateWrapper::Gzip, limit, sink);
  if (!made) {
    // Tested first because a failed realloc reaches inflate_stream as an empty span, which it
    // reports as TooLarge.
    if (sink.out_of_memory) return std::unexpected(GzipError{GzipError::Kind::Corrupt, 0, "out of memory"});
    switch (made.error().kind) {
      case InflateFailure::Kind::TooLarge: return std::unexpected(GzipError{GzipError::Kind::TooLarge, limit, {}});
      case InflateFailure::Kind::Truncated: return std::unexpected(GzipError{GzipError::Kind::Truncated, 0, {}});
      case InflateFailure::Kind::Corrupt:
        return std::unexpected(GzipError{GzipError::Kind::Corrupt, 0, std::move(made.error().detail)});
    }
  }
  return sink.take(*made);
}

}  // namespace base
