/*
 * Maps an HDF5 file written in the NetCDF-4 layout onto the NetCDF group model. The HDF5 children
 * of each group are listed. Datasets marked as dimension scales become the group's dimensions. The
 * other datasets become variables, whose dimensions are resolved through DIMENSION_LIST references
 * to the scales' header addresses. HDF5 attributes are converted to NcAttributeValue, and
 * bookkeeping names are skipped. Child groups recurse with the visible dimensions and address map
 * inherited from their parent. The lenient flag turns most per-item failures into skips; when it
 * is off, a failure becomes InvalidData naming what was being read. Finished trees are cached in a
 * file state's NcGroupCell.
 */
#include "netcdf/nc4/mod.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <limits>
#include <string_view>

#include "base/checked.hpp"
#include "base/try.hpp"
#include "hdf5/element.hpp"
#include "hdf5/global_heap.hpp"
#include "hdf5/io.hpp"
#include "hdf5/links.hpp"

namespace netcdf {

namespace {

using detail::invalid;
// Wraps an HDF5 error under a context text, so the message reads "{context}: {cause}".
NcError invalid_while(std::string context, hdf5::Hdf5Error e) {
  return NcError::invalid_data_while(std::move(context), std::move(e));
}
using detail::from_hdf5;

// ----------------------------------------------------------------------------
// Attributes

constexpr std::array<std::string_view, 8> kHiddenAttributes = {
    "NAME", "CLASS", "_nc3_strict", "_NCProperties", "_Netcdf4Dimid", "DIMENSION_LIST", "REFERENCE_LIST",
    "_Netcdf4Coordinates"};

// These names carry dimension-scale and NetCDF-4 bookkeeping and are never reported as NetCDF
// attributes. Matching is exact and case-sensitive.
bool is_hidden(std::string_view name) {
  return std::find(kHiddenAttributes.begin(), kHiddenAttributes.end(), name) != kHiddenAttributes.end();
}

// The product of the shape; an empty shape is one element. Saturates: a
// count beyond 64 bits can never be backed by the bytes present.
std::uint64_t attribute_element_count(const std::vector<std::uint64_t>& shape) {
  // For example, shape [3, 4] gives 12.
  return base::saturating_product(shape);
}

// The first element that does not fit decides the message, before anything
// is reserved for the count.
[[nodiscard]] hdf5::Result<void> check_attribute_length(std::uint64_t n, std::uint64_t s, std::uint64_t have) {
  // have / s counts the whole elements present, and the data is long enough once that reaches n.
  // Otherwise need is the byte end of the first missing element. For example, n=5, s=4 and have=10
  // give 2 whole elements, so need = (2+1)*4 = 12. Dividing instead of computing n*s cannot
  // overflow on huge counts.
  if (have / s >= n) return {};
  const std::uint64_t need = (have / s + 1) * s;
  return std::unexpected(hdf5::Hdf5Error::invalid_data(
      fmt::format("attribute data too short: need {} bytes, have {}", need, have)));
}

template <class T>
[[nodiscard]] hdf5::Result<NcAttributeValue> decode_numbers(const hdf5::Attribute& a, std::uint64_t n, std::uint64_t s) {
  // The length is checked before reserve, so a saturated count fails before allocating. After the
  // check, every slice [i*s, i*s+s) lies within the data.
  TRY_VOID(check_attribute_length(n, s, a.data.size()));
  std::vector<T> values;
  values.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    TRY(v, hdf5::decode_scalar<T>(hdf5::Bytes(a.data).subspan(i * s, s), a.datatype));
    values.push_back(v);
  }
  return NcAttributeValue(std::move(values));
}

// True for a variable-length sequence of one-byte integers. need_unsigned additionally requires
// the integer to be unsigned. Such types are read as text.
bool is_vlen_of_bytes(const hdf5::Datatype& t, bool need_unsigned) {
  const auto* v = t.as<hdf5::VarLen>();
  if (v == nullptr || !v->base) return false;
  const auto* f = v->base->as<hdf5::FixedPoint>();
  return f != nullptr && f->size == 1 && (!need_unsigned || !f->is_signed);
}

enum class AttributeOutcome { Value, Unsupported };

struct Converted {
  AttributeOutcome outcome = AttributeOutcome::Unsupported;
  NcAttributeValue value;
};

// Returns Unsupported, the default Converted, for a datatype with no mapping, and leaves the
// decision to the caller. Decoding failures are errors. Integers and floats keep their width and
// signedness, so the variant index matches the NcType tag. A single string becomes one text at
// index 1. Several fixed-size strings become a string vector, while several variable-length HDF5
// strings fail with a type mismatch.
[[nodiscard]] hdf5::Result<Converted> convert_attribute(const hdf5::Attribute& a, const hdf5::Hdf5File* file) {
  const std::uint64_t n = attribute_element_count(a.shape);
  // A scalar has an empty shape. A one-element array also counts as a single value and is stored
  // as plain text.
  const bool one = a.shape.empty() || n == 1;
  auto value = [](hdf5::Result<NcAttributeValue> r) -> hdf5::Result<Converted> {
    if (!r) return std::unexpected(std::move(r.error()));
    return Converted{AttributeOutcome::Value, std::move(*r)};
  };
  auto text = [&]() -> hdf5::Result<Converted> {
    TRY(t, hdf5::attribute_value_as_string(a.data, a.datatype));
    // Index 1 is the Char alternative, which holds the text's bytes.
    return Converted{AttributeOutcome::Value, NcAttributeValue(std::in_place_index<1>, std::move(t))};
  };
  if (const auto* f = a.datatype.as<hdf5::FixedPoint>()) {
    switch (f->size) {
      case 1: return f->is_signed ? value(decode_numbers<std::int8_t>(a, n, 1)) : value(decode_numbers<std::uint8_t>(a, n, 1));
      case 2: return f->is_signed ? value(decode_numbers<std::int16_t>(a, n, 2)) : value(decode_numbers<std::uint16_t>(a, n, 2));
      case 4: return f->is_signed ? value(decode_numbers<std::int32_t>(a, n, 4)) : value(decode_numbers<std::uint32_t>(a, n, 4));
      case 8: return f->is_signed ? value(decode_numbers<std::int64_t>(a, n, 8)) : value(decode_numbers<std::uint64_t>(a, n, 8));
      default: return Converted{};
    }
  }
  if (const auto* f = a.datatype.as<hdf5::FloatingPoint>()) {
    if (f->size == 4) return value(decode_numbers<float>(a, n, 4));
    if (f->size == 8) return value(decode_numbers<double>(a, n, 8));
    return Converted{};
  }
  if (const auto* s = a.datatype.as<hdf5::StringType>()) {
    if (one) return text();
    if (s->size.is_variable())
      return std::unexpected(hdf5::Hdf5Error::type_mismatch("String array", hdf5::fmt_debug_datatype(a.datatype)));
    // Fixed sizes are never 0: a stored size of 0 decodes as variable.
    const std::uint64_t size = s->size.bytes;
    std::vector<std::string> texts;
    // Each element gets its own slice. A short buffer ends the list early instead of failing, and
    // a partial last slice is decoded as it is. For example, size 4, n=3 and 10 bytes give slices
    // of 4, 4 and 2 bytes.
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t start = i * size;
      if (start >= a.data.size()) break;
      const std::uint64_t len = std::min<std::uint64_t>(size, a.data.size() - start);
      TRY(t, hdf5::decode_padded_string(hdf5::Bytes(a.data).subspan(start, len), s->padding));
      texts.push_back(std::move(t));
    }
    return Converted{AttributeOutcome::Value, NcAttributeValue(std::move(texts))};
  }
  if (is_vlen_of_bytes(a.datatype, true)) {
    if (one) return text();
    // netCDF-C writes string attributes of several values as references to
    // the global heap, one per value.
    if (file != nullptr) {
      // Each reference takes size_of_offsets bytes plus 8 more. For example, 8-byte offsets give
      // 16 bytes per value.
      const std::uint64_t r = std::uint64_t{file->size_of_offsets()} + 8;
      TRY_VOID(check_attribute_length(n, r, a.data.size()));
      std::vector<std::string> texts;
      texts.reserve(n);
      for (std::uint64_t i = 0; i < n; ++i) {
        auto bytes = hdf5::read_vlen_heap_bytes(hdf5::Bytes(a.data).subspan(i * r, r), file->storage(),
                                                file->size_of_offsets(), file->size_of_lengths());
        // A failed heap read is replaced by an empty buffer, so that value is decoded from no
        // bytes instead of failing the attribute.
        if (!bytes) bytes.emplace();
        TRY(t, hdf5::decode_nul_terminated_string(*bytes));
        texts.push_back(std::move(t));
      }
      return Converted{AttributeOutcome::Value, NcAttributeValue(std::move(texts))};
    }
  }
  // Reached for unmapped datatypes, and for several byte-vlen strings when no file is given to
  // read the heap.
  return Converted{};
}

