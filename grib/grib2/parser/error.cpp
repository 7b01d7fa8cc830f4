/*
 * Builds each kind of GribError from its own fields and renders it two ways: display for users and
 * debug with quoted fields. Free wrappers at the end forward to the member functions.
 */
#include "grib/grib2/parser/error.hpp"

#include "base/quote.hpp"

namespace grib {

GribError GribError::parse(std::string message) {
  GribError e;
  e.kind = Kind::Parse;
  e.message = std::move(message);
  return e;
}

GribError GribError::unpack(std::string message) {
  GribError e;
  e.kind = Kind::Unpack;
  e.message = std::move(message);
  return e;
}

GribError GribError::unsupported_template(std::uint16_t template_number, std::string detail) {
  GribError e;
  e.kind = Kind::UnsupportedTemplate;
  e.template_number = template_number;
  e.detail = std::move(detail);
  return e;
}

GribError GribError::io_error(base::FsError error) {
  GribError e;
  e.kind = Kind::Io;
  e.io = error;
  return e;
}

std::string GribError::display() const {
  switch (kind) {
    // An Io error without a stored FsError shows just its prefix.
    case Kind::Io: return "I/O error: " + (io ? io->display() : std::string());
    case Kind::Parse: return "Parse error: " + message;
    case Kind::Unpack: return "Unpack error: " + message;
    case Kind::UnsupportedTemplate:
      // Shows the stored detail and the template number, e.g. "Unsupported <detail> template: 5".
      return "Unsupported " + detail + " template: " + std::to_string(template_number);
  }
  // Reached only when kind holds a value outside the four enumerators.
  return {};
}

namespace {

// Only control characters are escaped, so message text stays readable in debug output.
std::string quote(std::string_view s) { return base::quote(s, base::QuoteForm::ControlsOnly); }

}  // namespace

std::string GribError::debug() const {
  switch (kind) {
    case Kind::Io:
      return "Io(FsError { code: " + std::to_string(io ? io->code : 0) +
             ", message: " + quote(io ? io->display() : std::string()) + " })";
    case Kind::Parse: return "Parse(" + quote(message) + ")";
    case Kind::Unpack: return "Unpack(" + quote(message) + ")";
    case Kind::UnsupportedTemplate:
      return "UnsupportedTemplate { template: " + std::to_string(template_number) +
             ", detail: " + quote(detail) + " }";
  }
  return {};
}

const base::FsError* GribError::source() const {
  // Only an Io error that holds an FsError returns a pointer. The pointer refers into this error
  // and stays valid only as long as it does.
  return kind == Kind::Io && io ? &*io : nullptr;
}

bool GribError::operator==(const GribError& o) const {
  // Io errors are compared by code alone, with -1 standing in when none is present. The has_value
  // test then stops a real code of -1 from matching an absent one.
  return kind == o.kind && message == o.message && template_number == o.template_number &&
         detail == o.detail && (io ? io->code : -1) == (o.io ? o.io->code : -1) &&
         io.has_value() == o.io.has_value();
}

std::string format_grib_error(const GribError& e) { return e.display(); }
std::string debug_grib_error(const GribError& e) { return e.debug(); }
const base::FsError* grib_error_source(const GribError& e) { return e.source(); }

}  // namespace grib
