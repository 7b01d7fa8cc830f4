#pragma once
// What every C export of the library shares: the last-error slot of this
// library, the guard around export bodies and the mask conversion.
#include <cstdint>
#include <algorithm>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "bridge/last_error.hpp"

namespace grelder::seam {

struct Tag {
  static constexpr const char* kPanicPrefix = "panic in the grelder seam: ";
};

template <class Body>
std::int32_t guarded(Body&& body) noexcept {
  return bridge::run_guarded<Tag>(std::forward<Body>(body));
}

inline std::int32_t fail(std::string_view message) { return bridge::fail<Tag>(message); }

// A private boolean array of a host-given length. The allocator refuses a
// length no object can have by throwing, which the guard contains.
class BoolArray {
 public:
  explicit BoolArray(std::uint64_t count, bool value = false)
      : data_(std::allocator<bool>().allocate(count)), size_(count) {
    std::fill_n(data_, size_, value);
  }
  BoolArray(BoolArray&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  BoolArray(const BoolArray&) = delete;
  BoolArray& operator=(const BoolArray&) = delete;
  ~BoolArray() {
    if (data_ != nullptr) std::allocator<bool>().deallocate(data_, size_);
  }

  bool* data() { return data_; }
  std::span<bool> span() { return {data_, size_}; }
  std::span<const bool> span() const { return {data_, size_}; }

 private:
  bool* data_;
  std::size_t size_;
};

// Host masks are bytes, any non-zero one true; the core works on booleans.
inline BoolArray bool_mask_from_bytes(const std::uint8_t* bytes, std::uint64_t count) {
  BoolArray out(count);
  bool* p = out.data();
  for (std::uint64_t i = 0; i < count; ++i) p[i] = bytes[i] != 0;
  return out;
}

inline void bytes_from_bool_mask(std::span<const bool> mask, std::uint8_t* out) {
  for (std::size_t i = 0; i < mask.size(); ++i) out[i] = mask[i] ? 1 : 0;
}

}  // namespace grelder::seam
