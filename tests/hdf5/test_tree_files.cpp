// Group listings, links and attributes of files written by h5py and
// netCDF4, against what h5py itself reports; damaged copies of the same
// files (patched bytes) end at once with InvalidData.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <cstring>

#include "base/try.hpp"
#include "hdf5/attribute_api.hpp"
#include "hdf5/btree_v2.hpp"
#include "hdf5/checksum.hpp"
#include "hdf5/global_heap.hpp"
#include "hdf5/links.hpp"
#include "support/test_files.hpp"

namespace hdf5 {
namespace {

namespace fs = std::filesystem;

// One manifest row: the file name, the object path, and the fields after them, whose meaning
// depends on the row kind: object rows keep the address in fields[0]; member rows keep the name in
// fields[0], the address in fields[2] and, when present, "group" or another kind in fields[3];
// attr rows keep the name, the kind and then the expected values.
struct Fact {
  std::string file, path;
  std::vector<std::string> fields;
};

// The scratch directory the generator writes into, and the manifest rows sorted by their kind.
struct Fixture {
  fs::path dir;
  std::vector<Fact> objects, members, attrs;
};

// Built once per process through a function-local static, so the generator script runs only on the
// first call. If the script fails, the failure is recorded and parsing goes on, so a missing
// manifest leaves all three lists empty.
const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture x;
    x.dir = test_support::scratch_dir("hdf5_tree_files");
    const std::string cmd = std::string(MARLINTH_PYTHON) + " " + MARLINTH_SOURCE_DIR +
                            "/tests/hdf5/fixtures/tree_files.py " + x.dir.string();
    // A nonzero exit only adds a failure to the current test and does not abort. The later count
    // checks (at least 12 groups and at least 600 attributes) then fail instead of passing on
    // empty data.
    if (std::system(cmd.c_str()) != 0)
      ADD_FAILURE() << "fixture generator failed: " << cmd << " (needs python3-h5py and python3-netcdf4)";
    std::ifstream in(x.dir / "manifest.txt");
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> parts;
      std::stringstream ss(line);
      std::string part;
      while (std::getline(ss, part, '\t')) parts.push_back(part);
      // getline with a delimiter drops a trailing empty field, so "attr\tf\t/\tname\ttext\t" would
      // lose its empty value. Appending one keeps the field count, and an empty text attribute
      // keeps its expected "".
      if (line.ends_with('\t')) parts.emplace_back();
      // A row needs at least kind, file and path; shorter lines, such as blank ones, are skipped.
      if (parts.size() < 3) continue;
      Fact fact{parts[1], parts[2], {parts.begin() + 3, parts.end()}};
      // Rows of any other kind are dropped silently.
      if (parts[0] == "object") x.objects.push_back(fact);
      if (parts[0] == "member") x.members.push_back(fact);
      if (parts[0] == "attr") x.attrs.push_back(fact);
    }
    return x;
  }();
  return f;
}

// The streamed message is built only when the check fails, so error() is read only on a failed
// result. Returns nullptr on failure, and callers ASSERT on it before use.
Hdf5FilePtr open_file(const std::string& name) {
  auto f = open_hdf5_file((fixture().dir / name).string(), default_open_options());
  EXPECT_TRUE(f) << name << ": " << f.error().display();
  return f ? *f : nullptr;
}

// Same as open_file but over an in-memory image, so tests can patch bytes without writing a file;
// name only labels failures.
Hdf5FilePtr open_patched(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  auto f = open_hdf5_bytes(bytes, default_open_options());
  EXPECT_TRUE(f) << name << ": " << f.error().display();
  return f ? *f : nullptr;
}

// Walks from the root one path piece at a time and skips empty pieces, so "/", "" and "//a//b/"
// all work and "/" yields the root itself. The first child that cannot be opened ends the walk
// with its error.
[[nodiscard]] Result<Group> group_at(const Hdf5FilePtr& file, const std::string& path) {
  TRY(g, root_group(file));
  Group at = g;
  std::stringstream ss(path);
  std::string piece;
  while (std::getline(ss, piece, '/')) {
    if (piece.empty()) continue;
    TRY(child, open_child_group(at, piece));
    at = child;
  }
  return at;
}

// Linear search of the object rows. fields[0] is parsed as a decimal address; on a miss it records
// a failure and returns 0, so the caller's comparison fails as well.
std::uint64_t address_of(const std::string& file, const std::string& path) {
  for (const auto& o : fixture().objects)
    if (o.file == file && o.path == path) return std::stoull(o.fields[0]);
  ADD_FAILURE() << "no object " << path;
  return 0;
}

