/*
 * Appends fixed-width little-endian integers, raw text, zero runs and other byte vectors to one
 * growing vector, and each call returns the builder for chaining. checksum appends the lookup3 sum
 * of everything written so far, so it must come right after the bytes it covers. pad_to only ever
 * grows the vector.
 */
#pragma once
// A little-endian byte builder for hand-made HDF5 structures in tests.
#include <cstdint>
#include <string_view>
#include <vector>

#include "hdf5/checksum.hpp"

namespace hdf5::test {

struct ByteBuilder {
  std::vector<std::uint8_t> v;

  ByteBuilder& u8(std::uint64_t x) { return le(x, 1); }
  ByteBuilder& u16(std::uint64_t x) { return le(x, 2); }
  ByteBuilder& u32(std::uint64_t x) { return le(x, 4); }
  ByteBuilder& u64(std::uint64_t x) { return le(x, 8); }
  ByteBuilder& le(std::uint64_t x, int n) {
    // u16(0x1234) appends 0x34 then 0x12; bits above 8*n are dropped.
    for (int i = 0; i < n; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    return *this;
  }
  ByteBuilder& text(std::string_view s) {
    v.insert(v.end(), s.begin(), s.end());
    return *this;
  }
  ByteBuilder& zeros(std::size_t n) {
    v.insert(v.end(), n, 0);
    return *this;
  }
  ByteBuilder& append(const std::vector<std::uint8_t>& b) {
    v.insert(v.end(), b.begin(), b.end());
    return *this;
  }
  ByteBuilder& checksum() { return u32(jenkins_lookup3_checksum(Bytes(v))); }
  ByteBuilder& pad_to(std::size_t n) {
    if (v.size() < n) v.resize(n, 0);
    return *this;
  }
  std::size_t size() const { return v.size(); }
  Bytes bytes() const { return Bytes(v); }
};

}  // namespace hdf5::test
