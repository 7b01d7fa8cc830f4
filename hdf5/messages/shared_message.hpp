#pragma once
// A message stored once and shared: the reference a header keeps in its
// place, to another object's header or to the shared message heap.
#include <array>
#include <cstdint>

#include "hdf5/error.hpp"
#include "hdf5/io.hpp"

namespace hdf5 {

struct SharedMessageRef {
  enum class Kind : std::uint8_t { HeapId, HeaderAddress } kind = Kind::HeaderAddress;
  std::array<std::uint8_t, 8> heap_id{};
  std::uint64_t address = 0;
  friend bool operator==(const SharedMessageRef&, const SharedMessageRef&) = default;
};

[[nodiscard]] Result<SharedMessageRef> decode_shared_message_ref(ByteCursor& c, std::uint8_t size_of_offsets,
                                                                 std::uint64_t data_size);

}  // namespace hdf5
