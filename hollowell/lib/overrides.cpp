/*
 * Finds lengths for root dimensions stored as 0 from the raw HDF5 datasets of the variables that
 * use them. For each such dimension, candidates_for ranks the root variables on it. A coordinate
 * variable of the same name comes first, then time-named variables, then the rest, with ties
 * broken by the smallest product of the other extents. agreed_extent opens datasets in that order
 * and keeps the first (class, product) group that has an openable dataset. It accepts that group's
 * extent on the axis when all agree and it is nonzero. resolve_dimension_length applies the table
 * and refuses unlimited dimensions still at 0 unless the record count is known.
 */
#include <algorithm>

#include "base/checked.hpp"
#include "base/try.hpp"
#include "hdf5/dataset_lookup.hpp"
#include "hollowell/lib/gridded.hpp"
#include "hollowell/lib/model_access.hpp"

namespace hollowell {

namespace {

// klass ranks 0, 1 or 2, lower first; other_extent_product multiplies every axis but the
// dimension's, and axis is where the dimension sits.
struct OverrideCandidate {
  std::uint64_t other_extent_product = 1;
  std::size_t axis = 0;
  std::uint8_t klass = 2;
  const netcdf::NcVariable* variable = nullptr;
};

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The exact match is case-sensitive, but the time list is matched after folding: variable "Time"
// on dimension "time" is class 1, variable "time" is class 0.
std::uint8_t candidate_class(std::string_view variable, std::string_view dimension) {
  if (variable == dimension) return 0;
  const std::string l = ascii_lower(variable);
  for (const char* t : {"time", "times", "xtime", "valid_time", "forecast_time"})
    if (l == t) return 1;
  return 2;
}

std::vector<OverrideCandidate> candidates_for(std::string_view dimension,
                                              std::span<const netcdf::NcVariable> variables) {
  std::vector<OverrideCandidate> out;
  for (const auto& v : variables) {
    // axis is the first position of the dimension; variables without it are skipped.
    std::size_t axis = v.dimensions.size();
    for (std::size_t i = 0; i < v.dimensions.size(); ++i)
      if (v.dimensions[i].name == dimension) {
        axis = i;
        break;
      }
    if (axis == v.dimensions.size()) continue;
    std::uint64_t product = 1;
    bool overflow = false;
    for (std::size_t i = 0; i < v.dimensions.size() && !overflow; ++i) {
      if (i == axis) continue;
      // Unresolved lengths count as 1 so they cannot zero the product: dims (time=0, lev=0, x=10)
      // for time give 1*10 = 10.
      const std::uint64_t len = v.dimensions[i].length == 0 ? 1 : v.dimensions[i].length;
      auto p = base::checked_mul(product, len);
      if (!p) overflow = true;
      else product = *p;
    }
    // A variable whose other extents overflow is dropped as a candidate.
    if (overflow) continue;
    out.push_back({product, axis, candidate_class(v.name, dimension), &v});
  }
  // stable_sort keeps root variable order among equal keys, so the same file always yields the
  // same first candidate.
  std::stable_sort(out.begin(), out.end(), [](const OverrideCandidate& a, const OverrideCandidate& b) {
    if (a.klass != b.klass) return a.klass < b.klass;
    return a.other_extent_product < b.other_extent_product;
  });
  return out;
}

// The extent the best-placed datasets agree on, or none.
std::optional<std::uint64_t> agreed_extent(std::span<const OverrideCandidate> candidates, const hdf5::Hdf5FilePtr& raw) {
  std::vector<std::uint64_t> extents;
  std::optional<std::pair<std::uint8_t, std::uint64_t>> key;
  for (const auto& c : candidates) {
    // The group ends at the first candidate whose key differs from the first opened one's.
    if (key && *key != std::pair{c.klass, c.other_extent_product}) break;
    auto dataset = hdf5::open_dataset_by_path(raw, c.variable->name);
    // A dataset that fails to open is skipped without setting the group's key.
    if (!dataset) continue;
    if (!key) key = std::pair{c.klass, c.other_extent_product};
    const auto& dims = dataset->dataspace.dims;
    // A rank mismatch or an out-of-range axis drops the whole dimension, not just this candidate;
    // so does a dataset whose extents overflow.
    if (dims.size() != c.variable->dimensions.size() || c.axis >= dims.size()) return std::nullopt;
    std::uint64_t product = 1;
    for (std::uint64_t d : dims) {
      auto p = base::checked_mul(product, d);
      if (!p) return std::nullopt;
      product = *p;
    }
    extents.push_back(dims[c.axis]);
  }
  // A zero extent is refused, so the table never maps a name to 0. Disagreement also gives none:
  // extents {24, 24} give 24, {24, 12} none.
  if (extents.empty() || extents.front() == 0) return std::nullopt;
  for (std::uint64_t e : extents)
    if (e != extents.front()) return std::nullopt;
  return extents.front();
}

}  // namespace

AccessResult<DimensionOverrides> resolve_dimension_overrides(const netcdf::NcFile& file, const hdf5::Hdf5FilePtr& raw) {
  DimensionOverrides table;
  TRY(root, root_metadata(file));
  // No tree (a file the model refuses) means no dimensions to override.
  if (!root) return table;
  std::vector<std::string_view> zero_length;
  for (const auto& d : root->dimensions)
    if (d.length == 0) zero_length.push_back(d.name);
  // Without zero-length dimensions or a raw opening there is nothing to resolve from.
  if (zero_length.empty() || !raw) return table;
  for (std::string_view name : zero_length) {
    auto candidates = candidates_for(name, root->variables);
    // Dimensions without an agreed extent stay out of the table and keep length 0.
    if (auto extent = agreed_extent(candidates, raw)) table[std::string(name)] = *extent;
  }
  return table;
}

AccessResult<netcdf::NcDimension> resolve_dimension_length(const netcdf::NcDimension& dimension,
                                                           const DimensionOverrides& overrides,
                                                           bool record_count_known) {
  netcdf::NcDimension out = dimension;
  // The override applies by exact name and replaces the stored length.
  if (auto it = overrides.find(dimension.name); it != overrides.end()) out.length = it->second;
  // With a known record count (classic), length 0 means no records and passes.
  if (out.length == 0 && out.is_unlimited && !record_count_known) return std::unexpected(AccessError::unresolved_dimension(dimension.name));
  return out;
}

AccessResult<std::vector<std::uint64_t>> resolve_variable_shape(std::span<const netcdf::NcDimension> dimensions,
                                                                const DimensionOverrides& overrides,
                                                                bool record_count_known) {
  std::vector<std::uint64_t> lengths;
  lengths.reserve(dimensions.size());
  // The first unresolved dimension fails the whole shape.
  for (const auto& d : dimensions) {
    auto r = resolve_dimension_length(d, overrides, record_count_known);
    if (!r) return std::unexpected(std::move(r.error()));
    lengths.push_back(r->length);
  }
  return lengths;
}

bool has_overridden_dimension(std::span<const netcdf::NcDimension> dimensions, const DimensionOverrides& overrides) {
  if (overrides.empty()) return false;
  for (const auto& d : dimensions)
    if (overrides.contains(d.name)) return true;
  return false;
}

}  // namespace hollowell
