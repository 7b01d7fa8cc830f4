// One large zlib stream inflated on several threads. Deflate is serial, but
// its blocks can be found without decoding what precedes them: each piece
// of the stream after the first starts at the first plausible dynamic block
// header in its share of the bytes and is decoded with its 32 KiB window
// unknown, references into that window kept as markers. The pieces join
// only if each one's decode ends exactly where the next one began; the
// markers are then replaced by the bytes before the piece, and the stream's
// Adler-32 must match. Anything else, and the one-thread decode decides.
#include <libdeflate.h>
#include <tbb/blocked_range.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/default_init.hpp"
#include "base/huge_pages.hpp"
#include "base/parallel.hpp"
#include "hdf5/filters/filters.hpp"

namespace hdf5 {
// Named, so that a unity build's other files cannot clash with these.
namespace split_inflate {
namespace {

static_assert(std::endian::native == std::endian::little, "the bit reader loads words little-endian");

constexpr std::size_t kWindow = 32768;
// A piece's output element: a byte, or kMarker + i for byte i of the
// unknown window before the piece.
constexpr std::uint16_t kMarker = 256;

// Bits least significant first, as deflate packs them. Reading past the end
// feeds zeros and counts them, so a decode that used them is caught after.
struct BitReader {
  const std::uint8_t* begin = nullptr;
  const std::uint8_t* p = nullptr;
  const std::uint8_t* end = nullptr;
  std::uint64_t buf = 0;
  unsigned count = 0;
  std::size_t padded = 0;

