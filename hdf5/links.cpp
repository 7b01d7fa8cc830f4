/*
 * Lists and looks up the members of a group, taking its links from one of three stores. The first
 * store is a symbol table (B-tree plus local heap). The second is link messages in the object
 * header. The third is dense storage, a v2 B-tree name index over a fractal heap. group_candidates
 * gathers the stored links. follow turns each link into an object header address, resolving soft
 * links through resolve_soft_link. resolve_soft_link walks the path one piece at a time by calling
 * find_group_member, passing depth + 1 each time, so nested soft links stop at kMaxSoftLinkDepth.
 * list_group_children then sorts the resolved members into groups and datasets.
 */
#include "hdf5/links.hpp"

#include <algorithm>
#include <cstring>

#include "base/try.hpp"
#include "hdf5/btree_v2.hpp"
#include "hdf5/checksum.hpp"
#include "hdf5/fractal_heap.hpp"
#include "hdf5/local_heap.hpp"
#include "hdf5/symbol_table_node.hpp"

namespace hdf5 {

namespace {

// One stored link before soft links are followed.
struct Candidate {
  std::string name;
  LinkTarget target;
  // Set only for links decoded from dense storage; list_group_members uses it to drop a dense link
  // identical in name and address to one already listed.
  bool dense = false;
};

// Old-style groups keep soft links as entries of cache type 2, whose
// scratch pad holds the offset of the link value in the local heap.
constexpr std::uint32_t kSoftLinkCacheType = 2;

// Reads every entry through the table's B-tree and local heap, keeping only those named `only`
// when it is given. A soft-link entry becomes a SoftLink whose path text comes from the local
// heap; every other entry becomes a HardLink to its object header address. The heap header is read
// once, on the first soft link, and reused.
[[nodiscard]] Result<std::vector<Candidate>> symbol_table_candidates(const Hdf5File& file, const SymbolTableMessage& st,
                                                       std::optional<std::string_view> only) {
  const std::uint8_t o = file.size_of_offsets(), l = file.size_of_lengths();
  TRY(entries, read_symbol_table(file.storage(), o, l, st.btree_address, st.local_heap_address));
  std::vector<Candidate> out;
  std::optional<LocalHeap> heap;
  for (auto& e : entries) {
    // Filtering before any heap read means a lookup never reads the soft-link paths of other
    // entries.
    if (only && e.name != *only) continue;
    if (e.entry.cache_type == kSoftLinkCacheType) {
      if (!heap) {
        TRY(h, read_local_heap(file.storage(), st.local_heap_address, o, l));
        heap = h;
      }
      const auto& pad = e.entry.scratch_pad;
      // The first four scratch-pad bytes form a little-endian offset: bytes 10 00 00 00 give
      // offset 16 into the heap's data segment.
      const std::uint64_t value_offset = std::uint64_t{pad[0]} | std::uint64_t{pad[1]} << 8 |
                                         std::uint64_t{pad[2]} << 16 | std::uint64_t{pad[3]} << 24;
      TRY(path, read_local_heap_string(file.storage(), *heap, value_offset));
      out.push_back(Candidate{std::move(e.name), SoftLink{std::move(path)}});
      continue;
    }
    out.push_back(Candidate{std::move(e.name), HardLink{e.entry.object_header_address}});
  }
  return out;
}

// Both name-index and creation-order records carry the heap ID of a link message; any other record
// kind gives null and is skipped.
const std::vector<std::uint8_t>* link_heap_id(const BTreeV2Record& r) {
  if (const auto* a = std::get_if<btree_v2::LinkName>(&r)) return &a->heap_id;
  if (const auto* a = std::get_if<btree_v2::LinkCreationOrder>(&r)) return &a->heap_id;
  return nullptr;
}

// Appends to `out` after any compact links already there. It reads the heap and name-index
// headers, collects every B-tree record, and decodes the link message stored in each matching heap
// object. A failure reading or decoding any one object fails the whole call.
[[nodiscard]] Result<void> dense_candidates(const Hdf5File& file, const LinkInfo& info, std::optional<std::string_view> only,
                              std::vector<Candidate>& out) {
  const std::uint8_t o = file.size_of_offsets(), l = file.size_of_lengths();
  TRY(heap, read_fractal_heap_header(file.storage(), info.fractal_heap_address, o, l));
  TRY(tree, read_btree_v2_header(file.storage(), info.name_index_address, o, l));
  TRY(records, collect_btree_v2_records(file.storage(), tree, o, l, {}, nullptr));
  // The name index is keyed by the lookup3 hash of the name: a lookup reads
  // only the heap objects whose hash matches.
  std::optional<std::uint32_t> hash;
  if (only) hash = jenkins_lookup3_checksum(Bytes(reinterpret_cast<const std::uint8_t*>(only->data()), only->size()));
  for (const auto& r : records) {
    const auto* id = link_heap_id(r);
    if (!id) continue;
    // Only name records are filtered by hash; creation-order records carry no hash and go on to be
    // decoded and checked by name below.
    if (const auto* named = std::get_if<btree_v2::LinkName>(&r); named && hash && named->name_hash != *hash) continue;
    TRY(bytes, read_fractal_heap_object(heap, *id, file.storage(), o));
    Bytes b(bytes);
    // Some writers put a 4-byte prefix ahead of the message.
    if (b.size() > 4 && b[0] != 1 && b[4] == 1) b = b.subspan(4);
    ByteCursor c(b);
    TRY(link, decode_link_message(c, o, b.size()));
    // Two names with the same hash both pass the hash test, so the decoded name is compared again
    // here.
    if (only && link.name != *only) continue;
    out.push_back(Candidate{std::move(link.name), std::move(link.target), true});
  }
  return {};
}

// The stored links of a group in listing order, optionally only those of one name.
[[nodiscard]] Result<std::vector<Candidate>> group_candidates(const Group& group, std::optional<std::string_view> only) {
  const Hdf5File& file = *group.file;
  TRY(header, load_object_header_cached(file, group.header_address));
  std::vector<Candidate> links;
  const LinkInfo* info = nullptr;
  const SymbolTableMessage* table = nullptr;
  // Compact links are kept in header order; when several link info or symbol table messages
  // appear, the last of each kind is the one used.
  for (const auto& m : header->messages) {
    if (const auto* link = m.as<LinkMessage>()) {
      if (!only || link->name == *only) links.push_back(Candidate{link->name, link->target});
    } else if (const auto* i = m.as<LinkInfo>()) {
      info = i;
    } else if (const auto* st = m.as<SymbolTableMessage>()) {
      table = st;
    }
  }
  // A symbol table, when present, is the whole listing.
  if (table) return symbol_table_candidates(file, *table, only);
  // Dense links are appended after the compact ones; an undefined fractal heap address means the
  // group has no dense storage to read.
  if (info && !file.is_undefined(info->fractal_heap_address)) TRY_VOID(dense_candidates(file, *info, only, links));
  return links;
}

// A hard link gives its address directly. A soft link is resolved at the same depth, and any
// resolution error becomes nullopt, so one broken soft link does not fail a listing or lookup.
std::optional<std::uint64_t> follow(const Group& group, const Candidate& c, std::uint32_t depth) {
  if (const auto* hard = std::get_if<HardLink>(&c.target)) return hard->address;
  if (const auto* soft = std::get_if<SoftLink>(&c.target)) {
    auto address = resolve_soft_link(group, soft->path, depth);
    if (address) return *address;
  }
  return std::nullopt;  // unresolved soft links and every external link
}

// Splits on '/' and drops empty pieces: "/a//b/" gives {"a", "b"}, while "" and "/" give no
// pieces.
std::vector<std::string_view> path_pieces(std::string_view target) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  while (i < target.size()) {
    const std::size_t j = target.find('/', i);
    const std::size_t end = j == std::string_view::npos ? target.size() : j;
    if (end > i) pieces.push_back(target.substr(i, end - i));
    i = end + 1;
  }
  return pieces;
}

// Reported with the GroupNotFound kind, with text naming the object that was found but is not a
// group.
Hdf5Error not_a_group(std::string_view name) {
  std::string text = "'";
  text += name;
  text += "' is a dataset, not a group";
  return Hdf5Error::with_text(Hdf5Error::Kind::GroupNotFound, std::move(text));
}

}  // namespace

