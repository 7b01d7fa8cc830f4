// The point-count rule, the all-missing form, the dispatch by Section 5
// template and the placement of values through the bitmap.
#include "grib/grib2/unpack/unpack.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "base/try.hpp"
#include "grib/grib2/parser/detail/text.hpp"
#include "grib/grib2/unpack/detail/scaling.hpp"
#include "grib/grib2/unpack/detail/error.hpp"

namespace grib {

namespace {

using detail::text;

// Missing grid points come out as quiet NaN.
constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

using detail::unpack_error;

// Entries set among the first `size` bits of a packed bitmap.
std::uint64_t bitmap_present(const Grib2Bitmap& bitmap) {
  const ByteSpan packed = bitmap.packed();
  // Only whole bytes lying inside both the declared size and the stored bytes are counted. For
  // size 13, one whole byte is counted, then the top 5 bits of byte 1 (shifted right by 3).
  const std::size_t whole = std::min(bitmap.size() / 8, packed.size());
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < whole; ++i) n += static_cast<std::uint64_t>(std::popcount(packed[i]));
  const unsigned rest = static_cast<unsigned>(bitmap.size() % 8);
  if (rest != 0 && whole < packed.size())
    n += static_cast<std::uint64_t>(std::popcount(static_cast<std::uint8_t>(packed[whole] >> (8 - rest))));
  return n;
}

// True only when a bitmap has no set entries and the packing describes no values. The bitmap must
// have P entries, or P rounded up to a multiple of 8. Template 0 also needs an empty payload.
// Templates 2 and 3 need zeroed group fields, splitting method 1, original type 0 or 1 and a
// finite R.
bool exact_all_missing(const Grib2Field& field, std::uint64_t points) {
  const DataRepresentation& r = field.representation;
  if (!field.bitmap) return false;
  const std::uint64_t b = field.bitmap->size();
  // For P = 10, a bitmap of 10 or 16 entries is accepted.
  if (b != points && b != (points + 7) / 8 * 8) return false;
  if (bitmap_present(*field.bitmap) != 0) return false;
  const ByteSpan payload = field.payload.span();
  switch (r.template_number) {
    case 0: return payload.empty();
    case 2:
    case 3: break;
    default: return false;
  }
  if (r.bits_per_value != 0 || r.group_count != 0 || r.group_width_reference != 0 || r.group_width_bits != 0 ||
      r.group_length_bits != 0 || r.missing_management != 0 || r.last_group_length != 0 ||
      r.group_splitting != 1 || r.original_type > 1 || !std::isfinite(r.reference_value))
    return false;
  if (r.template_number == 2) return r.spatial_order == 0 && r.extra_descriptor_octets == 0 && payload.empty();
  if (r.spatial_order != 1 && r.spatial_order != 2) return false;
  if (r.extra_descriptor_octets > 8) return false;
  // Template 3 must carry exactly (order + 1) * octets zero bytes. For example, order 2 with 3
  // octets needs 9 zero bytes.
  if (payload.size() != static_cast<std::size_t>(r.spatial_order + 1) * r.extra_descriptor_octets) return false;
  return std::all_of(payload.begin(), payload.end(), [](std::uint8_t c) { return c == 0; });
}

[[nodiscard]] std::expected<std::vector<double>, GribError> unpack_template_0(ByteSpan payload, const DataRepresentation& r) {
  // The payload must be exactly ceil(value_count * n / 8) bytes. For example, 10 values at 12 bits
  // give 120 bits, so 15 bytes.
  const std::uint64_t bits = static_cast<std::uint64_t>(r.value_count) * r.bits_per_value;
  const std::uint64_t required = (bits + 7) / 8;
  if (payload.size() != required)
    return std::unexpected(
        unpack_error(text("simple-packed Section 7 has ", payload.size(), " bytes; Section 5 requires ", required)));
  TRY(values, unpack_simple_values(payload, r));
  // Padding bits can yield an extra value. For example, 1 value at 3 bits takes 1 byte, which
  // decodes to 8 / 3 = 2 values, trimmed back to 1.
  if (values.size() > r.value_count) values.resize(r.value_count);
  return std::move(values);
}

// `points` bounds the image decoders' sample count and fixes run-length output at exactly P
// values.
[[nodiscard]] std::expected<std::vector<double>, GribError> dispatch(const Grib2Field& field, std::uint64_t points) {
  const DataRepresentation& r = field.representation;
  const ByteSpan payload = field.payload.span();
  switch (r.template_number) {
    case 0: return unpack_template_0(payload, r);
    case 2: return unpack_complex_groups(payload, r);
    case 3: return unpack_spatial_differencing(payload, r);
    case 4: return unpack_ieee_values(payload, r);
    case 40: return decode_jpeg2000_values(payload, r, points);
    case 41: return decode_png_values(payload, r, points);
    case 42: return decode_ccsds_samples(payload, r);
    case 50: return unpack_spectral_simple(payload, r);
    case 51: return unpack_spectral_complex(payload, r);
    case 61: return unpack_logarithmic_values(payload, r);
    case 200: return unpack_run_length_values(payload, r, points);
    default: return std::unexpected(GribError::unsupported_template(r.template_number, kDataRepresentationDetail));
  }
}

// Values in bitmap order: missing entries NaN, present ones taken in turn.
[[nodiscard]] std::expected<std::vector<double>, GribError> place_through_bitmap(const Grib2Bitmap& bitmap,
                                                                   std::vector<double>& values,
                                                                   std::uint64_t points) {
  // The set bits must equal the decoded count exactly; both too many and too few are refused.
  const std::uint64_t present = bitmap_present(bitmap);
  if (present > values.size())
    return std::unexpected(unpack_error("bitmap requests more values than Section 7 decoded"));
  if (present < values.size())
    return std::unexpected(
        unpack_error(text("bitmap consumed ", present, " values but Section 7 decoded ", values.size())));
  const ByteSpan packed = bitmap.packed();
  const std::uint64_t stored = static_cast<std::uint64_t>(packed.size()) * 8;
  // The output length is the smallest of the bitmap size, P and the bits actually stored. A short
  // bitmap therefore yields a shorter list.
  const std::size_t size = static_cast<std::size_t>(std::min({bitmap.size(), points, stored}));
  std::vector<double> out = detail::value_list(size);
  const double* next = values.data();
  std::size_t i = 0;
  // Whole bytes first: runs of present or missing points go eight at a time.
  for (; i + 8 <= size; i += 8) {
    const std::uint8_t byte = packed[i >> 3];
    // A full byte copies eight values in one step and an empty byte writes eight NaNs. Mixed bytes
    // go bit by bit, most significant bit first, which is the first point.
    if (byte == 0xFF) {
      std::copy_n(next, 8, out.data() + i);
      next += 8;
    } else if (byte == 0) {
      std::fill_n(out.data() + i, 8, kMissing);
    } else {
      for (unsigned j = 0; j < 8; ++j) {
        const bool set = (byte >> (7 - j)) & 1u;
        out[i + j] = set ? *next : kMissing;
        next += set;
      }
    }
  }
  // The tail handles the last fewer-than-eight points with the same bit order.
  for (; i < size; ++i) {
    const bool set = (packed[i >> 3] >> (7 - (i & 7))) & 1u;
    out[i] = set ? *next : kMissing;
    next += set;
  }
  return out;
}

}  // namespace

