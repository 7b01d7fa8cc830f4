#include "io/field_error.hpp"

#include <fmt/format.h>

namespace marlinth {

std::string FieldCoreError::display() const {
  switch (kind) {
    case Kind::InvalidGridShape: return fmt::format("invalid grid shape: nx={}, ny={}", a, b);
    case Kind::GridTooLarge:
      return fmt::format("grid shape nx={}, ny={} has {} cells; supported maximum is {}", a, b, c, d);
    case Kind::VolumeAddressSpace:
      return fmt::format("volume shape {} levels x {} cells exceeds the platform's f32 address space", a, b);
    case Kind::InvalidFieldDataLength: return fmt::format("invalid field data length: expected {}, got {}", a, b);
    case Kind::UnknownModel: return fmt::format("unknown model '{}'", text);
    case Kind::UnknownSource: return fmt::format("unknown source '{}'", text);
    case Kind::InvalidCycleDate: return fmt::format("invalid cycle date '{}', expected YYYYMMDD", text);
    case Kind::InvalidCycleHour: return fmt::format("invalid cycle hour {}, expected 0..23", a);
    case Kind::InvalidTimeStamp:
      return fmt::format("invalid UTC timestamp '{}', expected YYYY-MM-DDTHH:MM:SSZ", text);
    case Kind::InvalidForecastHour: return fmt::format("invalid forecast hour {}", a);
    case Kind::EmptyPressureLevels: return "pressure-level volume requires at least one level";
    case Kind::InvalidPressureLevel:
      return fmt::format("invalid pressure level at index {}: {}", a, static_cast<float>(value));
    case Kind::EmptyHybridLevels: return "hybrid-level volume requires at least one level";
    case Kind::InvalidHybridLevel: return fmt::format("invalid hybrid level at index {}: {}", a, b);
  }
  return {};
}

std::string FieldModelError::display() const {
  switch (kind) {
    case Kind::Core: return core.display();
    case Kind::UnsupportedProduct: return fmt::format("unsupported product '{}' for model '{}'", product, model);
    case Kind::UnsupportedForecastHour:
      return fmt::format("unsupported forecast hour '{}' for model '{}' cycle '{:02}z': {}", forecast_hour, model,
                         cycle_hour, reason);
    case Kind::UnknownPlotRecipe: return fmt::format("unknown plot recipe '{}'", recipe);
    case Kind::UnsupportedPlotRecipeModel:
      return fmt::format("plot recipe '{}' is not supported for model '{}': {}", recipe, model, reason);
    case Kind::NoAvailableRun:
      return fmt::format("no working source found for model '{}' while probing latest availability", model);
  }
  return {};
}

std::string FieldIoError::display() const {
  switch (kind) {
    case Kind::Core:
      if (const auto* e = std::get_if<FieldCoreError>(&inner)) return e->display();
      return {};
    case Kind::Model:
      if (const auto* e = std::get_if<FieldModelError>(&inner)) return e->display();
      return {};
    case Kind::Download: return fmt::format("download client error: {}", text);
    case Kind::Cache: return fmt::format("cache error: {}", text);
    case Kind::UnsafeGridRelativeWind:
      return fmt::format("unsafe grid-relative wind for {}: {}", forecast_model_identifier(model), text);
    case Kind::Grib:
      if (const auto* e = std::get_if<grib::GribError>(&inner)) return fmt::format("grib error: {}", e->display());
      return fmt::format("grib error: {}", text);
    case Kind::FieldNotFound:
      return fmt::format("field '{}' was not found in GRIB data", format_field_selector(selector));
    case Kind::UnsupportedStructuredSelector:
      return fmt::format("selector '{}' is not supported by structured GRIB extraction",
                         format_field_selector(selector));
    case Kind::MissingGridCoordinates:
      return fmt::format("grid coordinates could not be derived for selector '{}'", format_field_selector(selector));
    case Kind::Wrf: return fmt::format("wrf error: {}", text);
    case Kind::Odim: return fmt::format("ODIM HDF5 error: {}", text);
  }
  return {};
}

}  // namespace marlinth
