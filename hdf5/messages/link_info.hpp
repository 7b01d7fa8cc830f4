/*
 * The maximum creation index and the creation order index address are optional fields and may be
 * absent, while the heap and name index addresses are plain 64-bit values defaulting to 0.
 */
#pragma once
// The link info message of a new-style group.
#include <cstdint>
#include <optional>

#include "hdf5/error.hpp"
#include "hdf5/io.hpp"

namespace hdf5 {

struct LinkInfo {
  bool creation_order_tracked = false;
  bool creation_order_indexed = false;
  std::optional<std::uint64_t> max_creation_index;
  std::uint64_t fractal_heap_address = 0;
  std::uint64_t name_index_address = 0;
  std::optional<std::uint64_t> creation_order_index_address;
  friend bool operator==(const LinkInfo&, const LinkInfo&) = default;
};

[[nodiscard]] Result<LinkInfo> decode_link_info(ByteCursor& c, std::uint8_t size_of_offsets);

}  // namespace hdf5