// Looks up one member row of a group and returns its fields[2] address; on a miss it records a
// failure and returns 0.
std::uint64_t member_address(const std::string& file, const std::string& group, const std::string& name) {
  for (const auto& m : fixture().members)
    if (m.file == file && m.path == group && m.fields[0] == name && m.fields.size() >= 3) return std::stoull(m.fields[2]);
  ADD_FAILURE() << "no member " << group << " " << name;
  return 0;
}

using Pairs = std::vector<std::pair<std::string, std::uint64_t>>;

// Keeps manifest order, which is the order h5py listed the members in; rows with fewer than three
// fields are left out.
Pairs expected_members(const std::string& file, const std::string& path) {
  Pairs out;
  for (const auto& m : fixture().members)
    if (m.file == file && m.path == path && m.fields.size() >= 3) out.emplace_back(m.fields[0], std::stoull(m.fields[2]));
  return out;
}

// Reduces listed members to name and address, so comparisons ignore every other member field.
Pairs pairs(const std::vector<GroupMember>& members) {
  Pairs out;
  for (const auto& m : members) out.emplace_back(m.name, m.address);
  return out;
}

TEST(TreeFiles, ListingsMatchH5py) {
  int groups = 0;
  // Only paths that appear as a member row's group are visited, so groups with no members are not
  // listed here.
  for (const auto& name : {"old.h5", "new.h5", "model.nc"}) {
    auto file = open_file(name);
    ASSERT_TRUE(file);
    std::map<std::string, bool> is_group;
    // Only the keys matter: the map removes duplicate paths and visits them in sorted order.
    for (const auto& m : fixture().members) if (m.file == name) is_group[m.path] = true;
    for (const auto& [path, _] : is_group) {
      auto g = group_at(file, path);
      ASSERT_TRUE(g) << name << path << ": " << g.error().display();
      EXPECT_EQ(g->header_address, address_of(name, path)) << path;
      auto listed = list_group_members(*g);
      ASSERT_TRUE(listed) << name << path << ": " << listed.error().display();
      Pairs got = pairs(*listed), want = expected_members(name, path);
      // Symbol tables list in name order, as h5py does; link storage in
      // header or index order.
      if (std::string(name) != "old.h5") {
        // Sorting pairs orders by name, then by address, so both sides compare as sets.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
      }
      EXPECT_EQ(got, want) << name << " " << path;
      ++groups;
    }
  }
  // A floor over all three files, so an empty or short manifest cannot pass without checks.
  EXPECT_GE(groups, 12);
}

TEST(TreeFiles, LinksResolveInsideTheFileOnly) {
  for (const auto& [name, root] : {std::pair{"old.h5", "/old"}, std::pair{"new.h5", "/new"}}) {
    auto file = open_file(name);
    ASSERT_TRUE(file);
    auto g = group_at(file, root);
    ASSERT_TRUE(g) << g.error().display();
    const std::uint64_t target = member_address(name, root, "target");
    const std::uint64_t top = address_of(name, "/");
    // Doubled and trailing slashes are ignored when the path is split.
    EXPECT_EQ(resolve_soft_link(*g, "target//", 0).value(), target);
    EXPECT_EQ(resolve_soft_link(*g, "/", 0).value(), top);
    // Both "/" and the empty path resolve to the root header address.
    EXPECT_EQ(resolve_soft_link(*g, "", 0).value(), top);
    EXPECT_EQ(resolve_soft_link(*g, std::string("//") + root + "/spin//real/", 0).value(),
              member_address(name, std::string(root) + "/spin", "real"));
    EXPECT_EQ(resolve_soft_link(*g, "missing", 0).error().display(), "soft link target 'missing' not found");
    EXPECT_EQ(resolve_soft_link(*g, "data/x", 0).error().display(), "group not found: 'data' is a dataset, not a group");
    // The loop fails 16 levels down; each level above then finds no target.
    EXPECT_EQ(resolve_soft_link(*g, "self", 0).error().display(), "soft link target 'self' not found");
    // Starting at depth 16 fails before the first lookup, while starting at 15 still allows one
    // hop, as the "target" check below shows.
    EXPECT_EQ(resolve_soft_link(*g, "self", 16).error().display(),
              "soft link resolution exceeded maximum depth (16) — possible cycle at 'self'");
    EXPECT_EQ(resolve_soft_link(*g, "target", 15).value(), target);
    EXPECT_EQ(open_child_group(*g, "data").error().display(), "group not found: 'data' is a dataset, not a group");
    EXPECT_EQ(open_child_group(*g, "nope").error().display(), "group not found: nope");
    // A soft link to a group opens it like a hard one.
    EXPECT_EQ(open_child_group(*g, "soft_abs")->header_address, target);
  }
  auto file = open_file("new.h5");
  auto dense = group_at(file, "/dense");
  ASSERT_TRUE(dense);
  // A successful lookup can carry no address; an empty optional is distinct from an error.
  EXPECT_EQ(find_group_member(*dense, "ext").value(), std::nullopt);
  // Found through the name hash of the dense index.
  EXPECT_EQ(find_group_member(*dense, "n0421").value(), member_address("new.h5", "/dense", "n0421"));
  // The name is a soft link, and the lookup follows it to the address of n0000.
  EXPECT_EQ(find_group_member(*dense, "soft_first").value(), member_address("new.h5", "/dense", "n0000"));
}

