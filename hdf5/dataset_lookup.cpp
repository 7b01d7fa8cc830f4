/*
 * Opens a dataset by its path through the file's dataset cache. The path is split into its
 * non-empty pieces and joined into a key. A hit rebuilds a Dataset from the stored entry, adding
 * the live file's chunk cache and filter registry. On a miss, walk goes group by group from the
 * root to the last piece and opens its object header, and the result is stored as an entry that
 * holds no file reference. Handles opened through one entry share its query cache and once-cells.
 */
#include "hdf5/dataset_lookup.hpp"

#include "base/try.hpp"
#include "hdf5/group.hpp"
#include "hdf5/links.hpp"

namespace hdf5 {

namespace {

// Pieces left empty by leading, trailing or repeated slashes are dropped: "/a//b/" gives "a" and
// "b", and "" or "/" gives none. The loop runs while start <= size so that a last piece with no
// slash after it is still taken.
std::vector<std::string_view> path_pieces(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) out.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// The per-dataset caches are copied as pointers, so every handle built from one entry works on the
// same caches.
Dataset from_entry(const DatasetCacheEntry& e, const Hdf5FilePtr& file) {
  Dataset d;
  d.path = e.path;
  d.dataspace = e.dataspace;
  d.attribute_messages = e.attribute_messages;
  d.filter_pipeline = e.filter_pipeline;
  d.layout = e.layout;
  d.fill_value = e.fill_value;
  d.datatype = e.datatype;
  d.file = file;
  d.chunk_cache = file->chunk_cache();
  d.query_cache = e.query_cache;
  d.chunk_list_cell = e.chunk_list_cell;
  d.raw_bytes_cell = e.raw_bytes_cell;
  d.filter_registry = file->filter_registry();
  d.header_address = e.header_address;
  return d;
}

std::shared_ptr<const DatasetCacheEntry> to_entry(const Dataset& d) {
  return std::make_shared<const DatasetCacheEntry>(DatasetCacheEntry{
      d.path, d.dataspace, d.attribute_messages, d.filter_pipeline, d.layout, d.fill_value, d.datatype,
      d.query_cache, d.chunk_list_cell, d.raw_bytes_cell, d.header_address});
}

// Callers pass non-empty pieces, so pieces.back() is valid. Every piece but the last must open as
// a child group, and the first failure returns with the path as given attached.
[[nodiscard]] Result<Dataset> walk(const Hdf5FilePtr& file, std::string_view path, const std::vector<std::string_view>& pieces) {
  TRY(root, root_group(file));
  const auto in_context = [&](Hdf5Error e) { return std::unexpected(with_path_context(std::move(e), path)); };
  Group current = std::move(root);
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    auto child = open_child_group(current, pieces[i]);
    if (!child) return in_context(std::move(child.error()));
    current = std::move(*child);
  }
  const std::string_view last = pieces.back();
  // Only the last name is looked up: the other members' soft links are not
  // resolved on the way.
  auto member = find_group_member(current, last);
  if (!member) return in_context(std::move(member.error()));
  const auto not_found = [&] {
    return in_context(Hdf5Error::with_text(Hdf5Error::Kind::DatasetNotFound, std::string(last)));
  };
  // A lookup that succeeds but finds no member, and an object that does not open as a dataset,
  // both report DatasetNotFound naming the last piece.
  if (!*member) return not_found();
  auto dataset = open_dataset_object(file, std::string(last), **member);
  if (!dataset) return not_found();
  return std::move(*dataset);
}

}  // namespace

// "a/b", "/a/b" and "a//b/" all give "/a/b".
std::string dataset_path_key(std::string_view path) {
  std::string key = "/";
  bool first = true;
  for (std::string_view piece : path_pieces(path)) {
    if (!first) key += '/';
    key.append(piece);
    first = false;
  }
  return key;
}

Result<Dataset> open_dataset_by_path(const Hdf5FilePtr& file, std::string_view path) {
  const auto pieces = path_pieces(path);
  if (pieces.empty())
    return std::unexpected(
        with_path_context(Hdf5Error::with_text(Hdf5Error::Kind::DatasetNotFound, std::string(path)), path));
  std::string key = dataset_path_key(path);
  DatasetCache& cache = file->dataset_cache();
  {
    std::lock_guard guard(cache.lock);
    if (auto it = cache.entries.find(key); it != cache.entries.end()) return from_entry(*it->second, file);
  }
  TRY(dataset, walk(file, path, pieces));
  auto entry = to_entry(dataset);
  std::lock_guard guard(cache.lock);
  cache.entries.insert_or_assign(std::move(key), std::move(entry));
  return std::move(dataset);
}

}  // namespace hdf5