// Output keeps the input order. Hidden names are skipped before any decoding, so their content can
// never cause an error.
[[nodiscard]] NcResult<std::vector<NcAttribute>> decode_attributes(std::span<const hdf5::Attribute> attributes, bool lenient,
                                                     const hdf5::Hdf5File* file) {
  std::vector<NcAttribute> out;
  for (const auto& a : attributes) {
    if (is_hidden(a.name)) continue;
    auto converted = convert_attribute(a, file);
    if (!converted) {
      if (lenient) continue;
      return std::unexpected(
          invalid_while(fmt::format("attribute '{}' could not be decoded", a.name), std::move(converted.error())));
    }
    if (converted->outcome == AttributeOutcome::Unsupported) {
      if (lenient) continue;
      return std::unexpected(invalid(fmt::format("attribute '{}' uses unsupported NetCDF-4 datatype {}", a.name,
                                                 hdf5::fmt_debug_datatype(a.datatype))));
    }
    out.push_back(NcAttribute{a.name, std::move(converted->value)});
  }
  return out;
}

// ----------------------------------------------------------------------------
// Dimension scales

const hdf5::AttributeMessage* find_attribute(const hdf5::Dataset& d, std::string_view name) {
  for (const auto& m : d.attribute_messages)
    if (m.name == name) return &m;
  return nullptr;
}