TEST(TreeFiles, LoopingSoftLinksCostOneLookupALevel) {
  // Eight links naming themselves: a listing that expands whole groups at
  // every level would take 8^16 steps here.
  for (const auto& [name, path] : {std::pair{"old.h5", "/old/spin"}, std::pair{"new.h5", "/new/spin"}}) {
    auto file = open_file(name);
    auto spin = group_at(file, path);
    ASSERT_TRUE(spin) << spin.error().display();
    auto listed = list_group_members(*spin);
    ASSERT_TRUE(listed) << listed.error().display();
    // Compared in listed order without sorting, for both file formats.
    EXPECT_EQ(pairs(*listed), expected_members(name, path));
  }
}

TEST(TreeFiles, ChildrenSplitIntoGroupsAndDatasets) {
  for (const auto& [name, path] : {std::pair{"new.h5", "/new"}, std::pair{"old.h5", "/old"}, std::pair{"model.nc", "/"}}) {
    auto file = open_file(name);
    auto g = group_at(file, path);
    ASSERT_TRUE(g) << g.error().display();
    auto children = list_group_children(*g);
    ASSERT_TRUE(children) << children.error().display();
    std::vector<std::string> groups, datasets, want_groups, want_datasets;
    for (const auto& c : children->groups) groups.push_back(c.path);
    for (const auto& d : children->datasets) datasets.push_back(d.path);
    for (const auto& m : fixture().members) {
      // Only rows with a kind field count; "group" goes to groups and every other kind to
      // datasets.
      if (m.file != name || m.path != path || m.fields.size() < 4) continue;
      (m.fields[3] == "group" ? want_groups : want_datasets).push_back(m.fields[0]);
    }
    for (auto* v : {&groups, &datasets, &want_groups, &want_datasets}) std::sort(v->begin(), v->end());
    EXPECT_EQ(groups, want_groups) << name;
    EXPECT_EQ(datasets, want_datasets) << name;
  }
  // A member whose header cannot be read at all is listed as a group.
  const auto original = test_support::read_file(fixture().dir / "new.h5");
  std::vector<std::uint8_t> bytes(original.begin(), original.end());
  // Flips every bit of the first byte of the dataset's object header, so that header can no longer
  // be read.
  bytes[member_address("new.h5", "/new", "data")] ^= 0xFF;
  auto damaged = open_patched("new.h5", bytes);
  auto children = list_group_children(*group_at(damaged, "/new"));
  ASSERT_TRUE(children) << children.error().display();
  EXPECT_TRUE(children->datasets.empty());
  EXPECT_TRUE(std::any_of(children->groups.begin(), children->groups.end(), [](const Group& c) { return c.path == "data"; }));
}

// Text up to the first NUL, or the whole buffer if there is none: bytes "ab\0c" give "ab".
std::string text_of(const std::vector<std::uint8_t>& b) {
  std::string s(b.begin(), b.end());
  return s.substr(0, s.find('\0'));
}

// Lowercase, two digits per byte, high nibble first: byte 0x1F gives "1f".
std::string hex_of(const std::vector<std::uint8_t>& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (auto x : b) s += {digits[x >> 4], digits[x & 15]};
  return s;
}

// Axes joined by 'x', so {3, 4} gives "3x4" and a scalar's empty shape gives "".
std::string shape_text(const std::vector<std::uint64_t>& shape) {
  std::string s;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) s += 'x';
    s += std::to_string(shape[i]);
  }
  return s;
}

// Loads the object header through the file's cache and gathers its attribute messages; errors from
// either step propagate. Each message is then converted, a step that returns no error.
[[nodiscard]] Result<std::vector<Attribute>> attributes_at(const Hdf5FilePtr& file, std::uint64_t address) {
  TRY(header, load_object_header_cached(*file, address));
  TRY(messages, collect_object_attributes(header->messages, file->storage(), file->size_of_offsets(),
                                          file->size_of_lengths()));
  std::vector<Attribute> out;
  for (const auto& m : messages) out.push_back(convert_attribute_message(m, *file));
  return out;
}

