#pragma once
// The external data files message.
#include <cstdint>
#include <vector>

#include "hdf5/error.hpp"
#include "hdf5/io.hpp"

namespace hdf5 {

struct ExternalFileEntry {
  std::uint64_t name_offset = 0, file_offset = 0, size = 0;
  friend bool operator==(const ExternalFileEntry&, const ExternalFileEntry&) = default;
};
// Decoded only: the reader never opens a file named by a file.
struct ExternalFiles {
  std::uint64_t heap_address = 0;
  std::vector<ExternalFileEntry> entries;
  friend bool operator==(const ExternalFiles&, const ExternalFiles&) = default;
};

[[nodiscard]] Result<ExternalFiles> decode_external_files(ByteCursor& c, std::uint8_t size_of_offsets, std::uint8_t size_of_lengths);

}  // namespace hdf5