  BitReader(std::span<const std::uint8_t> data, std::uint64_t bit) : begin(data.data()), end(data.data() + data.size()) {
    p = begin + std::min<std::uint64_t>(bit / 8, data.size());
    padded = bit / 8 - static_cast<std::size_t>(p - begin);
    refill();
    consume(static_cast<unsigned>(bit % 8));
  }
  // At least 56 bits buffered. The fast load also leaves the next byte's
  // bits above `count`; the next load ORs those same bits in again.
  void refill() {
    if (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      buf |= w << count;
      p += (63 - count) >> 3;
      count |= 56;
      return;
    }
    while (count <= 56) {
      std::uint64_t b = 0;
      if (p < end)
        b = *p++;
      else
        ++padded;
      buf |= b << count;
      count += 8;
    }
  }
  std::uint32_t peek(unsigned n) const { return static_cast<std::uint32_t>(buf & ((std::uint64_t{1} << n) - 1)); }
  void consume(unsigned n) {
    buf >>= n;
    count -= n;
  }
  std::uint32_t take(unsigned n) {
    const std::uint32_t v = peek(n);
    consume(n);
    return v;
  }
  std::uint64_t position() const { return (static_cast<std::uint64_t>(p - begin) + padded) * 8 - count; }
  bool overran() const { return position() > static_cast<std::uint64_t>(end - begin) * 8; }
};

// A decode-table entry. A code longer than the table's bits points to a
// second-level table indexed by the bits above them.
// A zeroed entry is invalid.
enum : std::uint8_t { kInvalid, kLiteral, kLength, kEnd, kSub };
struct Entry {
  std::uint16_t value;  // literal, base length or distance, or second-level offset
  std::uint8_t bits;    // code length; for kSub the first-level bits
  std::uint8_t kind;
  std::uint8_t extra;  // extra bits; for kSub the second-level bits
};

struct SymbolMeaning {
  std::uint16_t value;
  std::uint8_t kind;
  std::uint8_t extra;
};

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistBase = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                                     33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                                     1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

struct Meanings {
  std::array<SymbolMeaning, 288> litlen;
  std::array<SymbolMeaning, 32> dist;
  std::array<SymbolMeaning, 19> precode;
  Meanings() {
    for (unsigned s = 0; s < 288; ++s) {
      if (s < 256)
        litlen[s] = {static_cast<std::uint16_t>(s), kLiteral, 0};
      else if (s == 256)
        litlen[s] = {0, kEnd, 0};
      else if (s < 286)
        litlen[s] = {kLengthBase[s - 257], kLength, kLengthExtra[s - 257]};
      else
        litlen[s] = {0, kInvalid, 0};
    }
    for (unsigned s = 0; s < 32; ++s)
      dist[s] = s < 30 ? SymbolMeaning{kDistBase[s], kLength, kDistExtra[s]} : SymbolMeaning{0, kInvalid, 0};
    for (unsigned s = 0; s < 19; ++s) precode[s] = {static_cast<std::uint16_t>(s), kLiteral, 0};
  }
};
const Meanings kMeanings;

constexpr unsigned kLitlenBits = 10, kDistBits = 8, kPrecodeBits = 7;
constexpr std::size_t kLitlenEntries = (std::size_t{1} << kLitlenBits) + (std::size_t{1} << kLitlenBits) * (1u << (15 - kLitlenBits));
constexpr std::size_t kDistEntries = (std::size_t{1} << kDistBits) + (std::size_t{1} << kDistBits) * (1u << (15 - kDistBits));

std::uint32_t reverse_bits(std::uint32_t code, unsigned n) {
  std::uint32_t r = 0;
  for (unsigned i = 0; i < n; ++i) r |= ((code >> i) & 1u) << (n - 1 - i);
  return r;
}

// A canonical Huffman code from its lengths into `table`. Only complete
// codes, which every decoder takes: the rare stream with another code is
// left to the one-thread decode.
bool build_table(const std::uint8_t* lengths, unsigned n, const SymbolMeaning* meaning, unsigned first_bits, Entry* table) {
  std::array<unsigned, 16> counts{};
  for (unsigned s = 0; s < n; ++s) ++counts[lengths[s]];
  counts[0] = 0;
  int left = 1;
  unsigned max_len = 0;
  for (unsigned len = 1; len <= 15; ++len) {
    left = left * 2 - static_cast<int>(counts[len]);
    if (left < 0) return false;
    if (counts[len]) max_len = len;
  }
  if (left != 0) return false;
  const std::size_t first_size = std::size_t{1} << first_bits;
  std::array<std::uint32_t, 16> next{};
  std::uint32_t code = 0;
  for (unsigned len = 1; len <= 15; ++len) {
    code = (code + counts[len - 1]) << 1;
    next[len] = code;
  }
  const unsigned sub_bits = max_len > first_bits ? max_len - first_bits : 0;
  std::array<std::int32_t, 1024> sub_of;
  std::fill(sub_of.begin(), sub_of.begin() + first_size, -1);
  std::size_t next_sub = first_size;
  for (unsigned s = 0; s < n; ++s) {
    const unsigned len = lengths[s];
    if (len == 0) continue;
    const std::uint32_t rev = reverse_bits(next[len]++, len);
    const Entry e{meaning[s].value, static_cast<std::uint8_t>(len), meaning[s].kind, meaning[s].extra};
    if (len <= first_bits) {
      for (std::size_t i = rev; i < first_size; i += std::size_t{1} << len) table[i] = e;
      continue;
    }
    const std::uint32_t prefix = rev & (static_cast<std::uint32_t>(first_size) - 1);
    if (sub_of[prefix] < 0) {
      sub_of[prefix] = static_cast<std::int32_t>(next_sub);
      table[prefix] = Entry{static_cast<std::uint16_t>(next_sub), static_cast<std::uint8_t>(first_bits), kSub,
                            static_cast<std::uint8_t>(sub_bits)};
      next_sub += std::size_t{1} << sub_bits;
    }
    Entry* sub = table + sub_of[prefix];
    for (std::size_t i = rev >> first_bits; i < (std::size_t{1} << sub_bits); i += std::size_t{1} << (len - first_bits))
      sub[i] = e;
  }
  return true;
}

struct Tables {
  std::array<Entry, kLitlenEntries> litlen;
  std::array<Entry, kDistEntries> dist;
};

const Tables& fixed_tables() {
  static const Tables t = [] {
    Tables f;
    std::array<std::uint8_t, 288> l{};
    std::fill(l.begin(), l.begin() + 144, 8);
    std::fill(l.begin() + 144, l.begin() + 256, 9);
    std::fill(l.begin() + 256, l.begin() + 280, 7);
    std::fill(l.begin() + 280, l.end(), 8);
    build_table(l.data(), 288, kMeanings.litlen.data(), kLitlenBits, f.litlen.data());
    std::array<std::uint8_t, 32> d;
    d.fill(5);
    build_table(d.data(), 32, kMeanings.dist.data(), kDistBits, f.dist.data());
    return f;
  }();
  return t;
}

[[gnu::always_inline]] inline Entry lookup(const Entry* table, unsigned first_bits, std::uint64_t bits) {
  Entry e = table[bits & ((std::uint64_t{1} << first_bits) - 1)];
  if (e.kind == kSub) e = table[e.value + ((bits >> first_bits) & ((std::uint64_t{1} << e.extra) - 1))];
  return e;
}

constexpr std::array<std::uint8_t, 19> kPrecodeOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A dynamic block's header after its three type bits, into `t`.
bool read_dynamic_header(BitReader& br, Tables& t) {
  br.refill();
  const unsigned nlit = br.take(5) + 257, ndist = br.take(5) + 1, nclen = br.take(4) + 4;
  if (nlit > 286 || ndist > 30) return false;
  std::array<std::uint8_t, 19> clen{};
  for (unsigned i = 0; i < nclen; ++i) {
    if (br.count < 3) br.refill();
    clen[kPrecodeOrder[i]] = static_cast<std::uint8_t>(br.take(3));
  }
  std::array<Entry, 1u << kPrecodeBits> pre;
  if (!build_table(clen.data(), 19, kMeanings.precode.data(), kPrecodeBits, pre.data())) return false;
  std::array<std::uint8_t, 286 + 30> lens{};
  const unsigned total = nlit + ndist;
  for (unsigned i = 0; i < total;) {
    if (br.count < 16) br.refill();
    const Entry e = pre[br.peek(kPrecodeBits)];
    if (e.kind != kLiteral) return false;
    br.consume(e.bits);
    const unsigned sym = e.value;
    if (sym < 16) {
      lens[i++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    unsigned repeat;
    std::uint8_t value = 0;
    if (sym == 16) {
      if (i == 0) return false;
      value = lens[i - 1];
      repeat = 3 + br.take(2);
    } else if (sym == 17) {
      repeat = 3 + br.take(3);
    } else {
      repeat = 11 + br.take(7);
    }
    if (repeat > total - i) return false;
    std::fill(lens.begin() + i, lens.begin() + i + repeat, value);
    i += repeat;
  }
  if (lens[256] == 0) return false;
  return build_table(lens.data(), nlit, kMeanings.litlen.data(), kLitlenBits, t.litlen.data()) &&
         build_table(lens.data() + nlit, ndist, kMeanings.dist.data(), kDistBits, t.dist.data());
}

// A piece's output: bytes for the first piece, which knows its window (none),
// markers allowed for the others.
template <class Sym>
struct Output {
  Sym* data;
  std::size_t size = 0;
  std::size_t capacity;
};

// Clean: a piece's last 32 KiB hold no marker, so none can come after.
enum class Stop { Final, Boundary, Clean, Fault };

bool holds_marker(const std::uint16_t* s, std::size_t n) {
  std::uint16_t any = 0;
  for (std::size_t i = 0; i < n; ++i) any |= s[i];
  return any >= kMarker;
}

// Blocks from the reader's position until the final block, or until a block
// ends at or past `stop_bit`.
template <class Sym>
[[gnu::always_inline]] inline Stop decode_blocks(BitReader& br, Output<Sym>& out, std::uint64_t stop_bit, Tables& dynamic) {
  constexpr bool kMarkers = sizeof(Sym) > 1;
  constexpr std::size_t kStep = 16 / sizeof(Sym);
  Sym* const o = out.data;
  std::size_t pos = out.size;
  const std::size_t cap = out.capacity;
  for (;;) {
    br.refill();
    const unsigned final_block = br.take(1), type = br.take(2);
    const Tables* t = &dynamic;
    if (type == 0) {
      // Stored: byte-aligned lengths, then the bytes as they are.
      const std::uint64_t at = (br.position() + 7) / 8;
      const std::size_t n = static_cast<std::size_t>(br.end - br.begin);
      if (at > n || n - at < 4) return Stop::Fault;
      const std::uint8_t* q = br.begin + at;
      const unsigned len = q[0] | (q[1] << 8), nlen = q[2] | (q[3] << 8);
      if ((len ^ nlen) != 0xffff || len > n - at - 4 || len > cap - pos) return Stop::Fault;
      if constexpr (kMarkers) {
        for (unsigned i = 0; i < len; ++i) o[pos + i] = q[4 + i];
      } else {
        std::memcpy(o + pos, q + 4, len);
      }
      pos += len;
      br = BitReader({br.begin, n}, (at + 4 + len) * 8);
    } else if (type == 3) {
      return Stop::Fault;
    } else {
      if (type == 1)
        t = &fixed_tables();
      else if (!read_dynamic_header(br, dynamic))
        return Stop::Fault;
      const Entry* lit = t->litlen.data();
      const Entry* dist = t->dist.data();
      for (;;) {
        if (br.count < 48) br.refill();
        Entry e = lookup(lit, kLitlenBits, br.buf);
        br.consume(e.bits);
        if (e.kind == kLiteral) {
          if (pos == cap) return Stop::Fault;
          o[pos++] = static_cast<Sym>(e.value);
          continue;
        }
        if (e.kind != kLength) {
          if (e.kind == kEnd) break;
          return Stop::Fault;
        }
        const std::size_t len = e.value + br.take(e.extra);
        const Entry d = lookup(dist, kDistBits, br.buf);
        if (d.kind != kLength) return Stop::Fault;
        br.consume(d.bits);
        const std::size_t back = d.value + br.take(d.extra);
        if (len > cap - pos) return Stop::Fault;
        Sym* to = o + pos;
        if (back > pos) {
          if constexpr (!kMarkers) {
            return Stop::Fault;
          } else {
            for (std::size_t k = 0; k < len; ++k) {
              const std::ptrdiff_t from = static_cast<std::ptrdiff_t>(pos + k) - static_cast<std::ptrdiff_t>(back);
              to[k] = from < 0 ? static_cast<Sym>(kMarker + kWindow + from) : o[from];
            }
          }
        } else if (back >= kStep && len + kStep <= cap - pos) {
          const Sym* from = to - back;
          Sym* const last = to + len;
          do {
            std::memcpy(to, from, 16);
            to += kStep;
            from += kStep;
          } while (to < last);
        } else if (len + 2 * kStep <= cap - pos) {
          // A short period: its first repeats one by one, then whole steps
          // from a whole number of periods back.
          const std::size_t period = (kStep + back - 1) / back * back;
          const std::size_t head = std::min(len, period);
          {
            const Sym* from = to - back;
            for (std::size_t k = 0; k < head; ++k) to[k] = from[k];
          }
          const Sym* from = to + head - period;
          Sym* const last = to + len;
          for (to += head; to < last; to += kStep, from += kStep) std::memcpy(to, from, 16);
        } else {
          const Sym* from = to - back;
          for (std::size_t k = 0; k < len; ++k) to[k] = from[k];
        }
        pos += len;
      }
    }
    if (br.overran()) return Stop::Fault;
    out.size = pos;
    if (final_block) return Stop::Final;
    if (br.position() >= stop_bit) return Stop::Boundary;
    if constexpr (kMarkers)
      if (pos >= kWindow && !holds_marker(o + pos - kWindow, kWindow)) return Stop::Clean;
  }
}

// The reader is copied in and out so that its state stays in registers:
// byte stores through the output could otherwise alias it.
template <class Sym>
Stop decode_blocks_from(BitReader& reader, Output<Sym>& out, std::uint64_t stop_bit, Tables& dynamic) {
  BitReader br = reader;
  const Stop s = decode_blocks(br, out, stop_bit, dynamic);
  reader = br;
  return s;
}

// The first bit in [from, to) where a dynamic block header that parses and
// builds complete codes starts; its tables are left in `t`.
std::optional<std::uint64_t> find_block(std::span<const std::uint8_t> data, std::uint64_t from, std::uint64_t to, Tables& t) {
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  to = std::min(to, bits > 80 ? bits - 80 : 0);
  for (std::uint64_t b = from; b < to; ++b) {
    std::uint64_t w;
    std::memcpy(&w, data.data() + b / 8, 8);
    const std::uint64_t v = w >> (b % 8);
    // Not final, dynamic, at most 286 literal/length and 30 distance codes.
    if ((v & 7) != 4 || ((v >> 3) & 31) > 29 || ((v >> 8) & 31) > 29) continue;
    // The code-length code must be complete.
    const unsigned nclen = static_cast<unsigned>((v >> 13) & 15) + 4;
    std::uint64_t c = w >> (b % 8 + 17);
    const unsigned avail = 64 - static_cast<unsigned>(b % 8 + 17);
    if (avail < nclen * 3) {
      std::uint64_t w2;
      std::memcpy(&w2, data.data() + (b + 17) / 8, 8);
      c = w2 >> ((b + 17) % 8);
    }
    unsigned space = 0;
    for (unsigned i = 0; i < nclen; ++i) {
      const unsigned len = static_cast<unsigned>((c >> (3 * i)) & 7);
      if (len) space += 128u >> len;
    }
    if (space != 128) continue;
    BitReader br(data, b + 3);
    if (read_dynamic_header(br, t)) return b;
  }
  return std::nullopt;
}

// A piece's output: symbols that may hold markers, then bytes (after a
// copy of the window they start from) once no marker can come.
struct Piece {
  std::uint64_t start_bit = 0;
  bool present = false;
  std::size_t symbol_count = 0, byte_count = 0;
  std::uint64_t end_bit = 0;
  Stop stop = Stop::Fault;
  std::size_t next = 0;  // the piece whose start this one's decode ended on
  // Kept from call to call, with the pages they came to need.
  base::DefaultInitVector<std::uint16_t> symbols;
  base::DefaultInitVector<std::uint8_t> bytes;
  std::unique_ptr<Tables> tables;
  std::size_t size() const { return symbol_count + byte_count; }
};

// The pieces of one split inflate at a time, kept between calls, since
// fresh pages cost more than the decode that fills them. A stream that
// comes while they are taken is inflated on its own thread: the pool is
// busy then anyway.
class PiecesClaim {
 public:
  PiecesClaim() : claimed_(!busy().exchange(true, std::memory_order_acquire)) {}
  PiecesClaim(const PiecesClaim&) = delete;
  PiecesClaim& operator=(const PiecesClaim&) = delete;
  ~PiecesClaim() {
    if (claimed_) busy().store(false, std::memory_order_release);
  }
  bool claimed() const { return claimed_; }
  std::vector<Piece>& pieces(std::size_t n) {
    static std::vector<Piece> kept;
    if (kept.size() < n) kept.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      kept[i].present = false;
      kept[i].symbol_count = kept[i].byte_count = 0;
      if (!kept[i].tables) kept[i].tables = std::make_unique_for_overwrite<Tables>();
    }
    return kept;
  }

 private:
  static std::atomic<bool>& busy() {
    static std::atomic<bool> b{false};
    return b;
  }
  bool claimed_;
};

std::uint32_t adler_of(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(libdeflate_adler32(1, bytes.data(), bytes.size()));
}

// A share with no block header this far in is taken to hold stored blocks,
// and decoded by the piece before.
constexpr std::uint64_t kMostSoughtBits = std::uint64_t{64} << 13;

// Beyond these the kept pieces would hold too much memory between calls.
constexpr std::size_t kMostPieces = 64;
constexpr std::size_t kMostSplitBytes = std::size_t{64} << 20;

// Output resolved and checksummed as one task.
constexpr std::size_t kSpan = std::size_t{256} << 10;

// Below this a piece spends too much of its time finding its first block.
constexpr std::size_t kLeastPieceBytes = std::size_t{128} << 10;

bool inflate_in_pieces(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::size_t pieces, bool take_over) {
  // zlib's header: deflate, a window of at most 32 KiB, no preset dictionary.
  pieces = std::min(pieces, kMostPieces);
  if (pieces < 2 || in.size() < 2 + 8 * pieces || out.empty() || out.size() > kMostSplitBytes) return false;
  const unsigned cmf = in[0], flg = in[1];
  if ((cmf & 15) != 8 || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0 || (flg & 0x20)) return false;
  const std::span<const std::uint8_t> data = in.subspan(2);
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  PiecesClaim claim;
  if (!claim.claimed()) return false;
  std::vector<Piece>& piece = claim.pieces(pieces);
  // Each piece after the first starts at the first block found in its share
  // of the bits, found by its own task or by the piece before when that one
  // gets there first.
  const auto share = [&](std::size_t i) { return bits / pieces * i + bits % pieces * i / pieces; };
  // A piece is sought by its own task; a decode that reaches its share
  // first takes the share over instead, as no thread was free to start it.
  enum : int { kUnsought, kSeeking, kSought, kTakenOver };
  std::vector<std::atomic<int>> state(pieces);
  const auto settled = [&](std::size_t i) {
    int s;
    while ((s = state[i].load(std::memory_order_acquire)) == kSeeking) state[i].wait(s, std::memory_order_acquire);
    return s == kSought && piece[i].present;
  };
  const auto seek = [&](std::size_t i) {
    int expected = kUnsought;
    if (!state[i].compare_exchange_strong(expected, kSeeking, std::memory_order_acq_rel)) return settled(i);
    Piece& p = piece[i];
    const std::uint64_t from = share(i), to = std::min(share(i + 1), from + kMostSoughtBits);
    const auto at = i == 0 ? std::optional<std::uint64_t>(0) : find_block(data, from, to, *p.tables);
    p.present = at.has_value();
    p.start_bit = at.value_or(0);
    state[i].store(kSought, std::memory_order_release);
    state[i].notify_all();
    return p.present;
  };
  const auto reached = [&](std::size_t i) {
    if (!take_over) return seek(i);
    int expected = kUnsought;
    if (state[i].compare_exchange_strong(expected, kTakenOver, std::memory_order_acq_rel)) return false;
    return settled(i);
  };
  std::atomic<bool> failed{false};
  // Blocks from the piece's start to where a later piece starts, or to the
  // end. A later start this decode passes without ending on it was no
  // block at all, and that piece is passed over.
  const auto decode_piece = [&](std::size_t k) {
    if (!seek(k)) return;
    Piece& p = piece[k];
    std::size_t next = k + 1;
    std::uint64_t stop = next < pieces ? share(next) : UINT64_MAX;
    BitReader br(data, p.start_bit);
    Output<std::uint16_t> symbols{nullptr, 0, 0};
    Output<std::uint8_t> bytes{out.data(), 0, out.size()};
    bool in_symbols = k > 0;
    if (in_symbols) {
      base::grow_scratch(p.symbols, out.size());
      symbols = {p.symbols.data(), 0, out.size()};
    }
    for (;;) {
      p.stop = in_symbols ? decode_blocks_from(br, symbols, stop, *p.tables) : decode_blocks_from(br, bytes, stop, *p.tables);
      if (p.stop == Stop::Clean) {
        const std::size_t room = kWindow + (out.size() - symbols.size);
        base::grow_scratch(p.bytes, room);
        std::copy(symbols.data + symbols.size - kWindow, symbols.data + symbols.size, p.bytes.data());
        bytes = {p.bytes.data(), kWindow, room};
        in_symbols = false;
        continue;
      }
      if (p.stop != Stop::Boundary) break;
      // In a later share: on, before or past the start of its piece?
      const std::uint64_t at = br.position();
      bool landed = false;
      for (;;) {
        const Piece& n = piece[next];
        if (reached(next) && at <= n.start_bit) {
          landed = at == n.start_bit;
          stop = n.start_bit;
          break;
        }
        ++next;
        stop = next < pieces ? share(next) : UINT64_MAX;
        if (at < stop) break;
      }
      if (landed) break;
    }
    p.next = p.stop == Stop::Final ? pieces : next;
    if (k == 0) {
      p.byte_count = bytes.size;
    } else {
      p.symbol_count = symbols.size;
      p.byte_count = in_symbols ? 0 : bytes.size - kWindow;
    }
    p.end_bit = br.position();
    // The first piece starts where the stream does: its fault is the stream's.
    if (k == 0 && p.stop == Stop::Fault) failed.store(true, std::memory_order_relaxed);
  };
  base::parallel_for(tbb::blocked_range<std::size_t>(0, pieces, 1), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t k = r.begin(); k != r.end(); ++k)
      if (!failed.load(std::memory_order_relaxed)) decode_piece(k);
  }, tbb::simple_partitioner());
  if (failed.load()) return false;
  // The stream's own decode: from the first piece, each piece to the one
  // its decode ended on, the last with the final block.
  std::vector<std::size_t> present;
  for (std::size_t i = 0;; i = piece[i].next) {
    present.push_back(i);
    if (piece[i].stop == Stop::Final) break;
    if (piece[i].stop != Stop::Boundary) return false;
  }
  // Where each piece lands, and the stream's checksum after the last block.
  std::vector<std::size_t> offset(present.size());
  std::size_t total = 0;
  for (std::size_t k = 0; k < present.size(); ++k) {
    offset[k] = total;
    total += piece[present[k]].size();
    if (total > out.size()) return false;
  }
  const std::uint64_t trailer = (piece[present.back()].end_bit + 7) / 8;
  if (total != out.size() || trailer + 4 > data.size()) return false;
  const std::uint8_t* a = data.data() + trailer;
  const std::uint32_t stated = (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (a[2] << 8) | a[3];
  // Elements [from, to) of piece k into place. A marker reads the 32 KiB
  // before its piece, which the pieces before end: those ends are put in
  // place in order, the rest of each piece at once.
  const auto place = [&](std::size_t k, std::size_t from, std::size_t to) {
    const Piece& p = piece[present[k]];
    const std::size_t at = offset[k];
    std::uint8_t* dst = out.data() + at;
    if (k == 0) return true;
    for (std::size_t i = from; i < std::min(to, p.symbol_count); ++i) {
      const std::uint16_t s = p.symbols[i];
      if (s < kMarker) {
        dst[i] = static_cast<std::uint8_t>(s);
        continue;
      }
      const std::size_t back = kWindow - (s - kMarker);
      if (back > at) return false;
      dst[i] = out[at - back];
    }
    if (to > p.symbol_count) {
      const std::size_t first = std::max(from, p.symbol_count);
      std::memcpy(dst + first, p.bytes.data() + kWindow + (first - p.symbol_count), to - first);
    }
    return true;
  };
  const auto ends_at = [&](std::size_t k) {
    const std::size_t n = piece[present[k]].size();
    return n > kWindow ? n - kWindow : 0;
  };
  for (std::size_t k = 1; k < present.size(); ++k)
    if (!place(k, ends_at(k), piece[present[k]].size())) return false;
  // The rest in spans, each checksummed once in place.
  struct Span {
    std::size_t k, from, to;
    std::uint32_t adler;
  };
  std::vector<Span> spans;
  for (std::size_t k = 0; k < present.size(); ++k) {
    const std::size_t n = piece[present[k]].size();
    for (std::size_t from = 0; from < n; from += kSpan) spans.push_back({k, from, std::min(n, from + kSpan), 0});
  }
  base::parallel_for(tbb::blocked_range<std::size_t>(0, spans.size(), 1), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t j = r.begin(); j != r.end(); ++j) {
      Span& sp = spans[j];
      const std::size_t ends = ends_at(sp.k);
      if (sp.from < ends && !place(sp.k, sp.from, std::min(sp.to, ends))) failed.store(true, std::memory_order_relaxed);
      sp.adler = adler_of(out.subspan(offset[sp.k] + sp.from, sp.to - sp.from));
    }
  }, tbb::simple_partitioner());
  if (failed.load()) return false;
  uLong sum = spans[0].adler;
  for (std::size_t j = 1; j < spans.size(); ++j)
    sum = adler32_combine(sum, spans[j].adler, static_cast<z_off_t>(spans[j].to - spans[j].from));
  if (static_cast<std::uint32_t>(sum) != stated) return false;
  return true;
}

}  // namespace
}  // namespace split_inflate

std::size_t inflate_pieces_for(std::size_t stored, std::size_t inflated) {
  // A stream that barely shrinks is mostly stored blocks, where no piece
  // can start.
  if (inflated / 3 < stored / 2) return 1;
  const auto threads = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  return std::min(threads, stored / split_inflate::kLeastPieceBytes);
}

bool inflate_zlib_pieces(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::size_t pieces,
                         PieceStarts starts) {
  return split_inflate::inflate_in_pieces(in, out, pieces, starts == PieceStarts::TakenOverWhenLate);
}

bool inflate_zlib_exact_split(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::size_t pieces) {
  return inflate_zlib_pieces(in, out, pieces, PieceStarts::TakenOverWhenLate) || inflate_zlib_exact(in, out);
}

}  // namespace hdf5
