#pragma once
// The NetCDF model: one tree of groups, dimensions, variables and
// attributes for classic and NetCDF-4 files alike.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/fs.hpp"
#include "hdf5/file.hpp"
#include "netcdf/lib/error.hpp"

namespace netcdf {

enum class NcFormat : std::uint8_t { Classic = 0, Offset64 = 1, Data64 = 2, Netcdf4 = 3, Netcdf4Classic = 4 };

struct NcCompoundField;

struct NcType {
  // The tag order is part of the contract.
  enum class Tag : std::uint8_t {
    Byte, Char, Short, Int, Float, Double, UByte, UShort, UInt, Int64, UInt64, String,
    Compound, Opaque, Array, VLen,
  };
  Tag tag = Tag::Byte;
  std::uint32_t size = 0;                 // Compound, Opaque
  std::vector<NcCompoundField> fields;    // Compound
  std::string opaque_tag;                 // Opaque
  std::shared_ptr<const NcType> base;     // Array, VLen; never changed once built
  std::vector<std::uint64_t> dims;        // Array

  NcType() = default;
  NcType(Tag t) : tag(t) {}  // NOLINT: the plain variants read best unadorned
};

struct NcCompoundField {
  std::string name;
  std::uint64_t offset = 0;
  NcType dtype;
};

struct NcDimension {
  std::string name;
  std::uint64_t length = 0;
  bool is_unlimited = false;
};

// Index = the NcType tag of the elements; Char holds the text's bytes.
using NcAttributeValue =
    std::variant<std::vector<std::int8_t>, std::string, std::vector<std::int16_t>, std::vector<std::int32_t>,
                 std::vector<float>, std::vector<double>, std::vector<std::uint8_t>, std::vector<std::uint16_t>,
                 std::vector<std::uint32_t>, std::vector<std::int64_t>, std::vector<std::uint64_t>,
                 std::vector<std::string>>;

struct NcAttribute {
  std::string name;
  NcAttributeValue value;
};

struct NcVariable {
  std::string name;
  std::vector<NcDimension> dimensions;  // outermost first
  std::vector<NcAttribute> attributes;
  NcType dtype;
  std::uint64_t begin = 0;
  std::uint64_t data_size = 0;
  std::uint64_t record_size = 0;
  bool is_record = false;
};

struct NcGroup {
  std::string name;
  std::vector<NcDimension> dimensions;
  std::vector<NcVariable> variables;
  std::vector<NcAttribute> attributes;
  std::vector<NcGroup> groups;
};

struct ClassicHeader {
  std::vector<NcDimension> dimensions;
  std::vector<NcAttribute> attributes;
  std::vector<NcVariable> variables;
  std::uint64_t numrecs = 0;
};

// The whole file's bytes: a read-only map or an owned copy.
using ClassicStorage = std::variant<base::MappedFile, std::vector<std::uint8_t>>;

struct ClassicBody {
  ClassicStorage storage;
  NcGroup root;
  std::uint64_t numrecs = 0;

  std::span<const std::uint8_t> bytes() const;
  // Tells a mapping that [offset, offset + length) is read next, front to back.
  void will_read(std::uint64_t offset, std::uint64_t length) const;
};

// A group tree built at most once. Only a successful build is stored and
// the first store wins; a stored tree is read without locking and never
// changes until the cell goes.
class NcGroupCell {
 public:
  const NcGroup* get() const { return value_.load(std::memory_order_acquire); }
  // Keeps the tree already stored, if any, and returns the stored one.
  const NcGroup& store(NcGroup group);

 private:
  std::mutex lock_;
  std::unique_ptr<const NcGroup> owned_;
  std::atomic<const NcGroup*> value_{nullptr};
};

struct Nc4FileState {
  hdf5::Hdf5FilePtr hdf5;
  mutable NcGroupCell root_metadata;  // the root group without its children
  mutable NcGroupCell metadata_tree;  // the whole tree
  bool lenient = false;               // every opener leaves it false

  // The HDF5 reference goes first, then the built trees.
  ~Nc4FileState() { hdf5.reset(); }
};

struct Nc4Body {
  std::unique_ptr<Nc4FileState> state;  // never null in an opened file
};

struct NcFile {
  std::variant<ClassicBody, Nc4Body> body;
  NcFormat format = NcFormat::Classic;

  const ClassicBody* classic() const { return std::get_if<ClassicBody>(&body); }
  const Nc4FileState* netcdf4() const {
    const auto* b = std::get_if<Nc4Body>(&body);
    return b != nullptr ? b->state.get() : nullptr;
  }
};

using NcFilePtr = std::shared_ptr<const NcFile>;

// Lookups by '/'-separated path; exact byte comparison, first match wins.
std::string_view trim_path_slashes(std::string_view text);
const NcVariable* find_group_variable_by_path(const NcGroup& group, std::string_view path);
const NcAttribute* find_group_attribute_by_path(const NcGroup& group, std::string_view path);

std::uint64_t netcdf_type_size(const NcType& type);
bool netcdf_types_equal(const NcType& a, const NcType& b);
std::string debug_netcdf_type(const NcType& type);
std::string debug_compound_fields(const std::vector<NcCompoundField>& fields);

inline NcAttributeValue clone_netcdf_attribute_value(const NcAttributeValue& v) { return v; }

}  // namespace netcdf
