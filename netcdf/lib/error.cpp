/*
 * Builds and renders NcError values. kind_name gives each kind's bare name, display() the readable
 * message for each kind, and debug() a structured form with quoted strings. An InvalidData error
 * can wrap a lower failure through invalid_data_while: an HDF5 error is held by value, and another
 * NcError is held behind a shared pointer. message() appends the cause's display text, and
 * hdf5_failure() searches nested causes for an HDF5 error. Every static builder starts from
 * plain(), which leaves all payload fields at their defaults and sets only the kind.
 */
#include "netcdf/lib/error.hpp"

#include <cstring>
#include <fmt/format.h>

#include "base/quote.hpp"

namespace netcdf {

std::string_view kind_name(NcError::Kind k) {
  switch (k) {
    case NcError::Kind::Io: return "Io";
    case NcError::Kind::InvalidMagic: return "InvalidMagic";
    case NcError::Kind::UnsupportedVersion: return "UnsupportedVersion";
    case NcError::Kind::VariableNotFound: return "VariableNotFound";
    case NcError::Kind::DimensionNotFound: return "DimensionNotFound";
    case NcError::Kind::AttributeNotFound: return "AttributeNotFound";
    case NcError::Kind::GroupNotFound: return "GroupNotFound";
    case NcError::Kind::TypeMismatch: return "TypeMismatch";
    case NcError::Kind::InvalidData: return "InvalidData";
    case NcError::Kind::Hdf5: return "Hdf5";
    case NcError::Kind::Nc4NotEnabled: return "Nc4NotEnabled";
  }
  // Reached only when k holds a value outside the enumerators, for example one cast from an
  // out-of-range byte. It then falls back to the name of the default kind.
  return "InvalidData";
}

namespace {

// strerror returns the system's text for an errno value. Copying it into a std::string keeps the
// result apart from the static buffer that strerror may reuse.
std::string os_message(int code) { return std::strerror(code); }

}  // namespace

std::string NcError::display() const {
  switch (kind) {
    case Kind::Io: return fmt::format("I/O error: {}", os_message(os_errno));
    case Kind::InvalidMagic: return "invalid NetCDF magic bytes";
    case Kind::UnsupportedVersion: return fmt::format("unsupported NetCDF format version {}", version);
    case Kind::VariableNotFound: return fmt::format("variable not found: {}", text);
    case Kind::DimensionNotFound: return fmt::format("dimension not found: {}", text);
    case Kind::AttributeNotFound: return fmt::format("attribute not found: {}", text);
    case Kind::GroupNotFound: return fmt::format("group not found: {}", text);
    case Kind::TypeMismatch: return fmt::format("type mismatch: expected {}, got {}", text, actual);
    // InvalidData goes through message() so that a wrapped cause follows the context. For example,
    // text "reading x" with an HDF5 cause renders as "invalid data: reading x: " followed by the
    // cause's display text.
    case Kind::InvalidData: return fmt::format("invalid data: {}", message());
    case Kind::Hdf5: return fmt::format("HDF5 error: {}", hdf5.display());
    case Kind::Nc4NotEnabled: return "NetCDF-4 support not enabled (enable 'netcdf4' feature)";
  }
  // Reached only for an out-of-range kind, which then renders as empty.
  return {};
}

std::string NcError::debug() const {
  std::string name(kind_name(kind));
  switch (kind) {
    case Kind::InvalidMagic:
    // These kinds carry no payload, so they print their bare name.
    case Kind::Nc4NotEnabled: return name;
    case Kind::UnsupportedVersion: return fmt::format("{}({})", name, version);
    case Kind::Io:
      return fmt::format("{}(Os {{ code: {}, message: {} }})", name, os_errno, base::quote(os_message(os_errno)));
    case Kind::TypeMismatch:
      return fmt::format("{} {{ expected: {}, actual: {} }}", name, base::quote(text), base::quote(actual));
    case Kind::Hdf5: return fmt::format("{}({})", name, hdf5.debug());
    // The default branch takes the text kinds. message() is quoted whole, so an InvalidData cause
    // is folded into the same quoted string, as in VariableNotFound("t").
    default: return fmt::format("{}({})", name, base::quote(message()));
  }
}

NcError NcError::invalid_data_while(std::string context, hdf5::Hdf5Error cause) {
  NcError e = with_text(Kind::InvalidData, std::move(context));
  e.cause = std::move(cause);
  return e;
}

// A variant alternative cannot hold an NcError by value inside NcError itself, so the cause goes
// behind a shared_ptr to const. Copies of the outer error then share the cause.
NcError NcError::invalid_data_while(std::string context, NcError cause) {
  NcError e = with_text(Kind::InvalidData, std::move(context));
  e.cause = std::make_shared<const NcError>(std::move(cause));
  return e;
}

// The order matters. A Hdf5 kind answers with its own payload, then a direct HDF5 cause is tried,
// then the search recurses into an NcError cause one level deeper. The result is null when the
// chain ends without reaching HDF5.
const hdf5::Hdf5Error* NcError::hdf5_failure() const {
  if (kind == Kind::Hdf5) return &hdf5;
  if (const auto* inner = hdf5_cause()) return inner;
  if (const auto* inner = netcdf_cause()) return inner->hdf5_failure();
  return nullptr;
}

std::string NcError::message() const {
  if (const auto* inner = hdf5_cause()) return text + ": " + inner->display();
  if (const auto* inner = netcdf_cause()) return text + ": " + inner->display();
  return text;
}

// All fields other than kind keep their defaults, so each builder sets only its own payload.
NcError NcError::plain(Kind k) {
  NcError e;
  e.kind = k;
  return e;
}

NcError NcError::with_text(Kind k, std::string t) {
  NcError e = plain(k);
  e.text = std::move(t);
  return e;
}

NcError NcError::io(int code) {
  NcError e = plain(Kind::Io);
  e.os_errno = code;
  return e;
}

NcError NcError::unsupported_version(std::uint8_t v) {
  NcError e = plain(Kind::UnsupportedVersion);
  e.version = v;
  return e;
}

NcError NcError::type_mismatch(std::string expected, std::string actual_text) {
  NcError e = with_text(Kind::TypeMismatch, std::move(expected));
  e.actual = std::move(actual_text);
  return e;
}

NcError NcError::from_hdf5(hdf5::Hdf5Error inner) {
  NcError e = plain(Kind::Hdf5);
  e.hdf5 = std::move(inner);
  return e;
}

// For example, quantity "record size" gives an InvalidData error with text "record size exceeds
// u64 capacity".
NcError overflow_error(std::string_view quantity) {
  return NcError::invalid_data(fmt::format("{} exceeds u64 capacity", quantity));
}

}  // namespace netcdf