// Returns the text after the last slash, or the whole path when there is none. For example,
// "/g/temp" gives "temp".
std::string last_component(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

constexpr std::string_view kScaleMarker = "DIMENSION_SCALE";
constexpr std::string_view kNotAVariable = "This is a netCDF dimension but not a netCDF variable";

// Nothing: no CLASS attribute; otherwise its text or the decoder's error.
std::optional<hdf5::Result<std::string>> class_text(const hdf5::Dataset& d) {
  const hdf5::AttributeMessage* m = find_attribute(d, "CLASS");
  if (m == nullptr) return std::nullopt;
  hdf5::Attribute a = hdf5::convert_attribute_message(*m, *d.file);
  return hdf5::attribute_value_as_string(a.data, a.datatype);
}

// has_dimid records whether _Netcdf4Dimid was read. address is the dataset's header address, which
// is the key that DIMENSION_LIST references resolve to.
struct ScaleEntry {
  bool has_dimid = false;
  std::int64_t dimid = 0;
  NcDimension dimension;
  std::uint64_t address = 0;
};

// ----------------------------------------------------------------------------
// Variables

[[nodiscard]] NcResult<std::vector<std::uint64_t>> dimension_list_addresses(const hdf5::Dataset& d, const hdf5::Hdf5File& file) {
  // Each of the rank entries is a u32 length, an o-byte heap collection address and a u32 index,
  // so o+8 bytes in all. The collection at that address is read and the object with the wanted
  // index is taken. The object's first o bytes give the referenced dataset's header address. The
  // result is in dataspace order, outermost first.
  const std::string& path = d.path;
  const std::uint64_t rank = d.dataspace.dims.size();
  std::vector<std::uint64_t> out;
  // netCDF-C writes no DIMENSION_LIST for a scalar variable: it has no
  // dimension to name.
  if (rank == 0) return out;
  const hdf5::AttributeMessage* m = find_attribute(d, "DIMENSION_LIST");
  if (m == nullptr) return std::unexpected(invalid(fmt::format("dataset '{}' is missing required DIMENSION_LIST metadata", path)));
  hdf5::Attribute a = hdf5::convert_attribute_message(*m, file);
  if (a.data.empty()) return std::unexpected(invalid(fmt::format("dataset '{}' has empty DIMENSION_LIST metadata", path)));
  const std::uint8_t o = file.size_of_offsets();
  const std::uint64_t element = std::uint64_t{o} + 8;
  // Counting whole entries avoids multiplying rank by the entry size. For example, 8-byte offsets
  // and rank 3 need 48 bytes.
  if (a.data.size() / element < rank)
    return std::unexpected(invalid(fmt::format("dataset '{}' has truncated DIMENSION_LIST metadata", path)));
  hdf5::ByteCursor c(a.data);
  out.reserve(rank);
  for (std::uint64_t i = 0; i < rank; ++i) {
    auto length = c.read_le_u32();
    auto address = c.read_sized_offset(o);
    auto index = c.read_le_u32();
    if (!length || !address || !index)
      return std::unexpected(invalid(fmt::format("dataset '{}' has truncated DIMENSION_LIST metadata", path)));
    // A zero length or the undefined address marks a reference that was never set.
    if (*length == 0 || *address == hdf5::undefined_address(o))
      return std::unexpected(invalid(fmt::format("dataset '{}' has an unresolved DIMENSION_LIST reference", path)));
    auto objects = hdf5::read_global_heap_collection(file.storage(), *address, file.size_of_lengths());
    if (!objects)
      return std::unexpected(invalid_while(
          fmt::format("dataset '{}' has unreadable DIMENSION_LIST heap object", path), std::move(objects.error())));
    // Only the low 16 bits of the stored index are compared against the heap objects' indices.
    const std::uint16_t wanted = static_cast<std::uint16_t>(*index & 0xFFFF);
    const hdf5::GlobalHeapObject* object = nullptr;
    for (const auto& obj : *objects) {
      if (obj.index == wanted) {
        object = &obj;
        break;
      }
    }
    if (object == nullptr)
      return std::unexpected(
          invalid(fmt::format("dataset '{}' references missing DIMENSION_LIST heap object {}", path, wanted)));
    if (object->data.size() < o)
      return std::unexpected(invalid(fmt::format("dataset '{}' has empty DIMENSION_LIST references", path)));
    hdf5::ByteCursor r(object->data);
    // The size check above guarantees o bytes, so this read always yields a value.
    out.push_back(*r.read_sized_offset(o));
  }
  return out;
}

// Every address must appear in the map, which holds this group's scales and every ancestor's. Each
// dimension is copied, so later is_unlimited changes touch only the variable's copy.
[[nodiscard]] NcResult<std::vector<NcDimension>> resolve_dimensions(const hdf5::Dataset& d, const hdf5::Hdf5File& file,
                                                      const DimensionScaleMap& map) {
  TRY(addresses, dimension_list_addresses(d, file));
  std::vector<NcDimension> dims;
  dims.reserve(addresses.size());
  for (std::uint64_t address : addresses) {
    auto it = map.find(address);
    if (it == map.end())
      return std::unexpected(
          invalid(fmt::format("dataset '{}' references unknown dimension scale address {:#x}", d.path, address)));
    dims.push_back(it->second);
  }
  return dims;
}

// The lenient fallback pairs each dataspace size with the first unused visible dimension of the
// same length, and otherwise invents one named dim_{size}. For example, dims [10, 10] with visible
// x(10) and y(10) give x then y. With only x(10) visible, the second dimension becomes dim_10.
std::vector<NcDimension> fallback_dimensions(const hdf5::Dataset& d, std::span<const NcDimension> visible) {
  std::vector<bool> taken(visible.size(), false);
  std::vector<NcDimension> dims;
  for (std::uint64_t s : d.dataspace.dims) {
    bool found = false;
    for (std::size_t k = 0; k < visible.size(); ++k) {
      if (!taken[k] && visible[k].length == s) {
        taken[k] = true;
        dims.push_back(visible[k]);
        found = true;
        break;
      }
    }
    if (!found) dims.push_back(NcDimension{fmt::format("dim_{}", s), s, false});
  }
  return dims;
}

// A committed datatype (a NetCDF-4 user type) lists among a group's
// children like a group: its header holds a datatype and no group message.
bool is_committed_datatype(const hdf5::Group& child) {
  // An unreadable header counts as not a datatype. The child is then walked as a group, and its
  // failure surfaces when that group is listed.
  auto header = hdf5::load_object_header_cached(*child.file, child.header_address);
  if (!header) return false;
  bool datatype = false;
  // Any group-style message settles the question at once, whatever the other messages are.
  for (const auto& m : (*header)->messages) {
    switch (m.kind()) {
      case hdf5::HeaderMessageKind::Link:
      case hdf5::HeaderMessageKind::LinkInfo:
      case hdf5::HeaderMessageKind::GroupInfo:
      case hdf5::HeaderMessageKind::SymbolTable: return false;
      case hdf5::HeaderMessageKind::Datatype: datatype = true; break;
      default: break;
    }
  }
  return datatype;
}

// Turns a multiplication overflow into InvalidData naming the quantity. This happens even in
// lenient mode.
[[nodiscard]] NcResult<std::uint64_t> checked_product(std::uint64_t a, std::uint64_t b, std::string_view quantity) {
  const auto r = base::checked_mul(a, b);
  if (!r) return std::unexpected(overflow_error(quantity));
  return *r;
}

}  // namespace

