#pragma once
// The one error set of the NetCDF reader. Each kind has one fixed message,
// rendered only by display(); lower errors are carried unchanged.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "hdf5/error.hpp"

namespace netcdf {

struct NcError {
  // Declaration order is part of the contract.
  enum class Kind : std::uint8_t {
    Io,
    InvalidMagic,
    UnsupportedVersion,
    VariableNotFound,
    DimensionNotFound,
    AttributeNotFound,
    GroupNotFound,
    TypeMismatch,
    InvalidData,
    Hdf5,
    Nc4NotEnabled,
  };

  Kind kind = Kind::InvalidData;
  int os_errno = 0;          // Io
  std::uint8_t version = 0;  // UnsupportedVersion
  std::string text;          // the text kinds; the expected text of TypeMismatch
  std::string actual;        // TypeMismatch
  hdf5::Hdf5Error hdf5;      // Hdf5
  // InvalidData composed around a lower failure, of the HDF5 reader or of
  // this one: text says what was being read, the message is "{text}: {cause}".
  std::variant<std::monostate, hdf5::Hdf5Error, std::shared_ptr<const NcError>> cause;

  std::string display() const;
  std::string debug() const;
  // Io and Hdf5 have an inner error; every other kind none.
  bool has_source() const { return kind == Kind::Io || kind == Kind::Hdf5; }
  const hdf5::Hdf5Error* hdf5_source() const { return kind == Kind::Hdf5 ? &hdf5 : nullptr; }
  const hdf5::Hdf5Error* hdf5_cause() const { return std::get_if<hdf5::Hdf5Error>(&cause); }
  const NcError* netcdf_cause() const {
    const auto* inner = std::get_if<std::shared_ptr<const NcError>>(&cause);
    return inner ? inner->get() : nullptr;
  }
  // The HDF5 reader's failure underneath, at any depth of causes: the file
  // could not be read. Null for what this reader refuses on its own.
  const hdf5::Hdf5Error* hdf5_failure() const;

  static NcError io(int os_errno);
  static NcError invalid_magic() { return plain(Kind::InvalidMagic); }
  static NcError unsupported_version(std::uint8_t v);
  static NcError variable_not_found(std::string name) { return with_text(Kind::VariableNotFound, std::move(name)); }
  static NcError type_mismatch(std::string expected, std::string actual);
  static NcError invalid_data(std::string message) { return with_text(Kind::InvalidData, std::move(message)); }
  static NcError invalid_data_while(std::string context, hdf5::Hdf5Error cause);
  static NcError invalid_data_while(std::string context, NcError cause);
  // The text of a text kind; for InvalidData with a cause, the whole message.
  std::string message() const;
  static NcError from_hdf5(hdf5::Hdf5Error e);
  static NcError plain(Kind k);
  static NcError with_text(Kind k, std::string text);
};

template <class T>
using NcResult = std::expected<T, NcError>;

// InvalidData "{quantity} exceeds u64 capacity".
NcError overflow_error(std::string_view quantity);

std::string_view kind_name(NcError::Kind k);

namespace detail {
// The two errors the readers build most often.
inline NcError invalid(std::string m) { return NcError::invalid_data(std::move(m)); }
inline NcError from_hdf5(hdf5::Hdf5Error e) { return NcError::from_hdf5(std::move(e)); }
}  // namespace detail

}  // namespace netcdf
