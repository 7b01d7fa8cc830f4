#pragma once
// An opened dataset: its description, copied from its object header, and
// shared references to the file, the file's chunk cache and filter registry,
// and three per-dataset caches that copies of the handle share.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hdf5/chunk_records.hpp"
#include "hdf5/dataset_read.hpp"
#include "hdf5/file.hpp"
#include "hdf5/filters/registry.hpp"
#include "hdf5/messages/datatype.hpp"
#include "hdf5/messages/header_message.hpp"
#include "hdf5/messages/layout.hpp"

namespace hdf5 {

struct Dataset {
  std::string path;  // the name the caller reached it by
  Dataspace dataspace;
  std::vector<AttributeMessage> attribute_messages;  // compact in header order, then dense
  std::optional<FilterPipeline> filter_pipeline;
  DataLayout layout;  // chunk extents one per axis
  std::optional<FillValue> fill_value;  // when present, its value is present
  Datatype datatype;
  Hdf5FilePtr file;
  std::shared_ptr<ChunkCache> chunk_cache;
  std::shared_ptr<ChunkQueryCache> query_cache;
  std::shared_ptr<ChunkListCell> chunk_list_cell;
  std::shared_ptr<RawBytesCell> raw_bytes_cell;
  FilterRegistryPtr filter_registry;
  std::uint64_t header_address = 0;

  // What the reads borrow; valid while this handle lives.
  DatasetView view() const;
};

// Reports no error: a header that cannot be read, an object that is not a
// dataset or a message that does not decode all give nothing.
std::optional<Dataset> open_dataset_object(const Hdf5FilePtr& file, std::string path, std::uint64_t header_address);

// The fill value a dataset's messages and attributes choose: the fill value
// message's value, else a one-element "_FillValue" attribute, else none.
std::optional<FillValue> choose_fill_value(const std::optional<FillValue>& message,
                                           const std::vector<AttributeMessage>& attributes);

}  // namespace hdf5