// ----------------------------------------------------------------------------

NcResult<std::vector<NcAttribute>> read_object_attributes_as_netcdf(const hdf5::Group& object, bool lenient) {
  // A failed attribute load keeps the Hdf5 kind, while a decoding failure becomes InvalidData.
  auto loaded = hdf5::group_attributes(object);
  if (!loaded) return std::unexpected(from_hdf5(std::move(loaded.error())));
  return decode_attributes(*loaded, lenient, object.file.get());
}

NcResult<std::vector<NcAttribute>> decode_netcdf4_attributes(std::span<const hdf5::Attribute> attributes,
                                                             bool lenient, const hdf5::Hdf5File* file) {
  return decode_attributes(attributes, lenient, file);
}

// Only datasets whose CLASS text is exactly DIMENSION_SCALE count. The dimension's name is the
// NAME text, unless that text starts with kNotAVariable or, in lenient mode, cannot be read; then
// the dataset's last path component is used. The length is the first extent, or 0 for a scalar.
// The dimension is unlimited when the first maximum extent is the all-ones 64-bit value.
NcResult<DimensionScales> collect_dimension_scales(std::span<const hdf5::Dataset> datasets, bool lenient) {
  std::vector<ScaleEntry> entries;
  for (const auto& d : datasets) {
    auto cls = class_text(d);
    if (!cls) continue;
    if (!*cls) {
      if (lenient) continue;
      return std::unexpected(
          invalid_while(fmt::format("dataset '{}' has unreadable CLASS attribute", d.path), std::move(cls->error())));
    }
    if (**cls != kScaleMarker) continue;

    ScaleEntry e;
    std::optional<std::string> name;
    if (const auto* m = find_attribute(d, "NAME")) {
      hdf5::Attribute a = hdf5::convert_attribute_message(*m, *d.file);
      auto text = hdf5::attribute_value_as_string(a.data, a.datatype);
      if (!text) {
        if (!lenient)
          return std::unexpected(invalid_while(fmt::format("dimension scale '{}' has unreadable NAME attribute", d.path),
                                               std::move(text.error())));
      } else if (!text->starts_with(kNotAVariable)) {
        name = std::move(*text);
      }
    }
    e.dimension.name = name ? std::move(*name) : last_component(d.path);
    e.dimension.length = d.dataspace.dims.empty() ? 0 : d.dataspace.dims.front();
    e.dimension.is_unlimited = d.dataspace.max_dims && !d.dataspace.max_dims->empty() &&
                               d.dataspace.max_dims->front() == std::numeric_limits<std::uint64_t>::max();
    if (const auto* m = find_attribute(d, "_Netcdf4Dimid")) {
      hdf5::Attribute a = hdf5::convert_attribute_message(*m, *d.file);
      auto id = hdf5::decode_scalar_i32(a.data, a.datatype);
      if (id) {
        e.has_dimid = true;
        e.dimid = *id;
      } else if (!lenient) {
        return std::unexpected(invalid_while(
            fmt::format("dimension scale '{}' has unreadable _Netcdf4Dimid attribute", d.path), std::move(id.error())));
      }
    }
    e.address = d.header_address;
    entries.push_back(std::move(e));
  }
  // A stable sort by _Netcdf4Dimid. Scales without an id go after all numbered ones and keep their
  // listing order. For example, ids 2, none and 0 come out as 0, 2, none.
  std::stable_sort(entries.begin(), entries.end(), [](const ScaleEntry& a, const ScaleEntry& b) {
    const auto key = [](const ScaleEntry& e) { return e.has_dimid ? e.dimid : std::numeric_limits<std::int64_t>::max(); };
    return key(a) < key(b);
  });
  DimensionScales out;
  out.map.reserve(entries.size());
  out.dimensions.reserve(entries.size());
  for (auto& e : entries) {
    // A later entry with the same address replaces the earlier one in the map, but the dimension
    // list keeps both.
    out.map.insert_or_assign(e.address, e.dimension);
    out.dimensions.push_back(std::move(e.dimension));
  }
  return out;
}

