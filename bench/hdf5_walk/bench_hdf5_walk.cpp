// Opens a file and lists every object reachable from the root group, every
// attribute (values converted, strings fetched from the global heap) and
// every dataset's layout. Prints the best time of the repetitions (a fresh
// open each), the counts and peak memory.
//   bench_hdf5_walk FILE [reps]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <string>
#include <unordered_set>

#include "hdf5/attribute_api.hpp"
#include "hdf5/dataset_open.hpp"
#include "hdf5/group.hpp"
#include "hdf5/links.hpp"

using namespace hdf5;

namespace {

// bytes sums the data sizes of every attribute read, from groups and from datasets alike.
struct Counts {
  std::size_t objects = 0, attributes = 0, datasets = 0, chunked = 0, bytes = 0;
};

// Walks breadth-first over groups from the root. Any failure from the open, the group reads or the
// group check ends the walk with that error, while a member that does not open as a dataset is
// only skipped.
[[nodiscard]] Result<Counts> walk(const std::string& path) {
  TRY(file, open_hdf5_file(path, default_open_options()));
  TRY(root, root_group(file));
  Counts n;
  std::unordered_set<std::uint64_t> seen{root.header_address};
  std::deque<Group> groups{root};
  while (!groups.empty()) {
    Group g = std::move(groups.front());
    groups.pop_front();
    TRY(attrs, group_attributes(g));
    for (const auto& a : attrs) n.bytes += a.data.size();
    n.attributes += attrs.size();
    TRY(members, list_group_members(g));
    for (const auto& m : members) {
      // Addresses already met are skipped, so an object linked under two names, or a link back to
      // an ancestor group, is counted and visited once. The root is in seen from the start and is
      // never counted in objects.
      if (!seen.insert(m.address).second) continue;
      ++n.objects;
      TRY(is_group, object_is_group(*file, m.address));
      if (is_group) {
        // The child group keeps the walk's file and root address.
        groups.push_back(Group{m.name, file, m.address, g.root_address});
        continue;
      }
      auto d = open_dataset_object(file, m.name, m.address);
      // Such a member is counted in objects but not in datasets.
      if (!d) continue;
      ++n.datasets;
      if (d->layout.as<ChunkedLayout>()) ++n.chunked;
      for (const auto& msg : d->attribute_messages) n.bytes += convert_attribute_message(msg, *file).data.size();
      n.attributes += d->attribute_messages.size();
    }
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_hdf5_walk FILE [reps]\n");
    return 2;
  }
  // Five repetitions by default. Each one calls walk, which opens the file again, and n keeps the
  // counts of the last run.
  const int reps = argc > 2 ? std::atoi(argv[2]) : 5;
  double best = 1e30;
  Counts n;
  for (int r = 0; r < reps; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    auto counts = walk(argv[1]);
    const auto t1 = std::chrono::steady_clock::now();
    if (!counts) {
      std::fprintf(stderr, "%s\n", counts.error().display().c_str());
      return 1;
    }
    n = *counts;
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("marlinth %8.2f ms  objects %zu  attributes %zu  datasets %zu (chunked %zu)  peak %7.1f MB\n",
              best * 1e3, n.objects, n.attributes, n.datasets, n.chunked, usage.ru_maxrss / 1024.0);
  return 0;
}
