#pragma once
// The attribute info message of an object with dense attribute storage.
#include <cstdint>
#include <optional>

#include "hdf5/error.hpp"
#include "hdf5/io.hpp"

namespace hdf5 {

struct AttributeInfo {
  bool creation_order_tracked = false;
  bool creation_order_indexed = false;
  std::optional<std::uint16_t> max_creation_index;
  std::uint64_t fractal_heap_address = 0;
  std::uint64_t name_index_address = 0;
  std::optional<std::uint64_t> creation_order_index_address;
  friend bool operator==(const AttributeInfo&, const AttributeInfo&) = default;
};

[[nodiscard]] Result<AttributeInfo> decode_attribute_info(ByteCursor& c, std::uint8_t size_of_offsets);

}  // namespace hdf5
