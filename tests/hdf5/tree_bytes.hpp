/*
 * Builds crafted byte structures for heap and B-tree tests. Writer appends text and little-endian
 * integers to one byte vector through chained calls; checksum() appends the lookup3 checksum of
 * everything written so far, so it must come last. Image places such parts at fixed addresses of
 * one buffer and hands it out as storage.
 */
#pragma once
// Little-endian byte builders for crafted heap and B-tree structures.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "hdf5/checksum.hpp"
#include "hdf5/storage.hpp"

namespace tree_test {

struct Writer {
  std::vector<std::uint8_t> b;

  Writer& text(std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Writer& u(std::uint64_t v, int width) {
    // Low byte first; bytes of `v` above `width` are dropped, so u(0x1234, 1) writes 0x34.
    for (int i = 0; i < width; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Writer& u8(std::uint64_t v) { return u(v, 1); }
  Writer& u16(std::uint64_t v) { return u(v, 2); }
  Writer& u32(std::uint64_t v) { return u(v, 4); }
  Writer& u64(std::uint64_t v) { return u(v, 8); }
  Writer& zeros(std::size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
  // The lookup3 checksum of everything so far.
  Writer& checksum() { return u32(hdf5::jenkins_lookup3_checksum(b)); }
  Writer& pad_to(std::size_t n) {
    if (b.size() < n) b.resize(n, 0);
    return *this;
  }
  std::size_t size() const { return b.size(); }
};

// Places structures at fixed addresses of one image.
struct Image {
  std::vector<std::uint8_t> bytes;
  void put(std::uint64_t at, const std::vector<std::uint8_t>& part) {
    // Grows with zeros as needed. A later put at an overlapping address overwrites the earlier
    // bytes.
    if (bytes.size() < at + part.size()) bytes.resize(at + part.size(), 0);
    std::memcpy(bytes.data() + at, part.data(), part.size());
  }
  hdf5::MemoryStorage storage() const { return hdf5::MemoryStorage(bytes); }
};

}  // namespace tree_test
