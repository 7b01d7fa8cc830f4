#pragma once
// The one error set of the access layer. Each kind has one fixed message,
// rendered only by display(); NetCDF and HDF5 errors travel whole.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "netcdf/lib/error.hpp"

namespace hollowell {

struct AccessError {
  // Declaration order is part of the contract.
  enum class Kind : std::uint8_t {
    Netcdf,
    Hdf5,
    VariableNotFound,
    DimensionTooLarge,
    UnresolvedDimension,
    ArrayShapeOverflow,
    Allocation,
    InvalidSelection,
    UnprovenRecordAxis,
  };

  Kind kind = Kind::Hdf5;
  netcdf::NcError netcdf;            // Netcdf
  std::string name;                  // every kind with a name; what Hdf5 was doing
  std::optional<hdf5::Hdf5Error> hdf5_error;  // Hdf5, when an HDF5 read failed
  std::string reason;                // Allocation, InvalidSelection
  std::uint64_t number = 0;          // DimensionTooLarge: size; Allocation: elements
  std::vector<std::uint64_t> shape;  // ArrayShapeOverflow, UnprovenRecordAxis

  std::string display() const;
  std::string text() const;  // Hdf5: the text after its prefix

  static AccessError from_netcdf(netcdf::NcError e);
  static AccessError hdf5(std::string text);
  static AccessError from_hdf5(hdf5::Hdf5Error e) { return from_hdf5_while(std::string(), std::move(e)); }
  // An HDF5 failure met while doing what `context` says: "{context}: {error}".
  static AccessError from_hdf5_while(std::string context, hdf5::Hdf5Error e);
  static AccessError variable_not_found(std::string name);
  static AccessError dimension_too_large(std::string name, std::uint64_t size);
  static AccessError unresolved_dimension(std::string name);
  static AccessError allocation(std::string name, std::uint64_t elements, std::string reason);
  static AccessError invalid_selection(std::string name, std::string reason);
  static AccessError unproven_record_axis(std::string name, std::vector<std::uint64_t> shape);
};

template <class T>
using AccessResult = std::expected<T, AccessError>;

inline std::string format_access_error(const AccessError& e) { return e.display(); }

// The one builder of ArrayShapeOverflow.
AccessError shape_overflow_error(std::string_view name, std::span<const std::uint64_t> shape);

// "[10, 20]"; "[]" for no axes.
std::string format_shape(std::span<const std::uint64_t> shape);

}  // namespace hollowell
