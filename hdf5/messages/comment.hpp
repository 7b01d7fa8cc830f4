#pragma once
// The object comment message: one NUL-padded text.
#include <cstdint>
#include <string>

#include "hdf5/error.hpp"
#include "hdf5/io.hpp"

namespace hdf5 {

struct Comment {
  std::string text;
  friend bool operator==(const Comment&, const Comment&) = default;
};

[[nodiscard]] Result<Comment> decode_comment(ByteCursor& c, std::uint64_t data_size);

}  // namespace hdf5
