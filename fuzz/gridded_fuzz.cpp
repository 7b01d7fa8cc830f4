// Fuzz target for the access layer: the in-memory opener (NetCDF view, raw
// HDF5 opening, overrides), then every root variable described, read whole
// when small, read by its first record and by a strided selection.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "hollowell/lib/gridded.hpp"
#include "netcdf/nc4/mod.hpp"

using namespace hollowell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto handle = open_gridded_bytes(std::span<const std::uint8_t>(data, size));
  if (!handle) {
    (void)handle.error().display();
    return 0;
  }
  const netcdf::NcGroup* root = nullptr;
  if (const auto* c = handle->file->classic()) root = &c->root;
  if (const auto* s = handle->file->netcdf4()) {
    auto r = netcdf::ensure_netcdf4_root_metadata(*s);
    if (r) root = *r;
  }
  (void)find_global_attribute(*handle, "title");
  if (!root) {
    (void)read_gridded_variable(*handle, "c");
    return 0;
  }
  for (const auto& a : root->attributes) (void)attribute_first_value_f64(a.value);
  for (const auto& v : root->variables) {
    auto d = describe_gridded_variable(*handle, v.name);
    if (!d) (void)d.error().display();
    if (!d || !*d) continue;
    // The caller bounds what it asks for: the file alone does not bound
    // fill values or overlapping records.
    unsigned __int128 elements = 1;
    for (const auto& dim : (*d)->dimensions) elements *= dim.length;
    if (elements > (1u << 21)) continue;
    auto whole = read_gridded_variable(*handle, v.name);
    if (!whole) (void)whole.error().display();
    auto first = read_variable_first_record(*handle, v.name);
    if (!first) (void)first.error().display();
    std::vector<AxisSelection> cut;
    for (std::size_t i = 0; i < (*d)->dimensions.size(); ++i)
      cut.push_back(i % 2 ? AxisSelection::range(1, AxisSelection::kToEnd, 2) : AxisSelection::index(0));
    auto part = read_gridded_variable_slice(*handle, v.name, cut);
    if (!part) (void)part.error().display();
  }
  return 0;
}
