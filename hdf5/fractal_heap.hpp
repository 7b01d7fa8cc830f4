#pragma once
// Fractal heaps ("FRHP"): the objects of dense attribute and link storage,
// found by heap ID through the doubling table of indirect blocks ("FHIB").
// Only managed objects are read; nothing is cached.
#include <cstdint>
#include <optional>
#include <vector>

#include "hdf5/error.hpp"
#include "hdf5/io.hpp"
#include "hdf5/storage.hpp"

namespace hdf5 {

struct FractalHeapHeader {
  std::uint16_t heap_id_length = 0;
  std::uint16_t io_filters_encoded_length = 0;
  std::uint8_t flags = 0;
  std::uint32_t max_managed_object_size = 0;
  std::uint64_t next_huge_object_id = 0;
  std::uint64_t huge_object_btree_address = 0;
  std::uint64_t managed_free_space = 0;
  std::uint64_t free_space_manager_address = 0;
  std::uint64_t managed_space = 0;
  std::uint64_t allocated_managed_space = 0;
  std::uint64_t direct_block_iterator_offset = 0;
  std::uint64_t managed_object_count = 0;
  std::uint64_t huge_object_size = 0;
  std::uint64_t huge_object_count = 0;
  std::uint64_t tiny_object_size = 0;
  std::uint64_t tiny_object_count = 0;
  std::uint16_t table_width = 0;
  std::uint64_t starting_block_size = 0;
  std::uint64_t max_direct_block_size = 0;
  std::uint16_t max_heap_size_bits = 0;
  std::uint16_t starting_root_rows = 0;
  std::uint64_t root_block_address = 0;
  std::uint16_t current_root_rows = 0;
  struct FilteredRoot {
    std::uint64_t size = 0;
    std::uint32_t filter_mask = 0;
  };
  std::optional<FilteredRoot> filtered_root;
};

[[nodiscard]] Result<FractalHeapHeader> read_fractal_heap_header(const Storage& storage, std::uint64_t address,
                                                   std::uint8_t size_of_offsets, std::uint8_t size_of_lengths);

// The bytes of the managed object a heap ID names.
[[nodiscard]] Result<std::vector<std::uint8_t>> read_fractal_heap_object(const FractalHeapHeader& header, Bytes heap_id,
                                                           const Storage& storage, std::uint8_t size_of_offsets);

struct DirectBlockTarget {
  std::uint64_t block_address = 0;
  std::uint64_t offset_in_block = 0;
};

// The direct block below an indirect block (of `rows` rows) that holds the
// offset, counted from the start of that indirect block's heap space.
[[nodiscard]] Result<DirectBlockTarget> find_managed_direct_block(const FractalHeapHeader& header, std::uint64_t block_address,
                                                    std::uint64_t offset, const Storage& storage,
                                                    std::uint8_t size_of_offsets, std::uint16_t rows);

}  // namespace hdf5
