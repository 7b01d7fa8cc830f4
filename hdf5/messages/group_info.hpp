#pragma once
// The group info message: the compact/dense thresholds of a new-style group.
#include <cstdint>
#include <optional>

#include "hdf5/error.hpp"
#include "hdf5/io.hpp"

namespace hdf5 {

struct GroupInfo {
  std::optional<std::uint16_t> max_compact, min_dense;
  std::optional<std::uint16_t> estimated_entries, estimated_name_length;
  friend bool operator==(const GroupInfo&, const GroupInfo&) = default;
};

[[nodiscard]] Result<GroupInfo> decode_group_info(ByteCursor& c);

}  // namespace hdf5
