/*
 * Builds and renders AccessError values. Each static builder sets the kind and fills only the
 * fields that kind's message reads, and display() switches on the kind to turn those fields into
 * one text. Every builder except from_netcdf goes through the local helper named(), so name is
 * filled for those kinds. For Hdf5, name holds context text, and text() joins it to the wrapped
 * HDF5 error when one is present.
 */
#include "hollowell/lib/error.hpp"

#include <fmt/format.h>

namespace hollowell {

std::string format_shape(std::span<const std::uint64_t> shape) {
  return fmt::format("[{}]", fmt::join(shape, ", "));
}

std::string AccessError::display() const {
  // Every enumerator returns inside the switch, so the empty string after it comes back only for a
  // value cast into Kind from outside its enumerators.
  switch (kind) {
    case Kind::Netcdf: return "NetCDF read error: " + netcdf.display();
    // Goes through text(), so context and wrapped error combine: name "reading /a" with error E
    // gives "HDF5 read error: reading /a: E".
    case Kind::Hdf5: return "HDF5 read error: " + text();
    case Kind::VariableNotFound: return "variable not found: " + name;
    case Kind::DimensionTooLarge: return fmt::format("dimension size for {} exceeds usize: {}", name, number);
    case Kind::UnresolvedDimension: return fmt::format("unlimited dimension {} has an unresolved zero length", name);
    case Kind::ArrayShapeOverflow:
      return fmt::format("array shape for {} overflows its element count: {}", name, format_shape(shape));
    case Kind::Allocation: return fmt::format("cannot allocate {} values for array {}: {}", number, name, reason);
    case Kind::InvalidSelection: return fmt::format("invalid selection for {}: {}", name, reason);
    case Kind::UnprovenRecordAxis:
      return fmt::format("cannot select a record from {} with shape {}: no explicit leading time axis", name,
                         format_shape(shape));
  }
  return {};
}

AccessError AccessError::from_netcdf(netcdf::NcError e) {
  AccessError a;
  a.kind = Kind::Netcdf;
  a.netcdf = std::move(e);
  return a;
}

namespace {
// Starts from a default AccessError (kind Hdf5, number 0, empty shape and reason) and sets only
// kind and name; callers add number, reason or shape afterwards.
AccessError named(AccessError::Kind k, std::string name) {
  AccessError a;
  a.kind = k;
  a.name = std::move(name);
  return a;
}
}  // namespace

// Stores the text in name with no hdf5_error, so text() returns it unchanged.
AccessError AccessError::hdf5(std::string text) { return named(Kind::Hdf5, std::move(text)); }

AccessError AccessError::from_hdf5_while(std::string context, hdf5::Hdf5Error e) {
  AccessError a = named(Kind::Hdf5, std::move(context));
  a.hdf5_error = std::move(e);
  return a;
}

std::string AccessError::text() const {
  // Three cases: no wrapped error gives name alone, an empty name gives the error's display alone,
  // and otherwise the result is "name: error".
  if (!hdf5_error) return name;
  return name.empty() ? hdf5_error->display() : name + ": " + hdf5_error->display();
}
AccessError AccessError::variable_not_found(std::string name) { return named(Kind::VariableNotFound, std::move(name)); }
AccessError AccessError::unresolved_dimension(std::string name) {
  return named(Kind::UnresolvedDimension, std::move(name));
}

AccessError AccessError::dimension_too_large(std::string name, std::uint64_t size) {
  AccessError a = named(Kind::DimensionTooLarge, std::move(name));
  a.number = size;
  return a;
}

AccessError AccessError::allocation(std::string name, std::uint64_t elements, std::string reason) {
  AccessError a = named(Kind::Allocation, std::move(name));
  a.number = elements;
  a.reason = std::move(reason);
  return a;
}

AccessError AccessError::invalid_selection(std::string name, std::string reason) {
  AccessError a = named(Kind::InvalidSelection, std::move(name));
  a.reason = std::move(reason);
  return a;
}

AccessError AccessError::unproven_record_axis(std::string name, std::vector<std::uint64_t> shape) {
  AccessError a = named(Kind::UnprovenRecordAxis, std::move(name));
  a.shape = std::move(shape);
  return a;
}

// Copies the extents into the owned vector, so the error keeps no view into the caller's storage.
AccessError shape_overflow_error(std::string_view name, std::span<const std::uint64_t> shape) {
  AccessError a = named(AccessError::Kind::ArrayShapeOverflow, std::string(name));
  a.shape.assign(shape.begin(), shape.end());
  return a;
}

}  // namespace hollowell
