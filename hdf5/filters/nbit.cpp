// N-bit: values kept with only their significant bits, packed back to back
// most significant bit first, unpacked into elements of their full width.
#include <cstring>
#include <memory>
#include <string>

#include "base/checked.hpp"
#include "hdf5/filters/filters.hpp"

namespace hdf5 {
namespace {

Hdf5Error nbit_error(std::string text) { return Hdf5Error::with_text(Hdf5Error::Kind::FilterError, std::move(text)); }

// Nesting of array and compound descriptors is bounded so that neither the
// parse nor the decode can exhaust the stack.
constexpr int kMaxDepth = 32;

struct NbitDescriptor;
// One member of a compound record: offset is its byte position inside the record, and descriptor,
// owned here, gives its layout.
struct NbitMember {
  std::uint64_t offset = 0;
  std::unique_ptr<NbitDescriptor> descriptor;
};

// size is the element's width in bytes for every kind; precision and offset count bits within an
// atomic element, and order selects which end holds the most significant byte.
struct NbitDescriptor {
  enum class Kind { Atomic, Array, Compound, NoOp } kind = Kind::NoOp;
  std::uint64_t size = 0;
  std::uint64_t precision = 0, offset = 0;  // Atomic
  std::uint32_t order = 0;                   // Atomic
  std::unique_ptr<NbitDescriptor> base;      // Array
  std::vector<NbitMember> members;           // Compound
};

// Cursor over the client data: pos indexes the next value and only moves forward, so parse and
// next share one position.
struct Params {
  std::span<const std::uint32_t> values;
  std::size_t pos = 0;
  // Each call consumes one value; at the end it fails with the field's name instead of reading
  // past the span.
  [[nodiscard]] Result<std::uint32_t> next(const char* name) {
    if (pos >= values.size()) return std::unexpected(nbit_error(std::string(name) + " is missing"));
    return values[pos++];
  }
};

// Reads one descriptor, a class code and then its fields, recursing for array bases and compound
// members; depth starts at 0, so at most kMaxDepth + 1 levels are accepted.
[[nodiscard]] Result<std::unique_ptr<NbitDescriptor>> parse(Params& p, int depth) {
  if (p.pos >= p.values.size()) return std::unexpected(nbit_error("nbit client data ended while parsing a type descriptor"));
  if (depth > kMaxDepth) return std::unexpected(nbit_error("nbit type descriptor nests too deeply"));
  const std::uint32_t cls = p.values[p.pos++];
  auto d = std::make_unique<NbitDescriptor>();
  switch (cls) {
    case 1: {
      TRY(size, p.next("nbit atomic size"));
      TRY(order, p.next("nbit atomic byte order"));
      TRY(precision, p.next("nbit atomic precision"));
      TRY(offset, p.next("nbit atomic offset"));
      // Widened before multiplying so a 32-bit size cannot wrap; e.g. size 4 gives 32 bits, so
      // precision 12 at offset 4 (ending at bit 16) passes while precision 30 at offset 4 fails.
      const std::uint64_t bits = std::uint64_t{size} * 8;
      if (size == 0) return std::unexpected(nbit_error("nbit atomic size must be non-zero"));
      if (precision == 0 || precision > bits) return std::unexpected(nbit_error("nbit atomic precision is invalid"));
      if (std::uint64_t{precision} + offset > bits)
        return std::unexpected(nbit_error("nbit atomic precision and offset exceed the type width"));
      d->kind = NbitDescriptor::Kind::Atomic;
      d->size = size;
      d->order = order;
      d->precision = precision;
      d->offset = offset;
      break;
    }
    case 2: {
      TRY(size, p.next("nbit array size"));
      TRY(base, parse(p, depth + 1));
      // Checked once the base has parsed; a compound or no-op base can have size 0, which is
      // rejected here instead of dividing by zero.
      if (base->size == 0 || size % base->size != 0)
        return std::unexpected(nbit_error("nbit array size is inconsistent with its base type"));
      d->kind = NbitDescriptor::Kind::Array;
      d->size = size;
      d->base = std::move(base);
      break;
    }
    case 3: {
      TRY(size, p.next("nbit compound size"));
      TRY(count, p.next("nbit compound member count"));
      d->kind = NbitDescriptor::Kind::Compound;
      d->size = size;
      // The member list grows as members parse, never from the count alone.
      for (std::uint32_t i = 0; i < count; ++i) {
        TRY(offset, p.next("nbit compound member offset"));
        TRY(member, parse(p, depth + 1));
        // Members are not checked against the record size yet; decode_value does that as it
        // reaches each one.
        d->members.push_back(NbitMember{offset, std::move(member)});
      }
      break;
    }
    case 4: {
      TRY(size, p.next("nbit no-op size"));
      d->kind = NbitDescriptor::Kind::NoOp;
      d->size = size;
      break;
    }
    default:
      return std::unexpected(nbit_error("nbit encountered an unknown descriptor class"));
  }
  return d;
}

// Reads packed bits most significant first: index is the current byte and left counts its bits not
// yet consumed, from 8 down to 1 before index advances.
struct BitReader {
  std::span<const std::uint8_t> bytes;
  std::size_t index = 0;
  unsigned left = 8;

