#pragma once
// The filter pipeline message: the filters a chunk passes through, in order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hdf5/error.hpp"
#include "hdf5/io.hpp"

namespace hdf5 {

struct FilterDescription {
  std::uint16_t id = 0;
  std::optional<std::string> name;
  std::vector<std::uint32_t> client_data;
  friend bool operator==(const FilterDescription&, const FilterDescription&) = default;
};

using FilterPipeline = std::vector<FilterDescription>;

[[nodiscard]] Result<FilterPipeline> decode_filter_pipeline(ByteCursor& c);

}  // namespace hdf5
