#pragma once
// Group members from symbol tables, compact link messages and dense link
// storage; soft links resolved inside the file with a depth limit;
// external links are never followed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hdf5/dataset_open.hpp"
#include "hdf5/error.hpp"
#include "hdf5/file.hpp"
#include "hdf5/group.hpp"

namespace hdf5 {

struct GroupMember {
  std::string name;
  std::uint64_t address = 0;  // object header address the link leads to
  friend bool operator==(const GroupMember&, const GroupMember&) = default;
};

// Soft links nest at most this deep.
inline constexpr std::uint32_t kMaxSoftLinkDepth = 16;

// The members of a symbol-table group as stored, in B-tree and entry order.
[[nodiscard]] Result<std::vector<GroupMember>> list_symbol_table_members(const Hdf5File& file, std::uint64_t btree_address,
                                                           std::uint64_t local_heap_address);

// Symbol-table members, or compact links in header order then dense links
// in index order. Soft links that do not resolve and external links are
// left out. depth counts the soft-link resolutions that enclose the call.
[[nodiscard]] Result<std::vector<GroupMember>> list_group_members(const Group& group, std::uint32_t depth = 0);

// The address the member of that name leads to, found without resolving any
// other member's soft link; nothing when the group has no such member (or
// its link cannot be followed).
[[nodiscard]] Result<std::optional<std::uint64_t>> find_group_member(const Group& group, std::string_view name,
                                                       std::uint32_t depth = 0);

[[nodiscard]] Result<std::uint64_t> resolve_soft_link(const Group& start, std::string_view target, std::uint32_t depth);

[[nodiscard]] Result<Group> open_child_group(const Group& group, std::string_view name);

struct GroupChildren {
  std::vector<Group> groups;
  std::vector<Dataset> datasets;
};

// The members split into groups and datasets, each in member order. A
// member that is no group and does not open as a dataset is left out; one
// whose kind cannot even be read counts as a group unless it opens as a
// dataset.
[[nodiscard]] Result<GroupChildren> list_group_children(const Group& group);

}  // namespace hdf5
