// Template 42: Rice-coded samples (zero-block, second-extension,
// split-sample and uncompressed options, optional unit-delay prediction),
// decoded by our own code.
//
// Samples go straight into one reference interval's worth of 32-bit
// integers; each full interval is post-processed and scaled into the
// output, so the field's values are the only large list.
#include <algorithm>
#include <bit>
#include <cstring>

#include "base/try.hpp"
#include "grib/grib2/unpack/detail/scaling.hpp"
#include "grib/grib2/unpack/unpack.hpp"
#include "grib/grib2/unpack/detail/error.hpp"

namespace grib {

namespace {

using detail::text;

using detail::unpack_error;
// Prefixes every coded-stream error so it can be told apart from errors about the parameters.
GribError coded_data_error(std::string inner) { return unpack_error("AEC decode error: " + inner); }

// Bits of ccsds_flags: signed samples, prediction with a reference sample per interval, and byte
// alignment after each interval; bit 0x10 is read in the Decoder constructor.
constexpr unsigned kSigned = 0x01;
constexpr unsigned kPreprocess = 0x08;
constexpr unsigned kPadInterval = 0x20;

// MSB-first bits from a left-aligned 64-bit accumulator. Past the end it
// answers "not enough" instead of inventing bits.
class BitSource {
 public:
  explicit BitSource(ByteSpan bytes) : p_(bytes.data()), begin_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  // At least min(57, bits left) bits in the accumulator afterwards.
  void refill() {
    // Fast path: eight big-endian bytes are shifted down below the bits already held, and p_
    // advances only over whole bytes that now fit. With 10 bits held, (63 - 10) >> 3 = 6 bytes are
    // taken, and 10 | 56 = 58 = 10 + 48.
    if (end_ - p_ >= 8) {
      accumulator_ |= detail::load_be64(p_) >> available_;
      p_ += (63 - available_) >> 3;
      available_ |= 56;
    } else {
      // Near the end, bytes are added one at a time until more than 56 bits are held or the input
      // runs out.
      while (available_ <= 56 && p_ < end_) {
        accumulator_ |= static_cast<std::uint64_t>(*p_++) << (56 - available_);
        available_ += 8;
      }
    }
  }

  // Reads `count` bits (1 to 32) into `value`; false when fewer are left.
  bool get(unsigned count, std::uint32_t& value) {
    // get reads at most 32 bits and a refill gives at least 57 when bytes remain, so one refill is
    // enough unless the input is exhausted.
    if (available_ < count) {
      refill();
      if (available_ < count) return false;
    }
    value = static_cast<std::uint32_t>(accumulator_ >> (64 - count));
    consume(count);
    return true;
  }

  // A fundamental-sequence codeword: the 0 bits before the next 1.
  bool fundamental_sequence(std::uint32_t& value) {
    // Counts the zero bits before the next 1 across refills; the result saturates at the u32
    // maximum.
    std::uint64_t zeros = 0;
    for (;;) {
      if (available_ == 0) {
        refill();
        if (available_ == 0) return false;
      }
      if (accumulator_ != 0) {
        const unsigned z = static_cast<unsigned>(std::countl_zero(accumulator_));
        // The 1 bit counts only if it lies within the valid bits. With the accumulator starting
        // 0001 and 10 bits held, z is 3, four bits are consumed and the value is 3.
        if (z < available_) {
          consume(z + 1);
          zeros += z;
          value = static_cast<std::uint32_t>(std::min<std::uint64_t>(zeros, 0xFFFFFFFFu));
          return true;
        }
      }
      // Every held bit is zero: they are added to the count and the accumulator is drained before
      // the next refill.
      zeros += available_;
      accumulator_ = 0;
      available_ = 0;
    }
  }

  void align_to_byte() {
    // Bits consumed equal bytes loaded × 8 minus bits still held; after 13 bits, skip is 3.
    const std::uint64_t consumed = static_cast<std::uint64_t>(p_ - begin_) * 8 - available_;
    const unsigned skip = static_cast<unsigned>((8 - consumed % 8) % 8);
    if (skip == 0) return;
    if (available_ < skip) refill();
    // Near the end fewer bits than the skip may remain, so only what is held is dropped.
    consume(std::min(skip, available_));
  }

  // Bytes not yet loaded into the accumulator.
  std::size_t bytes_ahead() const { return static_cast<std::size_t>(end_ - p_); }

 private:
  void consume(unsigned count) {
    accumulator_ = count >= 64 ? 0 : accumulator_ << count;
    available_ -= count;
  }

