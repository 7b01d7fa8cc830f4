#pragma once
// The fill value messages: the old one (type 4) and the current one (type 5).
#include <cstdint>
#include <optional>
#include <vector>

#include "hdf5/error.hpp"
#include "hdf5/io.hpp"

namespace hdf5 {

struct FillValue {
  std::optional<std::vector<std::uint8_t>> value;  // absent when none is stored or its size is 0
  bool defined = false;
  std::uint8_t write_time = 0;  // 0 on allocation, 1 never, 2 if set
  friend bool operator==(const FillValue&, const FillValue&) = default;
};

// s: the message's size; the old message is its value's size and bytes.
[[nodiscard]] Result<FillValue> decode_old_fill_value(ByteCursor& c, std::uint64_t s);
[[nodiscard]] Result<FillValue> decode_fill_value(ByteCursor& c);

}  // namespace hdf5
