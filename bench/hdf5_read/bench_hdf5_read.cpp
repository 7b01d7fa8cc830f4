// One read of a 20 x 1059 x 1799 f4 dataset (deflate 4 + shuffle, one chunk
// a level): whole or one level, serial or parallel (on all hardware threads
// or on the number given). Prints seconds (best of the repetitions, a fresh
// open each), MB/s decoded and peak memory.
//   bench_hdf5_read FILE HEADER_ADDRESS whole|level serial|parallel [reps [threads]]
#include <sys/resource.h>
#include <tbb/global_control.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <thread>

#include "hdf5/group.hpp"
#include "hdf5/object_header.hpp"
#include "hdf5/parallel_read.hpp"

using namespace hdf5;

namespace {

// Owns everything a DatasetView points into. view() stores raw pointers to the file, datatype,
// layout and the three caches, so an Opened must stay in place and alive while any view from it is
// read.
struct Opened {
  Hdf5FilePtr file;
  Dataspace space;
  Datatype type;
  DataLayout layout;
  FilterPipeline filters;
  std::vector<std::uint8_t> fill;
  ChunkQueryCache qc;
  ChunkListCell list;
  RawBytesCell raw;
  DatasetView view() {
    DatasetView v;
    v.file = file.get();
    v.dims = space.dims;
    if (space.max_dims) v.max_dims = *space.max_dims;
    v.datatype = &type;
    v.layout = &layout;
    v.filters = filters;
    v.fill_value = fill;
    v.query_cache = &qc;
    v.chunk_list_cell = &list;
    v.raw_bytes_cell = &raw;
    return v;
  }
};

// Exits with status 1 on a failed open or header load. When the header holds several messages of
// one kind, the last one wins, since each match overwrites the member.
void open_into(Opened& d, const std::string& path, std::uint64_t address) {
  auto f = open_hdf5_file(path, default_open_options());
  if (!f) {
    std::fprintf(stderr, "%s\n", f.error().display().c_str());
    std::exit(1);
  }
  d.file = *f;
  auto h = load_object_header_cached(*d.file, address);
  if (!h) {
    std::fprintf(stderr, "%s\n", h.error().display().c_str());
    std::exit(1);
  }
  for (const auto& m : (*h)->messages) {
    if (const auto* s = m.as<Dataspace>()) d.space = *s;
    if (const auto* t = m.as<Datatype>()) d.type = *t;
    if (const auto* l = m.as<DataLayout>()) d.layout = *l;
    if (const auto* p = m.as<FilterPipeline>()) d.filters = *p;
  }
  // A chunked layout whose chunk dimensions have one entry more than the dataspace's rank drops
  // the trailing entry. This way a rank-3 dataset's chunk shape has three entries, like dims.
  if (auto* c = std::get_if<ChunkedLayout>(&d.layout.value))
    if (c->chunk_dims.size() == d.space.dims.size() + 1) c->chunk_dims.pop_back();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: bench_hdf5_read FILE HEADER_ADDRESS whole|level serial|parallel [reps [threads]]\n");
    return 2;
  }
  const std::string path = argv[1];
  const std::uint64_t address = std::stoull(argv[2]);
  const bool whole = std::string(argv[3]) == "whole";
  const bool parallel = std::string(argv[4]) == "parallel";
  // Three repetitions by default; the thread count defaults to the hardware's.
  const int reps = argc > 5 ? std::atoi(argv[5]) : 3;
  const unsigned threads = argc > 6 ? static_cast<unsigned>(std::atoi(argv[6])) : std::thread::hardware_concurrency();
  std::unique_ptr<tbb::global_control> limit;
  // TBB's thread limit is set only for a parallel run with an explicit thread count; otherwise TBB
  // picks its own.
  if (parallel && argc > 6)
    limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, threads);
  std::vector<AxisSelection> sel{AxisSelection::all(), AxisSelection::all(), AxisSelection::all()};
  // A level read selects index 7 on the first axis and all of the other two.
  if (!whole) sel[0] = AxisSelection::index(7);
  double best = 1e30;
  std::size_t bytes = 0;
  double checksum = 0;
  std::uint64_t digest = 0;
  for (int r = 0; r < reps; ++r) {
    // A fresh open each repetition, so the caches in Opened start empty and every read pays for
    // its own lookups.
    Opened d;
    open_into(d, path, address);
    // Only the read is timed, not the open.
    const auto t0 = std::chrono::steady_clock::now();
    auto a = parallel ? read_slice_parallel<float>(d.view(), sel) : read_slice<float>(d.view(), sel);
    const auto t1 = std::chrono::steady_clock::now();
    if (!a) {
      std::fprintf(stderr, "%s\n", a.error().display().c_str());
      return 1;
    }
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    bytes = a->values.size() * sizeof(float);
    checksum = 0;
    // Samples every 997th value for a quick figure.
    for (std::size_t i = 0; i < a->values.size(); i += 997) checksum += a->values[i];
    // Every bit of every value, so runs before and after a change compare whole.
    digest = 0;
    for (float v : a->values) {
      std::uint32_t b;
      std::memcpy(&b, &v, 4);
      // Each value's bits are xored in and then multiplied, wrapping at 64 bits, so the digest
      // depends on every bit and on the order of the values.
      digest = (digest ^ b) * 0x100000001b3ull;
    }
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // cores reports the requested threads for a parallel run and 1 for a serial one; MB/s is the
  // decoded bytes over the best time.
  const unsigned cores = parallel ? threads : 1;
  std::printf("marlinth %-6s %-8s %8.3f s %9.1f MB/s  cores %2u  peak %7.1f MB  (check %.6g, digest %016llx)\n",
              whole ? "whole" : "level", parallel ? "parallel" : "serial", best, bytes / best / 1e6, cores,
              ru.ru_maxrss / 1024.0, checksum, static_cast<unsigned long long>(digest));
  return 0;
}
