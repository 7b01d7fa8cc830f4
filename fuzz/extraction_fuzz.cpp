// Structured extraction over arbitrary bytes: parse, catalogue choice,
// decoding onto native grids, wind turning. Must never crash or hang.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "io/extraction.hpp"

using namespace marlinth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using K = VerticalLevelKind;
  using F = CanonicalField;
  // A height-above-ground level in meters: agl(2) is 2 m, used for temperature and dewpoint.
  auto agl = [](std::uint16_t m) { return VerticalLevel::with_value(K::HeightAboveGroundMeters, m); };
  // Built once; the same eight selectors are asked of every input.
  static const std::vector<FieldSelector> selectors = {
      {F::Temperature, agl(2), {}}, {F::Dewpoint, agl(2), {}}, {F::UWind, agl(10), {}},
      {F::VWind, agl(10), {}},      {F::Pressure, VerticalLevel::of(K::Surface), {}},
      {F::GeopotentialHeight, VerticalLevel::of(K::Surface), {}},
      {F::TotalPrecipitation, VerticalLevel::of(K::Surface), {}},
      {F::CompositeReflectivity, VerticalLevel::of(K::EntireAtmosphere), {}},
  };
  // The low bit of the last byte picks NBM (set) or HRRR (clear), and that byte still goes to the
  // decoder; an empty input takes HRRR.
  const ForecastModel model = size > 0 && (data[size - 1] & 1) ? ForecastModel::Nbm : ForecastModel::Hrrr;
  (void)extract_structured_grib_fields(model, std::span<const std::uint8_t>(data, size), selectors, 6);
  return 0;
}