  const std::uint8_t* p_;
  const std::uint8_t* begin_;
  const std::uint8_t* end_;
  std::uint64_t accumulator_ = 0;
  unsigned available_ = 0;
};

// Maps a second-extension codeword m to a pair whose sum is beta[m]. start[m] is the first index
// with that sum, so d1 = m - start and d0 = beta - d1; for m = 4, beta is 2, start is 3, and both
// d1 and d0 are 1. The table has 91 entries, sums 0 to 12.
struct SecondExtension {
  std::uint8_t beta[91];
  std::uint8_t start[91];  // beta (beta + 1) / 2
  SecondExtension() {
    unsigned m = 0;
    for (unsigned b = 0; b <= 12; ++b)
      for (unsigned i = 0; i <= b && m < 91; ++i, ++m) {
        beta[m] = static_cast<std::uint8_t>(b);
        start[m] = static_cast<std::uint8_t>(b * (b + 1) / 2);
      }
  }
};

// The table is built once, on first use; C++ makes initialising a function-local static
// thread-safe.
const SecondExtension& second_extension() {
  static const SecondExtension table;
  return table;
}

class Decoder {
 public:
  Decoder(ByteSpan payload, const DataRepresentation& r, double* out)
      : bits_(payload),
        scaling_(r),
        n_(r.bits_per_value),
        block_(r.ccsds_block_size),
        blocks_per_interval_(r.ccsds_reference_interval),
        interval_(static_cast<std::uint64_t>(r.ccsds_block_size) * r.ccsds_reference_interval),
        signed_(r.ccsds_flags & kSigned),
        preprocess_(r.ccsds_flags & kPreprocess),
        pad_(r.ccsds_flags & kPadInterval),
        room_(r.value_count),
        out_(out) {
    const bool restricted = (r.ccsds_flags & 0x10) != 0;
    // The option id width follows the sample width: over 16 bits gives 5, 9-16 gives 4, 5-8 gives
    // 3, and 4 or fewer gives 3 unless bit 0x10 is set, in which case 3-4 gives 2 and 2 or fewer
    // gives 1. For n = 12 the id is 4 bits and 15 marks an uncompressed block.
    id_length_ = n_ > 16 ? 5 : n_ > 8 ? 4 : (n_ > 4 || !restricted) ? 3 : n_ > 2 ? 2 : 1;
    // Samples are stored in 1, 2 or 4 bytes, and the mask keeps that many low bytes.
    storage_mask_ = n_ > 16 ? 0xFFFFFFFFu : n_ > 8 ? 0xFFFFu : 0xFFu;
    // The largest sample: 127 signed or 255 unsigned for n = 8. The 64-bit shift keeps n = 32
    // defined.
    xmax_ = signed_ ? (std::uint32_t{1} << (n_ - 1)) - 1 : static_cast<std::uint32_t>((std::uint64_t{1} << n_) - 1);
    // The buffer holds at most one interval, and never more than the field has values.
    buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(interval_, room_)));
    split_.resize(block_);
  }

  // The number of samples written to the output.
  [[nodiscard]] std::expected<std::uint64_t, GribError> run() {
    // With prediction on, the first block of each interval begins with an n-bit raw reference
    // sample.
    reference_due_ = preprocess_;
    // The all-ones id marks an uncompressed block, for example 7 for a 3-bit id.
    const std::uint32_t uncompressed = (1u << id_length_) - 1;
    for (;;) {
      // The output is full once written values plus buffered ones reach value_count.
      if (written_ + fill_ >= room_) break;
      std::uint32_t id;
      // Running out of bits ends decoding without an error; the samples decoded so far are flushed
      // and counted.
      if (!bits_.get(id_length_, id)) break;
      bool reference_read = false;
      bool stop = false;
      // Id 0 is followed by one bit that picks a zero block (0) or the second extension (1).
      if (id == 0) {
        std::uint32_t second;
        if (!bits_.get(1, second)) break;
        if (!read_reference(reference_read)) break;
        if (second == 0) {
          TRY(ended, zero_block(reference_read));
          stop = ended;
        } else {
          TRY(ended, second_extension_block(reference_read));
          stop = ended;
        }
      } else if (id == uncompressed) {
        stop = !uncompressed_block();
      } else {
        if (!read_reference(reference_read)) break;
        // Any other id is a split-sample block keeping id - 1 low bits per sample.
        stop = !split_block(id - 1, reference_read);
      }
      if (stop) break;
      // After a full interval the buffer is flushed, the next block needs a reference again, and
      // with padding the next interval starts on a byte boundary.
      if (fill_ == interval_) {
        flush();
        reference_due_ = preprocess_;
        if (pad_) bits_.align_to_byte();
      } else {
        reference_due_ = false;
      }
    }
    flush();
    return written_;
  }

