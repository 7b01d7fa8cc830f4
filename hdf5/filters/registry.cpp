/*
 * Keeps the table that maps HDF5 filter ids to the functions that decode them, and calls into it.
 * default_filter_registry registers six decoders and then marks every id it holds as built-in. A
 * later register_filter under one of those ids removes that mark, so is_builtin reports only ids
 * that still hold the stock function. apply_filter looks up the entry's id and calls the function,
 * and an id with no function becomes UnsupportedFilter. filter_limits_for_chunk gives the size
 * bounds that each stage receives.
 */
#include "hdf5/filters/registry.hpp"

#include <string>

namespace hdf5 {

FilterLimits filter_limits_for_chunk(std::uint64_t chunk_bytes) {
  // Room for stored data that grew a little under compression.
  const std::uint64_t margin = chunk_bytes / 8 + 65536;
  // Saturates rather than wrapping. For a 1048576-byte chunk the margin is 131072 + 65536 =
  // 196608, so max is 1245184.
  const std::uint64_t max = chunk_bytes > UINT64_MAX - margin ? UINT64_MAX : chunk_bytes + margin;
  return {chunk_bytes, max};
}

void FilterRegistry::register_filter(std::uint16_t id, FilterFn fn) {
  // operator[] inserts a new id or overwrites an existing one.
  filters_[id] = std::move(fn);
  // Clears the built-in mark, so a replaced stock id reports false from is_builtin.
  builtin_.erase(id);
}

bool FilterRegistry::is_builtin(std::uint16_t id) const { return builtin_.contains(id); }

const FilterFn* FilterRegistry::find(std::uint16_t id) const {
  auto it = filters_.find(id);
  return it == filters_.end() ? nullptr : &it->second;
}

std::shared_ptr<FilterRegistry> default_filter_registry() {
  auto r = std::make_shared<FilterRegistry>();
  // Deflate is the only stage here that receives the expected size as well as the cap.
  r->register_filter(1, [](const FilterParams&, std::span<const std::uint8_t> in, std::uint64_t, FilterLimits l) {
    return inflate_zlib(in, l.expected, l.max);
  });
  // Shuffle ignores the limits because its output is the same length as its input.
  r->register_filter(2, [](const FilterParams&, std::span<const std::uint8_t> in, std::uint64_t element_size,
                           FilterLimits) -> Result<ByteVec> { return unshuffle(in, element_size); });
  r->register_filter(3, [](const FilterParams&, std::span<const std::uint8_t> in, std::uint64_t, FilterLimits) {
    return verify_fletcher32(in);
  });
  r->register_filter(5, [](const FilterParams& f, std::span<const std::uint8_t> in, std::uint64_t, FilterLimits l) {
    return decode_nbit(f.client_data, in, l.max);
  });
  r->register_filter(6, [](const FilterParams& f, std::span<const std::uint8_t> in, std::uint64_t, FilterLimits l) {
    return decode_scaleoffset(f.client_data, in, l.max);
  });
  r->register_filter(32004, [](const FilterParams&, std::span<const std::uint8_t> in, std::uint64_t,
                               FilterLimits l) { return decode_lz4(in, l.max); });
  // This must run after the registrations, because each register_filter call erases the mark for
  // its id.
  for (const auto& entry : r->filters_) r->builtin_[entry.first] = true;
  return r;
}

Result<ByteVec> apply_filter(const FilterRegistry& registry, const FilterParams& filter,
                             std::span<const std::uint8_t> input, std::uint64_t element_size, FilterLimits limits) {
  // When the registry is empty, find is never called.
  const FilterFn* fn = registry.empty() ? nullptr : registry.find(filter.id);
  if (!fn) return std::unexpected(Hdf5Error::with_text(Hdf5Error::Kind::UnsupportedFilter, "filter id " + std::to_string(filter.id)));
  return (*fn)(filter, input, element_size, limits);
}

}  // namespace hdf5
