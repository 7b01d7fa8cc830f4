#pragma once
// Datasets opened by their slash-separated path, through the file's cache of
// opened datasets: a second open of a path reads nothing and shares the
// first one's per-dataset caches.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hdf5/dataset_open.hpp"
#include "hdf5/error.hpp"
#include "hdf5/file.hpp"

namespace hdf5 {

// A Dataset without its references to the file, its chunk cache and its
// registry, so the file's own cache never keeps the file alive. Immutable.
struct DatasetCacheEntry {
  std::string path;
  Dataspace dataspace;
  std::vector<AttributeMessage> attribute_messages;
  std::optional<FilterPipeline> filter_pipeline;
  DataLayout layout;
  std::optional<FillValue> fill_value;
  Datatype datatype;
  std::shared_ptr<ChunkQueryCache> query_cache;
  std::shared_ptr<ChunkListCell> chunk_list_cell;
  std::shared_ptr<RawBytesCell> raw_bytes_cell;
  std::uint64_t header_address = 0;
};

// "/" and the non-empty pieces between slashes joined by "/"; nothing else
// is normalised ("." and ".." are names, case matters).
std::string dataset_path_key(std::string_view path);

// Every failure is Context {the path as given, the failure}, except a file
// without a root group reference, whose error comes unchanged.
[[nodiscard]] Result<Dataset> open_dataset_by_path(const Hdf5FilePtr& file, std::string_view path);

}  // namespace hdf5
