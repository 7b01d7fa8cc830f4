#pragma once
// The B-tree 'K' values message of a superblock extension.
#include <cstdint>

#include "hdf5/error.hpp"
#include "hdf5/io.hpp"

namespace hdf5 {

struct BTreeK {
  std::uint16_t k = 0;  // the first stored K value
  friend bool operator==(const BTreeK&, const BTreeK&) = default;
};

[[nodiscard]] Result<BTreeK> decode_btree_k(ByteCursor& c);

}  // namespace hdf5
