/*
 * Caches each file's parsed object headers, decides whether a header describes a group, and builds
 * the root group handle.
 */
#include "hdf5/group.hpp"

#include "base/try.hpp"

namespace hdf5 {

Result<ObjectHeaderPtr> load_object_header_cached(const Hdf5File& file, std::uint64_t address) {
  ObjectHeaderCache& cache = file.header_cache();
  {
    // The lock is held only for lookup and insertion, not while parsing, so two threads may parse
    // the same address and the later insert replaces the earlier one. A failed parse returns
    // before insertion.
    std::lock_guard guard(cache.lock);
    if (auto it = cache.headers.find(address); it != cache.headers.end()) return it->second;
  }
  TRY(header, read_object_header(file.storage(), address, file.size_of_offsets(), file.size_of_lengths()));
  TRY(resolved,
      resolve_shared_messages(std::move(header), file.storage(), file.size_of_offsets(), file.size_of_lengths()));
  auto shared = std::make_shared<const ObjectHeader>(std::move(resolved));
  std::lock_guard guard(cache.lock);
  cache.headers.insert_or_assign(address, shared);
  return shared;
}

// Messages are checked in header order, and the first one of a deciding kind settles the answer.
bool header_is_group(const ObjectHeader& header) {
  for (const auto& m : header.messages) {
    switch (m.kind()) {
      case HeaderMessageKind::DataLayout: return false;
      case HeaderMessageKind::Link:
      case HeaderMessageKind::LinkInfo:
      case HeaderMessageKind::GroupInfo:
      case HeaderMessageKind::SymbolTable: return true;
      default: break;
    }
  }
  return true;
}

Result<bool> object_is_group(const Hdf5File& file, std::uint64_t address) {
  TRY(header, load_object_header_cached(file, address));
  return header_is_group(*header);
}

Result<Group> root_group(const Hdf5FilePtr& file) {
  const Superblock& sb = file->superblock();
  std::uint64_t address;
  // The root object header address is preferred; otherwise the address comes from the root symbol
  // table entry, and it fills both the header and root addresses.
  if (sb.root_object_header_address) {
    address = *sb.root_object_header_address;
  } else if (sb.root_symbol_table_entry) {
    address = sb.root_symbol_table_entry->object_header_address;
  } else {
    return std::unexpected(Hdf5Error::invalid_data("superblock has no root group reference"));
  }
  return Group{"/", file, address, address};
}

}  // namespace hdf5