// Every entry is listed by its object header address; the soft-link cache type is not examined
// here.
Result<std::vector<GroupMember>> list_symbol_table_members(const Hdf5File& file, std::uint64_t btree_address,
                                                           std::uint64_t local_heap_address) {
  TRY(entries, read_symbol_table(file.storage(), file.size_of_offsets(), file.size_of_lengths(), btree_address,
                                 local_heap_address));
  std::vector<GroupMember> out;
  out.reserve(entries.size());
  for (auto& e : entries) out.push_back(GroupMember{std::move(e.name), e.entry.object_header_address});
  return out;
}

// depth is passed unchanged to each soft-link resolution, so listings made during a resolution
// share its limit.
Result<std::vector<GroupMember>> list_group_members(const Group& group, std::uint32_t depth) {
  TRY(candidates, group_candidates(group, std::nullopt));
  std::vector<GroupMember> out;
  out.reserve(candidates.size());
  for (auto& c : candidates) {
    auto address = follow(group, c, depth);
    if (!address) continue;
    GroupMember m{std::move(c.name), *address};
    // A dense link that repeats a member already listed is listed once.
    if (c.dense && std::find(out.begin(), out.end(), m) != out.end()) continue;
    out.push_back(std::move(m));
  }
  return out;
}

Result<std::optional<std::uint64_t>> find_group_member(const Group& group, std::string_view name,
                                                       std::uint32_t depth) {
  // Passing the name filters candidates at every store, so only links of this name are decoded or
  // followed.
  TRY(candidates, group_candidates(group, name));
  // Link names are unique within a group; in a damaged file that repeats a
  // name, the first link decides, so repeated soft links cannot multiply
  // the work of a resolution.
  if (candidates.empty()) return std::optional<std::uint64_t>{};
  return follow(group, candidates.front(), depth);
}

