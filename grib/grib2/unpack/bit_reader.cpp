/*
 * Wraps the unchecked bit unpacking from the header with bounds checks: a single read that
 * advances the reader, alignment to the next byte, and a bulk check that a loop runs once before
 * reading a run unchecked. The errors name the bits requested and the bits left.
 */
#include "grib/grib2/unpack/bit_reader.hpp"

#include "grib/grib2/parser/detail/text.hpp"

namespace grib {

namespace {

GribError too_wide(std::uint64_t count) {
  return GribError::unpack(detail::text("cannot read ", count, " bits into u64"));
}

GribError truncated(std::uint64_t count, std::uint64_t remaining) {
  return GribError::unpack(
      detail::text("truncated packed payload: requested ", count, " bits with ", remaining, " remaining"));
}

}  // namespace

std::expected<std::uint64_t, GribError> read_packed_bits(PackedBitReader& reader, std::uint64_t count) {
  // The result is a u64, so a wider read cannot be held.
  if (count > 64) return std::unexpected(too_wide(count));
  const std::uint64_t remaining = reader.remaining_bits();
  if (count > remaining) return std::unexpected(truncated(count, remaining));
  // A zero-width read returns 0 and leaves the position unchanged.
  if (count == 0) return 0;
  std::uint64_t value = 0;
  // A run of one value reuses the word-at-a-time path; the callback keeps that single value.
  detail::unpack_bit_run(reader.bytes.data(), reader.bytes.size(), reader.bit_position, 1,
                         static_cast<unsigned>(count), [&](std::size_t, std::uint64_t v) { value = v; });
  reader.bit_position += count;
  return value;
}

void align_to_byte(PackedBitReader& reader) {
  // Rounds up to a multiple of 8: position 13 becomes 16, and 16 stays 16.
  reader.bit_position = (reader.bit_position + 7) & ~std::uint64_t{7};
}

std::expected<void, GribError> check_bit_run(const PackedBitReader& reader, std::uint64_t count,
                                             std::uint64_t width) {
  if (count == 0) return {};
  if (width > 64) return std::unexpected(too_wide(width));
  // Reads of width 0 consume nothing, so any count fits.
  if (width == 0) return {};
  const std::uint64_t remaining = reader.remaining_bits();
  // Dividing avoids overflow in count × width. With 100 bits left and width 12, 8 reads fit; a
  // count of 9 reports 12 bits requested with 100 - 96 = 4 remaining.
  if (count <= remaining / width) return {};
  // The first read that would not fit, as a sequence of reads meets it.
  return std::unexpected(truncated(width, remaining - (remaining / width) * width));
}

}  // namespace grib
