#pragma once
// Data unpacking: one parsed field becomes one 64-bit value per grid point,
// in the order Section 7 stores them, NaN where a point is missing.
//
// unpack_grib2_data owns the point-count rule, the all-missing form, the
// dispatch by Section 5 template and the bitmap placement; the template
// decoders below return their values to it. Every failure is Unpack (or
// UnsupportedTemplate for a template no decoder reads).
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "grib/grib2/parser/bytes.hpp"
#include "grib/grib2/parser/error.hpp"
#include "grib/grib2/parser/messages.hpp"
#include "grib/grib2/parser/section3_grid.hpp"
#include "grib/grib2/parser/section5_representation.hpp"
#include "grib/grib2/unpack/bit_reader.hpp"

namespace grib {

// unpack_grib2_data, then flip_grid_rows when the rows scan in +j.
[[nodiscard]] std::expected<std::vector<double>, GribError> decode_grib2_field_values(const Grib2Field& field);
// Values in storage order, no row reversal.
[[nodiscard]] std::expected<std::vector<double>, GribError> unpack_grib2_data(const Grib2Field& field);
// Reverses the rows of a row-major nx x ny grid in place; anything that is
// not exactly nx x ny values (a reduced grid) stays as it is.
void flip_grid_rows(std::vector<double>& values, std::uint32_t nx, std::uint32_t ny);

// The point count P of a grid: Section 3's count when it lies in 1 to
// 99,999,999, else recomputed from nx x ny or the reduced rows' pl sum and
// refused above kMaxGridPoints or at 0.
[[nodiscard]] std::expected<std::uint64_t, GribError> grib2_point_count(const GridDefinition& grid);

// Y = (X * 2^E + R) * 10^-D, in that order, X taken as signed 64-bit.
std::vector<double> scale_packed_values(std::span<const std::int64_t> packed,
                                        const DataRepresentation& representation);

// The template decoders. Each returns its values before the dispatcher's
// count checks and bitmap placement. They size their lists from
// value_count only after it has been bounded by kMaxGridPoints.

// Template 0 (and 61): floor(8 * bytes / n) values of n bits; for n = 0 one
// value R unless the bytes are empty.
[[nodiscard]] std::expected<std::vector<double>, GribError> unpack_simple_values(ByteSpan bytes,
                                                                   const DataRepresentation& representation);
// Template 2 (and the body of 51): as many values as the group lengths add up to.
[[nodiscard]] std::expected<std::vector<double>, GribError> unpack_complex_groups(ByteSpan bytes,
                                                                    const DataRepresentation& representation);
// Template 3; spatial order or descriptor octets 0 fall back to template 2.
[[nodiscard]] std::expected<std::vector<double>, GribError> unpack_spatial_differencing(
    ByteSpan bytes, const DataRepresentation& representation);
// Template 42: at most value_count samples.
[[nodiscard]] std::expected<std::vector<double>, GribError> decode_ccsds_samples(ByteSpan payload,
                                                                   const DataRepresentation& representation);
// Template 40. Images with more samples than max_values are refused after
// the header and before the decode.
[[nodiscard]] std::expected<std::vector<double>, GribError> decode_jpeg2000_values(
    ByteSpan payload, const DataRepresentation& representation, std::uint64_t max_values);
// Template 41, the same bound on the image.
[[nodiscard]] std::expected<std::vector<double>, GribError> decode_png_values(ByteSpan payload,
                                                                const DataRepresentation& representation,
                                                                std::uint64_t max_values);
// Template 4.
[[nodiscard]] std::expected<std::vector<double>, GribError> unpack_ieee_values(ByteSpan payload,
                                                                 const DataRepresentation& representation);
// Template 50.
[[nodiscard]] std::expected<std::vector<double>, GribError> unpack_spectral_simple(ByteSpan payload,
                                                                     const DataRepresentation& representation);
// Template 51.
[[nodiscard]] std::expected<std::vector<double>, GribError> unpack_spectral_complex(ByteSpan payload,
                                                                      const DataRepresentation& representation);
// Template 61.
[[nodiscard]] std::expected<std::vector<double>, GribError> unpack_logarithmic_values(
    ByteSpan payload, const DataRepresentation& representation);
// Template 200: exactly `points` values.
[[nodiscard]] std::expected<std::vector<double>, GribError> unpack_run_length_values(
    ByteSpan payload, const DataRepresentation& representation, std::uint64_t points);

}  // namespace grib
