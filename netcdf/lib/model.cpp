/*
 * Implements the model's helpers: byte access to a classic file's storage, one-time publication of
 * a built group tree, path lookups in a group tree, and the size, equality and debug text of
 * NcType. A path lookup splits the path into group names and a leaf. It walks child groups by
 * exact name from the starting group, then searches the reached group's variables or attributes.
 * At each step the first match wins. The NcType helpers recurse through base pointers and compound
 * fields.
 */
#include "netcdf/lib/model.hpp"

#include <fmt/format.h>

#include "base/quote.hpp"

namespace netcdf {

// Either storage gives one contiguous read-only span over the whole file.
std::span<const std::uint8_t> ClassicBody::bytes() const {
  if (const auto* m = std::get_if<base::MappedFile>(&storage)) return {m->data(), m->size()};
  const auto& v = std::get<std::vector<std::uint8_t>>(storage);
  return {v.data(), v.size()};
}

// Only a mapping receives the read-ahead hint. For an owned vector the call does nothing.
void ClassicBody::will_read(std::uint64_t offset, std::uint64_t length) const {
  if (const auto* m = std::get_if<base::MappedFile>(&storage)) m->will_read_sequentially(offset, length);
}

// The mutex serialises stores, so only the first tree is ever owned. Later callers' trees are
// dropped, and those callers get the first tree back. The release store pairs with the acquire
// load in get(), so a reader that sees the pointer also sees the fully built tree.
const NcGroup& NcGroupCell::store(NcGroup group) {
  std::lock_guard guard(lock_);
  if (owned_ == nullptr) {
    owned_ = std::make_unique<const NcGroup>(std::move(group));
    value_.store(owned_.get(), std::memory_order_release);
  }
  return *owned_;
}

// Strips every leading and trailing slash and keeps inner ones. For example, "//a/b/" becomes
// "a/b", and a path of only slashes becomes empty.
std::string_view trim_path_slashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

namespace {

// The group the path's components lead to, and the leaf name.
const NcGroup* walk_to_leaf_group(const NcGroup& group, std::string_view path, std::string_view& leaf) {
  std::string_view p = trim_path_slashes(path);
  // A path that is empty or only slashes names nothing, so the lookup fails and leaf is left
  // untouched.
  if (p.empty()) return nullptr;
  std::string_view group_path;
  // The last slash separates the leaf from the group path. For example, "g1/g2/temp" gives leaf
  // "temp" and group path "g1/g2". Without a slash the whole path is the leaf, looked up in the
  // starting group.
  if (auto slash = p.rfind('/'); slash != std::string_view::npos) {
    leaf = p.substr(slash + 1);
    group_path = trim_path_slashes(p.substr(0, slash));
  } else {
    leaf = p;
  }
  const NcGroup* g = &group;
  while (!group_path.empty()) {
    auto slash = group_path.find('/');
    std::string_view component = group_path.substr(0, slash);
    group_path = slash == std::string_view::npos ? std::string_view{} : group_path.substr(slash + 1);
    // Empty components from doubled slashes, as in "a//b", are skipped instead of failing the
    // lookup.
    if (component.empty()) continue;
    const NcGroup* next = nullptr;
    for (const auto& child : g->groups) {
      if (child.name == component) {
        next = &child;
        break;
      }
    }
    // Any missing group ends the whole lookup with null.
    if (next == nullptr) return nullptr;
    g = next;
  }
  return g;
}

}  // namespace

const NcVariable* find_group_variable_by_path(const NcGroup& group, std::string_view path) {
  std::string_view leaf;
  const NcGroup* g = walk_to_leaf_group(group, path, leaf);
  if (g == nullptr) return nullptr;
  for (const auto& v : g->variables)
    if (v.name == leaf) return &v;
  return nullptr;
}

const NcAttribute* find_group_attribute_by_path(const NcGroup& group, std::string_view path) {
  std::string_view leaf;
  const NcGroup* g = walk_to_leaf_group(group, path, leaf);
  if (g == nullptr) return nullptr;
  for (const auto& a : g->attributes)
    if (a.name == leaf) return &a;
  return nullptr;
}

// Fixed-width tags return their element width, and String and VLen count 8 bytes. Compound and
// Opaque report the size stored in the type.
std::uint64_t netcdf_type_size(const NcType& type) {
  using T = NcType::Tag;
  switch (type.tag) {
    case T::Byte: case T::Char: case T::UByte: return 1;
    case T::Short: case T::UShort: return 2;
    case T::Int: case T::Float: case T::UInt: return 4;
    case T::Double: case T::Int64: case T::UInt64: case T::String: case T::VLen: return 8;
    case T::Compound: case T::Opaque: return type.size;
    case T::Array: {
      // Wraps like the format's own arithmetic; the NetCDF-4 mapping refuses
      // array types whose size does not fit before they get here.
      std::uint64_t n = type.base ? netcdf_type_size(*type.base) : 0;
      // For example, base Int (4 bytes) with dims [2, 3] gives 4*2*3 = 24. A missing base gives 0.
      for (auto d : type.dims) n *= d;
      return n;
    }
  }
  // Reached only for an out-of-range tag.
  return 0;
}

// Walks VLen chains in a loop and recurses for compound fields and arrays. Two types are equal
// only when their tags match, and then per tag: VLen bases must match, with both absent also
// counting as equal. Compounds must agree on size and on each field's offset, name and type, in
// order. Opaques must agree on size and tag, and arrays on dims and then base. Scalar tags need
// only the tag.
bool netcdf_types_equal(const NcType& a, const NcType& b) {
  const NcType* x = &a;
  const NcType* y = &b;
  while (true) {
    if (x->tag != y->tag) return false;
    using T = NcType::Tag;
    switch (x->tag) {
      case T::VLen:
        if (!x->base || !y->base) return !x->base && !y->base;
        x = x->base.get();
        y = y->base.get();
        continue;
      case T::Compound:
        if (x->size != y->size || x->fields.size() != y->fields.size()) return false;
        for (std::size_t i = 0; i < x->fields.size(); ++i) {
          const auto& f = x->fields[i];
          const auto& g = y->fields[i];
          if (f.offset != g.offset || f.name != g.name || !netcdf_types_equal(f.dtype, g.dtype)) return false;
        }
        return true;
      case T::Opaque: return x->size == y->size && x->opaque_tag == y->opaque_tag;
      case T::Array:
        if (x->dims != y->dims) return false;
        if (!x->base || !y->base) return !x->base && !y->base;
        return netcdf_types_equal(*x->base, *y->base);
      default: return true;
    }
  }
}

namespace {

std::string_view tag_name(NcType::Tag t) {
  static constexpr std::string_view kNames[] = {"Byte",   "Char",   "Short",    "Int",    "Float", "Double",
                                                "UByte",  "UShort", "UInt",     "Int64",  "UInt64", "String",
                                                "Compound", "Opaque", "Array", "VLen"};
  // The table is indexed by the enum value, so it must follow Tag's declaration order. Its 16
  // names cover every enumerator.
  return kNames[static_cast<std::size_t>(t)];
}

}  // namespace

std::string debug_compound_fields(const std::vector<NcCompoundField>& fields) {
  std::string out = "[";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("NcCompoundField {{ name: {}, offset: {}, dtype: {} }}", base::quote(fields[i].name),
                       fields[i].offset, debug_netcdf_type(fields[i].dtype));
  }
  return out + "]";
}

std::string debug_netcdf_type(const NcType& type) {
  using T = NcType::Tag;
  std::string name(tag_name(type.tag));
  // An absent base is shown as Byte, the default tag.
  auto base = [&] { return type.base ? debug_netcdf_type(*type.base) : std::string("Byte"); };
  switch (type.tag) {
    case T::Compound:
      return fmt::format("{} {{ size: {}, fields: {} }}", name, type.size, debug_compound_fields(type.fields));
    case T::Opaque: return fmt::format("{} {{ size: {}, tag: {} }}", name, type.size, base::quote(type.opaque_tag));
    case T::Array: {
      std::string dims = "[";
      // Joins the dims with commas, and the format adds the closing bracket. For example, the
      // output is Array { base: Int, dims: [2, 3] }.
      for (std::size_t i = 0; i < type.dims.size(); ++i) dims += (i ? ", " : "") + std::to_string(type.dims[i]);
      return fmt::format("{} {{ base: {}, dims: {}] }}", name, base(), dims);
    }
    case T::VLen: return fmt::format("{} {{ base: {} }}", name, base());
    default: return name;
  }
}

}  // namespace netcdf