// Enums are unwrapped down to their base type first, so an enum dataset maps to its storage
// integer. An enum without a base is an error.
NcResult<NcType> netcdf4_type_of_datatype(const hdf5::Datatype& datatype) {
  const hdf5::Datatype* t = &datatype;
  while (const auto* e = t->as<hdf5::EnumType>()) {
    if (!e->base) return std::unexpected(invalid(fmt::format("HDF5 datatype {} has no NetCDF-4 equivalent", hdf5::fmt_debug_datatype(*t))));
    t = e->base.get();
  }
  using Tag = NcType::Tag;
  switch (t->kind()) {
    case hdf5::DatatypeKind::FixedPoint: {
      const auto& f = *t->as<hdf5::FixedPoint>();
      switch (f.size) {
        case 1: return NcType(f.is_signed ? Tag::Byte : Tag::UByte);
        case 2: return NcType(f.is_signed ? Tag::Short : Tag::UShort);
        case 4: return NcType(f.is_signed ? Tag::Int : Tag::UInt);
        case 8: return NcType(f.is_signed ? Tag::Int64 : Tag::UInt64);
        default: return std::unexpected(invalid(fmt::format("unsupported HDF5 integer size {} for NetCDF-4", f.size)));
      }
    }
    case hdf5::DatatypeKind::FloatingPoint: {
      const auto& f = *t->as<hdf5::FloatingPoint>();
      if (f.size == 4) return NcType(Tag::Float);
      if (f.size == 8) return NcType(Tag::Double);
      return std::unexpected(invalid(fmt::format("unsupported HDF5 float size {} for NetCDF-4", f.size)));
    }
    case hdf5::DatatypeKind::String: return NcType(Tag::String);
    case hdf5::DatatypeKind::Compound: {
      const auto& c = *t->as<hdf5::Compound>();
      NcType out(Tag::Compound);
      out.size = c.size;
      out.fields.reserve(c.fields.size());
      for (const auto& f : c.fields) {
        TRY(member, netcdf4_type_of_datatype(f.datatype));
        out.fields.push_back(NcCompoundField{f.name, f.byte_offset, std::move(member)});
      }
      return out;
    }
    case hdf5::DatatypeKind::Array: {
      const auto& a = *t->as<hdf5::ArrayType>();
      // An array or vlen without a base falls out of the switch to the shared error below.
      if (!a.base) break;
      TRY(base, netcdf4_type_of_datatype(*a.base));
      NcType out(Tag::Array);
      out.base = std::make_shared<const NcType>(std::move(base));
      out.dims = a.dims;
      return out;
    }
    case hdf5::DatatypeKind::VarLen: {
      const auto& v = *t->as<hdf5::VarLen>();
      if (!v.base) break;
      // A vlen of unsigned bytes maps to String, and this check comes before the general VLen
      // mapping.
      if (is_vlen_of_bytes(*t, true)) return NcType(Tag::String);
      TRY(base, netcdf4_type_of_datatype(*v.base));
      NcType out(Tag::VLen);
      out.base = std::make_shared<const NcType>(std::move(base));
      return out;
    }
    case hdf5::DatatypeKind::Opaque: {
      const auto& o = *t->as<hdf5::Opaque>();
      NcType out(Tag::Opaque);
      out.size = o.size;
      out.opaque_tag = o.tag;
      return out;
    }
    // Enum cannot remain after the unwrapping loop. Reference and bitfield types have no NetCDF-4
    // mapping.
    case hdf5::DatatypeKind::Enum:
    case hdf5::DatatypeKind::Reference:
    case hdf5::DatatypeKind::Bitfield: break;
  }
  return std::unexpected(
      invalid(fmt::format("HDF5 datatype {} has no NetCDF-4 equivalent", hdf5::fmt_debug_datatype(*t))));
}

