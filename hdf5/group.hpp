#pragma once
// The file's cache of parsed object headers, the group test, and the Group
// handle through which groups are named and walked.
#include <cstdint>
#include <memory>
#include <string>

#include "hdf5/error.hpp"
#include "hdf5/file.hpp"
#include "hdf5/object_header.hpp"

namespace hdf5 {

using ObjectHeaderPtr = std::shared_ptr<const ObjectHeader>;

struct Group {
  std::string path;  // "/" for the root, the link name for a child
  Hdf5FilePtr file;
  std::uint64_t header_address = 0;
  std::uint64_t root_address = 0;  // for absolute soft links
};

// The parsed, shared-message-resolved header at the address, read once per
// file; failures are not cached.
[[nodiscard]] Result<ObjectHeaderPtr> load_object_header_cached(const Hdf5File& file, std::uint64_t address);

// The first layout message says dataset, the first link, link info, group
// info or symbol table message says group; neither says group.
[[nodiscard]] Result<bool> object_is_group(const Hdf5File& file, std::uint64_t address);
bool header_is_group(const ObjectHeader& header);

// "/" with the root object header address of either superblock form.
[[nodiscard]] Result<Group> root_group(const Hdf5FilePtr& file);

}  // namespace hdf5
