#include "hdf5/file.hpp"

#include "base/try.hpp"

namespace hdf5 {

std::size_t AddressHash::operator()(std::uint64_t a) const { return hash_coords(seed, {&a, 1}); }

std::size_t TextHash::operator()(const std::string& s) const {
  // FNV-1a over the bytes, then the seeded mix.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char ch : s) h = (h ^ ch) * 0x100000001b3ull;
  return hash_coords(seed, {&h, 1});
}

Hdf5File::Hdf5File(Superblock sb, StoragePtr storage, std::shared_ptr<ChunkCache> chunks, FilterRegistryPtr registry)
    : superblock_(std::move(sb)),
      storage_(std::move(storage)),
      chunk_cache_(std::move(chunks)),
      header_cache_(std::make_shared<ObjectHeaderCache>()),
      dataset_cache_(std::make_shared<DatasetCache>()),
      filter_registry_(std::move(registry)) {}

Hdf5File::~Hdf5File() {
  storage_.reset();
  chunk_cache_.reset();
  header_cache_.reset();
  dataset_cache_.reset();
  filter_registry_.reset();
}

Result<Hdf5FilePtr> open_hdf5_storage(StoragePtr storage, Hdf5OpenOptions options) {
  TRY(at, find_superblock(*storage));
  TRY(sb, read_superblock(*storage, at));
  TRY_VOID(check_stated_end_of_file(sb, at, storage->len()));
  // Addresses count from the superblock (the base address libhdf5 writes,
  // and the one it uses when a user block was added later); wrapping the
  // storage once means no reader ever adds the base itself.
  if (at != 0) storage = std::make_shared<BasedStorage>(std::move(storage), at);
  auto chunks = make_chunk_cache(options.chunk_cache_slots, options.chunk_cache_bytes);
  FilterRegistryPtr registry = options.filter_registry ? std::move(options.filter_registry)
                                                       : FilterRegistryPtr(default_filter_registry());
  return std::make_shared<const Hdf5File>(std::move(sb), std::move(storage), std::move(chunks), std::move(registry));
}

Result<Hdf5FilePtr> open_hdf5_bytes(std::vector<std::uint8_t> bytes, Hdf5OpenOptions options) {
  return open_hdf5_storage(std::make_shared<MemoryStorage>(std::move(bytes)), std::move(options));
}

Result<Hdf5FilePtr> open_hdf5_file(const std::string& path, Hdf5OpenOptions options) {
  TRY(storage, FileStorage::open(path));
  return open_hdf5_storage(std::move(storage), std::move(options));
}

}  // namespace hdf5