// Own dimensions come first, then the inherited ones whose names no own dimension shadows. For
// example, own [time] with inherited [time, lat] gives [own time, lat].
std::vector<NcDimension> merge_visible_dimensions(std::span<const NcDimension> own,
                                                  std::span<const NcDimension> inherited) {
  std::vector<NcDimension> out(own.begin(), own.end());
  for (const auto& d : inherited) {
    const bool hidden = std::any_of(own.begin(), own.end(), [&](const NcDimension& o) { return o.name == d.name; });
    if (!hidden) out.push_back(d);
  }
  return out;
}

// Dimension-scale datasets are not variables and are skipped. An unreadable CLASS fails unless
// lenient, and in lenient mode that dataset is still treated as a variable. Resolved dimensions
// are used when available; otherwise lenient mode falls back to matching the visible dimensions by
// length.
NcResult<std::vector<NcVariable>> build_netcdf4_variables(std::span<const hdf5::Dataset> datasets,
                                                          const hdf5::Hdf5File& file,
                                                          std::span<const NcDimension> visible,
                                                          const DimensionScaleMap& map, bool lenient) {
  std::vector<NcVariable> out;
  for (const auto& d : datasets) {
    if (auto cls = class_text(d)) {
      if (!*cls) {
        if (!lenient)
          return std::unexpected(invalid_while(fmt::format("dataset '{}' has unreadable CLASS attribute", d.path),
                                               std::move(cls->error())));
      } else if (**cls == kScaleMarker) {
        continue;
      }
    }
    auto type = netcdf4_type_of_datatype(d.datatype);
    if (!type) {
      if (lenient) continue;
      return std::unexpected(NcError::invalid_data_while(
          fmt::format("dataset '{}' uses unsupported NetCDF-4 type", d.path), std::move(type.error())));
    }
    NcVariable v;
    auto dims = resolve_dimensions(d, file, map);
    if (dims) {
      v.dimensions = std::move(*dims);
    } else {
      if (!lenient) return std::unexpected(std::move(dims.error()));
      v.dimensions = fallback_dimensions(d, visible);
    }
    // An unlimited maximum extent marks that position's dimension as unlimited, even when the
    // resolved scale said otherwise. Positions beyond the resolved dimensions are ignored.
    if (d.dataspace.max_dims) {
      const auto& max = *d.dataspace.max_dims;
      for (std::size_t j = 0; j < max.size() && j < v.dimensions.size(); ++j)
        if (max[j] == std::numeric_limits<std::uint64_t>::max()) v.dimensions[j].is_unlimited = true;
    }
    // A record variable is one whose outermost dimension is the unlimited
    // one, as in the classic formats.
    v.is_record = !v.dimensions.empty() && v.dimensions.front().is_unlimited;
    const std::uint64_t e = netcdf_type_size(*type);
    std::uint64_t count = 1;
    for (std::uint64_t s : d.dataspace.dims) {
      TRY(next, checked_product(count, s, "NetCDF-4 variable element count"));
      count = next;
    }
    TRY(data_size, checked_product(count, e, "NetCDF-4 variable size in bytes"));
    std::uint64_t record_count = 1;
    // record_size is the product of every extent after the first, times the element size. For
    // example, Float with dims [7 unlimited, 10, 20] gives data_size 7*10*20*4 = 5600 and
    // record_size 10*20*4 = 800. For a non-record or one-dimensional variable, record_count stays
    // 1, so record_size equals the element size.
    if (v.is_record && d.dataspace.dims.size() >= 2) {
      for (std::size_t j = 1; j < d.dataspace.dims.size(); ++j) {
        TRY(next, checked_product(record_count, d.dataspace.dims[j], "NetCDF-4 record element count"));
        record_count = next;
      }
    }
    TRY(record_size, checked_product(record_count, e, "NetCDF-4 record size in bytes"));
    v.data_size = data_size;
    v.record_size = record_size;
    std::vector<hdf5::Attribute> attributes;
    attributes.reserve(d.attribute_messages.size());
    for (const auto& m : d.attribute_messages) attributes.push_back(hdf5::convert_attribute_message(m, file));
    TRY(converted, decode_attributes(attributes, lenient, &file));
    v.attributes = std::move(converted);
    v.dtype = std::move(*type);
    v.name = last_component(d.path);
    // begin holds the dataset's header address here, not a byte offset into the file's data.
    v.begin = d.header_address;
    out.push_back(std::move(v));
  }
  return out;
}

