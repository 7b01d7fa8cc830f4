// libFuzzer target over the HDF5 file structure: open the bytes as a file,
// then walk every group reachable from the root (each object once), load
// every header, list members and attributes, open every dataset and read
// the small ones whole. Every step must fail cleanly, never crash or hang.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_set>
#include <vector>

#include "base/checked.hpp"
#include "hdf5/attribute_api.hpp"
#include "hdf5/dataset_open.hpp"
#include "hdf5/dataset_read.hpp"
#include "hdf5/element.hpp"
#include "hdf5/file.hpp"
#include "hdf5/group.hpp"
#include "hdf5/links.hpp"

namespace {

constexpr std::size_t kMaxObjects = 256;
constexpr std::uint64_t kMaxReadBytes = 1 << 20;

void touch(const hdf5::Attribute& a) {
  (void)hdf5::attribute_value_as_string(a.data, a.datatype);
  (void)hdf5::decode_scalar_f64(a.data, a.datatype);
  (void)hdf5::fmt_debug_datatype(a.datatype);
}

void visit_dataset(const hdf5::Dataset& d) {
  for (const auto& m : d.attribute_messages) touch(hdf5::convert_attribute_message(m, *d.file));
  const hdf5::DatasetView view = d.view();
  auto n = hdf5::dataset_element_count(view);
  if (!n) return;
  const std::uint64_t size = hdf5::element_size_of(view);
  if (size == 0 || *n > kMaxReadBytes / size) return;
  // Chunks as large as the format allows (4 GiB) are legitimate; reading
  // them is not what this target is about.
  if (const auto* c = d.layout.as<hdf5::ChunkedLayout>()) {
    std::uint64_t chunk = size;
    for (std::uint32_t e : c->chunk_dims) {
      const auto grown = base::checked_mul(chunk, std::uint64_t{e});
      if (!grown || *grown > kMaxReadBytes) return;
      chunk = *grown;
    }
  }
  auto bytes = hdf5::read_dataset_bytes(view);
  if (!bytes) (void)bytes.error().display();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hdf5::Hdf5OpenOptions options;
  options.chunk_cache_bytes = 1 << 20;
  auto file = hdf5::open_hdf5_bytes(std::vector<std::uint8_t>(data, data + size), options);
  if (!file) {
    (void)file.error().display();
    return 0;
  }
  auto root = hdf5::root_group(*file);
  if (!root) return 0;
  std::unordered_set<std::uint64_t> seen{root->header_address};
  std::deque<hdf5::Group> groups{*root};
  while (!groups.empty() && seen.size() < kMaxObjects) {
    hdf5::Group g = std::move(groups.front());
    groups.pop_front();
    if (auto attrs = hdf5::group_attributes(g)) {
      for (const auto& a : *attrs) touch(a);
    }
    auto members = hdf5::list_group_members(g);
    if (!members) {
      (void)members.error().debug();
      continue;
    }
    for (const auto& m : *members) {
      if (!seen.insert(m.address).second || seen.size() >= kMaxObjects) continue;
      auto is_group = hdf5::object_is_group(**file, m.address);
      if (is_group && *is_group) {
        groups.push_back(hdf5::Group{m.name, *file, m.address, g.root_address});
        continue;
      }
      if (auto d = hdf5::open_dataset_object(*file, m.name, m.address)) visit_dataset(*d);
    }
  }
  return 0;
}