 private:
  bool room() const { return written_ + fill_ < room_; }
  void store(std::uint32_t sample) { buffer_[fill_++] = sample; }

  // read is set only when a reference sample was taken, and the block decoders then produce one
  // sample fewer.
  bool read_reference(bool& read) {
    if (!reference_due_) return true;
    std::uint32_t sample;
    if (!bits_.get(n_, sample)) return false;
    store(sample);
    read = true;
    return true;
  }

  // Zero blocks; true when the output is full.
  [[nodiscard]] std::expected<bool, GribError> zero_block(bool reference_read) {
    std::uint32_t f;
    if (!bits_.fundamental_sequence(f)) return true;
    // f + 1 blocks are zero, except that 5 means the rest of the segment: up to the interval's end
    // or the next multiple of 64 blocks. Values above 5 mean one block less. At block 10 of a
    // 128-block interval that is min(118, 54) = 54, and f = 5 gives 5 blocks.
    std::uint64_t z = static_cast<std::uint64_t>(f) + 1;
    if (z == 5) {
      const std::uint64_t b = fill_ / block_;
      z = std::min<std::uint64_t>(blocks_per_interval_ - b, 64 - b % 64);
    } else if (z > 5) {
      z -= 1;
    }
    // The reference sample fills one slot of the first block, so one zero fewer is needed.
    const std::uint64_t zeros = z * block_ - (reference_read ? 1 : 0);
    if (interval_ - fill_ < zeros)
      return std::unexpected(coded_data_error(text("AEC: not enough RSI buffer space for ", zeros,
                                                   " zero samples (size=", interval_, ", used=", fill_, ")")));
    // The zeros are cut to the room left in the output; true tells run to stop.
    const std::uint64_t fits = std::min<std::uint64_t>(zeros, room_ - written_ - fill_);
    std::fill_n(buffer_.data() + fill_, fits, 0u);
    fill_ += fits;
    return fits < zeros || !room();
  }

  [[nodiscard]] std::expected<bool, GribError> second_extension_block(bool reference_read) {
    const SecondExtension& table = second_extension();
    std::uint64_t in_set = reference_read ? 1 : 0;
    while (in_set < block_) {
      std::uint32_t m;
      if (!bits_.fundamental_sequence(m)) return true;
      if (m > 90) return std::unexpected(coded_data_error(text("AEC: SE table index out of bounds: ", m)));
      // Pairs fill even and odd positions as (d0, d1). When a reference took position 0, in_set
      // starts at 1 and the first codeword contributes only d1.
      const std::uint32_t d1 = m - table.start[m];
      const std::uint32_t d0 = table.beta[m] - d1;
      if (in_set % 2 == 0) {
        if (!room()) return true;
        store(d0);
        ++in_set;
        // An odd block length ends on a d0 and drops that codeword's d1.
        if (in_set == block_) break;
      }
      if (!room()) return true;
      store(d1);
      ++in_set;
    }
    return false;
  }

  // False when the payload or the output ran out.
  bool uncompressed_block() {
    for (std::uint64_t i = 0; i < block_; ++i) {
      if (!room()) return false;
      std::uint32_t sample;
      if (!bits_.get(n_, sample)) return false;
      store(sample);
    }
    return true;
  }

  // All the fundamental-sequence high parts come first, then all the k-bit low parts; each sample
  // is high << k | low, so k = 2, high 3 and low 1 give 13.
  bool split_block(unsigned k, bool reference_read) {
    const std::size_t count = block_ - (reference_read ? 1 : 0);
    for (std::size_t i = 0; i < count; ++i) {
      std::uint32_t f;
      if (!bits_.fundamental_sequence(f)) return false;
      split_[i] = f;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (!room()) return false;
      std::uint32_t low = 0;
      if (k > 0 && !bits_.get(k, low)) return false;
      store(static_cast<std::uint32_t>((static_cast<std::uint64_t>(split_[i]) << k) + low));
    }
    return true;
  }