// Walks depth-first. ancestors holds the header addresses of the groups on the current path; each
// is pushed before descending and popped on every return after the push. A cycle therefore fails,
// while siblings may still share objects. This group's scales are merged into a copy of the
// inherited map, so a child's references can resolve to any ancestor's scale.
NcResult<NcGroup> build_netcdf4_child_groups(const hdf5::Group& group, std::string name,
                                             std::span<const NcDimension> inherited_dimensions,
                                             const DimensionScaleMap& inherited_map, bool lenient,
                                             std::vector<std::uint64_t>& ancestors) {
  // A hard link back to an enclosing group would make the tree infinite.
  if (std::find(ancestors.begin(), ancestors.end(), group.header_address) != ancestors.end())
    return std::unexpected(invalid(fmt::format("group '{}' contains one of its own ancestors", name)));
  // ancestors.size() is this group's depth, and nesting beyond kMaxGroupDepth fails.
  if (ancestors.size() > kMaxGroupDepth)
    return std::unexpected(invalid(fmt::format("group '{}' is nested deeper than {} levels", name, kMaxGroupDepth)));
  auto children = hdf5::list_group_children(group);
  // Below the root the failing object is named: a member whose header
  // cannot be read is listed as a group and fails here.
  if (!children)
    return std::unexpected(from_hdf5(ancestors.empty() ? std::move(children.error())
                                                       : hdf5::with_path_context(std::move(children.error()), group.path)));
  TRY(scales, collect_dimension_scales(children->datasets, lenient));
  NcGroup out;
  out.name = std::move(name);
  out.dimensions = merge_visible_dimensions(scales.dimensions, inherited_dimensions);
  DimensionScaleMap map = inherited_map;
  // Local scales replace inherited entries that have the same address.
  for (auto& [address, dim] : scales.map) map.insert_or_assign(address, std::move(dim));
  TRY(variables, build_netcdf4_variables(children->datasets, *group.file, out.dimensions, map, lenient));
  out.variables = std::move(variables);
  TRY(attributes, read_object_attributes_as_netcdf(group, lenient));
  out.attributes = std::move(attributes);
  ancestors.push_back(group.header_address);
  for (const auto& child : children->groups) {
    // Committed datatypes are listed alongside groups but are not NetCDF groups.
    if (is_committed_datatype(child)) continue;
    // Listed by its name alone; walked with its path from the root.
    hdf5::Group below = child;
    // Child paths arrive relative to their parent. The root's "/" is dropped to avoid a doubled
    // slash: group "/a" with child "b" gives "/a/b", and the root with child "a" gives "/a".
    below.path = (group.path == "/" ? std::string() : group.path) + "/" + child.path;
    auto built = build_netcdf4_child_groups(below, last_component(child.path), out.dimensions, map, lenient, ancestors);
    if (!built) {
      ancestors.pop_back();
      return std::unexpected(std::move(built.error()));
    }
    out.groups.push_back(std::move(*built));
  }
  ancestors.pop_back();
  return out;
}

