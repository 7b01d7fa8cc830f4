#pragma once
// The nil message: room left in a header, with nothing to decode.
namespace hdf5 {

struct NilMessage {
  friend bool operator==(const NilMessage&, const NilMessage&) = default;
};

}  // namespace hdf5