TEST(TreeFiles, AttributesMatchH5py) {
  int checked = 0;
  for (const auto& name : {"old.h5", "new.h5", "model.nc"}) {
    auto file = open_file(name);
    ASSERT_TRUE(file);
    std::map<std::string, std::vector<const Fact*>> by_object;
    for (const auto& a : fixture().attrs) if (a.file == name) by_object[a.path].push_back(&a);
    // operator[] adds objects that have no attribute rows, so they are checked to have none.
    for (const auto& o : fixture().objects) if (o.file == name) by_object[o.path];
    for (const auto& [path, facts] : by_object) {
      auto attrs = attributes_at(file, address_of(name, path));
      ASSERT_TRUE(attrs) << name << path << ": " << attrs.error().display();
      std::vector<std::string> got_names, want_names;
      for (const auto& a : *attrs) got_names.push_back(a.name);
      for (const auto* f : facts) want_names.push_back(f->fields[0]);
      std::sort(got_names.begin(), got_names.end());
      std::sort(want_names.begin(), want_names.end());
      // Because the names must match first, the find_if below always finds the attribute.
      ASSERT_EQ(got_names, want_names) << name << " " << path;
      for (const auto* f : facts) {
        const auto& kind = f->fields[1];
        const auto it = std::find_if(attrs->begin(), attrs->end(), [&](const Attribute& a) { return a.name == f->fields[0]; });
        const Attribute& a = *it;
        const std::string where = std::string(name) + " " + path + " " + a.name;
        if (kind == "text") {
          EXPECT_EQ(text_of(a.data), f->fields[2]) << where;
          EXPECT_TRUE(a.shape.empty()) << where;
        } else if (kind == "texts") {
          // Arrays of variable-length strings keep their stored references.
          const std::size_t ref = 8 + file->size_of_offsets();
          ASSERT_EQ(a.data.size(), ref * (f->fields.size() - 2)) << where;
          for (std::size_t i = 2; i < f->fields.size(); ++i) {
            auto s = read_vlen_heap_bytes(Bytes(a.data).subspan((i - 2) * ref, ref), file->storage(),
                                          file->size_of_offsets(), file->size_of_lengths());
            ASSERT_TRUE(s) << where;
            EXPECT_EQ(std::string(s->begin(), s->end()), f->fields[i]) << where;
          }
        } else if (kind == "hex") {
          EXPECT_EQ(hex_of(a.data), f->fields[2]) << where;
          EXPECT_EQ(shape_text(a.shape), f->fields[3]) << where;
        } else if (kind == "sha256" && a.name.starts_with("b")) {
          // The large attributes hold 375 copies of their number.
          const std::int64_t n = std::stoll(a.name.substr(1));
          ASSERT_EQ(a.data.size(), 375u * 8) << where;
          for (std::size_t i = 0; i < 375; ++i) {
            std::int64_t v;
            // Read in host byte order, as the file's values are assumed to match.
            std::memcpy(&v, a.data.data() + 8 * i, 8);
            ASSERT_EQ(v, n) << where;
          }
          EXPECT_EQ(shape_text(a.shape), f->fields[3]) << where;
        } else if (kind == "empty") {
          EXPECT_EQ(a.shape, std::vector<std::uint64_t>{0}) << where;
          EXPECT_TRUE(a.data.empty()) << where;
        }
        // Counts every fact, including kinds whose values are not compared.
        ++checked;
      }
    }
  }
  EXPECT_GE(checked, 600);

  auto file = open_file("model.nc");
  auto root = root_group(file);
  auto globals = group_attributes(*root);
  ASSERT_TRUE(globals) << globals.error().display();
  // The netCDF file's root holds three global attributes.
  EXPECT_EQ(globals->size(), 3u);
}

// The file's bytes with the lookup3 checksum of [start, end) rewritten at end.
void reseal(std::vector<std::uint8_t>& b, std::uint64_t start, std::uint64_t end) {
  // Writes the four checksum bytes in host byte order at end, so the buffer needs room up to
  // end+4: start 100 and end 140 hash 40 bytes and overwrite bytes 140 to 143.
  const std::uint32_t c = jenkins_lookup3_checksum(Bytes(b).subspan(start, end - start));
  std::memcpy(b.data() + end, &c, 4);
}

