#pragma once
// The map from HDF5 filter id to the function that undoes that filter on a
// chunk's stored bytes. Filled once before a file shares it, then only read:
// any number of threads may apply filters at once.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>

#include "hdf5/error.hpp"
#include "hdf5/filters/filters.hpp"

namespace hdf5 {

// What a filter function sees of its pipeline entry.
struct FilterParams {
  std::uint16_t id = 0;
  std::span<const std::uint32_t> client_data;
};

// What one stage of a chunk decode may produce: `expected` is the size the
// caller expects (the decoded chunk), `max` the most it accepts.
struct FilterLimits {
  std::uint64_t expected = 0;
  std::uint64_t max = 0;
};

// Expected and maximum output of a stage for a chunk of `chunk_bytes`
// decoded bytes: intermediate stages may be a little larger than the chunk
// (compressed data that did not shrink).
FilterLimits filter_limits_for_chunk(std::uint64_t chunk_bytes);

using FilterFn = std::function<Result<ByteVec>(const FilterParams&, std::span<const std::uint8_t> input,
                                               std::uint64_t element_size, FilterLimits limits)>;

class FilterRegistry {
 public:
  // Replaces (and releases) a function already registered under the id.
  void register_filter(std::uint16_t id, FilterFn fn);
  bool empty() const { return filters_.empty(); }
  const FilterFn* find(std::uint16_t id) const;
  // Whether the id still holds the function default_filter_registry() put
  // there, so a reader may run that filter's own code in place of the call.
  bool is_builtin(std::uint16_t id) const;

 private:
  friend std::shared_ptr<FilterRegistry> default_filter_registry();
  std::unordered_map<std::uint16_t, FilterFn> filters_;
  std::unordered_map<std::uint16_t, bool> builtin_;
};

using FilterRegistryPtr = std::shared_ptr<const FilterRegistry>;

// Ids 1 (deflate), 2 (shuffle), 3 (Fletcher-32), 5 (N-bit), 6 (scale-offset)
// and 32004 (LZ4).
std::shared_ptr<FilterRegistry> default_filter_registry();

// UnsupportedFilter "filter id {}" when no function is registered.
[[nodiscard]] Result<ByteVec> apply_filter(const FilterRegistry& registry, const FilterParams& filter,
                             std::span<const std::uint8_t> input, std::uint64_t element_size, FilterLimits limits);

}  // namespace hdf5
