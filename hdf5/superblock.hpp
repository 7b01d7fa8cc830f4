#pragma once
// The superblock: where it is (the signature probe at 0 and 512·2^k) and
// what it says (versions 0 to 3).
#include <cstdint>
#include <optional>

#include "hdf5/error.hpp"
#include "hdf5/io.hpp"
#include "hdf5/storage.hpp"

namespace hdf5 {

inline constexpr std::uint8_t kHdf5Signature[8] = {0x89, 0x48, 0x44, 0x46, 0x0D, 0x0A, 0x1A, 0x0A};

struct Superblock {
  std::uint8_t version = 0;
  std::uint8_t size_of_offsets = 0;
  std::uint8_t size_of_lengths = 0;
  std::uint16_t group_leaf_node_k = 0;
  std::uint16_t group_internal_node_k = 0;
  std::uint16_t indexed_storage_internal_node_k = 0;
  std::uint32_t file_consistency_flags = 0;
  std::uint64_t base_address = 0;
  std::uint64_t free_space_info_address = ~std::uint64_t{0};
  std::uint64_t end_of_file_address = 0;
  std::uint64_t driver_info_address = ~std::uint64_t{0};
  std::optional<SymbolTableEntry> root_symbol_table_entry;     // versions 0 and 1
  std::optional<std::uint64_t> superblock_extension_address;  // versions 2 and 3, when defined
  std::optional<std::uint64_t> root_object_header_address;    // versions 2 and 3
};

// The offset of the first signature: 0, else 512, 1024, ... while 8 bytes
// fit; InvalidMagic when none matches. Read errors are returned unchanged.
[[nodiscard]] Result<std::uint64_t> find_superblock(const Storage& storage);

// Parses the superblock at `at` (the signature's offset); error offsets
// count from there.
[[nodiscard]] Result<Superblock> read_superblock(const Storage& storage, std::uint64_t at);

// Truncated when `file_size` is below the end of file the superblock at
// `at` states. libhdf5 writes that address as an offset in the file as it
// was written, user block included; a superblock since moved from the base
// address it wrote (a user block added later) moves the end with it.
[[nodiscard]] Result<void> check_stated_end_of_file(const Superblock& sb, std::uint64_t at, std::uint64_t file_size);

}  // namespace hdf5
