#pragma once
// Structured GRIB extraction: canonical selectors of a registered model
// resolved to decoded single-precision fields on their native grids, with
// grid-relative winds turned to earth directions.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "grib/grib2/parser/messages.hpp"
#include "io/catalogue.hpp"
#include "io/field_error.hpp"
#include "io/field_selector.hpp"
#include "io/forecast_model.hpp"
#include "io/native_grid.hpp"

namespace marlinth {

struct ExtractedGribField {
  FieldSelector selector;
  std::string units;
  std::vector<float> values;  // the grid's normalised order; NaN where missing
  std::size_t grid_slot = 0;
};

struct GribExtraction {
  std::vector<ExtractedGribField> fields;  // request order; derived winds last
  std::vector<FieldSelector> missing;      // request order
  std::vector<LatLonGrid> grids;           // slot order
};

// The native grids of one extraction, one slot per distinct definition.
class NativeGridCache {
 public:
  struct Slot {
    grib::GridDefinition definition;
    LatLonGrid grid;
    std::vector<std::size_t> row_shifts;
  };
  const std::vector<Slot>& slots() const { return slots_; }
  // Definitions are few per file; equal means every field equal.
  std::optional<std::size_t> find(const grib::GridDefinition& definition) const {
    for (std::size_t i = 0; i < slots_.size(); ++i)
      if (slots_[i].definition == definition) return i;
    return std::nullopt;
  }
  std::size_t add(Slot slot) {
    slots_.push_back(std::move(slot));
    return slots_.size() - 1;
  }
  std::vector<LatLonGrid> take_grids() {
    std::vector<LatLonGrid> grids;
    grids.reserve(slots_.size());
    for (Slot& s : slots_) grids.push_back(std::move(s.grid));
    slots_.clear();
    return grids;
  }

 private:
  std::vector<Slot> slots_;
};

// What matching reads of a decoded field.
CatalogueMessage catalogue_message(const grib::Grib2Field& field);

// Unpacks one chosen field onto its (possibly new) cached native grid.
[[nodiscard]] std::expected<ExtractedGribField, FieldIoError> decode_catalogued_field(const grib::Grib2Field& field,
                                                                        const FieldSelector& selector,
                                                                        std::string_view units,
                                                                        NativeGridCache& cache);

[[nodiscard]] std::expected<GribExtraction, FieldIoError> extract_structured_grib_fields(
    ForecastModel model, std::span<const std::uint8_t> bytes, std::span<const FieldSelector> selectors,
    std::optional<std::uint16_t> forecast_hour);

// The same over fields already parsed.
[[nodiscard]] std::expected<GribExtraction, FieldIoError> extract_structured_grib_fields_from(
    ForecastModel model, std::span<const grib::Grib2Field> messages, std::span<const FieldSelector> selectors,
    std::optional<std::uint16_t> forecast_hour);

}  // namespace marlinth