  // Undoes the prediction of the interval held, then scales it out.
  void flush() {
    if (fill_ == 0) return;
    std::uint32_t* s = buffer_.data();
    if (preprocess_) {
      if (signed_) {
        const std::int64_t xmax = xmax_;
        const unsigned shift = 64 - n_;
        // Sign-extends the reference from n bits: with n = 8, 0xFF becomes -1.
        std::int64_t x = static_cast<std::int64_t>(static_cast<std::uint64_t>(s[0]) << shift) >> shift;
        s[0] = static_cast<std::uint32_t>(x);
        for (std::size_t i = 1; i < fill_; ++i) {
          const std::int64_t d = s[i];
          const std::int64_t h = (d + 1) >> 1;
          // Maps d to a signed step: even d gives d / 2 and odd d gives -(d + 1) / 2, so 3 gives
          // -2 and 4 gives 2.
          const std::int64_t delta = (d >> 1) ^ -(d & 1);
          // Steps that fit between x and the nearer bound apply directly; otherwise d is read as a
          // distance from the far bound.
          if (x < 0) x = h <= xmax + x + 1 ? x + delta : d - xmax - 1;
          else x = h <= xmax - x ? x + delta : xmax - d;
          s[i] = static_cast<std::uint32_t>(x);
        }
      } else {
        const std::int64_t xmax = xmax_;
        const std::int64_t half = xmax / 2 + 1;
        std::int64_t x = s[0];
        // Branch-free: the errors of noisy data would defeat prediction.
        for (std::size_t i = 1; i < fill_; ++i) {
          const std::int64_t d = s[i];
          const std::int64_t h = (d + 1) >> 1;
          const std::int64_t delta = (d >> 1) ^ -(d & 1);  // d / 2, or -(d + 1) / 2 for odd d
          // m is xmax when x lies in the upper half and 0 otherwise, so m ^ x is the distance to
          // the nearer bound. For n = 8, x = 250 and d = 20: m is 255, the distance is 5, h = 10
          // exceeds it, and x becomes 255 ^ 20 = 235.
          const std::int64_t m = -static_cast<std::int64_t>((x & half) != 0) & xmax;
          const std::int64_t near = x + delta, far = m ^ d;
          x = h <= (m ^ x) ? near : far;
          s[i] = static_cast<std::uint32_t>(x);
        }
      }
    }
    // A sample keeps the low bytes of its storage width only.
    if (storage_mask_ != 0xFFFFFFFFu)
      for (std::size_t i = 0; i < fill_; ++i) s[i] &= storage_mask_;
    // Converts the buffered integers to doubles with the representation's scaling and writes them
    // after the values already written.
    detail::scale_run(s, fill_, out_ + written_, scaling_);
    written_ += fill_;
    fill_ = 0;
  }

  BitSource bits_;
  detail::Scaling scaling_;
  unsigned n_;
  std::uint64_t block_;
  std::uint64_t blocks_per_interval_;
  std::uint64_t interval_;
  bool signed_, preprocess_, pad_;
  std::uint64_t room_;
  double* out_;
  unsigned id_length_ = 0;
  std::uint32_t storage_mask_ = 0;
  std::uint32_t xmax_ = 0;
  bool reference_due_ = false;
  std::vector<std::uint32_t> buffer_;  // the interval in progress
  std::vector<std::uint32_t> split_;
  std::size_t fill_ = 0;
  std::uint64_t written_ = 0;
};

}  // namespace

std::expected<std::vector<double>, GribError> decode_ccsds_samples(ByteSpan payload,
                                                                   const DataRepresentation& representation) {
  const DataRepresentation& r = representation;
  // An empty payload or zero bits per value yields an empty list, not an error.
  if (payload.empty()) return std::vector<double>{};
  const unsigned n = r.bits_per_value;
  if (n == 0) return std::vector<double>{};
  // BitSource::get returns at most 32 bits per read.
  if (n > 32) return std::unexpected(unpack_error(text("AEC: bits_per_sample ", n, " exceeds maximum of 32")));
  if (n == 1) return std::unexpected(unpack_error(text("Invalid bits_per_sample: ", n)));
  // zero_block divides by the block size, and the buffer holds block size × interval samples, so
  // both must be nonzero.
  if (r.ccsds_block_size == 0 || r.ccsds_reference_interval == 0)
    return std::unexpected(unpack_error(text("AEC: block size ", r.ccsds_block_size, " and reference sample interval ",
                                             r.ccsds_reference_interval, " leave no room for samples")));
  TRY_VOID(detail::check_value_room(r.value_count));
  // The list is sized to value_count, then cut to what the decoder wrote, so a short payload gives
  // a shorter list.
  std::vector<double> out = detail::value_list(r.value_count);
  Decoder decoder(payload, r, out.data());
  TRY(written, decoder.run());
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace grib
