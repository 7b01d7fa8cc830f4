#pragma once
// The dataspace message: rank, dimensions and maximum dimensions.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "hdf5/error.hpp"
#include "hdf5/io.hpp"

namespace hdf5 {

enum class DataspaceKind : std::uint8_t { Null, Scalar, Simple };

struct Dataspace {
  std::vector<std::uint64_t> dims;
  std::optional<std::vector<std::uint64_t>> max_dims;
  DataspaceKind kind = DataspaceKind::Scalar;
  std::uint8_t rank = 0;  // the stored dimensionality
  friend bool operator==(const Dataspace&, const Dataspace&) = default;
};

// Leaves the cursor at the message's end (message_size bytes after where it
// started).
[[nodiscard]] Result<Dataspace> decode_dataspace_message(ByteCursor& c, std::uint8_t size_of_lengths, std::uint64_t message_size);

// The element count of a dataspace: the product of dims, or for no dims 1
// (Scalar) or 0 (Null); InvalidData naming `quantity` on overflow.
[[nodiscard]] Result<std::uint64_t> dataspace_element_count(const Dataspace& d, std::string_view quantity);

}  // namespace hdf5
