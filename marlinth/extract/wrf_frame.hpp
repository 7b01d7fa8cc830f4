#pragma once
// The WRF road of the frame reader and the pieces of it that stand alone.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hollowell/lib/gridded.hpp"
#include "marlinth/extract/frame.hpp"

namespace marlinth {

// The frame of a file already opened through the access layer; the file is
// only read.
[[nodiscard]] std::expected<ForecastFrame, ScoreboardError> wrf_frame_from_gridded(const hollowell::GriddedFile& file,
                                                                     const JsonValue& request,
                                                                     const NativeGridInterpolator* reuse);

// Values equal to the variable's first numeric "_FillValue" or first numeric
// "missing_value" become NaN; an unknown variable changes nothing.
[[nodiscard]] std::expected<void, ScoreboardError> mask_fill_values(const hollowell::GriddedFile& file,
                                                                    std::string_view name, std::span<double> values);

// The first "units" attribute as text: one string or characters.
std::optional<std::string> variable_units_text(const hollowell::VariableDescriptor& descriptor);

// Kelvin from kg/kg and Pa, element by element over the shorter list; NaN
// where the inputs give no vapour pressure.
NodeValues dewpoint_from_mixing_ratio(std::span<const double> mixing_ratio, std::span<const double> pressure);

// Values held per block while the reflectivity volume is reduced: 32 MiB
// of doubles.
inline constexpr std::uint64_t kReflectivityBandValues = 4'194'304;

// The column maximum of the first record of REFL_10CM over `cells` nodes
// per level, or none without the variable. A (time, level, row, column)
// volume whose levels hold `cells` values is read in bands of about
// `band_values` values along its stored chunks; anything else whole.
[[nodiscard]] std::expected<std::optional<NodeValues>, ScoreboardError> reflectivity_column_maximum(
    const hollowell::GriddedFile& file, std::uint64_t cells, std::uint64_t band_values = kReflectivityBandValues);

}  // namespace marlinth
