#pragma once
// The one error set of the access layer. Each kind has one fixed message,
// rendered only by display(); NetCDF errors travel whole, HDF5 errors as
// their display text.
#include <cstdint>
#include <expected>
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
  std::string name;                  // every kind with a name; the text of Hdf5
  std::string reason;                // Allocation, InvalidSelection
  std::uint64_t number = 0;          // DimensionTooLarge: size; Allocation: elements
  std::vector<std::uint64_t> shape;  // ArrayShapeOverflow, UnprovenRecordAxis

  std::string display() const;
  const std::string& text() const { return name; }  // Hdf5

  static AccessError from_netcdf(netcdf::NcError e);
  static AccessError hdf5(std::string text);
  static AccessError from_hdf5(const hdf5::Hdf5Error& e) { return hdf5(e.display()); }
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