// The returned pointer points into a header kept alive by a per-thread holder, so it stays valid
// only until the next call on the same thread replaces it.
template <class T>
const T* first_message(const Hdf5FilePtr& file, std::uint64_t address) {
  auto header = load_object_header_cached(*file, address);
  if (!header) return nullptr;
  static thread_local ObjectHeaderPtr keep;
  keep = *header;
  for (const auto& m : keep->messages)
    if (const auto* t = m.as<T>()) return t;
  return nullptr;
}

// Writes eight bytes in host byte order at the given offset; the caller keeps the offset in range.
void put_u64(std::vector<std::uint8_t>& b, std::uint64_t at, std::uint64_t v) { std::memcpy(b.data() + at, &v, 8); }

TEST(TreeFiles, DamagedTreesAndHeapsEndAtOnce) {
  const auto original = test_support::read_file(fixture().dir / "old.h5");
  const std::vector<std::uint8_t> old_bytes(original.begin(), original.end());
  auto file = open_file("old.h5");
  const std::uint64_t wide = address_of("old.h5", "/wide");
  const auto* table = first_message<SymbolTableMessage>(file, wide);
  ASSERT_NE(table, nullptr);
  const std::uint64_t root = table->btree_address;
  ASSERT_GE(old_bytes[root + 5], 1) << "the 700-member group needs a two-level tree";
  // The first child of the root node points back at the root, then at its sibling.
  const std::uint64_t child0 = root + 24 + 8, child1 = child0 + 16;
  std::uint64_t second;
  std::memcpy(&second, old_bytes.data() + child1, 8);
  // Each patch makes the traversal meet a node it already visited: the root itself, or the sibling
  // that the second pointer also names.
  for (std::uint64_t target : {root, second}) {
    auto bytes = old_bytes;
    put_u64(bytes, child0, target);
    auto damaged = open_patched("old.h5", bytes);
    auto g = group_at(damaged, "/wide");
    ASSERT_TRUE(g) << g.error().display();
    auto listed = list_group_members(*g);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().kind, Hdf5Error::Kind::InvalidData) << listed.error().display();
    EXPECT_NE(listed.error().display().find("is reached twice"), std::string::npos) << listed.error().display();
  }

  const auto original_new = test_support::read_file(fixture().dir / "new.h5");
  const std::vector<std::uint8_t> new_bytes(original_new.begin(), original_new.end());
  auto nf = open_file("new.h5");
  const auto* info = first_message<LinkInfo>(nf, address_of("new.h5", "/dense"));
  ASSERT_NE(info, nullptr);
  // Reads the name index header with 8-byte offsets and lengths, the sizes the fixture files use.
  auto tree = read_btree_v2_header(nf->storage(), info->name_index_address, 8, 8);
  ASSERT_TRUE(tree) << tree.error().display();
  ASSERT_EQ(tree->depth, 1) << "600 links need an internal node";
  {
    // The internal node's first child points at the node itself.
    auto bytes = new_bytes;
    const std::uint64_t node = tree->root_address, n = tree->root_record_count;
    // Child pointers start after the node's leading bytes and its n records; each pointer holds an
    // 8-byte address and a w-byte record count.
    const std::uint64_t pointers = node + 6 + n * tree->record_size;
    const std::uint8_t w = btree_v2_leaf_count_width(tree->node_size, tree->record_size);
    put_u64(bytes, pointers, node);
    // The checksum is recomputed over the node up to its last child pointer, so the load gets past
    // the checksum and fails on the cycle instead.
    reseal(bytes, node, pointers + (n + 1) * (8 + w));
    auto damaged = open_patched("new.h5", bytes);
    auto listed = list_group_members(*group_at(damaged, "/dense"));
    ASSERT_FALSE(listed);
    // The address appears in lowercase hex with a 0x prefix.
    EXPECT_EQ(listed.error().display(), "invalid data: B-tree v2 node at " +
                                            [&] { std::stringstream s; s << std::hex << "0x" << node; return s.str(); }() +
                                            " is reached twice");
  }
  {
    // Heap blocks of 2^63 bytes: the doubling table overflows.
    auto bytes = new_bytes;
    const std::uint64_t heap = info->fractal_heap_address;
    put_u64(bytes, heap + 112, std::uint64_t{1} << 63);
    // The heap header is resealed, so the check that trips is the size check and not the checksum.
    reseal(bytes, heap, heap + 142);
    auto damaged = open_patched("new.h5", bytes);
    auto listed = list_group_members(*group_at(damaged, "/dense"));
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().kind, Hdf5Error::Kind::InvalidData);
    EXPECT_NE(listed.error().display().find("exceeds platform usize capacity"), std::string::npos)
        << listed.error().display();
  }
}

}  // namespace
}  // namespace hdf5
