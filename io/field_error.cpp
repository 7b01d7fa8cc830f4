/*
 * Renders field errors as text with fmt, one format per kind. A kind that matches no case, or a
 * Core error whose inner is not a FieldCoreError, renders as an empty string.
 */
#include "io/field_error.hpp"

#include <fmt/format.h>

namespace marlinth {

std::string FieldCoreError::display() const {
  switch (kind) {
    case Kind::InvalidGridShape: return fmt::format("invalid grid shape: nx={}, ny={}", a, b);
    case Kind::GridTooLarge:
      return fmt::format("grid shape nx={}, ny={} has {} cells; supported maximum is {}", a, b, c, d);
    case Kind::InvalidFieldDataLength: return fmt::format("invalid field data length: expected {}, got {}", a, b);
  }
  return {};
}

std::string FieldIoError::display() const {
  switch (kind) {
    case Kind::Core:
      if (const auto* e = std::get_if<FieldCoreError>(&inner)) return e->display();
      return {};
    case Kind::UnsafeGridRelativeWind:
      return fmt::format("unsafe grid-relative wind for {}: {}", forecast_model_identifier(model), text);
    case Kind::Grib:
      // A Grib error prefers the wrapped decoder error's own text and falls back to the stored
      // text when it was built from a string.
      if (const auto* e = std::get_if<grib::GribError>(&inner)) return fmt::format("grib error: {}", e->display());
      return fmt::format("grib error: {}", text);
    case Kind::UnsupportedStructuredSelector:
      return fmt::format("selector '{}' is not supported by structured GRIB extraction",
                         format_field_selector(selector));
    case Kind::MissingGridCoordinates:
      return fmt::format("grid coordinates could not be derived for selector '{}'", format_field_selector(selector));
    case Kind::Wrf: return fmt::format("wrf error: {}", text);
  }
  return {};
}

}  // namespace marlinth