std::expected<std::uint64_t, GribError> grib2_point_count(const GridDefinition& grid) {
  // Section 3's own count is used when it lies in 1 to 99,999,999; otherwise the count is
  // recomputed from the grid shape.
  if (grid.points >= 1 && grid.points <= 99'999'999) return grid.points;
  std::uint64_t points = 0;
  if (grid.is_reduced) {
    if (!grid.pl || grid.pl->empty()) return std::unexpected(unpack_error("grid has 0 data points"));
    // In 64 bits: a 32-bit sum of a long pl list could wrap to a small count.
    for (std::uint32_t row : *grid.pl) points += row;
  } else {
    // The product is taken in 64 bits, so large nx and ny cannot wrap before the limit check.
    points = static_cast<std::uint64_t>(grid.nx) * grid.ny;
  }
  if (points > kMaxGridPoints)
    return std::unexpected(unpack_error(text("grid has ", points, " points which exceeds the 100M sanity limit (nx=",
                                             grid.nx, ", ny=", grid.ny, ", is_reduced=", grid.is_reduced, ")")));
  if (points == 0) return std::unexpected(unpack_error("grid has 0 data points"));
  return points;
}

std::expected<std::vector<double>, GribError> unpack_grib2_data(const Grib2Field& field) {
  TRY(points, grib2_point_count(field.grid));
  const DataRepresentation& r = field.representation;
  const std::uint64_t count = r.value_count;

  // A declared count of 0 is accepted only in the canonical all-missing form, which yields P NaNs.
  if (count == 0) {
    if (!exact_all_missing(field, points))
      return std::unexpected(unpack_error(
          "Section 5 declares 0 data points without an exact all-missing bitmap and canonical empty packing"));
    return detail::value_list(static_cast<std::size_t>(points), kMissing);
  }
  // Every value lands on a grid point; a larger count would only size
  // lists (constant fields, CCSDS output) from a number the file made up.
  if (count > points)
    return std::unexpected(
        unpack_error(text("Section 5 declares ", count, " values but the grid has ", points, " points")));

  TRY(values, dispatch(field, points));

  // Templates 2 and 3 with no groups that decode nothing become `count` copies of R.
  if ((r.template_number == 2 || r.template_number == 3) && r.group_count == 0 && values.empty())
    values = detail::value_list(static_cast<std::size_t>(count), static_cast<double>(r.reference_value));
  // With width 0 and at most one decoded value, the field is a constant. It is expanded to `count`
  // copies of that value, or of R when nothing was decoded.
  if (r.bits_per_value == 0 && values.size() <= 1) {
    const double constant = values.empty() ? static_cast<double>(r.reference_value) : values.front();
    values = detail::value_list(static_cast<std::size_t>(count), constant);
  }

  // Without a bitmap, exactly one value per grid point is required.
  if (!field.bitmap) {
    if (values.size() != points)
      return std::unexpected(
          unpack_error(text("payload decoded ", values.size(), " values without bitmap; grid declares ", points)));
    return std::move(values);
  }
  return place_through_bitmap(*field.bitmap, values, points);
}

std::expected<std::vector<double>, GribError> decode_grib2_field_values(const Grib2Field& field) {
  TRY(values, unpack_grib2_data(field));
  // Bit 0x40 of the scanning mode marks rows stored in +j order; they are reversed here.
  if (field.grid.scanning_mode & 0x40) flip_grid_rows(values, field.grid.nx, field.grid.ny);
  return std::move(values);
}

void flip_grid_rows(std::vector<double>& values, std::uint32_t nx, std::uint32_t ny) {
  if (nx == 0 || ny == 0) return;
  if (values.size() != static_cast<std::uint64_t>(nx) * ny) return;
  // Row i swaps with row ny-1-i. For ny = 5, rows 0↔4 and 1↔3 swap and row 2 stays.
  for (std::size_t i = 0; i < ny / 2; ++i) {
    double* top = values.data() + i * nx;
    double* bottom = values.data() + (static_cast<std::size_t>(ny) - 1 - i) * nx;
    std::swap_ranges(top, top + nx, bottom);
  }
}

}  // namespace grib
