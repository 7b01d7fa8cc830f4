/*
 * Declares the error values of field extraction. FieldCoreError covers grid shape and data length
 * failures. FieldIoError carries one of those, a GRIB decoder error, a text, a model or a
 * selector, according to its kind. The static factories set the kind together with the fields its
 * display reads.
 */
#pragma once
// The field catalogue's errors. FieldIoError wraps the core set; every
// variant renders its one fixed text in display().
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "grib/grib2/parser/error.hpp"
#include "io/field_selector.hpp"
#include "io/forecast_model.hpp"

namespace marlinth {

struct FieldCoreError {
  enum class Kind {
    InvalidGridShape,
    GridTooLarge,
    InvalidFieldDataLength,
  };
  Kind kind = Kind::InvalidGridShape;
  // nx/expected in a, ny/actual in b, cells in c, max_cells in d.
  std::size_t a = 0, b = 0, c = 0, d = 0;
  std::string display() const;

  // Number slots a kind does not use stay 0; for example grid_too_large(10, 20, 200, 100) stores
  // a=10, b=20, c=200, d=100.
  static FieldCoreError of(Kind kind, std::size_t a = 0, std::size_t b = 0, std::size_t c = 0, std::size_t d = 0) {
    FieldCoreError e;
    e.kind = kind, e.a = a, e.b = b, e.c = c, e.d = d;
    return e;
  }
  static FieldCoreError invalid_grid_shape(std::size_t nx, std::size_t ny) { return of(Kind::InvalidGridShape, nx, ny); }
  static FieldCoreError grid_too_large(std::size_t nx, std::size_t ny, std::size_t cells, std::size_t max_cells) {
    return of(Kind::GridTooLarge, nx, ny, cells, max_cells);
  }
  static FieldCoreError invalid_field_data_length(std::size_t expected, std::size_t actual) {
    return of(Kind::InvalidFieldDataLength, expected, actual);
  }
};

struct FieldIoError {
  enum class Kind {
    Core,
    UnsafeGridRelativeWind,
    Grib,
    UnsupportedStructuredSelector,
    MissingGridCoordinates,
    Wrf,
  };
  // inner stays monostate except for Core and for a Grib error built from a GribError.
  Kind kind = Kind::Core;
  // Grib holds the decoder's error itself; a Grib made from a text keeps it in text.
  std::variant<std::monostate, FieldCoreError, grib::GribError> inner;
  std::string text;  // grib and wrf texts; the wind detail
  // Only the UnsafeGridRelativeWind text reads this; other kinds keep the Hrrr default.
  ForecastModel model = ForecastModel::Hrrr;
  // Read by the UnsupportedStructuredSelector and MissingGridCoordinates texts.
  FieldSelector selector{};
  std::string display() const;

  static FieldIoError of(Kind kind, std::string text = {}) {
    FieldIoError e;
    e.kind = kind;
    e.text = std::move(text);
    return e;
  }
  static FieldIoError core(FieldCoreError inner) {
    FieldIoError e = of(Kind::Core);
    e.inner = std::move(inner);
    return e;
  }
  static FieldIoError grib(std::string text) { return of(Kind::Grib, std::move(text)); }
  // The two grib overloads differ in where the message lives: this one fills inner and leaves text
  // empty.
  static FieldIoError grib(grib::GribError inner) {
    FieldIoError e = of(Kind::Grib);
    e.inner = std::move(inner);
    return e;
  }
  static FieldIoError wrf(std::string text) { return of(Kind::Wrf, std::move(text)); }
  static FieldIoError unsafe_wind(ForecastModel model, std::string detail) {
    FieldIoError e = of(Kind::UnsafeGridRelativeWind, std::move(detail));
    e.model = model;
    return e;
  }
  // Shared by the kinds that carry a selector; the error holds its own copy of it.
  static FieldIoError with_selector(Kind kind, const FieldSelector& s) {
    FieldIoError e = of(kind);
    e.selector = s;
    return e;
  }
  static FieldIoError unsupported_selector(const FieldSelector& s) {
    return with_selector(Kind::UnsupportedStructuredSelector, s);
  }
  static FieldIoError missing_grid_coordinates(const FieldSelector& s) {
    return with_selector(Kind::MissingGridCoordinates, s);
  }
};

// Function spellings of display for callers that format errors through a free function.
inline std::string format_field_core_error(const FieldCoreError& e) { return e.display(); }
inline std::string format_field_io_error(const FieldIoError& e) { return e.display(); }

}  // namespace marlinth
