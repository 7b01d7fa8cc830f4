// The emission exports: checks in their fixed order, then work on the
// host's own arrays. Nothing is written before every check has passed.
#include <cstdint>
#include <optional>
#include <span>

#include "base/checked.hpp"
#include "grelder/detail/seam.hpp"
#include "grelder/emission.hpp"
#include "grelder/include/grelder.h"
#include "grelder/plan.hpp"

using grelder::seam::fail;

extern "C" int32_t qarlo_grelder_emission_sentinel(double* emission_values, uint64_t count, double sentinel) {
  return grelder::seam::guarded([&]() -> std::int32_t {
    // A zero count succeeds before the pointer check, so an empty null array is accepted.
    if (count == 0) return 0;
    if (emission_values == nullptr) return fail("null emission values; refusing null data access");
    // replace_sentinel works in place on the host's array.
    grelder::replace_sentinel({emission_values, count}, sentinel);
    return 0;
  });
}

extern "C" int32_t qarlo_grelder_mask_range(const double* emission_values, uint64_t count, double lower,
                                            double upper, uint8_t* emission_mask, const double* gate_values,
                                            uint8_t use_gate) {
  return grelder::seam::guarded([&]() -> std::int32_t {
    // For any non-empty call gate_values must be non-null, even when use_gate is 0.
    if (count > 0 && (gate_values == nullptr || emission_values == nullptr || emission_mask == nullptr))
      return fail("null emission mask buffer; refusing null data access");
    // The range order is checked even for an empty array, so a reversed or NaN range fails
    // whatever the count.
    if (!grelder::mask_range_is_ordered(lower, upper))
      return fail("emission mask range is reversed or NaN; it would exclude cells unpredictably");
    if (count == 0) return 0;
    // Only the mask is written; the value and gate arrays are only read.
    grelder::narrow_mask_to_range({emission_values, count}, lower, upper, {emission_mask, count},
                                  {gate_values, count}, use_gate != 0);
    return 0;
  });
}

extern "C" int32_t qarlo_grelder_emission_split(const double* src_lat, const double* src_lon, uint64_t src_ny,
                                                uint64_t src_nx, double fine_spacing_m, const double* map_factors,
                                                uint64_t factor_count, uint64_t* split_count) {
  return grelder::seam::guarded([&]() -> std::int32_t {
    // The shape check comes first so that the coordinate spans below get a valid length.
    const auto product = base::checked_mul<std::uint64_t>(src_ny, src_nx);
    if (!product || *product == 0)
      return fail("source shape is empty or overflows; emission spacing cannot be determined");
    const std::uint64_t cells = *product;
    if (src_lat == nullptr || src_lon == nullptr)
      return fail("null source coordinates; emission partition spacing cannot be determined");
    auto spacing = grelder::regular_grid_spacing({src_lat, cells}, {src_lon, cells}, src_ny, src_nx);
    if (!spacing) return fail(spacing.error().display());
    static constexpr const char* kNeedsSpacing =
        "emission split requires positive finite spacing and map factors; otherwise a coarse fire cell "
        "concentrates in one fine cell";
    // Zero factors and a null output pointer both get the shared spacing message, while a null
    // factor pointer gets its own.
    if (factor_count == 0) return fail(kNeedsSpacing);
    if (map_factors == nullptr) return fail("null map factors; cannot determine emission partition spacing");
    if (split_count == nullptr) return fail(kNeedsSpacing);
    // The spacing pair from regular_grid_spacing and the host's factors decide the count;
    // split_count is the only output.
    auto n = grelder::emission_split_count(spacing->first, spacing->second, fine_spacing_m,
                                           {map_factors, factor_count});
    if (!n) return fail(n.error().display());
    *split_count = *n;
    return 0;
  });
}