// Non-recursive mode builds only the root's own dimensions, variables and attributes. It has no
// child groups, no inherited map and no ancestor checks.
NcResult<NcGroup> build_netcdf4_group_metadata(const hdf5::Hdf5FilePtr& file, bool lenient, bool recursive) {
  auto root = hdf5::root_group(file);
  if (!root) return std::unexpected(from_hdf5(std::move(root.error())));
  if (recursive) {
    std::vector<std::uint64_t> ancestors;
    return build_netcdf4_child_groups(*root, "/", {}, DimensionScaleMap{}, lenient, ancestors);
  }
  auto children = hdf5::list_group_children(*root);
  if (!children) return std::unexpected(from_hdf5(std::move(children.error())));
  TRY(scales, collect_dimension_scales(children->datasets, lenient));
  NcGroup out;
  out.name.push_back('/');  // assigning "/" trips a false -Wrestrict in g++ 12
  out.dimensions = std::move(scales.dimensions);
  TRY(variables, build_netcdf4_variables(children->datasets, *file, out.dimensions, scales.map, lenient));
  out.variables = std::move(variables);
  TRY(attributes, read_object_attributes_as_netcdf(*root, lenient));
  out.attributes = std::move(attributes);
  return out;
}

namespace {

[[nodiscard]] NcResult<const NcGroup*> ensure(const Nc4FileState& state, NcGroupCell& cell, bool recursive) {
  // Later calls return the published tree. A failed build stores nothing, so the next call tries
  // again.
  if (const NcGroup* built = cell.get()) return built;
  // Built without a lock: concurrent first callers each build, the first
  // stored tree wins.
  TRY(group, build_netcdf4_group_metadata(state.hdf5, state.lenient, recursive));
  return &cell.store(std::move(group));
}

}  // namespace

NcResult<const NcGroup*> ensure_netcdf4_root_metadata(const Nc4FileState& state) {
  // root_metadata and metadata_tree are separate cells, so the root-only build and the full build
  // are cached independently.
  return ensure(state, state.root_metadata, false);
}

NcResult<const NcGroup*> ensure_netcdf4_metadata_tree(const Nc4FileState& state) {
  return ensure(state, state.metadata_tree, true);
}

// Only the presence of the attribute is tested, not its value.
NcResult<bool> root_has_nc3_strict(const hdf5::Hdf5FilePtr& file) {
  auto root = hdf5::root_group(file);
  if (!root) return std::unexpected(from_hdf5(std::move(root.error())));
  auto attributes = hdf5::group_attributes(*root);
  if (!attributes) return std::unexpected(from_hdf5(std::move(attributes.error())));
  return std::any_of(attributes->begin(), attributes->end(),
                     [](const hdf5::Attribute& a) { return a.name == "_nc3_strict"; });
}

}  // namespace netcdf
