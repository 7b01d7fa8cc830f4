// Fuzz target for the NetCDF-4 reader: the in-memory open, both metadata
// builds (strict and lenient), lookups, and every variable of the tree read
// as doubles (serial and parallel) or as texts.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "netcdf/lib/open.hpp"
#include "netcdf/nc4/mod.hpp"
#include "netcdf/nc4/variables.hpp"

using namespace netcdf;

namespace {

void read_group(const NcFile& file, const NcGroup& g, const std::string& prefix, int& budget) {
  for (const NcVariable& v : g.variables) {
    if (--budget < 0) return;
    const std::string path = prefix + v.name;
    (void)find_netcdf_variable(file, path);
    (void)debug_netcdf_type(v.dtype);
    // The caller bounds how much it asks for: the file alone does not bound
    // what unwritten chunks of a large extent fill in.
    unsigned __int128 elements = 1;
    for (const auto& d : v.dimensions) elements *= d.length;
    if (elements > (1u << 16)) continue;
    if (v.dtype.tag == NcType::Tag::String) {
      auto t = read_netcdf_variable_strings(file, path);
      if (!t) (void)t.error().display();
      continue;
    }
    std::vector<AxisSelection> all(v.dimensions.size(), AxisSelection::all());
    auto a = read_netcdf_variable_slice_f64(file, path, all);
    auto b = read_netcdf_variable_slice_f64_parallel(file, path, all);
    // Both reads that succeed hand back the same doubles, bit for bit.
    if (a && b &&
        (a->values.size() != b->values.size() ||
         (!a->values.empty() && std::memcmp(a->values.data(), b->values.data(), a->values.size() * sizeof(double)) != 0)))
      __builtin_trap();
    std::vector<AxisSelection> cut;
    for (std::size_t i = 0; i < v.dimensions.size(); ++i)
      cut.push_back(i % 2 ? AxisSelection::range(1, AxisSelection::kToEnd, 2) : AxisSelection::index(0));
    (void)read_netcdf_variable_slice_f64_parallel(file, path, cut);
  }
  for (const NcGroup& child : g.groups) read_group(file, child, prefix + child.name + "/", budget);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto file = open_netcdf_bytes(std::span<const std::uint8_t>(data, size));
  if (!file) {
    (void)file.error().display();
    (void)file.error().debug();
    return 0;
  }
  const Nc4FileState* state = (*file)->netcdf4();
  if (state == nullptr) return 0;
  (void)ensure_netcdf4_root_metadata(*state);
  (void)build_netcdf4_group_metadata(state->hdf5, true, true);
  auto tree = ensure_netcdf4_metadata_tree(*state);
  if (!tree) {
    (void)tree.error().display();
    (void)tree.error().debug();
    return 0;
  }
  int budget = 64;
  read_group(**file, **tree, "", budget);
  return 0;
}
