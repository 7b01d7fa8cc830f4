// LZ4 chunks as the HDF5 LZ4 filter (id 32004) writes them: an 8-byte
// big-endian total, a 4-byte big-endian block size, then per block its
// 4-byte big-endian stored size and the stored bytes. A block whose stored
// size equals its decoded size is kept plain.
#include <cstring>
#include <string>

#include "hdf5/filters/filters.hpp"

namespace hdf5 {
namespace {

// The caller checks that eight bytes are there before this is called.
std::uint64_t be64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

Hdf5Error lz4_error(std::string text) {
  return Hdf5Error::with_text(Hdf5Error::Kind::DecompressionError, "LZ4: " + std::move(text));
}

}  // namespace

// Decodes one raw LZ4 block sequence by sequence. Each token's high nibble is a literal count and
// its low nibble is a match length minus 4; a nibble of 15 is extended by read_length. Every copy
// is checked against capacity before it is made, so out needs only capacity bytes, and the error
// text names the total that would have been needed.
std::expected<std::size_t, std::string> lz4_decode_block(std::span<const std::uint8_t> in,
                                                         std::uint8_t* out, std::size_t capacity) {
  const std::uint8_t* ip = in.data();
  const std::uint8_t* const iend = ip + in.size();
  std::size_t op = 0;
  const auto too_small = [&](std::size_t needed) {
    return std::unexpected("provided output is too small for the decompressed data, actual " +
                           std::to_string(capacity) + ", expected " + std::to_string(needed));
  };
  const std::string need_byte = "expected another byte, found none";
  // A length continues while its bytes are 255.
  const auto read_length = [&](std::size_t& len) -> bool {
    for (;;) {
      if (ip == iend) return false;
      const std::uint8_t b = *ip++;
      // Stops the length from wrapping around when a long run of 255 bytes is read.
      if (len > SIZE_MAX - b) return false;
      len += b;
      if (b != 255) return true;
    }
  };
  // An empty block is accepted only when no output is expected.
  if (ip == iend) {
    if (capacity == 0) return 0;
    return std::unexpected(need_byte);
  }
  for (;;) {
    if (ip == iend) return std::unexpected(need_byte);
    const std::uint8_t token = *ip++;
    std::size_t lit = token >> 4;
    if (lit == 15 && !read_length(lit)) return std::unexpected(need_byte);
    if (lit > static_cast<std::size_t>(iend - ip)) return std::unexpected(std::string("literal is out of bounds of the input"));
    // op never exceeds capacity, so capacity - op cannot wrap.
    if (lit > capacity - op) return too_small(op + lit);
    std::memcpy(out + op, ip, lit);
    ip += lit;
    op += lit;
    // The last sequence ends with its literals.
    if (ip == iend) return op;
    if (iend - ip < 2) return std::unexpected(need_byte);
    // The offset is two bytes, little-endian, counted back from the current end of the output.
    const std::size_t offset = std::size_t{ip[0]} | (std::size_t{ip[1]} << 8);
    ip += 2;
    if (offset == 0) return std::unexpected(std::string("0 is not a valid match offset"));
    if (offset > op) return std::unexpected(std::string("the offset to copy is not contained in the decompressed buffer"));
    std::size_t match = token & 15;
    if (match == 15 && !read_length(match)) return std::unexpected(need_byte);
    match += 4;
    if (match > capacity - op) return too_small(op + match);
    std::uint8_t* dst = out + op;
    const std::uint8_t* src = dst - offset;
    // When the offset is shorter than the match, the source overlaps the bytes being written, so
    // they are copied one at a time to reread bytes this match has just made. For example, offset
    // 1 with match 5 repeats the last byte five times.
    if (offset >= match) {
      std::memcpy(dst, src, match);
    } else {
      for (std::size_t i = 0; i < match; ++i) dst[i] = src[i];
    }
    op += match;
    // A block never ends right after a match.
    if (ip == iend) return std::unexpected(need_byte);
  }
}

Result<ByteVec> decode_lz4(std::span<const std::uint8_t> in,
                                                               std::uint64_t max_output) {
  if (in.size() < 8) return std::unexpected(lz4_error("input too short for header"));
  const std::uint64_t total = be64(in.data());
  std::vector<std::uint8_t> out;
  if (total == 0) return out;
  // The total comes from the file: it must not exceed what the chunk may hold.
  if (total > max_output)
    return std::unexpected(lz4_error("declared size " + std::to_string(total) + " exceeds the chunk limit of " +
                                     std::to_string(max_output)));
  std::size_t p = 8;
  if (in.size() - p < 4) return std::unexpected(lz4_error("truncated block header"));
  // p is not advanced, so the first pass of the loop reads these four bytes again as the first
  // block's decoded size, followed by its stored size.
  const std::uint64_t block_size = be32(in.data() + p);
  bool first = true;
  out.resize(total);
  std::uint64_t produced = 0;
  while (p < in.size() && produced < total) {
    std::uint64_t decoded;
    std::uint64_t stored;
    if (first) {
      if (in.size() - p < 8) return std::unexpected(lz4_error("truncated block header"));
      decoded = be32(in.data() + p);
      stored = be32(in.data() + p + 4);
      p += 8;
      first = false;
    } else {
      if (in.size() - p < 4) return std::unexpected(lz4_error("truncated block header"));
      decoded = block_size;
      stored = be32(in.data() + p);
      p += 4;
    }
    if (stored > in.size() - p) return std::unexpected(lz4_error("truncated block data"));
    // No block writes past what is left of the total.
    const std::uint64_t room = total - produced;
    const std::span<const std::uint8_t> block = in.subspan(p, stored);
    // A block is copied as is when its stored size equals its decoded size, or when it exactly
    // fills what is left of a smaller final remainder. For example, with a total of 10000 and a
    // block size of 4096, the third block has room 1808, and a stored size of 1808 is copied.
    if (stored == decoded || (stored == room && decoded > room)) {
      if (stored > room) return std::unexpected(lz4_error("block exceeds the declared size"));
      std::memcpy(out.data() + produced, block.data(), stored);
      produced += stored;
    } else {
      // A final short block decodes into no more than the total leaves.
      const std::uint64_t cap = decoded < room ? decoded : room;
      auto n = lz4_decode_block(block, out.data() + produced, cap);
      if (!n) return std::unexpected(lz4_error(std::move(n.error())));
      produced += *n;
    }
    p += stored;
  }
  // The loop ends when the input runs out or the total is reached. Input left over after the total
  // is ignored, and a shortfall is an error.
  if (produced != total)
    return std::unexpected(lz4_error("decoded " + std::to_string(produced) + " bytes, header declares " +
                                     std::to_string(total)));
  return out;
}

}  // namespace hdf5
