#pragma once
// The attribute message; dense attribute storage keeps the same record in
// its heap objects.
#include <cstdint>
#include <string>
#include <vector>

#include "hdf5/error.hpp"
#include "hdf5/io.hpp"
#include "hdf5/messages/dataspace.hpp"
#include "hdf5/messages/datatype.hpp"

namespace hdf5 {

struct AttributeMessage {
  std::string name;
  Dataspace dataspace;
  Datatype datatype;
  std::vector<std::uint8_t> data;  // the raw value as stored
  friend bool operator==(const AttributeMessage&, const AttributeMessage&) = default;
};

// Leaves the cursor at the message's end.
[[nodiscard]] Result<AttributeMessage> decode_attribute_message(ByteCursor& c, std::uint8_t size_of_lengths,
                                                  std::uint64_t message_size);

}  // namespace hdf5