Result<std::uint64_t> resolve_soft_link(const Group& start, std::string_view target, std::uint32_t depth) {
  // Each nested level adds one; with a limit of 16, the call made at depth 16 fails before any
  // lookup.
  if (depth >= kMaxSoftLinkDepth)
    return std::unexpected(Hdf5Error::other("soft link resolution exceeded maximum depth (" +
                                            std::to_string(kMaxSoftLinkDepth) + ") — possible cycle at '" +
                                            std::string(target) + "'"));
  const auto pieces = path_pieces(target);
  // A target with no pieces, such as "/", resolves to the root group.
  if (pieces.empty()) return start.root_address;
  // target is not empty here, since it yielded pieces, so front() is valid; absolute paths start
  // at the root, relative ones at the starting group.
  Group walker{"", start.file, target.front() == '/' ? start.root_address : start.header_address,
               start.root_address};
  // One name looked up at each level: the other members' soft links are
  // never followed, so loops among them cost nothing here.
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    // depth + 1 makes any soft link met along the path count toward the same limit.
    TRY(found, find_group_member(walker, pieces[i], depth + 1));
    if (!found) return std::unexpected(Hdf5Error::with_text(Hdf5Error::Kind::GroupNotFound, std::string(pieces[i])));
    // Every piece before the last must name a group; only the last may be any object.
    TRY(is_group, object_is_group(*walker.file, *found));
    if (!is_group)
      return std::unexpected(not_a_group(pieces[i]));
    walker.header_address = *found;
  }
  TRY(last, find_group_member(walker, pieces.back(), depth + 1));
  if (!last) return std::unexpected(Hdf5Error::other("soft link target '" + std::string(target) + "' not found"));
  return *last;
}

Result<Group> open_child_group(const Group& group, std::string_view name) {
  // A direct child lookup starts a fresh resolution at depth 0.
  TRY(found, find_group_member(group, name, 0));
  if (!found) return std::unexpected(Hdf5Error::with_text(Hdf5Error::Kind::GroupNotFound, std::string(name)));
  TRY(is_group, object_is_group(*group.file, *found));
  if (!is_group)
    return std::unexpected(not_a_group(name));
  return Group{std::string(name), group.file, *found, group.root_address};
}

Result<GroupChildren> list_group_children(const Group& group) {
  TRY(members, list_group_members(group, 0));
  GroupChildren out;
  for (auto& m : members) {
    // An error from object_is_group is kept rather than returned; it is tested again below.
    auto is_group = object_is_group(*group.file, m.address);
    if (is_group && *is_group) {
      out.groups.push_back(Group{std::move(m.name), group.file, m.address, group.root_address});
      continue;
    }
    // Reached by non-groups and by members whose kind could not be read. The dataset open is tried
    // for both; an unreadable kind that also fails to open is listed as a group, and a known
    // non-group that fails is dropped.
    auto dataset = open_dataset_object(group.file, m.name, m.address);
    if (dataset)
      out.datasets.push_back(std::move(*dataset));
    else if (!is_group)
      out.groups.push_back(Group{std::move(m.name), group.file, m.address, group.root_address});
  }
  return out;
}

}  // namespace hdf5
