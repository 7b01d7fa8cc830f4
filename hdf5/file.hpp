#pragma once
// An opened HDF5 file: its superblock, its storage (in the file's address
// space), its caches and its filter registry, shared by every handle built
// on it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "hdf5/chunk_records.hpp"
#include "hdf5/error.hpp"
#include "hdf5/filters/registry.hpp"
#include "hdf5/storage.hpp"
#include "hdf5/superblock.hpp"

namespace hdf5 {

struct ObjectHeader;
struct DatasetCacheEntry;

struct Hdf5OpenOptions {
  FilterRegistryPtr filter_registry;  // null: the built-in filters
  std::uint64_t chunk_cache_bytes = 0;  // 0 turns chunk caching off
  std::uint64_t chunk_cache_slots = 0;  // 0 selects 521
};

// What every caller in the program passes.
inline Hdf5OpenOptions default_open_options() { return {nullptr, 64ull << 20, kDefaultChunkCacheSlots}; }

struct AddressHash {
  std::uint64_t seed = random_hash_seed();
  std::size_t operator()(std::uint64_t a) const;
};
struct TextHash {
  std::uint64_t seed = random_hash_seed();
  std::size_t operator()(const std::string& s) const;
};

// Parsed, shared-message-resolved headers by address; never evicted. The
// lock is held for lookups and insertions only, never while reading.
struct ObjectHeaderCache {
  std::mutex lock;
  std::unordered_map<std::uint64_t, std::shared_ptr<const ObjectHeader>, AddressHash> headers;
};

// Opened datasets by path key; holds no reference to the file.
struct DatasetCache {
  std::mutex lock;
  std::unordered_map<std::string, std::shared_ptr<const DatasetCacheEntry>, TextHash> entries;
};

class Hdf5File {
 public:
  Hdf5File(Superblock sb, StoragePtr storage, std::shared_ptr<ChunkCache> chunks, FilterRegistryPtr registry);
  Hdf5File(const Hdf5File&) = delete;
  Hdf5File& operator=(const Hdf5File&) = delete;
  // Releases the pieces in a fixed order: storage, chunk cache, header
  // cache, dataset cache, filter registry.
  ~Hdf5File();

  const Superblock& superblock() const { return superblock_; }
  std::uint8_t size_of_offsets() const { return superblock_.size_of_offsets; }
  std::uint8_t size_of_lengths() const { return superblock_.size_of_lengths; }
  // Addresses of the file are offsets of this storage: for a file behind a
  // user block it starts at the superblock.
  const Storage& storage() const { return *storage_; }
  const StoragePtr& storage_ptr() const { return storage_; }
  const std::shared_ptr<ChunkCache>& chunk_cache() const { return chunk_cache_; }
  ObjectHeaderCache& header_cache() const { return *header_cache_; }
  DatasetCache& dataset_cache() const { return *dataset_cache_; }
  const FilterRegistryPtr& filter_registry() const { return filter_registry_; }

  // Whether an address equals the undefined address of the file's width.
  bool is_undefined(std::uint64_t address) const { return address == undefined_address(size_of_offsets()); }

 private:
  Superblock superblock_;
  StoragePtr storage_;
  std::shared_ptr<ChunkCache> chunk_cache_;
  std::shared_ptr<ObjectHeaderCache> header_cache_;
  std::shared_ptr<DatasetCache> dataset_cache_;
  FilterRegistryPtr filter_registry_;
};

using Hdf5FilePtr = std::shared_ptr<const Hdf5File>;

// Finds and parses the superblock; reads nothing else.
[[nodiscard]] Result<Hdf5FilePtr> open_hdf5_storage(StoragePtr storage, Hdf5OpenOptions options);
// Bytes held in memory.
[[nodiscard]] Result<Hdf5FilePtr> open_hdf5_bytes(std::vector<std::uint8_t> bytes, Hdf5OpenOptions options);
// A file on disk, read by position.
[[nodiscard]] Result<Hdf5FilePtr> open_hdf5_file(const std::string& path, Hdf5OpenOptions options);

}  // namespace hdf5
