// Fuzz target for the classic NetCDF reader: the header parse through the
// in-memory open, then every variable read whole as doubles or texts.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "netcdf/lib/open.hpp"
#include "netcdf/nc4/variables.hpp"

using namespace netcdf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto file = open_netcdf_bytes(std::span<const std::uint8_t>(data, size));
  if (!file) {
    (void)file.error().display();
    (void)file.error().debug();
    return 0;
  }
  // NetCDF-4 files have a target of their own.
  if ((*file)->classic() == nullptr) return 0;
  const ClassicBody& body = *(*file)->classic();
  for (const NcVariable& v : body.root.variables) {
    (void)debug_netcdf_type(v.dtype);
    (void)find_netcdf_variable(**file, v.name);
    // The caller bounds how much it asks for; records may overlap, so the
    // file alone does not bound a whole record variable.
    unsigned __int128 elements = 1;
    for (std::size_t i = 0; i < v.dimensions.size(); ++i)
      elements *= (i == 0 && v.is_record) ? body.numrecs : v.dimensions[i].length;
    if (elements > (1u << 20)) continue;
    if (v.dtype.tag == NcType::Tag::Char) {
      (void)read_netcdf_variable_strings(**file, v.name);
    } else {
      std::vector<AxisSelection> all(v.dimensions.size(), AxisSelection::all());
      auto r = read_netcdf_variable_slice_f64(**file, v.name, all);
      if (!r) (void)r.error().display();
      std::vector<AxisSelection> cut;
      for (std::size_t i = 0; i < v.dimensions.size(); ++i)
        cut.push_back(i % 2 ? AxisSelection::range(1, AxisSelection::kToEnd, 2) : AxisSelection::index(0));
      (void)read_netcdf_variable_slice_f64(**file, v.name, cut);
    }
  }
  return 0;
}
