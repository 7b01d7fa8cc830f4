/*
 * Builds a Dataset from an object header. Its messages give the dataspace, datatype, layout and
 * any fill value and filter pipeline, and its attributes are collected once. A handle opened here
 * gets new per-dataset caches. view() lends pointers and spans into the handle's members to the
 * read code.
 */
#include "hdf5/dataset_open.hpp"

#include "hdf5/attribute_api.hpp"
#include "hdf5/group.hpp"

namespace hdf5 {

namespace {

// With no extents, only a scalar holds one element. Otherwise the product of the extents must be
// exactly 1, and a product that fails counts as not single.
bool holds_single_element(const Dataspace& d) {
  if (d.dims.empty()) return d.kind == DataspaceKind::Scalar;
  auto n = dataspace_element_count(d, "attribute element count");
  return n && *n == 1;
}

}  // namespace

DatasetView Dataset::view() const {
  DatasetView v;
  v.file = file.get();
  v.path = path;
  v.dims = dataspace.dims;
  if (dataspace.max_dims) v.max_dims = *dataspace.max_dims;
  v.kind = dataspace.kind;
  v.datatype = &datatype;
  v.layout = &layout;
  if (filter_pipeline) v.filters = *filter_pipeline;
  // A fill message without a value leaves fill_value empty, which reads as zero bytes.
  if (fill_value && fill_value->value) v.fill_value = *fill_value->value;
  v.query_cache = query_cache.get();
  v.chunk_list_cell = chunk_list_cell.get();
  v.raw_bytes_cell = raw_bytes_cell.get();
  return v;
}

std::optional<FillValue> choose_fill_value(const std::optional<FillValue>& message,
                                           const std::vector<AttributeMessage>& attributes) {
  if (message && message->value) return message;
  for (const auto& a : attributes) {
    // "_FillValue" attributes of more than one element are skipped and the search goes on. The
    // first one that qualifies wins, with its raw bytes as the value.
    if (a.name != "_FillValue" || !holds_single_element(a.dataspace)) continue;
    return FillValue{a.data, !a.data.empty(), 0};
  }
  return std::nullopt;
}

std::optional<Dataset> open_dataset_object(const Hdf5FilePtr& file, std::string path, std::uint64_t header_address) {
  auto header = load_object_header_cached(*file, header_address);
  if (!header) return std::nullopt;
  const auto& messages = (*header)->messages;
  auto attributes =
      collect_object_attributes(messages, file->storage(), file->size_of_offsets(), file->size_of_lengths());
  if (!attributes) return std::nullopt;

  const Dataspace* space = nullptr;
  const Datatype* type = nullptr;
  const DataLayout* layout = nullptr;
  const FillValue* fill = nullptr;
  const FilterPipeline* filters = nullptr;
  // When a kind of message appears twice, the last one in header order is kept.
  for (const auto& m : messages) {
    if (const auto* v = m.as<Dataspace>()) space = v;
    else if (const auto* t = m.as<Datatype>()) type = t;
    else if (const auto* l = m.as<DataLayout>()) layout = l;
    else if (const auto* f = m.as<FillValue>()) fill = f;
    else if (const auto* p = m.as<FilterPipeline>()) filters = p;
  }
  // Fill value and filters may be missing; dataspace, datatype and layout may not.
  if (space == nullptr || type == nullptr || layout == nullptr) return std::nullopt;

  Dataset d;
  d.path = std::move(path);
  d.dataspace = *space;
  d.attribute_messages = std::move(*attributes);
  if (filters) d.filter_pipeline = *filters;
  d.layout = *layout;
  // Layout versions 4 and 5 keep the element size as a last chunk extent.
  if (auto* c = std::get_if<ChunkedLayout>(&d.layout.value); c && c->chunk_dims.size() == d.dataspace.dims.size() + 1) {
    const std::uint32_t last = c->chunk_dims.back();
    c->chunk_dims.pop_back();
    if (c->element_size == 0) c->element_size = last;
  }
  d.fill_value = choose_fill_value(fill ? std::optional<FillValue>(*fill) : std::nullopt, d.attribute_messages);
  d.datatype = *type;
  d.file = file;
  d.chunk_cache = file->chunk_cache();
  d.query_cache = std::make_shared<ChunkQueryCache>();
  d.chunk_list_cell = std::make_shared<ChunkListCell>();
  d.raw_bytes_cell = std::make_shared<RawBytesCell>();
  d.filter_registry = file->filter_registry();
  d.header_address = header_address;
  return d;
}

}  // namespace hdf5
