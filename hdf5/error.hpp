#pragma once
// The one error set of the HDF5 reader. Each variant has one fixed message,
// rendered only by display(); callers pass errors up unchanged and add a path
// only through with_path_context.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace hdf5 {

struct Hdf5Error {
  // Declaration order is part of the contract (the variant numbers 0..46).
  enum class Kind : std::uint8_t {
    Io,
    InvalidMagic,
    UnsupportedSuperblockVersion,
    UnsupportedObjectHeaderVersion,
    UnsupportedBTreeVersion,
    UnsupportedSymbolTableNodeVersion,
    UnsupportedLocalHeapVersion,
    UnsupportedGlobalHeapVersion,
    UnsupportedFractalHeapVersion,
    UnsupportedDataspaceVersion,
    UnsupportedDatatypeClass,
    UnsupportedLayoutClass,
    UnsupportedLayoutVersion,
    UnsupportedFilterPipelineVersion,
    UnsupportedFillValueVersion,
    UnsupportedLinkVersion,
    UnsupportedLinkType,
    UnsupportedAttributeVersion,
    UnsupportedBTreeV2RecordType,
    UnsupportedChunkIndexType,
    UnsupportedOffsetSize,
    UnsupportedLengthSize,
    InvalidBTreeSignature,
    InvalidSymbolTableNodeSignature,
    InvalidLocalHeapSignature,
    InvalidGlobalHeapSignature,
    InvalidFractalHeapSignature,
    InvalidObjectHeaderSignature,
    InvalidBTreeV2Signature,
    InvalidFixedArraySignature,
    InvalidExtensibleArraySignature,
    ChecksumMismatch,
    UnexpectedEof,
    OffsetOutOfBounds,
    GroupNotFound,
    DatasetNotFound,
    AttributeNotFound,
    TypeMismatch,
    UnsupportedFilter,
    DecompressionError,
    FilterError,
    InvalidData,
    SliceOutOfBounds,
    UndefinedAddress,
    Other,
    Context,
    // Last, so that the numbers of the others stay.
    Truncated,
  };
  static constexpr int kVariantCount = 47;

  Kind kind = Kind::Other;
  // Numbers, in the variant's field order: the one byte of the version/class/
  // type/size variants and the offset of OffsetOutOfBounds in n0;
  // UnexpectedEof {offset, needed, available}, ChecksumMismatch {expected,
  // actual}, SliceOutOfBounds {dim, index, size} in n0, n1, n2; Truncated
  // {file_size, end_of_file} in n0, n1; Io's errno in n0 (0: a positioned
  // read that ended early).
  std::uint64_t n0 = 0, n1 = 0, n2 = 0;
  // The text of the text variants, the path of Context, the expected text of
  // TypeMismatch, the system message of Io.
  std::string text;
  std::string actual_text;              // TypeMismatch only
  const char* context = nullptr;        // the three signature variants: a constant text
  std::shared_ptr<const Hdf5Error> inner;  // Context only; immutable, so copies share it

  // Named fields of the variants that have them.
  std::uint64_t value() const { return n0; }
  std::uint64_t offset() const { return n0; }
  std::uint64_t needed() const { return n1; }
  std::uint64_t available() const { return n2; }
  std::uint32_t expected() const { return static_cast<std::uint32_t>(n0); }
  std::uint32_t actual() const { return static_cast<std::uint32_t>(n1); }
  std::uint64_t dim() const { return n0; }
  std::uint64_t index() const { return n1; }
  std::uint64_t size() const { return n2; }
  std::uint64_t file_size() const { return n0; }
  std::uint64_t end_of_file() const { return n1; }
  const std::string& path() const { return text; }

  // The user-facing text of the error; nested for Context.
  std::string display() const;
  // The diagnostic form: Name, Name(value) or Name { field: value, ... };
  // alternate puts one field a line.
  std::string debug(bool alternate = false) const;
  // Io: nullptr (the OS error has no Hdf5Error form); Context: the inner error.
  const Hdf5Error* source() const { return inner.get(); }

  // Builders, one a variant shape.
  static Hdf5Error io(int os_errno);
  static Hdf5Error io_short_read();  // "failed to fill whole buffer"
  static Hdf5Error plain(Kind k);    // variants without fields
  static Hdf5Error byte(Kind k, std::uint8_t v);  // the version/class/type/size variants
  static Hdf5Error with_text(Kind k, std::string text);
  static Hdf5Error signature(Kind k, const char* constant_context);
  static Hdf5Error checksum_mismatch(std::uint32_t expected_stored, std::uint32_t actual_computed);
  static Hdf5Error unexpected_eof(std::uint64_t offset, std::uint64_t needed, std::uint64_t available);
  static Hdf5Error offset_out_of_bounds(std::uint64_t offset);
  static Hdf5Error type_mismatch(std::string expected, std::string actual);
  static Hdf5Error slice_out_of_bounds(std::uint64_t dim, std::uint64_t index, std::uint64_t size);
  // A file shorter than the end of file its superblock states.
  static Hdf5Error truncated(std::uint64_t file_size, std::uint64_t end_of_file);
  static Hdf5Error invalid_data(std::string text) { return with_text(Kind::InvalidData, std::move(text)); }
  static Hdf5Error other(std::string text) { return with_text(Kind::Other, std::move(text)); }
};

// Context {path, source}; the path is copied as given.
Hdf5Error with_path_context(Hdf5Error source, std::string_view path);

// "{quantity} exceeds platform usize capacity".
Hdf5Error overflow_error(std::string_view quantity);

template <class T>
using Result = std::expected<T, Hdf5Error>;

// Checked size arithmetic on quantities computed from file data.
[[nodiscard]] Result<std::uint64_t> checked_mul_quantity(std::uint64_t a, std::uint64_t b, std::string_view quantity);
[[nodiscard]] Result<std::uint64_t> checked_add_quantity(std::uint64_t a, std::uint64_t b, std::string_view quantity);

// The name of a variant, as in the diagnostic form.
std::string_view kind_name(Hdf5Error::Kind k);

}  // namespace hdf5