  // Gathers n bits across at most two bytes; e.g. with left 3 and n 5 it takes the byte's low 3
  // bits, advances, then takes the next byte's top 2 bits, giving (first << 2) | second.
  [[nodiscard]] Result<std::uint8_t> read(unsigned n) {
    if (n > 8) return std::unexpected(nbit_error("nbit attempted to read more than one byte of packed bits"));
    unsigned result = 0;
    while (n) {
      if (index >= bytes.size()) return std::unexpected(nbit_error("nbit packed stream ended early"));
      const unsigned t = left < n ? left : n;
      const unsigned bits = (bytes[index] >> (left - t)) & ((1u << t) - 1);
      result = (result << t) | bits;
      left -= t;
      n -= t;
      if (left == 0) {
        ++index;
        left = 8;
      }
    }
    return static_cast<std::uint8_t>(result);
  }
};

// Accepts [o, o + s) only if it fits in out_len bytes; an overflowing sum counts as out of range.
[[nodiscard]] Result<void> check_range(std::uint64_t o, std::uint64_t s, std::size_t out_len) {
  const auto end = base::checked_add<std::uint64_t>(o, s);
  if (!end) return std::unexpected(nbit_error("nbit output size overflowed"));
  if (*end > out_len) return std::unexpected(nbit_error("nbit output range is out of bounds"));
  return {};
}

// Writes one element of d at byte o of out, consuming its packed bits from r in stream order; only
// atomic and no-op leaves check their bytes against out's size.
[[nodiscard]] Result<void> decode_value(const NbitDescriptor& d, ByteVec& out, std::uint64_t o, BitReader& r) {
  switch (d.kind) {
    case NbitDescriptor::Kind::Atomic: {
      TRY_VOID(check_range(o, d.size, out.size()));
      if (d.order > 1) return std::unexpected(nbit_error("nbit encountered an unknown byte order"));
      // b is the byte holding the most significant packed bits and e the one holding the least;
      // walking from b to e by dir fills bytes in stream order. Order 0 puts the high byte at the
      // higher index, order 1 at the lower.
      const std::uint64_t s = d.size, p = d.precision, f = d.offset;
      std::int64_t b, e, dir;
      if (d.order == 0) {
        // E.g. size 4, precision 12, offset 4: b = (16 + 7) / 8 - 1 = 1 and e = 4 / 8 = 0.
        b = static_cast<std::int64_t>((p + f + 7) / 8) - 1;
        e = static_cast<std::int64_t>(f / 8);
        dir = -1;
      } else {
        // The same values in order 1: b = (32 - 16) / 8 = 2 and e = (32 - 4 + 7) / 8 - 1 = 3.
        b = static_cast<std::int64_t>((8 * s - p - f) / 8);
        e = static_cast<std::int64_t>((8 * s - f + 7) / 8) - 1;
        dir = 1;
      }
      std::uint8_t* el = out.data() + o;
      // All significant bits sit in one byte, so they are read at once and shifted up past the
      // offset bits.
      if (b == e) {
        TRY(v, r.read(static_cast<unsigned>(p)));
        el[b] = static_cast<std::uint8_t>(v << (f % 8));
        return {};
      }
      // Bytes outside b..e are not written here.
      for (std::int64_t k = b;; k += dir) {
        if (k == b) {
          // (8s - p - f) % 8 is the count of unused top bits in byte b; in the example it is 0, so
          // 8 bits fill byte 1.
          TRY(v, r.read(static_cast<unsigned>(8 - ((8 * s - p - f) % 8))));
          el[k] = v;
        } else if (k == e) {
          // In the example 8 - 4 = 4 bits are read and shifted left by 4, completing the 12 bits.
          TRY(v, r.read(static_cast<unsigned>(8 - (f % 8))));
          el[k] = static_cast<std::uint8_t>(v << (f % 8));
          break;
        } else {
          TRY(v, r.read(8));
          el[k] = v;
        }
      }
      return {};
    }
    case NbitDescriptor::Kind::Array: {
      const std::uint64_t bsz = d.base->size;
      if (bsz == 0 || d.size % bsz != 0)
        return std::unexpected(nbit_error("nbit array size is inconsistent with its base type"));
      // E.g. size 12 over a 4-byte base decodes three elements at o, o + 4 and o + 8.
      for (std::uint64_t k = 0; k < d.size / bsz; ++k) TRY_VOID(decode_value(*d.base, out, o + k * bsz, r));
      return {};
    }
    case NbitDescriptor::Kind::Compound: {
      for (const NbitMember& m : d.members) {
        const auto end = base::checked_add<std::uint64_t>(m.offset, m.descriptor->size);
        if (!end) return std::unexpected(nbit_error("nbit compound member offset overflowed"));
        // Members decode in the order they were listed, so the stream carries their bits in that
        // order.
        if (*end > d.size) return std::unexpected(nbit_error("nbit compound member extends past the record size"));
        TRY_VOID(decode_value(*m.descriptor, out, o + m.offset, r));
      }
      return {};
    }
    // Stored bytes follow the current bit position, so they need not start on a byte boundary.
    case NbitDescriptor::Kind::NoOp: {
      TRY_VOID(check_range(o, d.size, out.size()));
      for (std::uint64_t k = 0; k < d.size; ++k) {
        TRY(v, r.read(8));
        out[o + k] = v;
      }
      return {};
    }
  }
  return {};
}

}  // namespace

// cd[0] must equal the number of values, a nonzero cd[1] returns the input unchanged, cd[2] is the
// element count, and the descriptor must use up the rest exactly.
Result<ByteVec> decode_nbit(std::span<const std::uint32_t> cd, std::span<const std::uint8_t> in,
                          std::uint64_t max_output) {
  if (cd.size() < 3) return std::unexpected(nbit_error("nbit filter is missing required client data"));
  if (cd[0] != cd.size())
    return std::unexpected(nbit_error("nbit client data length does not match the encoded parameter count"));
  if (cd[1] != 0) return ByteVec(in.begin(), in.end());
  const std::uint64_t count = cd[2];
  Params p{cd, 3};
  TRY(desc, parse(p, 0));
  if (p.pos != cd.size()) return std::unexpected(nbit_error("nbit client data contained trailing parameters"));
  // E.g. 1000 elements of a 12-byte compound need 12000 output bytes.
  const auto bytes = base::checked_mul<std::uint64_t>(count, desc->size);
  if (!bytes) return std::unexpected(nbit_error("nbit output size overflowed"));
  const std::uint64_t size = *bytes;
  // The element count comes from the file: its output must fit the chunk.
  if (size > max_output)
    return std::unexpected(nbit_error("nbit output of " + std::to_string(size) + " bytes exceeds the chunk limit of " +
                                      std::to_string(max_output)));
  ByteVec out(size);
  BitReader r{in};
  // A value of size 0 takes no bits: one decode says all there is (its
  // errors included), without looping over a count from the file.
  const std::uint64_t decodes = desc->size == 0 && count ? 1 : count;
  // Elements follow one another in the bit stream with no padding between them; input bits left
  // after the last element are not examined.
  for (std::uint64_t i = 0; i < decodes; ++i) TRY_VOID(decode_value(*desc, out, i * desc->size, r));
  return out;
}

}  // namespace hdf5
