#pragma once
// Attributes of an object: compact ones from its header, dense ones from a
// fractal heap indexed by a version-2 B-tree, and the owned Attribute
// record handed to callers.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "hdf5/error.hpp"
#include "hdf5/file.hpp"
#include "hdf5/group.hpp"
#include "hdf5/messages/header_message.hpp"

namespace hdf5 {

struct Attribute {
  std::string name;
  std::vector<std::uint64_t> shape;  // empty: scalar; [0]: null dataspace
  // The stored value bytes, or for a one-element variable-length string the
  // string's bytes from the global heap.
  std::vector<std::uint8_t> data;
  Datatype datatype;
};

// The compact attributes in header order, then the dense ones in index
// order. Unreadable dense attributes are left out.
[[nodiscard]] Result<std::vector<AttributeMessage>> collect_object_attributes(std::span<const HeaderMessage> messages,
                                                                const Storage& storage, std::uint8_t size_of_offsets,
                                                                std::uint8_t size_of_lengths);

Attribute convert_attribute_message(const AttributeMessage& message, const Hdf5File& file);

[[nodiscard]] Result<std::vector<Attribute>> group_attributes(const Group& group);

}  // namespace hdf5
