#pragma once
// The datatype model (ten kinds), the datatype message decoder, the size of
// one element and the diagnostic text form that error messages embed.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "hdf5/error.hpp"
#include "hdf5/io.hpp"

namespace hdf5 {

enum class ByteOrder : std::uint8_t { LittleEndian, BigEndian };
enum class CharacterEncoding : std::uint8_t { Ascii, Utf8 };
enum class StringPadding : std::uint8_t { NullTerminate, NullPad, SpacePad };
enum class ReferenceType : std::uint8_t { Object, DatasetRegion };

struct StringSize {
  enum class Kind : std::uint8_t { Fixed, Variable } kind = Kind::Fixed;
  std::uint32_t bytes = 0;  // Fixed only
  static StringSize fixed(std::uint32_t n) { return {Kind::Fixed, n}; }
  static StringSize variable() { return {Kind::Variable, 0}; }
  bool is_variable() const { return kind == Kind::Variable; }
  friend bool operator==(const StringSize&, const StringSize&) = default;
};

struct Datatype;
// Bases are immutable once decoded, so copies share them.
using DatatypePtr = std::shared_ptr<const Datatype>;

struct FixedPoint {
  std::uint8_t size = 0;  // low 8 bits of the stored size
  bool is_signed = false;
  ByteOrder byte_order = ByteOrder::LittleEndian;
  friend bool operator==(const FixedPoint&, const FixedPoint&) = default;
};
struct FloatingPoint {
  std::uint8_t size = 0;
  ByteOrder byte_order = ByteOrder::LittleEndian;
  friend bool operator==(const FloatingPoint&, const FloatingPoint&) = default;
};
struct StringType {
  StringSize size;
  CharacterEncoding encoding = CharacterEncoding::Ascii;
  StringPadding padding = StringPadding::NullTerminate;
  friend bool operator==(const StringType&, const StringType&) = default;
};
struct CompoundField;
struct Compound {
  std::uint32_t size = 0;
  std::vector<CompoundField> fields;
  friend bool operator==(const Compound&, const Compound&);
};
struct ArrayType {
  DatatypePtr base;
  std::vector<std::uint64_t> dims;
  friend bool operator==(const ArrayType&, const ArrayType&);
};
struct EnumMember {
  std::string name;
  std::vector<std::uint8_t> value;  // as stored, the enumeration's size in bytes
  friend bool operator==(const EnumMember&, const EnumMember&) = default;
};
struct EnumType {
  DatatypePtr base;
  std::vector<EnumMember> members;
  friend bool operator==(const EnumType&, const EnumType&);
};
struct VarLen {
  DatatypePtr base;
  friend bool operator==(const VarLen&, const VarLen&);
};
struct Opaque {
  std::uint32_t size = 0;
  std::string tag;
  friend bool operator==(const Opaque&, const Opaque&) = default;
};
struct Reference {
  ReferenceType ref_type = ReferenceType::Object;
  std::uint8_t size = 0;
  friend bool operator==(const Reference&, const Reference&) = default;
};
struct Bitfield {
  std::uint8_t size = 0;
  ByteOrder byte_order = ByteOrder::LittleEndian;
  friend bool operator==(const Bitfield&, const Bitfield&) = default;
};

// Alternatives in declaration order; index() is the kind.
enum class DatatypeKind : std::uint8_t {
  FixedPoint, FloatingPoint, String, Compound, Array, Enum, VarLen, Opaque, Reference, Bitfield
};

struct Datatype {
  std::variant<FixedPoint, FloatingPoint, StringType, Compound, ArrayType, EnumType, VarLen, Opaque, Reference,
               Bitfield>
      value;

  DatatypeKind kind() const { return static_cast<DatatypeKind>(value.index()); }
  template <class T>
  const T* as() const { return std::get_if<T>(&value); }
  friend bool operator==(const Datatype&, const Datatype&) = default;
};

struct CompoundField {
  std::string name;
  std::uint32_t byte_offset = 0;
  Datatype datatype;
  friend bool operator==(const CompoundField&, const CompoundField&) = default;
};

struct DecodedDatatype {
  Datatype datatype;
  std::uint32_t stored_size = 0;  // the message's 32-bit size field
};

// From the cursor's position (the start of a datatype message); the cursor
// ends after the last byte consumed. Alignment of old compound and enum
// member names counts from the start of the cursor's bytes.
[[nodiscard]] Result<DecodedDatatype> decode_datatype_message(ByteCursor& c);
// The same for a message of message_size bytes: the cursor ends at its end.
[[nodiscard]] Result<DecodedDatatype> read_datatype_message(ByteCursor& c, std::uint64_t message_size);

// Bytes of one stored element. Array sizes are checked when decoded, so
// this never wraps for a decoded datatype.
std::uint64_t datatype_element_size(const Datatype& t);

// FloatingPoint { size: 4, byte_order: LittleEndian }; alternate: one field a line.
std::string fmt_debug_datatype(const Datatype& t, bool alternate = false);

}  // namespace hdf5
