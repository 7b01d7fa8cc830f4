/*
 * Answers questions about a gridded file's NetCDF view. It builds a descriptor of one variable
 * with resolved dimension lengths and copied attributes, tests existence through that descriptor,
 * and looks up a global attribute by path. It also reads an attribute's first numeric value as a
 * double. Anything not found comes back as an empty optional, while read failures propagate as
 * errors.
 */
#include "base/try.hpp"
#include "hollowell/lib/gridded.hpp"
#include "hollowell/lib/model_access.hpp"

namespace hollowell {

AccessResult<std::optional<VariableDescriptor>> describe_gridded_variable(const GriddedFile& handle,
                                                                        std::string_view name) {
  TRY(found, netcdf_variable(*handle.file, name));
  if (!found) return std::nullopt;
  const netcdf::NcVariable& v = *found;
  VariableDescriptor d;
  d.file = handle.file;
  d.raw_hdf5 = handle.raw_hdf5;
  // Records whether any of the variable's dimensions is covered by the file's overrides.
  d.dimensions_overridden = has_overridden_dimension(v.dimensions, *handle.overrides);
  d.name = v.name;
  d.dimensions.reserve(v.dimensions.size());
  for (const auto& dim : v.dimensions) {
    auto resolved = resolve_dimension_length(dim, *handle.overrides, record_count_known(handle));
    // A dimension whose length cannot be resolved makes the whole variable read as absent, not as
    // an error.
    if (!resolved) return std::nullopt;
    d.dimensions.push_back(std::move(*resolved));
  }
  d.attributes.reserve(v.attributes.size());
  // Attribute values are cloned into the descriptor, never referenced from the file's tree.
  for (const auto& a : v.attributes) d.attributes.push_back({a.name, netcdf::clone_netcdf_attribute_value(a.value)});
  d.element_type = static_cast<std::uint8_t>(v.dtype.tag);
  return std::optional(std::move(d));
}

// Existence means describable, so a variable with an unresolvable dimension counts as absent.
AccessResult<bool> has_gridded_variable(const GriddedFile& handle, std::string_view name) {
  TRY(descriptor, describe_gridded_variable(handle, name));
  return descriptor.has_value();
}

AccessResult<std::optional<netcdf::NcAttribute>> find_global_attribute(const GriddedFile& handle,
                                                                       std::string_view name) {
  TRY(root, metadata_tree(*handle.file));
  // A file with no metadata tree has no global attributes.
  if (!root) return std::nullopt;
  const netcdf::NcAttribute* a = netcdf::find_group_attribute_by_path(*root, name);
  if (!a) return std::nullopt;
  return std::optional(netcdf::NcAttribute{a->name, netcdf::clone_netcdf_attribute_value(a->value)});
}

std::optional<double> attribute_first_value_f64(const netcdf::NcAttributeValue& value) {
  return std::visit(
      [](const auto& list) -> std::optional<double> {
        using L = std::decay_t<decltype(list)>;
        // Strings and string lists have no numeric value, and an empty numeric list gives none.
        // Otherwise the first element is cast to double.
        if constexpr (std::is_same_v<L, std::string> || std::is_same_v<L, std::vector<std::string>>) {
          return std::nullopt;
        } else {
          if (list.empty()) return std::nullopt;
          return static_cast<double>(list.front());
        }
      },
      value);
}

}  // namespace hollowell
